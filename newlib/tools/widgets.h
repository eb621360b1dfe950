// widgets.h - skinned buttons, mouse polling and the press record.
//
// The mouse is polled once per frame (poll_input). A hold is claimed at its first frame
// by the widget under the pointer, whose anchor (screen coordinates) becomes the press
// point; a widget is clicked only when the hold began on it and ends on it. Hit tests
// take screen coordinates: window coordinates plus the window origin (main_window.h).
#ifndef NEWLIB_WIDGETS_H
#define NEWLIB_WIDGETS_H

#include <cstdint>

#include "zq_pic.h"
#include "zq_platform.h"

enum { MOUSE_IDLE = 0, MOUSE_HELD = 1, MOUSE_RELEASED = 2 };

// Styles (p = pic_index):     elsewhere  over        pressed          release frame
//   0, 1 (and unknown)        -          p           p + 1            -
//   2                         -          p           p                -
//   3                         p          p           p + 1            p
//   4                         -          -           p                -
//   5                         p          p + frame   p + frame_count  p
//   6                         p          p+1+frame   p+frame_count+1  p
struct SKIN_BUTTON {
    int32_t pos_x, pos_y;  // anchor in window coordinates
    int32_t pic_index;     // first picture in the screen's set
    int32_t style;         // 0..6
    int32_t hovering;      // styles 5, 6: 1 while the hover animation runs
    int32_t frame_count;   // styles 5, 6: 2
    int32_t frame;         // styles 5, 6: 0 .. frame_count - 1
    int32_t frame_tick;    // styles 5, 6: elapsed_ms of the last frame change
    int32_t frame_ms;      // styles 5, 6: 100
};

SKIN_BUTTON make_button(int32_t x, int32_t y, int32_t pic_index, int32_t style);
// Draws the button for the current situation (marking what it draws) and advances
// its hover animation.
void draw_button(const ZQ_PICSET *set, SKIN_BUTTON *button);

extern int32_t mouse_state;        // MOUSE_IDLE, MOUSE_HELD or MOUSE_RELEASED
extern int32_t right_mouse_state;  // the same for the right button
extern ZQ_POINT mouse_pos;         // screen coordinates, read at each poll

extern int32_t press_captured;      // set at the first held frame
extern int32_t press_x, press_y;    // press point (screen coordinates), -1 for none

// Reads the buttons and the cursor and pumps at most two messages; start of every frame.
void poll_input();
// Clears the mouse and press state, drains the message queue (dropping input) and
// forgets earlier presses.
void reset_input();
int is_input_message(uint32_t message);
// press_captured 0 and the press point (-1, -1): at the release frame, and when a
// screen leaves its loop on a release.
void clear_press_record();

// All in screen coordinates; inclusive on all four sides.
int mouse_in_rect(int32_t left, int32_t top, int32_t right, int32_t bottom);
// mouse_in_rect on the picture's box drawn at (x, y) (its offset included).
int mouse_on_picture(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y);
// Claims a new press for the widget; 1 when claimed.
int press_picture(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y);
int press_rect(int32_t left, int32_t top, int32_t right, int32_t bottom);
// 1 when this release ends a press that this widget took.
int released_on_picture(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y);
int released_in_rect(int32_t left, int32_t top, int32_t right, int32_t bottom);

#endif
