// Desktop backend: painted frames, from EndPaint to the screen.
//
// Every display upload is an X round trip that costs more than drawing a frame, and the
// frame loops call EndPaint many times a second. So EndPaint only copies the painted
// rectangle into the window's handoff buffer (under the lock, no display call) and marks
// it pending; the display thread shows the latest pending pixels at most every
// kUploadIntervalMs, and at once before the window moves or when X lost the contents.
// Whatever the owner thread does next, its last frame reaches the screen.
#include <SDL.h>
#include <string.h>

#include <atomic>

#include "zq_sdl.h"
#include "zq_sdl_control.h"

namespace {

struct zq_sdl_presenter {
    // Display thread: 5-5-5 pixel to the window surface's pixel, for its format.
    uint32_t lut_format = 0;
    std::vector<uint32_t> lut;
    zq_sdl_present_stats stats{};  // under zq_sdl_lock()
    std::atomic<uint32_t> interval{kUploadIntervalMs};
};

zq_sdl_presenter &pres() {
    static zq_sdl_presenter *p = new zq_sdl_presenter();
    return *p;
}

void copy_rect(std::vector<uint16_t> &dst, const std::vector<uint16_t> &src, int32_t width,
               const ZQ_RECT &r) {
    for (int32_t y = r.top; y < r.bottom; y++)
        memcpy(&dst[(size_t)y * width + r.left], &src[(size_t)y * width + r.left],
               (size_t)(r.right - r.left) * 2);
}

void build_lut(const SDL_PixelFormat *f) {
    zq_sdl_presenter &p = pres();
    if (p.lut_format == f->format && !p.lut.empty()) return;
    p.lut.resize(32768);
    for (uint32_t v = 0; v < 32768; v++) {
        // 5 bits to 8 the way back again is exact: c << 3 | c >> 2.
        uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        p.lut[v] = SDL_MapRGB(f, (Uint8)(r << 3 | r >> 2), (Uint8)(g << 3 | g >> 2), (Uint8)(b << 3 | b >> 2));
    }
    p.lut_format = f->format;
}

// Display thread: takes what is pending and puts it on the screen.
void show(zq_sdl_window *n) {
    ZQ_RECT r{0, 0, 0, 0};
    {
        std::lock_guard<std::mutex> l(zq_sdl_lock());
        if (n->pending) {
            if (n->shown_w != n->frame_w || n->shown_h != n->frame_h) {
                n->shown = n->frame;
                n->shown_w = n->frame_w;
                n->shown_h = n->frame_h;
                n->redraw = 1;
            } else {
                copy_rect(n->shown, n->frame, n->frame_w, n->dirty);
            }
            r = n->dirty;
            n->dirty = ZQ_RECT{0, 0, 0, 0};
            n->pending = 0;
        }
    }
    if (n->redraw) r = ZQ_RECT{0, 0, n->shown_w, n->shown_h};
    n->redraw = 0;
    if (!n->sdl || zq_rect_empty(r)) return;
    uint64_t start = SDL_GetPerformanceCounter();
    SDL_Surface *s = SDL_GetWindowSurface(n->sdl);
    // Until X confirms a new size the surface may be the old one: show what fits.
    if (!s || !zq_rect_intersect(&r, r, ZQ_RECT{0, 0, s->w < n->shown_w ? s->w : n->shown_w,
                                                  s->h < n->shown_h ? s->h : n->shown_h}))
        return;
    build_lut(s->format);
    const uint32_t *lut = pres().lut.data();
    int bytes = s->format->BytesPerPixel;
    for (int32_t y = r.top; y < r.bottom; y++) {
        const uint16_t *src = &n->shown[(size_t)y * n->shown_w];
        uint8_t *row = (uint8_t *)s->pixels + (size_t)y * s->pitch;
        if (bytes == 4) {
            uint32_t *d = (uint32_t *)row;
            for (int32_t x = r.left; x < r.right; x++) d[x] = lut[src[x] & 0x7FFF];
        } else if (bytes == 2) {
            uint16_t *d = (uint16_t *)row;
            for (int32_t x = r.left; x < r.right; x++) d[x] = (uint16_t)lut[src[x] & 0x7FFF];
        } else {
            for (int32_t x = r.left; x < r.right; x++)
                memcpy(row + (size_t)x * bytes, &lut[src[x] & 0x7FFF], (size_t)bytes);
        }
    }
    SDL_Rect sr{r.left, r.top, r.right - r.left, r.bottom - r.top};
    SDL_UpdateWindowSurfaceRects(n->sdl, &sr, 1);
    uint64_t us = (SDL_GetPerformanceCounter() - start) * 1000000u / SDL_GetPerformanceFrequency();
    std::lock_guard<std::mutex> l(zq_sdl_lock());
    zq_sdl_present_stats &st = pres().stats;
    st.uploads++;
    st.upload_us_total += us;
    if (us > st.upload_us_max) st.upload_us_max = us;
}

// Under the lock: the painted part of the owner's image goes to the handoff buffer.
void hand_over(zq_sdl_window *n, const zq_window *w, int32_t cw, int32_t ch) {
    if (n->frame_w != cw || n->frame_h != ch) {
        n->frame = w->image;  // a new size: hand over all of it
        n->frame_w = cw;
        n->frame_h = ch;
        n->dirty = ZQ_RECT{0, 0, cw, ch};
    } else {
        copy_rect(n->frame, w->image, cw, w->painted);
        n->dirty = zq_rect_union(n->dirty, w->painted);
    }
    n->pending = 1;
    pres().stats.frames++;
}

}  // namespace

uint32_t zq_sdl_upload_interval() { return pres().interval; }
void zq_sdl_set_upload_interval(uint32_t ms) { pres().interval = ms; }

uint32_t zq_sdl_upload_due(uint32_t now_ms) {
    uint32_t next = UINT32_MAX, interval = pres().interval;
    for (zq_sdl_window *n : zq_sdl_windows()) {
        int pending;
        {
            std::lock_guard<std::mutex> l(zq_sdl_lock());
            pending = n->pending;
        }
        if (!pending && !n->redraw) continue;
        uint32_t since = now_ms - n->last_upload_ms;
        if (n->redraw || since >= interval) {
            show(n);
            n->last_upload_ms = now_ms;
        } else if (interval - since < next) {
            next = interval - since;
        }
    }
    return next;
}

void zq_sdl_upload_now(zq_sdl_window *n) {
    show(n);
    n->last_upload_ms = SDL_GetTicks();
}

void zq_gdi_backend_present(zq_window *w) {
    zq_sdl_window *n = (zq_sdl_window *)w->native;
    if (!n || zq_rect_empty(w->painted)) return;
    int32_t cw = zq_gdi_client_width(w), ch = zq_gdi_client_height(w);
    int was_pending;
    {
        std::lock_guard<std::mutex> l(zq_sdl_lock());
        was_pending = n->pending;
        hand_over(n, w, cw, ch);
    }
    if (!was_pending) zq_sdl_wake();  // later frames join this one
}

zq_sdl_present_stats zq_sdl_get_present_stats() {
    std::lock_guard<std::mutex> l(zq_sdl_lock());
    return pres().stats;
}

