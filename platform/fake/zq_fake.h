// zq_fake.h - control of the fake backend, the one tests link.
//
// The fake backend is a whole backend without a screen. It records every message box
// and every started program, answers boxes from a script (or with their default
// answer), and prints each box to standard error as "[box] CAPTION | TEXT" so a test can
// check the boxes of a child process's exit. Its windows live on a fake desktop with a
// real message queue, invalid regions and paint; what EndPaint leaves in a window is
// recorded as a frame. Mouse input comes from a script of poll states. Text is not
// rasterised: each character cell is filled with the text colour and the call recorded.
#ifndef ZQ_FAKE_H
#define ZQ_FAKE_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "zq_platform.h"

// ---- Message boxes and program starts ------------------------------------------------

struct zq_fake_box {
    std::string text;
    std::string caption;
    uint32_t type;
    int answer;
};

std::vector<zq_fake_box> &zq_fake_boxes();       // every box shown, in order
std::vector<std::string> &zq_fake_started();     // every command line given to zq_win_exec
void zq_fake_push_box_answer(int answer);        // next box answers this (FIFO)
// Forgets the records (boxes, starts, frames, texts, fonts, polls taken, cursor count)
// and the scripts (box answers, poll states); windows and their messages stay.
void zq_fake_reset();

// ---- Desktop and windows -------------------------------------------------------------

void zq_fake_set_desktop(int width, int height);  // 1024 x 768 until set
// Every window gone without WM_DESTROY, the queue and a quit request emptied, the
// desktop back to 1024 x 768: a fresh desktop for the next test.
void zq_fake_reset_windows();
// Queues a message as if the OS delivered it (WM_CLOSE, WM_SYSCOMMAND, input...).
void zq_fake_post_message(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
int zq_fake_cursor_count();  // the display counter of zq_show_cursor, 0 at start

// ---- Scripted mouse ------------------------------------------------------------------
//
// A poll is one zq_get_async_key_state(VK_LBUTTON) call: it takes the next scripted
// state, when there is one, and reads it. zq_get_async_key_state(VK_RBUTTON) and
// zq_get_cursor_pos read the state taken last. Bit 15 is the state's *_down, bit 0 its
// *_clicked ("pressed since last call"), reported by the first reading of that button
// in the state. Once the script is used up its last state stays, without clicks. Before
// any state: cursor (0, 0), buttons up.

struct zq_fake_poll {
    int32_t x, y;  // cursor, screen coordinates
    bool left_down, right_down;
    bool left_clicked, right_clicked;  // pressed since the previous poll
};

void zq_fake_push_poll(const zq_fake_poll &state);
size_t zq_fake_polls_pending();  // scripted states not yet taken
int zq_fake_poll_count();        // polls made

// ---- Presented frames ----------------------------------------------------------------

struct zq_fake_frame {
    ZQ_HWND window;
    int32_t width, height;         // the window's client size
    std::vector<uint16_t> pixels;  // 5-5-5, width per row, top row first
    ZQ_RECT painted;               // what this paint changed (empty when nothing)
    uint16_t at(int32_t x, int32_t y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
};

int zq_fake_frame_count();                     // EndPaint calls
const std::deque<zq_fake_frame> &zq_fake_frames();  // the latest ones, oldest first
void zq_fake_keep_frames(size_t count);        // how many to keep (8 until set)

// ---- Fonts and text ------------------------------------------------------------------

struct zq_fake_font {  // the arguments of one zq_create_font
    int32_t height, width, escapement, orientation, weight;
    uint32_t italic, underline, strike_out, charset, out_precision, clip_precision;
    uint32_t quality, pitch_and_family;
    std::string face;  // bytes as given
};

struct zq_fake_text {  // one zq_text_out
    int32_t x, y;
    std::string text;
    COLORREF color;
    int32_t font_height, font_width;
    int bk_mode;
};

std::vector<zq_fake_font> &zq_fake_fonts();  // every font created, in order
std::vector<zq_fake_text> &zq_fake_texts();  // every text drawn, in order

#endif
