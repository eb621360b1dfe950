// choice_window.h - the screen that lists the offer's download sites.
#ifndef FETCHWICK_CHOICE_WINDOW_H
#define FETCHWICK_CHOICE_WINDOW_H

#include <cstdint>

// Shows the kept offer's links by host name and runs until Download or Cancel is
// clicked. Returns -1 for Cancel, else the index of the selected link (0 to 3).
int32_t run_choice_window();

#endif
