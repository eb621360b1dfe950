// zq_sdl_control.h - what tests and measurements may ask of the desktop backend beyond
// the platform list.
#ifndef ZQ_SDL_CONTROL_H
#define ZQ_SDL_CONTROL_H

#include <cstdint>

// Closes the connection to the display: the display thread destroys what native
// windows are left, leaves SDL and ends. A later window or box opens it again. A test
// calls it before it stops its X server (Xlib ends a process whose server goes away).
void zq_sdl_shutdown();

struct zq_sdl_present_stats {
    uint64_t frames;           // EndPaints that handed pixels over
    uint64_t uploads;          // times the display thread showed a frame
    uint64_t upload_us_total;  // time spent showing them, on the display thread
    uint64_t upload_us_max;
};
zq_sdl_present_stats zq_sdl_get_present_stats();

// The shortest time between two uploads of a window (5 ms); 0 uploads every frame as
// soon as it is handed over. For measurements.
void zq_sdl_set_upload_interval(uint32_t ms);

#endif
