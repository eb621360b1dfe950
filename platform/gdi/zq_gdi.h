// zq_gdi.h - windows, the message queue and drawing contexts, shared by the desktop
// (sdl) and fake backends.
//
// How a window's messages are ordered, what its invalid region is, how BeginPaint and
// BitBlt limit a copy to that region, what a memory DC and a DIB section are: none of
// that depends on what finally shows the pixels, so it lives here once and both backends
// compile it in. A backend supplies only what differs, through the zq_gdi_backend_*
// hooks below: a native window, showing a painted frame, OS events and text.
//
// Everything here belongs to the thread that owns the windows (the main thread).
#ifndef ZQ_GDI_H
#define ZQ_GDI_H

#include <cstdint>
#include <vector>

#include "zq_platform.h"

// ---- Rectangles and regions ----------------------------------------------------------

// 1 and the intersection in *out when a and b overlap; 0 (and *out empty) otherwise.
int zq_rect_intersect(ZQ_RECT *out, const ZQ_RECT &a, const ZQ_RECT &b);
int zq_rect_empty(const ZQ_RECT &r);
ZQ_RECT zq_rect_union(const ZQ_RECT &a, const ZQ_RECT &b);  // bounding box; empties ignored

// A region as Windows keeps an update region: a union of rectangles. Past
// ZQ_REGION_MAX rectangles it collapses into its bounding box, which only means that
// a paint copies a little more from the back buffer than was asked for.
#define ZQ_REGION_MAX 64
struct zq_region {
    int count;
    ZQ_RECT rects[ZQ_REGION_MAX];
};
void zq_region_clear(zq_region *r);
void zq_region_add(zq_region *r, const ZQ_RECT &rect);  // empty rectangles are ignored
ZQ_RECT zq_region_bounds(const zq_region *r);

// ---- Objects -------------------------------------------------------------------------

struct zq_bitmap {
    int32_t width, height, bpp, pitch;
    int top_down;        // row 0 first in memory (a negative biHeight)
    uint8_t *bits;
    zq_dc *selected_in;  // the DC holding it, or null
    int doomed;          // deleted while selected: freed when it leaves its DC
};
uint8_t *zq_bitmap_row(const zq_bitmap *b, int32_t y);  // image row y, 0 = top

struct zq_font {
    int32_t height, width, escapement, orientation, weight;
    uint32_t italic, underline, strike_out, charset, out_precision, clip_precision;
    uint32_t quality, pitch_and_family;
    char face[32];       // LF_FACESIZE, bytes as given (code page 936)
    int selected_count;  // DCs holding it
    int doomed;          // deleted while selected: freed when the last DC lets go
    void *native;        // the backend's rasteriser state
};

enum { ZQ_DC_MEMORY = 1, ZQ_DC_PAINT = 2 };

struct zq_dc {
    int kind;
    zq_window *window;  // paint DC: its window
    zq_bitmap *bitmap;  // memory DC: the selected bitmap
    zq_font *font;
    int bk_mode;
    COLORREF text_color;
};

struct zq_window {
    ZQ_WNDPROC proc;
    char class_name[64];
    uint32_t style;
    ZQ_RECT rect;            // on the screen; a popup's client area is all of it
    zq_region invalid;       // client coordinates
    int painting;            // between BeginPaint and EndPaint
    zq_region paint_clip;    // the region this paint may touch
    ZQ_RECT painted;         // bounding box of what this paint wrote
    zq_dc paint_dc;
    std::vector<uint16_t> image;  // what the window shows: 5-5-5, client width per row
    void *native;            // the backend's window
};

// ---- For the backends ----------------------------------------------------------------

// Queues a message as the OS delivers one (input, WM_CLOSE, ...), after those already
// waiting. A null hwnd or one that is gone is ignored.
void zq_gdi_post(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
int zq_gdi_window_alive(ZQ_HWND hwnd);
const std::vector<zq_window *> &zq_gdi_windows();
// Forgets every window (without WM_DESTROY), the queue and the quit request; for tests.
void zq_gdi_reset();
// Lets go of what a DC holds (its bitmap and font); for a window's paint DC when the
// window goes.
void zq_gdi_dc_release(zq_dc *dc);
int32_t zq_gdi_client_width(const zq_window *w);
int32_t zq_gdi_client_height(const zq_window *w);

// ---- Hooks each backend implements ---------------------------------------------------

int zq_gdi_backend_create(zq_window *w);   // the native window for w; 1 ok
int zq_gdi_backend_move(zq_window *w);     // w->rect changed; 1 ok
void zq_gdi_backend_destroy(zq_window *w);
// EndPaint: w->image holds the window's pixels, w->painted what this paint changed
// (possibly nothing).
void zq_gdi_backend_present(zq_window *w);
void zq_gdi_backend_pump();  // moves waiting OS events into the queue
int zq_gdi_backend_wait();   // blocks until an OS event may be there; 0 when none can come
int zq_gdi_backend_font_open(zq_font *f);  // rasteriser state for f; 1 ok
void zq_gdi_backend_font_close(zq_font *f);
// Draws text into a 16-bit 5-5-5 bitmap with (x, y) the top-left of the first
// character cell; with OPAQUE the cells are first filled white (the default
// background colour). 1 when drawn.
int zq_gdi_backend_text(zq_font *f, zq_bitmap *target, int x, int y, const char *text,
                        int length, COLORREF color, int bk_mode);

// 5-5-5 pixel of a COLORREF, as GDI stores a colour in a 16-bit DIB.
inline uint16_t zq_gdi_pixel555(COLORREF c) {
    return (uint16_t)((((c >> 3) & 0x1F) << 10) | (((c >> 11) & 0x1F) << 5) | ((c >> 19) & 0x1F));
}

#endif
