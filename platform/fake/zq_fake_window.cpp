// Fake backend: the desktop, its windows, the scripted mouse and the recorded frames.
#include "zq_fake.h"
#include "zq_gdi.h"

namespace {

const int32_t kDesktopWidth = 1024, kDesktopHeight = 768;

// One desktop state holds the size, the cursor counter, the mouse script with the state taken
// last, and the recorded frames; zq_fake_reset_desktop_records clears all of it except the size
// and the frame limit.
struct zq_fake_desktop {
    int32_t width = kDesktopWidth, height = kDesktopHeight;
    int cursor_count = 0;
    std::deque<zq_fake_poll> script;
    zq_fake_poll current{};
    // Set from the taken state's *_clicked flags and cleared by the first reading of that button,
    // so a click is reported once per state.
    bool left_unread = false, right_unread = false;  // the state's click not yet reported
    int polls = 0;
    int frame_count = 0;
    size_t keep = 8;
    std::deque<zq_fake_frame> frames;
};

// Allocated once and never deleted, so it outlives static destructors.
zq_fake_desktop &desk() {
    static zq_fake_desktop *d = new zq_fake_desktop();
    return *d;
}

// Bit 15 for down and bit 0 for an unreported click. For example, a state with left_down false and
// left_clicked true reads 0x0001 first and 0x0000 afterwards.
int16_t key_bits(bool down, bool *unread) {
    int16_t v = down ? (int16_t)0x8000 : 0;
    if (*unread) v |= 1;
    *unread = false;
    return v;
}

}  // namespace

// Called by zq_fake_reset.
void zq_fake_reset_desktop_records() {
    zq_fake_desktop &d = desk();
    d.cursor_count = 0;
    d.script.clear();
    d.current = zq_fake_poll{};
    d.left_unread = d.right_unread = false;
    d.polls = 0;
    d.frame_count = 0;
    d.frames.clear();
}

void zq_fake_set_desktop(int width, int height) {
    desk().width = width;
    desk().height = height;
}

void zq_fake_reset_windows() {
    zq_gdi_reset();
    zq_fake_set_desktop(kDesktopWidth, kDesktopHeight);
}

void zq_fake_post_message(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    zq_gdi_post(hwnd, message, wParam, lParam);
}

int zq_fake_cursor_count() { return desk().cursor_count; }

void zq_fake_push_poll(const zq_fake_poll &state) { desk().script.push_back(state); }
size_t zq_fake_polls_pending() { return desk().script.size(); }
int zq_fake_poll_count() { return desk().polls; }

int zq_fake_frame_count() { return desk().frame_count; }
const std::deque<zq_fake_frame> &zq_fake_frames() { return desk().frames; }

void zq_fake_keep_frames(size_t count) {
    zq_fake_desktop &d = desk();
    d.keep = count;
    while (d.frames.size() > d.keep) d.frames.pop_front();
}

// ---- Platform operations that differ per backend -------------------------------------

int zq_get_desktop_rect(ZQ_RECT *rect) {
    if (!rect) return 0;
    *rect = ZQ_RECT{0, 0, desk().width, desk().height};
    return 1;
}

// Counts like ShowCursor: two hides and one show leave -1.
int zq_show_cursor(int show) {
    desk().cursor_count += show ? 1 : -1;
    return desk().cursor_count;
}

// Only the left button advances the script, so right-button and cursor reads in the same poll see
// the same state. With the script empty, the last state is kept and its click bits, already
// cleared, stay 0.
int16_t zq_get_async_key_state(int vk) {
    zq_fake_desktop &d = desk();
    if (vk == VK_LBUTTON) {
        d.polls++;
        if (!d.script.empty()) {
            d.current = d.script.front();
            d.script.pop_front();
            d.left_unread = d.current.left_clicked;
            d.right_unread = d.current.right_clicked;
        }
        return key_bits(d.current.left_down, &d.left_unread);
    }
    if (vk == VK_RBUTTON) return key_bits(d.current.right_down, &d.right_unread);
    return 0;
}

int zq_get_cursor_pos(ZQ_POINT *point) {
    if (!point) return 0;
    *point = ZQ_POINT{desk().current.x, desk().current.y};
    return 1;
}

// ---- Hooks of the shared window layer ------------------------------------------------

int zq_gdi_backend_create(zq_window *) { return 1; }
int zq_gdi_backend_move(zq_window *) { return 1; }
void zq_gdi_backend_destroy(zq_window *) {}
void zq_gdi_backend_pump() {}
int zq_gdi_backend_wait() { return 0; }  // nothing arrives unless a test posts it

// frame_count grows at every EndPaint, even when keep is 0 and nothing is stored.
void zq_gdi_backend_present(zq_window *w) {
    zq_fake_desktop &d = desk();
    d.frame_count++;
    if (d.keep == 0) return;
    zq_fake_frame f;
    // At the limit, the oldest frame is dropped. Its pixel vector is moved in so that assign can
    // reuse its capacity.
    if (d.frames.size() >= d.keep) {  // reuse the oldest one's memory
        f = std::move(d.frames.front());
        d.frames.pop_front();
    }
    f.window = w;
    f.width = zq_gdi_client_width(w);
    f.height = zq_gdi_client_height(w);
    f.pixels.assign(w->image.begin(), w->image.end());
    f.painted = w->painted;
    d.frames.push_back(std::move(f));
}
