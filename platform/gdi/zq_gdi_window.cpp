// Windows and their messages: creation and placement, invalid regions, BeginPaint /
// EndPaint, and the queue that PeekMessage / GetMessage read.
//
// The queue gives messages in the order Windows does: the quit request first (after
// PostQuitMessage), then what the OS delivered in arrival order, then WM_PAINT for the
// first window whose invalid region is not empty. WM_PAINT is never queued: it is
// generated while the region is non-empty and disappears once BeginPaint validates it.
#include <string.h>

#include <deque>

#include "zq_gdi.h"

namespace {

// Larger sides are refused rather than allocated (the window image is 2 bytes a pixel).
const int32_t kMaxWindowSide = 16384;

// Shared by every function here. The order of windows is creation order, which decides which
// window gets WM_PAINT first. A pending WM_QUIT is kept as quit_posted and quit_code until a
// removing read takes it.
struct zq_gdi_state {
    std::vector<zq_window *> windows;
    std::deque<ZQ_MSG> queue;
    int quit_posted;
    int quit_code;
    // Lets zq_destroy_window refuse a second destroy of a window whose WM_DESTROY handler is still
    // running, so that window is not erased and freed twice.
    std::vector<zq_window *> destroying;  // inside zq_destroy_window
};

// Never destroyed: window handles may be used by exit handlers after static destructors.
zq_gdi_state &gdi() {
    static zq_gdi_state *s = new zq_gdi_state();
    return *s;
}

// Negative sizes become 0 and give an empty window rather than a refused one. For example, a width
// of -5 gives a client width of 0 and an empty image.
int32_t clamp_side(int v) { return v < 0 ? 0 : v; }

// Rebuilds the region from each rectangle's overlap with clip and drops the parts outside. Going
// through zq_region_add also drops pieces already covered by an earlier one.
void region_clip(zq_region *r, const ZQ_RECT &clip) {
    zq_region out;
    zq_region_clear(&out);
    for (int i = 0; i < r->count; i++) {
        ZQ_RECT x;
        if (zq_rect_intersect(&x, r->rects[i], clip)) zq_region_add(&out, x);
    }
    *r = out;
}

// Client coordinates start at 0,0 and span the window rect's size. For example, rect
// {10,20,110,70} gives {0,0,100,50}.
ZQ_RECT client_rect(const zq_window *w) {
    return ZQ_RECT{0, 0, zq_gdi_client_width(w), zq_gdi_client_height(w)};
}

// Character a key gives without modifiers (TranslateMessage on an unshifted keyboard).
int key_char(uintptr_t vk) {
    if (vk >= 'A' && vk <= 'Z') return (int)(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return (int)vk;
    switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return 0x1B;
    case VK_BACK: return 0x08;
    case VK_TAB: return '\t';
    default: return 0;
    }
}

// Pumps the backend first so OS events reach the queue before it is checked. remove affects only
// the quit request and queued messages: WM_PAINT is returned without removal because it keeps
// coming until the invalid region is emptied.
int next_message(ZQ_MSG *msg, uint32_t remove) {
    zq_gdi_state &s = gdi();
    zq_gdi_backend_pump();
    if (s.quit_posted) {
        *msg = ZQ_MSG{nullptr, WM_QUIT, (uintptr_t)(intptr_t)s.quit_code, 0};
        if (remove & PM_REMOVE) s.quit_posted = 0;
        return 1;
    }
    if (!s.queue.empty()) {
        *msg = s.queue.front();
        if (remove & PM_REMOVE) s.queue.pop_front();
        return 1;
    }
    // Reached only when no quit is pending and the queue is empty. Windows earlier in the list are
    // painted first.
    for (zq_window *w : s.windows)
        if (w->invalid.count > 0) {
            *msg = ZQ_MSG{w, WM_PAINT, 0, 0};
            return 1;
        }
    return 0;
}

}  // namespace

// ---- Rectangles and regions ----------------------------------------------------------

int zq_rect_empty(const ZQ_RECT &r) { return r.left >= r.right || r.top >= r.bottom; }

