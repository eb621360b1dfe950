// frame.h - the frame engine under the skinned screens of fetchwick.
//
// A screen calls start_screen once, then loops: poll_input (widgets.h), react to the
// press record, draw into the back buffer (main_window.h) with the helpers below, and
// present_frame. Two rectangle lists keep a frame's work to what changed: drawing marks
// areas in change_list; present_frame shows paint_list and turns change_list into the
// next frame's paint_list. All state is process-wide and belongs to the main thread.
//
// Every helper is safe to call when there is no main window (nothing is drawn) and
// never draws a picture index outside the set (a skin may name one).
#ifndef NEWLIB_FRAME_H
#define NEWLIB_FRAME_H

#include <cstdint>

#include "zq_graph.h"
#include "zq_pic.h"
#include "zq_platform.h"

#define RECT_LIST_ROOM 64  // room in a list
#define RECT_LIST_MAX 63   // entries ever stored; the 64th rectangle is dropped

struct RECT_LIST {
    ZQ_RECT rects[RECT_LIST_ROOM];
    int32_t count;
};

extern RECT_LIST paint_list;   // repainted and shown in the current frame
extern RECT_LIST change_list;  // changed by drawing in the current frame
extern int32_t full_repaint;   // set: this frame repaints and shows all 800 x 600

// Resets input (reset_input) and the repaint state for a new screen.
void start_screen();
// Shows the frame in the main window and prepares the next frame's paint_list.
void present_frame();

// 1 when taken (stored, merged, or dropped because the list is full), 0 when refused
// (empty or entirely off the 800 x 600 back buffer).
int add_change(int32_t left, int32_t top, int32_t right, int32_t bottom);
// The picture's (x, y, x + width, y + height), without its offset and without clamping.
// 0 when refused, also when index is not in the set.
int add_picture_change(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y);
// 0 when empty or merged into an entry, 1 when appended or dropped (list full).
int add_paint(int32_t left, int32_t top, int32_t right, int32_t bottom);

// Drawing into the back buffer; (x, y) in window coordinates.
void repaint_surface(ZQ_SURFACE *surface, int32_t x, int32_t y);  // limited to paint_list
void repaint_picture(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y);  // marks nothing
void draw_picture_marked(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y);
// Draws the bar picture cut to value / max of its width; returns the width shown
// (0 when value or max is 0). Marks nothing.
int32_t draw_bar(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y, int32_t value,
                 int32_t max);
// Digit d of the absolute value is picture first_digit + d; the units digit at x, each
// further digit step pixels along (negative: leftwards). Marks nothing.
void draw_number(const ZQ_PICSET *set, int32_t value, int32_t x, int32_t y, int32_t first_digit,
                 int32_t step);

// A 16-bit surface of its own memory whose pure-green pixels (0x03E0) are skipped when
// copied. 1 on success.
int make_window_surface(ZQ_SURFACE *surface, int32_t width, int32_t height);
void free_window_surface(ZQ_SURFACE *surface);

// Milliseconds since the first call; unsigned, wraps after 2^32.
uint32_t elapsed_ms();

// The picture at index, or null when the set holds nothing there.
ZQ_PIC *pic_at(const ZQ_PICSET *set, int32_t index);

#endif
