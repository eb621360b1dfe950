// The desktop backend on a real X server: a private Xvfb display per test, clicks made
// with xdotool, screenshots taken with ImageMagick's import.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sdl/zq_sdl_control.h"
#include "zq_platform.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SDL's start-up reaches D-Bus, which keeps a read buffer unreachable; not ours to fix.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// True if some non-empty PATH entry holds an executable named tool; an unset PATH finds nothing.
bool on_path(const std::string &tool) {
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// Forks, silences the child's stdout and stderr, and execs args[0] searched on PATH; the parent
// gets the pid at once without waiting.
pid_t spawn(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        // Reached only when exec failed; 127 is the shell's code for a command that could not run.
        _exit(127);
    }
    return pid;
}

// Exit code of args run to completion, or -1 if a signal ended it; the wait is retried after
// EINTR.
int run(const std::vector<std::string> &args) {
    pid_t pid = spawn(args);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct rgb {
    int r, g, b;
    bool operator==(const rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream &operator<<(std::ostream &os, const rgb &c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A binary PPM (P6, maxval 255) as import writes it with -depth 8.
struct screenshot {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    // Header first (magic, width, height, maxval), then exactly w * h * 3 pixel bytes; false on
    // another format or a short file.
    bool load(const fs::path &file) {
        std::ifstream in(file, std::ios::binary);
        std::string magic;
        int maxval = 0;
        in >> magic >> w >> h >> maxval;
        // Skips the one whitespace byte that ends the header, or the pixels would start a byte
        // late.
        in.get();
        if (magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return false;
        px.resize((size_t)w * h * 3);
        in.read((char *)px.data(), (std::streamsize)px.size());
        return (size_t)in.gcount() == px.size();
    }
    rgb at(int x, int y) const {
        // (-1, -1, -1) matches no real colour, so a check off the image fails without reading past
        // px.
        if (x < 0 || y < 0 || x >= w || y >= h) return rgb{-1, -1, -1};
        const uint8_t *p = &px[((size_t)y * w + x) * 3];
        return rgb{p[0], p[1], p[2]};
    }
};

// The window's paint handler copies this back buffer, as the main window does.
ZQ_HDC g_back = nullptr;
// Paints done by test_proc; tests compare it with an earlier value to see whether a new paint
// came.
int g_paints = 0;
std::vector<ZQ_MSG> g_input;

intptr_t plain_proc(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return zq_def_window_proc(hwnd, message, wParam, lParam);
}

intptr_t test_proc(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_PAINT) {
        ZQ_HDC dc = zq_begin_paint(hwnd);
        // Copies the whole 800 by 600 back buffer from its origin, whatever the window's size.
        zq_bit_blt(dc, 0, 0, 800, 600, g_back, 0, 0);
        zq_end_paint(hwnd);
        g_paints++;
        return 0;
    }
    // Every message from WM_MOUSEMOVE to WM_RBUTTONUP is recorded in arrival order, then still
    // handled by default.
    if (message >= WM_MOUSEMOVE && message <= WM_RBUTTONUP) g_input.push_back(ZQ_MSG{hwnd, message, wParam, lParam});
    return zq_def_window_proc(hwnd, message, wParam, lParam);
}

// Each test gets a private Xvfb server on DISPLAY, a scratch directory for screenshots and an 800
// by 600 back buffer in g_back; TearDown undoes all of it.
class Xvfb : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *tool : {"Xvfb", "xdotool", "import"})
            if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
        const char *d = getenv("DISPLAY");
        saved_display_ = d ? d : "";
        // A start spread by pid keeps parallel test processes apart; up to 50 numbers are tried,
        // stopping as soon as a server is up.
        for (int n = 150 + getpid() % 300, tries = 0; tries < 50 && !xvfb_; n++, tries++) {
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(lock) || fs::exists(sock)) continue;
            // -br gives the black root the tests expect outside the window, and -noreset keeps the
            // server up as clients leave.
            pid_t pid = spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24", "-br",
                               "-nolisten", "tcp", "-noreset"});
            for (int i = 0; i < 500 && !fs::exists(sock); i++) {
                int status;
                if (waitpid(pid, &status, WNOHANG) == pid) break;  // lost a race for n
                std::this_thread::sleep_for(10ms);
            }
            // A server whose socket did not appear within 5 s is killed and reaped before the next
            // number is tried.
            if (fs::exists(sock)) {
                xvfb_ = pid;
                setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
            } else {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        ASSERT_TRUE(xvfb_) << "Xvfb did not start";
        char tmpl[] = "/tmp/zq_xvfb_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;

        g_back = zq_create_memory_dc(nullptr);
        // Top-down, so pixel (x, y) is bits_[y * 800 + x], as quadrants and the tests index it.
        ZQ_BITMAPINFOHEADER info{40, 800, -600, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
        section_ = zq_create_dib_section(g_back, &info, (void **)&bits_);
        ASSERT_NE(section_, nullptr);
        zq_select_bitmap(g_back, section_);
        // These globals outlive a test, so each test starts with no paints and no recorded input.
        g_paints = 0;
        g_input.clear();
    }

    void TearDown() override {
        if (window_) zq_destroy_window(window_);
        zq_sdl_shutdown();  // before the server goes: Xlib ends a process that loses it
        if (g_back) zq_delete_dc(g_back);
        if (section_) zq_delete_bitmap(section_);
        g_back = nullptr;
        if (xvfb_) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        // An empty saved value means DISPLAY was unset.
        if (saved_display_.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", saved_display_.c_str(), 1);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // Four quadrants of w x h in the back buffer, each a colour of its own.
    void quadrants(int w, int h) {
        // For 160 by 120: x < 80 and y < 60 is red 0x7C00, the right top green 0x03E0, the left
        // bottom blue 0x001F, and the rest grey 0x4210.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                bits_[y * 800 + x] = x < w / 2 ? (y < h / 2 ? 0x7C00 : 0x001F) : (y < h / 2 ? 0x03E0 : 0x4210);
    }

    // Takes and dispatches messages until a paint happened and the queue is empty.
    void pump_until_painted() {
        int before = g_paints;
        ZQ_MSG msg;
        // At most 400 rounds 5 ms apart; a timeout returns quietly and callers check g_paints
        // themselves.
        for (int i = 0; i < 400; i++) {
            bool any = false;
            while (zq_peek_message(&msg, PM_REMOVE)) {
                any = true;
                zq_translate_message(&msg);
                zq_dispatch_message(&msg);
            }
            // Needing a round with no messages means the queue was drained after the paint.
            if (!any && g_paints > before) return;
            std::this_thread::sleep_for(5ms);
        }
    }

    void pump_all() {
        ZQ_MSG msg;
        while (zq_peek_message(&msg, PM_REMOVE)) zq_dispatch_message(&msg);
    }

    // Screenshots until check passes or 3 s are over; the last one stays in shot.
    template <class F>
    bool screen_shows(screenshot *shot, F check) {
        fs::path file = dir_ / "shot.ppm";
        for (int i = 0; i < 30; i++) {
            // A failed capture, an unreadable file or a failed check each lead to another try 100
            // ms later, 30 in all.
            if (run({"import", "-window", "root", "-depth", "8", file.string()}) == 0 && shot->load(file) && check(*shot))
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Quadrant centres plus the window's first and last pixel, so a window one pixel off or one
    // pixel short fails.
    static bool quadrants_at(const screenshot &s, int left, int top, int w, int h) {
        return s.at(left + w / 4, top + h / 4) == rgb{255, 0, 0} &&
               s.at(left + 3 * w / 4, top + h / 4) == rgb{0, 255, 0} &&
               s.at(left + w / 4, top + 3 * h / 4) == rgb{0, 0, 255} &&
               s.at(left + 3 * w / 4, top + 3 * h / 4) == rgb{132, 132, 132} &&  // 16 of 31: 16 << 3 | 16 >> 2
               s.at(left, top) == rgb{255, 0, 0} && s.at(left + w - 1, top + h - 1) == rgb{132, 132, 132};
    }

    pid_t xvfb_ = 0;
    std::string saved_display_;
    fs::path dir_;
    ZQ_HBITMAP section_ = nullptr;
    uint16_t *bits_ = nullptr;
    ZQ_HWND window_ = nullptr;
};

TEST_F(Xvfb, ShowsTheBackBufferAndFollowsMoves) {
    ZQ_RECT desk;
    ASSERT_TRUE(zq_get_desktop_rect(&desk));
    EXPECT_EQ(desk.right - desk.left, 1024);
    EXPECT_EQ(desk.bottom - desk.top, 768);

    quadrants(160, 120);
    window_ = zq_create_window_os(100, 60, 160, 120, test_proc, "fetchwick", WS_POPUP);
    ASSERT_NE(window_, nullptr);
    pump_until_painted();
    ASSERT_GT(g_paints, 0);
    screenshot shot;
    EXPECT_TRUE(screen_shows(&shot, [](const screenshot &s) { return quadrants_at(s, 100, 60, 160, 120); }))
        << "at (140, 90): " << shot.at(140, 90);
    // Just outside the window's top left and bottom right corners, where the black root shows.
    EXPECT_EQ(shot.at(99, 59), (rgb{0, 0, 0})) << "nothing outside the window";
    EXPECT_EQ(shot.at(260, 180), (rgb{0, 0, 0}));

    // A later frame replaces part of it; the screen follows without another pump.
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) bits_[y * 800 + x] = 0x7FFF;
    // Only the 10 by 10 corner is repainted, and here directly rather than through the message
    // loop.
    ZQ_RECT corner{0, 0, 10, 10};
    zq_invalidate_rect(window_, &corner, 0);
    ZQ_HDC dc = zq_begin_paint(window_);
    zq_bit_blt(dc, 0, 0, 800, 600, g_back, 0, 0);
    zq_end_paint(window_);
    EXPECT_TRUE(screen_shows(&shot, [](const screenshot &s) {
        // (110, 70), just past the white corner, keeps its red.
        return s.at(100, 60) == rgb{255, 255, 255} && s.at(110, 70) == rgb{255, 0, 0};
    })) << "at (100, 60): " << shot.at(100, 60);

    ASSERT_TRUE(zq_move_window(window_, 500, 300, 160, 120, 1));
    pump_all();
    // (540, 390) is 40, 90 into the moved window, in its blue quadrant; the old spot (140, 90) is
    // black again.
    EXPECT_TRUE(screen_shows(&shot, [](const screenshot &s) {
        return s.at(540, 390) == rgb{0, 0, 255} && s.at(140, 90) == rgb{0, 0, 0};
    })) << "at (540, 390): " << shot.at(540, 390);

    // At least two presents happened: the first paint and the corner repaint.
    zq_sdl_present_stats st = zq_sdl_get_present_stats();
    EXPECT_GE(st.frames, 2u);
    EXPECT_GE(st.uploads, 2u);
}

TEST_F(Xvfb, ClickBetweenPollsAndCursorFromEvents) {
    // At (200, 100), screen point (250, 160) is client point (50, 60).
    quadrants(200, 150);
    window_ = zq_create_window_os(200, 100, 200, 150, test_proc, "fetchwick", WS_POPUP);
    ASSERT_NE(window_, nullptr);
    pump_until_painted();
    ASSERT_EQ(run({"xdotool", "mousemove", "250", "160"}), 0);
    // The sleeps leave time for the server's events to arrive.
    std::this_thread::sleep_for(200ms);
    ZQ_POINT pos{0, 0};
    ASSERT_TRUE(zq_get_cursor_pos(&pos));
    EXPECT_EQ(pos.x, 250);
    EXPECT_EQ(pos.y, 160);

    // This read clears the pressed-since-last-poll bit 0; the next read, after the click, should
    // show bit 0 set and bit 15 clear.
    zq_get_async_key_state(VK_LBUTTON);  // the poll before the click
    ASSERT_EQ(run({"xdotool", "click", "1"}), 0);
    std::this_thread::sleep_for(200ms);
    int16_t left = zq_get_async_key_state(VK_LBUTTON);
    EXPECT_EQ(left & 1, 1) << "the click shows as pressed since the last poll";
    EXPECT_EQ(left & 0x8000, 0) << "and the button is up again";
    EXPECT_EQ(zq_get_async_key_state(VK_LBUTTON), 0) << "reported once";

    ASSERT_EQ(run({"xdotool", "click", "3"}), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(zq_get_async_key_state(VK_RBUTTON) & 1, 1);

    pump_all();
    std::vector<uint32_t> buttons;
    for (const ZQ_MSG &m : g_input)
        if (m.message != WM_MOUSEMOVE) buttons.push_back(m.message);
    EXPECT_EQ(buttons, (std::vector<uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}));
    auto down = std::find_if(g_input.begin(), g_input.end(), [](const ZQ_MSG &m) { return m.message == WM_LBUTTONDOWN; });
    ASSERT_NE(down, g_input.end());
    // Low word x, high word y: 250 - 200 = 50 and 160 - 100 = 60.
    EXPECT_EQ(down->lParam & 0xFFFF, 50) << "client coordinates";
    EXPECT_EQ((down->lParam >> 16) & 0xFFFF, 60);

    // Leaving the window: the position is asked for once, then known again.
    ASSERT_EQ(run({"xdotool", "mousemove", "20", "30"}), 0);
    std::this_thread::sleep_for(200ms);
    // No window event carries (20, 30), yet the new position must come back.
    ASSERT_TRUE(zq_get_cursor_pos(&pos));
    EXPECT_EQ(pos.x, 20);
    EXPECT_EQ(pos.y, 30);
}

TEST_F(Xvfb, UncoveredWindowIsPaintedAgain) {
    quadrants(160, 120);
    window_ = zq_create_window_os(100, 60, 160, 120, test_proc, "fetchwick", WS_POPUP);
    ASSERT_NE(window_, nullptr);
    pump_until_painted();
    // Another window covers it and goes: X drops the covered pixels and says so.
    ZQ_HWND cover = zq_create_window_os(80, 40, 200, 160, plain_proc, "cover", WS_POPUP);
    ASSERT_NE(cover, nullptr);
    pump_all();
    std::this_thread::sleep_for(200ms);
    zq_destroy_window(cover);
    g_paints = 0;
    pump_until_painted();
    EXPECT_GT(g_paints, 0) << "exposure gives WM_PAINT";
    screenshot shot;
    EXPECT_TRUE(screen_shows(&shot, [](const screenshot &s) { return quadrants_at(s, 100, 60, 160, 120); }))
        << "at (140, 90): " << shot.at(140, 90);
}

TEST_F(Xvfb, BoxKeysEscapeAndReturn) {
    struct key_case {
        uint32_t type;
        const char *key;
        int answer;
    } cases[] = {
        {MB_RETRYCANCEL, "Escape", IDCANCEL},
        {MB_RETRYCANCEL, "Return", IDRETRY},
        {MB_OK, "Escape", IDOK},
    };
    for (const key_case &c : cases) {
        std::atomic<int> answer{-1};
        // The box blocks until answered, so it runs on its own thread; answer stays -1 until it
        // returns.
        std::thread box([&] { answer = zq_message_box(nullptr, "MsgTry", "Not Complete", c.type); });
        // The box sits centred, a third of the way down: (512, 272) is inside it. With no
        // window manager the keyboard goes to the window under the pointer.
        for (int i = 0; i < 50 && answer == -1; i++) {
            // Up to 50 rounds 200 ms apart, about 10 s; each still unanswered round points into
            // the box and sends the key again, since the box may not be up at the first try.
            std::this_thread::sleep_for(200ms);
            if (answer == -1) run({"xdotool", "mousemove", "512", "272", "sleep", "0.1", "key", c.key});
        }
        // Without an answer join would never return, so the server is ended first.
        if (answer == -1) {
            ADD_FAILURE() << c.key << " did not end the box";
            kill(xvfb_, SIGTERM);  // ends the box, and then this process (Xlib)
        }
        box.join();
        // Escape gives IDCANCEL on a Retry/Cancel box but IDOK on an OK-only one; Return gives
        // IDRETRY.
        EXPECT_EQ(answer, c.answer) << c.key;
    }
}

}  // namespace
