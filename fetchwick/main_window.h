// main_window.h - the skin settings and the one borderless window of fetchwick.
//
// Everything is drawn into the back buffer, an 800 x 600 5-5-5 surface over a DIB
// section with its own device context; the window shows its top-left window-size area.
// The choice and progress screens are two successive screens of this window, each
// fitting it to picture 0 of its own picture set. Their layout comes from the
// tab-separated skin settings file, read with skin_lookup.
//
// Without a display the window cannot be created: open_main_window returns 0, and
// every screen operation (frame engine, fitting, closing) stays safe and draws nothing.
#ifndef FETCHWICK_MAIN_WINDOW_H
#define FETCHWICK_MAIN_WINDOW_H

#include <cstdint>

#include "screen.h"  // main_window, back_buffer, back_buffer_dc, window size and origin
#include "zq_graph.h"
#include "zq_pic.h"
#include "zq_platform.h"
#include "zq_tablefile.h"

#define SKIN_SETTINGS_FILE "updpics\\fetchwick.ini"
#define CHOICE_PICS "updpics\\choose"
#define PROGRESS_PICS "updpics\\progress"

// Sizes the window to picture 0 of the choice pictures, creates and centres it and
// shows the cursor. 0 when picture 0 cannot be loaded or no window can be made: the
// caller then goes on without windows.
int open_main_window();
// Creates the window and the back buffer; 0 when either cannot be made.
int create_main_window(const char *name, int32_t width, int32_t height);
void center_window();
// Makes picture 0 of set the client size, records it and centres the window.
void fit_window_to_picture(const ZQ_PICSET *set);
// Releases the back buffer, its context and section. Safe to call without a window.
void close_main_window();
intptr_t main_window_proc(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The program's one font recipe: height h, width h / 2, SimSun (CP936 name).
ZQ_HFONT make_text_font(int32_t height);

// Finds the first row whose first cell is key (exact, case-sensitive) and stores the
// count integer cells after it into values (missing cells read 0); 1 when found,
// 0 with values untouched when not.
int skin_lookup(ZQ_TABLEFILE *table, const char *key, int32_t count, int32_t *values);
// The skin colour of three cells R, G, B: the low 8 bits of each, as a COLORREF.
COLORREF skin_colour(const int32_t *rgb);

#endif
