// zq_sdl.h - pieces the desktop backend's files share (not for use outside sdl/).
//
// All SDL video calls run on one display thread that the backend starts on first need:
// it creates the windows, takes their events and shows their frames. The thread that
// owns the windows (the program's main thread) never waits on the display in a frame:
// EndPaint hands the painted pixels over under a short lock, and the display thread
// shows the latest of them at most every few milliseconds (zq_sdl_upload_interval).
// Window creation, moves and message boxes are rare and wait for the display thread to
// carry them out. The owner wakes the display thread with an SDL user event, which SDL
// lets any thread push.
#ifndef ZQ_SDL_H
#define ZQ_SDL_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zq_gdi.h"

struct SDL_Window;

// The screen is at most this many milliseconds behind what EndPaint handed over.
const uint32_t kUploadIntervalMs = 5;
uint32_t zq_sdl_upload_interval();  // kUploadIntervalMs unless a measurement set another

// One native window.
struct zq_sdl_window {
    uint32_t id;  // SDL's window id, set by the creation task
    // Frame handoff, under zq_sdl_lock().
    std::vector<uint16_t> frame;  // the owner's window image as last handed over
    int32_t frame_w, frame_h;
    ZQ_RECT dirty;  // what changed in frame since the display thread last took it
    int pending;
    // Display thread only.
    SDL_Window *sdl;
    std::vector<uint16_t> shown;  // what the screen shows, 5-5-5
    int32_t shown_w, shown_h;
    uint32_t last_upload_ms;
    int redraw;  // show all of it again (exposed or resized)
};

// Runs fn on the display thread, starting the thread when it is not running; with wait
// set, returns once fn has run. 0 when there is no display (nothing was run).
int zq_sdl_run(const std::function<void()> &fn, bool wait);
int zq_sdl_running();
// Wakes the display thread from its wait for events (a frame became pending).
void zq_sdl_wake();
std::mutex &zq_sdl_lock();
// Display thread: the native windows, for the present code.
std::vector<zq_sdl_window *> &zq_sdl_windows();

// Display thread: shows what is due; returns the milliseconds until the next frame is
// due (or a large number when none is pending).
uint32_t zq_sdl_upload_due(uint32_t now_ms);
// Display thread: shows w's pending frame now (before a move or a destroy).
void zq_sdl_upload_now(zq_sdl_window *w);

// Code page 936 bytes to UTF-8 (window titles, message boxes); invalid bytes become '?'.
std::string zq_sdl_cp936_to_utf8(const char *text, size_t length);

#endif