// Takes the larger left and top and the smaller right and bottom. For example, {0,0,10,10} and
// {5,5,20,20} give {5,5,10,10}. Disjoint rectangles give an all-zero rect and 0.
int zq_rect_intersect(ZQ_RECT *out, const ZQ_RECT &a, const ZQ_RECT &b) {
    ZQ_RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
              a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    if (zq_rect_empty(r)) {
        *out = ZQ_RECT{0, 0, 0, 0};
        return 0;
    }
    *out = r;
    return 1;
}

// An empty side is ignored, so the zero start rect in zq_region_bounds does not stretch the box to
// the origin.
ZQ_RECT zq_rect_union(const ZQ_RECT &a, const ZQ_RECT &b) {
    if (zq_rect_empty(a)) return b;
    if (zq_rect_empty(b)) return a;
    return ZQ_RECT{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                   a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

void zq_region_clear(zq_region *r) { r->count = 0; }

// Skips empty rectangles and ones inside a single existing rectangle. Once ZQ_REGION_MAX is
// reached, the region collapses to one bounding rectangle, which can cover more than was
// invalidated, so more is repainted, not less.
void zq_region_add(zq_region *r, const ZQ_RECT &rect) {
    if (zq_rect_empty(rect)) return;
    for (int i = 0; i < r->count; i++) {
        const ZQ_RECT &e = r->rects[i];
        if (rect.left >= e.left && rect.top >= e.top && rect.right <= e.right && rect.bottom <= e.bottom)
            return;  // already covered
    }
    if (r->count < ZQ_REGION_MAX) {
        r->rects[r->count++] = rect;
        return;
    }
    ZQ_RECT all = zq_rect_union(zq_region_bounds(r), rect);
    r->count = 1;
    r->rects[0] = all;
}

ZQ_RECT zq_region_bounds(const zq_region *r) {
    ZQ_RECT b{0, 0, 0, 0};
    for (int i = 0; i < r->count; i++) b = zq_rect_union(b, r->rects[i]);
    return b;
}

// ---- Window bookkeeping for the backends ---------------------------------------------

int zq_gdi_window_alive(ZQ_HWND hwnd) {
    // Compares the handle with live windows without reading through it, so a destroyed window's
    // handle gives 0.
    if (!hwnd) return 0;
    for (zq_window *w : gdi().windows)
        if (w == hwnd) return 1;
    return 0;
}

const std::vector<zq_window *> &zq_gdi_windows() { return gdi().windows; }

int32_t zq_gdi_client_width(const zq_window *w) { return w->rect.right - w->rect.left; }
int32_t zq_gdi_client_height(const zq_window *w) { return w->rect.bottom - w->rect.top; }

// Messages for windows that are not alive are dropped silently.
void zq_gdi_post(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!zq_gdi_window_alive(hwnd)) return;
    gdi().queue.push_back(ZQ_MSG{hwnd, message, wParam, lParam});
}

// Frees every window without sending WM_DESTROY, and empties the queue and any pending quit.
void zq_gdi_reset() {
    zq_gdi_state &s = gdi();
    for (zq_window *w : s.windows) {
        zq_gdi_backend_destroy(w);
        zq_gdi_dc_release(&w->paint_dc);
        delete w;
    }
    s.windows.clear();
    s.queue.clear();
    s.quit_posted = 0;
    s.quit_code = 0;
}

// ---- Window operations ---------------------------------------------------------------

ZQ_HWND zq_create_window_os(int x, int y, int width, int height, ZQ_WNDPROC proc,
                            const char *class_name, uint32_t style) {
    int32_t cw = clamp_side(width), ch = clamp_side(height);
    // A null proc or a side over kMaxWindowSide fails before anything is allocated.
    if (!proc || cw > kMaxWindowSide || ch > kMaxWindowSide) return nullptr;
    zq_window *w = new zq_window();
    w->proc = proc;
    snprintf(w->class_name, sizeof w->class_name, "%s", class_name ? class_name : "");
    w->style = style;
    w->rect = ZQ_RECT{x, y, x + cw, y + ch};
    w->paint_dc.kind = ZQ_DC_PAINT;
    w->paint_dc.window = w;
    w->paint_dc.bk_mode = OPAQUE;
    w->image.assign((size_t)cw * (size_t)ch, 0);
    // On failure the window is freed before it is registered, so it never appears in windows.
    if (!zq_gdi_backend_create(w)) {
        delete w;
        return nullptr;
    }
    gdi().windows.push_back(w);
    // The whole client area starts invalid, so the first WM_PAINT covers it. A zero-sized window
    // adds nothing and is never painted.
    zq_region_add(&w->invalid, client_rect(w));
    return w;
}

// Order matters. WM_DESTROY is sent while the window is still alive so its handler can use the
// handle. Then queued messages for it are purged, so no later read returns a freed handle.
int zq_destroy_window(ZQ_HWND hwnd) {
    zq_gdi_state &s = gdi();
    if (!zq_gdi_window_alive(hwnd)) return 0;
    for (zq_window *d : s.destroying)
        if (d == hwnd) return 0;  // WM_DESTROY handler destroying its own window again
    s.destroying.push_back(hwnd);
    hwnd->proc(hwnd, WM_DESTROY, 0, 0);
    s.destroying.pop_back();
    zq_gdi_backend_destroy(hwnd);
    for (size_t i = 0; i < s.windows.size(); i++)
        if (s.windows[i] == hwnd) {
            s.windows.erase(s.windows.begin() + (long)i);
            break;
        }
    for (auto it = s.queue.begin(); it != s.queue.end();)
        it = it->hwnd == hwnd ? s.queue.erase(it) : it + 1;
    zq_gdi_dc_release(&hwnd->paint_dc);
    delete hwnd;
    return 1;
}

int zq_move_window(ZQ_HWND hwnd, int x, int y, int width, int height, int repaint) {
    if (!zq_gdi_window_alive(hwnd)) return 0;
    int32_t cw = clamp_side(width), ch = clamp_side(height);
    if (cw > kMaxWindowSide || ch > kMaxWindowSide) return 0;
    // Must be read before rect changes, since client size is derived from rect.
    int32_t ow = zq_gdi_client_width(hwnd), oh = zq_gdi_client_height(hwnd);
    int resized = cw != ow || ch != oh;
    hwnd->rect = ZQ_RECT{x, y, x + cw, y + ch};
    // Only a size change touches the image. The top-left overlap is copied row by row and new
    // pixels are 0. For example, 100x50 to 80x60 copies 50 rows of 80 pixels.
    if (resized) {
        // Keep what still fits; the class redraws the whole window on a size change.
        std::vector<uint16_t> image((size_t)cw * (size_t)ch, 0);
        int32_t rw = cw < ow ? cw : ow, rh = ch < oh ? ch : oh;
        for (int32_t row = 0; row < rh; row++)
            memcpy(&image[(size_t)row * cw], &hwnd->image[(size_t)row * ow], (size_t)rw * 2);
        hwnd->image.swap(image);
        // No invalid rectangle may reach past the new image. With repaint set, all of it becomes
        // invalid again.
        region_clip(&hwnd->invalid, client_rect(hwnd));
        if (repaint) zq_region_add(&hwnd->invalid, client_rect(hwnd));
    }
    return zq_gdi_backend_move(hwnd);
}

int zq_get_window_rect(ZQ_HWND hwnd, ZQ_RECT *rect) {
    if (!zq_gdi_window_alive(hwnd) || !rect) return 0;
    *rect = hwnd->rect;
    return 1;
}

int zq_get_client_rect(ZQ_HWND hwnd, ZQ_RECT *rect) {
    if (!zq_gdi_window_alive(hwnd) || !rect) return 0;
    *rect = client_rect(hwnd);
    return 1;
}

int zq_client_to_screen(ZQ_HWND hwnd, ZQ_POINT *point) {
    if (!zq_gdi_window_alive(hwnd) || !point) return 0;
    // The client origin is the window rect's top-left corner, because the client area here is the
    // whole window.
    point->x += hwnd->rect.left;
    point->y += hwnd->rect.top;
    return 1;
}

// The third argument is ignored. A rectangle wholly outside the client area still returns 1 but
// adds nothing.
int zq_invalidate_rect(ZQ_HWND hwnd, const ZQ_RECT *rect, int) {
    if (!hwnd) {  // as Windows: every window
        for (zq_window *w : gdi().windows) zq_invalidate_rect(w, rect, 0);
        return 1;
    }
    if (!zq_gdi_window_alive(hwnd)) return 0;
    ZQ_RECT r;
    if (!rect)
        r = client_rect(hwnd);
    else if (!zq_rect_intersect(&r, *rect, client_rect(hwnd)))
        return 1;
    zq_region_add(&hwnd->invalid, r);
    return 1;
}

// Moves the invalid region into paint_clip and empties it, so WM_PAINT stops being generated.
// painted starts empty for this paint.
ZQ_HDC zq_begin_paint(ZQ_HWND hwnd) {
    if (!zq_gdi_window_alive(hwnd)) return nullptr;
    hwnd->paint_clip = hwnd->invalid;
    zq_region_clear(&hwnd->invalid);
    hwnd->painting = 1;
    hwnd->painted = ZQ_RECT{0, 0, 0, 0};
    return &hwnd->paint_dc;
}

void zq_end_paint(ZQ_HWND hwnd) {
    // Does nothing without a matching BeginPaint, so a second EndPaint presents nothing.
    if (!zq_gdi_window_alive(hwnd) || !hwnd->painting) return;
    hwnd->painting = 0;
    zq_region_clear(&hwnd->paint_clip);
    zq_gdi_backend_present(hwnd);
}

// ---- Messages ------------------------------------------------------------------------

int zq_peek_message(ZQ_MSG *msg, uint32_t remove) {
    if (!msg) return 0;
    return next_message(msg, remove);
}

// Returns 0 for WM_QUIT, 1 for other messages, and -1 for a null msg or a failed backend wait. It
// blocks in the backend while nothing is available.
int zq_get_message(ZQ_MSG *msg) {
    if (!msg) return -1;
    for (;;) {
        if (next_message(msg, PM_REMOVE)) return msg->message == WM_QUIT ? 0 : 1;
        if (!zq_gdi_backend_wait()) return -1;
    }
}

int zq_translate_message(const ZQ_MSG *msg) {
    // Only WM_KEYDOWN is translated; WM_SYSKEYDOWN gives no WM_CHAR.
    if (!msg || msg->message != WM_KEYDOWN || !zq_gdi_window_alive(msg->hwnd)) return 0;
    int ch = key_char(msg->wParam);
    if (!ch) return 0;
    // Posted, so it comes before anything the OS queued after the key.
    gdi().queue.push_front(ZQ_MSG{msg->hwnd, WM_CHAR, (uintptr_t)ch, msg->lParam});
    return 1;
}

intptr_t zq_dispatch_message(const ZQ_MSG *msg) {
    if (!msg || !zq_gdi_window_alive(msg->hwnd)) return 0;
    return msg->hwnd->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// A second call only replaces the code; one WM_QUIT is returned either way.
void zq_post_quit_message(int exit_code) {
    gdi().quit_posted = 1;
    gdi().quit_code = exit_code;
}

// Alt+F4 becomes WM_SYSCOMMAND SC_CLOSE, then WM_CLOSE, then destruction. Each step goes through
// the window's own proc, so it can stop the chain. The low four bits of an SC_ value are masked as
// in Windows.
intptr_t zq_def_window_proc(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t) {
    if (!zq_gdi_window_alive(hwnd)) return 0;
    switch (message) {
    case WM_PAINT:
        // Validate what nobody painted, so WM_PAINT stops coming; there is nothing to draw.
        zq_region_clear(&hwnd->invalid);
        return 0;
    case WM_CLOSE:
        zq_destroy_window(hwnd);
        return 0;
    case WM_SYSKEYDOWN:
        if (wParam == VK_F4) return hwnd->proc(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) return hwnd->proc(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_MOUSEACTIVATE:
        return 1;  // MA_ACTIVATE
    case WM_NCHITTEST:
        return 1;  // HTCLIENT: a popup is all client area
    default:
        return 0;
    }
}
