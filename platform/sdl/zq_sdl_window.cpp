// Desktop backend: the display thread, native windows and their events, the mouse.
//
// The display thread turns SDL events into Windows messages for the owner thread (an
// inbox it drains at every message peek) and keeps the mouse state that
// zq_get_async_key_state and zq_get_cursor_pos read without any display round trip:
// - a button-down event sets the button's "pressed since last call" bit, because a click
//   made between two polls (xdotool under Xvfb does that) never shows as "down now";
// - the cursor's screen position is the window's position plus the event's position.
#include <SDL.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "zq_sdl.h"
#include "zq_sdl_control.h"

namespace {

// An idle display thread still looks at its tasks this often, should a wake-up be lost.
const uint32_t kIdleWaitMs = 50;
const size_t kInboxMax = 10000;  // a Windows queue holds as many

enum { INBOX_MESSAGE, INBOX_INVALIDATE };

struct inbox_entry {
    uint32_t window_id;
    int kind;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

struct display_task {
    std::function<void()> fn;
    bool *done;  // set (under the lock) when a waiting caller is told
};

enum { DISPLAY_STOPPED, DISPLAY_STARTING, DISPLAY_RUNNING, DISPLAY_STOPPING, DISPLAY_FAILED };

struct zq_sdl_display {
    std::mutex lock;  // everything below marked "locked", and the frame handoff
    std::condition_variable done_cv;   // locked: a task finished, or the start ended
    std::condition_variable inbox_cv;  // locked: the inbox got something
    std::thread thread;
    std::thread::id thread_id;  // locked
    int state = DISPLAY_STOPPED;  // locked
    uint32_t wake_type = 0;       // locked: SDL event type that wakes the display thread
    bool stop = false;            // locked
    std::deque<display_task> tasks;  // locked
    std::vector<inbox_entry> inbox;  // locked
    std::vector<zq_sdl_window *> windows;  // display thread
    std::atomic<int> left_down{0}, right_down{0}, left_pressed{0}, right_pressed{0};
    std::atomic<int32_t> cursor_x{0}, cursor_y{0};
    std::atomic<int> cursor_count{0};  // ShowCursor's display counter
};

// Never destroyed: the display thread may still run while the process exits.
zq_sdl_display &disp() {
    static zq_sdl_display *d = new zq_sdl_display();
    return *d;
}

int has_display() {
    const char *x = getenv("DISPLAY");
    const char *w = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

void post(uint32_t window_id, int kind, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    zq_sdl_display &d = disp();
    std::lock_guard<std::mutex> l(d.lock);
    if (kind == INBOX_MESSAGE && message == WM_MOUSEMOVE && !d.inbox.empty()) {
        // Moves coalesce, as in a Windows queue: only the latest position matters.
        inbox_entry &last = d.inbox.back();
        if (last.kind == INBOX_MESSAGE && last.message == WM_MOUSEMOVE && last.window_id == window_id) {
            last.wParam = wParam;
            last.lParam = lParam;
            return;
        }
    }
    if (d.inbox.size() >= kInboxMax) return;
    d.inbox.push_back(inbox_entry{window_id, kind, message, wParam, lParam});
    d.inbox_cv.notify_all();
}

zq_sdl_window *find_window(uint32_t id) {
    for (zq_sdl_window *n : disp().windows)
        if (n->id == id) return n;
    return nullptr;
}

intptr_t make_lparam(int32_t x, int32_t y) {
    return (intptr_t)(((uint32_t)(uint16_t)y << 16) | (uint16_t)x);
}

uintptr_t mouse_keys() {
    return (disp().left_down ? MK_LBUTTON : 0) | (disp().right_down ? MK_RBUTTON : 0);
}

void track_cursor(uint32_t window_id, int32_t x, int32_t y) {
    zq_sdl_window *n = find_window(window_id);
    if (!n || !n->sdl) return;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(n->sdl, &wx, &wy);  // SDL's record, no round trip
    disp().cursor_x = wx + x;
    disp().cursor_y = wy + y;
}

int virtual_key(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + (int)(k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9) return '0' + (int)(k - SDLK_0);
    if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + (int)(k - SDLK_F1);
    switch (k) {
    case SDLK_RETURN: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    default: return 0;
    }
}

void on_key(const SDL_KeyboardEvent &k) {
    int vk = virtual_key(k.keysym.sym);
    if (!vk) return;
    bool down = k.type == SDL_KEYDOWN;
    // With Alt held (or for Alt itself) keys are system keys, as on Windows.
    bool sys = (k.keysym.mod & KMOD_ALT) || vk == VK_MENU;
    uint32_t message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    intptr_t lparam = 1 | ((intptr_t)(k.keysym.scancode & 0xFF) << 16);
    if (sys) lparam |= (intptr_t)1 << 29;
    if (!down || k.repeat) lparam |= (intptr_t)1 << 30;
    if (!down) lparam |= (intptr_t)1 << 31;
    post(k.windowID, INBOX_MESSAGE, message, (uintptr_t)vk, lparam);
}

void on_button(const SDL_MouseButtonEvent &b) {
    zq_sdl_display &d = disp();
    bool down = b.type == SDL_MOUSEBUTTONDOWN;
    track_cursor(b.windowID, b.x, b.y);
    uint32_t message;
    if (b.button == SDL_BUTTON_LEFT) {
        d.left_down = down;
        if (down) d.left_pressed = 1;
        message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    } else if (b.button == SDL_BUTTON_RIGHT) {
        d.right_down = down;
        if (down) d.right_pressed = 1;
        message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    } else {
        return;
    }
    post(b.windowID, INBOX_MESSAGE, message, mouse_keys(), make_lparam(b.x, b.y));
}

void on_window_event(const SDL_WindowEvent &w) {
    switch (w.event) {
    case SDL_WINDOWEVENT_CLOSE:
        post(w.windowID, INBOX_MESSAGE, WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (zq_sdl_window *n = find_window(w.windowID)) n->redraw = 1;  // the screen lost it
        post(w.windowID, INBOX_INVALIDATE, WM_PAINT, 0, 0);
        break;
    case SDL_WINDOWEVENT_LEAVE: {
        // Events stop when the pointer leaves; ask where it went, once.
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        disp().cursor_x = x;
        disp().cursor_y = y;
        break;
    }
    default:
        break;
    }
}

void on_event(const SDL_Event &e) {
    switch (e.type) {
    case SDL_WINDOWEVENT:
        on_window_event(e.window);
        break;
    case SDL_MOUSEMOTION:
        track_cursor(e.motion.windowID, e.motion.x, e.motion.y);
        post(e.motion.windowID, INBOX_MESSAGE, WM_MOUSEMOVE, mouse_keys(), make_lparam(e.motion.x, e.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        on_button(e.button);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        on_key(e.key);
        break;
    default:
        break;
    }
}

void run_tasks(std::deque<display_task> &tasks) {
    zq_sdl_display &d = disp();
    for (display_task &t : tasks) {
        t.fn();
        if (t.done) {
            std::lock_guard<std::mutex> l(d.lock);
            *t.done = true;
            d.done_cv.notify_all();
        }
    }
}

void display_main() {
    zq_sdl_display &d = disp();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");         // Ctrl-C stays the program's
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");   // plain X images, no GL
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    int ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    uint32_t wake_type = ok ? SDL_RegisterEvents(1) : 0;
    if (ok && wake_type == (uint32_t)-1) {
        SDL_Quit();
        ok = 0;
    }
    {
        std::lock_guard<std::mutex> l(d.lock);
        d.state = ok ? DISPLAY_RUNNING : DISPLAY_FAILED;
        if (ok) d.thread_id = std::this_thread::get_id();
        d.wake_type = wake_type;
        d.done_cv.notify_all();
    }
    if (!ok) return;
    for (;;) {
        std::deque<display_task> todo;
        bool stop;
        {
            std::lock_guard<std::mutex> l(d.lock);
            todo.swap(d.tasks);
            stop = d.stop;
        }
        run_tasks(todo);
        if (stop) break;
        uint32_t due = zq_sdl_upload_due(SDL_GetTicks());
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, (int)(due < kIdleWaitMs ? due : kIdleWaitMs))) {
            on_event(e);
            while (SDL_PollEvent(&e)) on_event(e);
        }
        zq_sdl_upload_due(SDL_GetTicks());
    }
    std::deque<display_task> late;
    {
        // No more tasks or wake-ups: SDL goes away below.
        std::lock_guard<std::mutex> l(d.lock);
        d.state = DISPLAY_STOPPING;
        late.swap(d.tasks);
    }
    run_tasks(late);
    for (zq_sdl_window *n : d.windows) {
        SDL_DestroyWindow(n->sdl);
        n->sdl = nullptr;
    }
    d.windows.clear();
    SDL_Quit();  // this thread is SDL's only user
}

// With the lock held. SDL_PushEvent may be called from any thread; the event ends the
// display thread's wait at once.
void wake_locked() {
    zq_sdl_display &d = disp();
    if (d.state != DISPLAY_RUNNING || d.thread_id == std::this_thread::get_id()) return;
    SDL_Event e;
    SDL_zero(e);
    e.type = d.wake_type;
    SDL_PushEvent(&e);
}

// With the lock held: starts the display thread unless it runs; 1 when it runs.
int ensure_running(std::unique_lock<std::mutex> &l) {
    zq_sdl_display &d = disp();
    if (d.state == DISPLAY_STOPPED || d.state == DISPLAY_FAILED) {
        if (!has_display()) return 0;
        if (d.thread.joinable()) d.thread.join();  // a start that failed: it has ended
        d.state = DISPLAY_STARTING;
        d.stop = false;
        d.thread = std::thread(display_main);
    }
    d.done_cv.wait(l, [&] { return d.state != DISPLAY_STARTING; });
    return d.state == DISPLAY_RUNNING;
}

// zq_sdl_run without starting a display that is not there (moves, destroys, cursor).
int run_if_running(const std::function<void()> &fn, bool wait);

int run(const std::function<void()> &fn, bool wait, bool start) {
    zq_sdl_display &d = disp();
    std::unique_lock<std::mutex> l(d.lock);
    if (d.state == DISPLAY_RUNNING && d.thread_id == std::this_thread::get_id()) {
        l.unlock();
        fn();
        return 1;
    }
    if (!start && d.state != DISPLAY_RUNNING) return 0;
    if (!ensure_running(l)) return 0;
    bool done = false;
    d.tasks.push_back(display_task{fn, wait ? &done : nullptr});
    wake_locked();
    if (wait) d.done_cv.wait(l, [&] { return done; });
    return 1;
}

int run_if_running(const std::function<void()> &fn, bool wait) { return run(fn, wait, false); }

zq_window *owner_of(uint32_t id) {
    for (zq_window *w : zq_gdi_windows())
        if (w->native && ((zq_sdl_window *)w->native)->id == id) return w;
    return nullptr;
}

int16_t key_bits(std::atomic<int> &down, std::atomic<int> &pressed) {
    int16_t v = down ? (int16_t)0x8000 : 0;
    if (pressed.exchange(0)) v |= 1;
    return v;
}

}  // namespace

// ---- Shared with the other sdl files -------------------------------------------------

int zq_sdl_run(const std::function<void()> &fn, bool wait) { return run(fn, wait, true); }

int zq_sdl_running() {
    std::lock_guard<std::mutex> l(disp().lock);
    return disp().state == DISPLAY_RUNNING;
}

void zq_sdl_wake() {
    std::lock_guard<std::mutex> l(disp().lock);
    wake_locked();
}

std::mutex &zq_sdl_lock() { return disp().lock; }
std::vector<zq_sdl_window *> &zq_sdl_windows() { return disp().windows; }

void zq_sdl_shutdown() {
    zq_sdl_display &d = disp();
    {
        std::unique_lock<std::mutex> l(d.lock);
        if (d.state != DISPLAY_RUNNING) return;
        d.stop = true;
        wake_locked();
    }
    d.thread.join();
    std::lock_guard<std::mutex> l(d.lock);
    d.state = DISPLAY_STOPPED;
    d.thread_id = std::thread::id();
    d.inbox.clear();
    d.inbox_cv.notify_all();
}

// ---- Hooks of the shared window layer ------------------------------------------------

int zq_gdi_backend_create(zq_window *w) {
    zq_sdl_window *n = new zq_sdl_window();
    std::string title = zq_sdl_cp936_to_utf8(w->class_name, strlen(w->class_name));
    int x = w->rect.left, y = w->rect.top;
    int cw = zq_gdi_client_width(w), ch = zq_gdi_client_height(w);
    int visible = disp().cursor_count >= 0;
    int ok = 0;
    zq_sdl_run(
        [&] {
            // SDL has no empty windows; a 0-sized one is 1 pixel until it is given a size.
            n->sdl = SDL_CreateWindow(title.c_str(), x, y, cw > 0 ? cw : 1, ch > 0 ? ch : 1,
                                      SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
            if (!n->sdl) return;
            n->id = SDL_GetWindowID(n->sdl);
            disp().windows.push_back(n);
            SDL_DisableScreenSaver();  // refused while a window is open
            SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
            int gx = 0, gy = 0;
            SDL_GetGlobalMouseState(&gx, &gy);  // where the pointer starts; events follow it
            disp().cursor_x = gx;
            disp().cursor_y = gy;
            ok = 1;
        },
        true);
    if (!ok) {
        delete n;
        return 0;
    }
    w->native = n;
    return 1;
}

int zq_gdi_backend_move(zq_window *w) {
    zq_sdl_window *n = (zq_sdl_window *)w->native;
    if (!n) return 0;
    int x = w->rect.left, y = w->rect.top;
    int cw = zq_gdi_client_width(w), ch = zq_gdi_client_height(w);
    run_if_running(
        [=] {
            if (!n->sdl) return;
            zq_sdl_upload_now(n);  // the last frame is on screen before the window moves
            int ow = 0, oh = 0, ox = 0, oy = 0;
            SDL_GetWindowSize(n->sdl, &ow, &oh);
            if (ow != (cw > 0 ? cw : 1) || oh != (ch > 0 ? ch : 1))
                SDL_SetWindowSize(n->sdl, cw > 0 ? cw : 1, ch > 0 ? ch : 1);
            SDL_GetWindowPosition(n->sdl, &ox, &oy);
            if (ox != x || oy != y) SDL_SetWindowPosition(n->sdl, x, y);
        },
        true);
    return 1;
}

void zq_gdi_backend_destroy(zq_window *w) {
    zq_sdl_window *n = (zq_sdl_window *)w->native;
    if (!n) return;
    run_if_running(
        [=] {
            std::vector<zq_sdl_window *> &all = disp().windows;
            for (size_t i = 0; i < all.size(); i++)
                if (all[i] == n) {
                    all.erase(all.begin() + (long)i);
                    break;
                }
            if (n->sdl) SDL_DestroyWindow(n->sdl);
            n->sdl = nullptr;
        },
        true);
    // Also the display thread is done with it: the task has run, or the thread is gone.
    delete n;
    w->native = nullptr;
}

void zq_gdi_backend_pump() {
    std::vector<inbox_entry> got;
    {
        std::lock_guard<std::mutex> l(disp().lock);
        if (disp().inbox.empty()) return;
        got.swap(disp().inbox);
    }
    for (const inbox_entry &e : got) {
        zq_window *w = owner_of(e.window_id);
        if (!w) continue;
        if (e.kind == INBOX_INVALIDATE)
            zq_invalidate_rect(w, nullptr, 0);
        else
            zq_gdi_post(w, e.message, e.wParam, e.lParam);
    }
}

int zq_gdi_backend_wait() {
    zq_sdl_display &d = disp();
    std::unique_lock<std::mutex> l(d.lock);
    if (d.state != DISPLAY_RUNNING) return 0;
    d.inbox_cv.wait_for(l, std::chrono::milliseconds(50),
                        [&] { return !d.inbox.empty() || d.state != DISPLAY_RUNNING; });
    return 1;
}

// ---- Platform operations that differ per backend -------------------------------------

int zq_get_desktop_rect(ZQ_RECT *rect) {
    if (!rect) return 0;
    SDL_Rect b{0, 0, 0, 0};
    int ok = 0;
    zq_sdl_run([&] { ok = SDL_GetDisplayBounds(0, &b) == 0; }, true);
    if (!ok) return 0;
    *rect = ZQ_RECT{b.x, b.y, b.x + b.w, b.y + b.h};
    return 1;
}

int zq_show_cursor(int show) {
    zq_sdl_display &d = disp();
    int count = (d.cursor_count += show ? 1 : -1);
    if (count == 0 || count == -1) {  // crossed the line between shown and hidden
        int visible = count >= 0;
        run_if_running([visible] { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }, false);
    }
    return count;
}

int16_t zq_get_async_key_state(int vk) {
    zq_sdl_display &d = disp();
    if (vk == VK_LBUTTON) return key_bits(d.left_down, d.left_pressed);
    if (vk == VK_RBUTTON) return key_bits(d.right_down, d.right_pressed);
    return 0;
}

int zq_get_cursor_pos(ZQ_POINT *point) {
    if (!point || !zq_sdl_running()) return 0;
    *point = ZQ_POINT{disp().cursor_x, disp().cursor_y};
    return 1;
}
