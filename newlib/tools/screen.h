// screen.h - the main window's handle, back buffer and geometry.
//
// Created and fitted by fetchwick's main window (main_window.h); read by the frame
// engine, which draws into the back buffer and shows it in the window. Kept here so
// that the engine does not depend on the program above it.
#ifndef NEWLIB_SCREEN_H
#define NEWLIB_SCREEN_H

#include <cstdint>

#include "zq_graph.h"
#include "zq_platform.h"

#define BACK_BUFFER_WIDTH 800
#define BACK_BUFFER_HEIGHT 600

extern ZQ_HWND main_window;      // null until created, and when it could not be
extern ZQ_SURFACE back_buffer;   // 800 x 600 x 16 over the DIB section
extern ZQ_HDC back_buffer_dc;    // its memory device context; text goes through it
extern int32_t window_width, window_height;       // current client size
extern int32_t window_origin_x, window_origin_y;  // screen position, set by center_window

// 1 while the window and its back buffer exist: screens draw and show only then.
int main_window_ready();

#endif
