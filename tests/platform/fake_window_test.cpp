// The fake backend's windows as the upper layers use them: message order, WM_QUIT,
// invalidation and paint limits, scripted mouse polls, recorded frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "zq_fake.h"
#include "zq_platform.h"

namespace {

// One record per message that reaches test_proc, in the order they arrive.
struct seen {
    ZQ_HWND hwnd;
    uint32_t message;
    uintptr_t wParam;
};
std::vector<seen> g_seen;
ZQ_HDC g_back = nullptr;  // the test's back buffer, painted as the main window does
// The size of the blit on WM_PAINT. GeometryFollowsMovesOnTheDesktop changes the width after
// resizing the window.
int g_paint_width = 0, g_paint_height = 0;

// WM_PAINT copies the back buffer between begin and end paint, which validates the window.
// WM_DESTROY posts quit with code 7, and the destroy test counts on that quit coming first.
intptr_t test_proc(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    g_seen.push_back({hwnd, message, wParam});
    switch (message) {
    case WM_PAINT: {
        ZQ_HDC dc = zq_begin_paint(hwnd);
        if (g_back) zq_bit_blt(dc, 0, 0, g_paint_width, g_paint_height, g_back, 0, 0);
        zq_end_paint(hwnd);
        return 0;
    }
    case WM_DESTROY:
        zq_post_quit_message(7);
        return 0;
    default:
        return zq_def_window_proc(hwnd, message, wParam, lParam);
    }
}

class FakeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        zq_fake_reset_windows();
        zq_fake_reset();
        g_seen.clear();
        g_back = zq_create_memory_dc(nullptr);
        // Uses 64 x 48 top-down at 16 bits. 64 pixels are 128 bytes, already 4-byte aligned, so
        // rows have no padding and fill can treat the pixels as one flat array.
        ZQ_BITMAPINFOHEADER info{40, 64, -48, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
        section_ = zq_create_dib_section(g_back, &info, (void **)&bits_);
        ASSERT_NE(section_, nullptr);
        zq_select_bitmap(g_back, section_);
        g_paint_width = 64;
        g_paint_height = 48;
    }
    // Windows go first, then the DC, then the bitmap, and g_back is cleared so that a paint with
    // no back buffer skips the blit.
    void TearDown() override {
        zq_fake_reset_windows();
        zq_delete_dc(g_back);
        zq_delete_bitmap(section_);
        g_back = nullptr;
    }

    void fill(uint16_t pixel) {
        for (int i = 0; i < 64 * 48; i++) bits_[i] = pixel;
    }

    ZQ_HWND make(int x, int y, int w, int h) {
        return zq_create_window_os(x, y, w, h, test_proc, "fetchwick", WS_POPUP);
    }

    // Takes and dispatches messages until the queue is empty; returns their numbers.
    std::vector<uint32_t> pump() {
        std::vector<uint32_t> got;
        ZQ_MSG msg;
        // WM_PAINT keeps coming until the window is validated, so the 100-message cap stops a
        // window that never validates from looping forever.
        while (got.size() < 100 && zq_peek_message(&msg, PM_REMOVE)) {
            got.push_back(msg.message);
            zq_translate_message(&msg);
            zq_dispatch_message(&msg);
        }
        return got;
    }

    ZQ_HBITMAP section_ = nullptr;
    uint16_t *bits_ = nullptr;
};

TEST_F(FakeWindow, NewWindowIsPaintedByTheFirstPump) {
    fill(0x1234);
    ZQ_HWND w = make(10, 20, 32, 16);
    ASSERT_NE(w, nullptr);
    // A new window starts invalid, so the first pump delivers exactly one WM_PAINT, and the copy
    // becomes a recorded frame of the window's size.
    EXPECT_EQ(pump(), std::vector<uint32_t>{WM_PAINT});
    ASSERT_EQ(zq_fake_frame_count(), 1);
    const zq_fake_frame &f = zq_fake_frames().back();
    EXPECT_EQ(f.window, w);
    EXPECT_EQ(f.width, 32);
    EXPECT_EQ(f.height, 16);
    EXPECT_EQ(f.at(0, 0), 0x1234);
    EXPECT_EQ(f.at(31, 15), 0x1234);
    EXPECT_EQ(pump(), std::vector<uint32_t>{}) << "a painted window asks for no more paint";
}

TEST_F(FakeWindow, QueueOrderIsQuitThenOsMessagesThenPaint) {
    ZQ_HWND w = make(0, 0, 8, 8);
    zq_fake_post_message(w, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    zq_fake_post_message(w, WM_KEYDOWN, 'A', 0);
    zq_post_quit_message(3);
    ZQ_MSG msg;
    // Quit is taken ahead of the two messages posted before it, and get_message returns 0 for it.
    ASSERT_EQ(zq_get_message(&msg), 0) << "WM_QUIT comes first and makes get_message return 0";
    EXPECT_EQ(msg.message, (uint32_t)WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(msg.hwnd, nullptr);
    // TranslateMessage puts the key's character right after the key.
    EXPECT_EQ(pump(), (std::vector<uint32_t>{WM_LBUTTONDOWN, WM_KEYDOWN, WM_CHAR, WM_PAINT}));
    auto chr = std::find_if(g_seen.begin(), g_seen.end(), [](const seen &s) { return s.message == WM_CHAR; });
    ASSERT_NE(chr, g_seen.end());
    // The key down for 'A' is translated into the character 'a'.
    EXPECT_EQ(chr->wParam, (uintptr_t)'a');
}

TEST_F(FakeWindow, PeekWithoutRemovalKeepsTheMessage) {
    ZQ_HWND w = make(0, 0, 8, 8);
    zq_fake_post_message(w, WM_CLOSE, 0, 0);
    ZQ_MSG msg;
    ASSERT_TRUE(zq_peek_message(&msg, PM_NOREMOVE));
    EXPECT_EQ(msg.message, (uint32_t)WM_CLOSE);
    ASSERT_EQ(zq_get_message(&msg), 1);
    EXPECT_EQ(msg.message, (uint32_t)WM_CLOSE);
    // WM_PAINT stays, even when "removed", until the window is validated.
    ASSERT_TRUE(zq_peek_message(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, (uint32_t)WM_PAINT);
    ASSERT_TRUE(zq_peek_message(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, (uint32_t)WM_PAINT);
    zq_begin_paint(w);
    zq_end_paint(w);
    // begin and end paint validated the window, so the paint request is gone and the queue is
    // empty.
    EXPECT_FALSE(zq_peek_message(&msg, PM_REMOVE));
    EXPECT_EQ(zq_get_message(&msg), -1) << "an empty fake queue answers instead of hanging";
}

TEST_F(FakeWindow, PaintIsLimitedToTheInvalidRegion) {
    fill(0x0001);
    ZQ_HWND w = make(0, 0, 40, 30);
    pump();
    fill(0x7C00);
    ZQ_RECT a{2, 3, 6, 8}, b{30, 20, 100, 100};  // b reaches past the window
    zq_invalidate_rect(w, &a, 0);
    zq_invalidate_rect(w, &b, 0);
    EXPECT_EQ(pump(), std::vector<uint32_t>{WM_PAINT});
    const zq_fake_frame &f = zq_fake_frames().back();
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) {
            // The painted area is a plus the part of b clipped to the 40 x 30 window. The recorded
            // painted rectangle is their bounding box, 2,3 to 40,30.
            bool inside = (x >= 2 && x < 6 && y >= 3 && y < 8) || (x >= 30 && y >= 20);
            ASSERT_EQ(f.at(x, y), inside ? 0x7C00 : 0x0001) << x << "," << y;
        }
    EXPECT_EQ(f.painted.left, 2);
    EXPECT_EQ(f.painted.top, 3);
    EXPECT_EQ(f.painted.right, 40);
    EXPECT_EQ(f.painted.bottom, 30);
}

TEST_F(FakeWindow, BltOntoAWindowOutsidePaintDoesNothing) {
    fill(0x0F0F);
    ZQ_HWND w = make(0, 0, 8, 8);
    ZQ_HDC dc = zq_begin_paint(w);
    zq_end_paint(w);
    // The DC from begin paint stops drawing once end paint is called.
    EXPECT_EQ(zq_bit_blt(dc, 0, 0, 8, 8, g_back, 0, 0), 0);
    // A paint with nothing invalid copies nothing but is still a frame.
    dc = zq_begin_paint(w);
    EXPECT_EQ(zq_bit_blt(dc, 0, 0, 8, 8, g_back, 0, 0), 1);
    zq_end_paint(w);
    EXPECT_EQ(zq_fake_frames().back().at(0, 0), 0);
    // A right edge of 0 means the painted rectangle of this frame is empty.
    EXPECT_EQ(zq_fake_frames().back().painted.right, 0);
}

TEST_F(FakeWindow, GeometryFollowsMovesOnTheDesktop) {
    ZQ_RECT desk;
    ASSERT_TRUE(zq_get_desktop_rect(&desk));
    // The fake desktop starts at 1024 x 768 until zq_fake_set_desktop changes it.
    EXPECT_EQ(desk.right, 1024);
    EXPECT_EQ(desk.bottom, 768);
    zq_fake_set_desktop(1280, 1024);
    ASSERT_TRUE(zq_get_desktop_rect(&desk));
    EXPECT_EQ(desk.right, 1280);

    ZQ_HWND w = make(0, 0, 20, 10);
    fill(0x0123);
    pump();
    ASSERT_TRUE(zq_move_window(w, 361, 100, 30, 10, 1));
    ZQ_RECT r, c;
    ASSERT_TRUE(zq_get_window_rect(w, &r));
    ASSERT_TRUE(zq_get_client_rect(w, &c));
    EXPECT_EQ(r.left, 361);
    EXPECT_EQ(r.top, 100);
    // The window rectangle is in screen coordinates, 361 + 30 = 391, while the client rectangle
    // starts at 0. client_to_screen adds the origin, so 5,6 becomes 366,106.
    EXPECT_EQ(r.right, 391);
    EXPECT_EQ(r.bottom, 110);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.right, 30);
    EXPECT_EQ(c.bottom, 10);
    ZQ_POINT p{5, 6};
    ASSERT_TRUE(zq_client_to_screen(w, &p));
    EXPECT_EQ(p.x, 366);
    EXPECT_EQ(p.y, 106);
    // A new size repaints the whole window, at the new size.
    g_paint_width = 30;
    EXPECT_EQ(pump(), std::vector<uint32_t>{WM_PAINT});
    EXPECT_EQ(zq_fake_frames().back().width, 30);
    EXPECT_EQ(zq_fake_frames().back().at(29, 9), 0x0123);
    // A move alone keeps the contents and asks for no paint.
    ASSERT_TRUE(zq_move_window(w, 0, 0, 30, 10, 1));
    EXPECT_EQ(pump(), std::vector<uint32_t>{});
}

TEST_F(FakeWindow, DestroyedWindowIsGoneWithItsMessages) {
    ZQ_HWND w = make(0, 0, 8, 8);
    ZQ_HWND other = make(0, 0, 8, 8);
    pump();
    zq_fake_post_message(w, WM_KEYDOWN, 'B', 0);
    zq_fake_post_message(other, WM_KEYUP, 'B', 0);
    g_seen.clear();
    ASSERT_TRUE(zq_destroy_window(w));
    // Destroying a window sends WM_DESTROY to its procedure at once, before any pump.
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, (uint32_t)WM_DESTROY);
    ZQ_RECT r;
    EXPECT_FALSE(zq_get_window_rect(w, &r));
    EXPECT_FALSE(zq_destroy_window(w));
    ZQ_MSG stale{w, WM_PAINT, 0, 0};
    // A message aimed at a destroyed handle reaches no procedure, and dispatch returns 0.
    EXPECT_EQ(zq_dispatch_message(&stale), 0);
    ZQ_MSG msg;
    ASSERT_EQ(zq_get_message(&msg), 0) << "the WM_DESTROY handler posted quit";
    ASSERT_EQ(zq_get_message(&msg), 1);
    EXPECT_EQ(msg.hwnd, other) << "the destroyed window's messages are dropped";
    EXPECT_EQ(msg.message, (uint32_t)WM_KEYUP);
}

TEST_F(FakeWindow, DefaultProcedure) {
    ZQ_HWND w = make(0, 0, 8, 8);
    // Unpainted WM_PAINT is validated, so it stops coming.
    zq_def_window_proc(w, WM_PAINT, 0, 0);
    ZQ_MSG msg;
    EXPECT_FALSE(zq_peek_message(&msg, PM_REMOVE));
    // Alt+F4 -> SC_CLOSE -> WM_CLOSE -> the window is destroyed.
    g_seen.clear();
    zq_def_window_proc(w, WM_SYSKEYDOWN, VK_F4, 0);
    std::vector<uint32_t> order;
    for (const seen &s : g_seen) order.push_back(s.message);
    // Alt+F4 passes through the default procedure as WM_SYSCOMMAND, then WM_CLOSE, then
    // WM_DESTROY, each seen by test_proc in turn, and the window is gone afterwards.
    EXPECT_EQ(order, (std::vector<uint32_t>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
    ZQ_RECT r;
    EXPECT_FALSE(zq_get_window_rect(w, &r));
}

TEST_F(FakeWindow, FramesAreCountedAndTheLatestKept) {
    ZQ_HWND w = make(0, 0, 4, 4);
    // Only the two latest frames are kept while all five are counted. The limit is raised to 8
    // again at the end.
    zq_fake_keep_frames(2);
    for (uint16_t i = 1; i <= 5; i++) {
        fill(i);
        zq_invalidate_rect(w, nullptr, 0);
        pump();
    }
    EXPECT_EQ(zq_fake_frame_count(), 5);
    ASSERT_EQ(zq_fake_frames().size(), 2u);
    EXPECT_EQ(zq_fake_frames()[0].at(0, 0), 4);
    EXPECT_EQ(zq_fake_frames()[1].at(0, 0), 5);
    zq_fake_keep_frames(8);
}

// ---- Scripted mouse ------------------------------------------------------------------

struct poll_case {
    const char *what;
    std::vector<zq_fake_poll> script;
    // Per poll: VK_LBUTTON, then VK_RBUTTON, then the cursor.
    std::vector<std::array<int32_t, 4>> expect;
};

// Each read of VK_LBUTTON takes the next scripted state, and the last state repeats once the
// script runs out. The right button and cursor come from the state that read took, so the poll
// count matches the number of left-button reads.
TEST(FakeMouse, OneScriptedStatePerLeftButtonPoll) {
    const poll_case cases[] = {
        {"nothing scripted: up at (0, 0)", {}, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"held, then released; the last state repeats",
         {{5, 6, true, false, false, false}, {7, 8, false, false, false, false}},
         {{(int16_t)0x8000, 0, 5, 6}, {0, 0, 7, 8}, {0, 0, 7, 8}}},
        {"a click between polls shows once, in bit 0",
         {{1, 2, false, false, true, false}},
         {{1, 0, 1, 2}, {0, 0, 1, 2}}},
        {"pressed and still down",
         {{3, 3, true, true, true, true}, {3, 3, true, true, false, false}},
         {{(int16_t)0x8001, (int16_t)0x8001, 3, 3}, {(int16_t)0x8000, (int16_t)0x8000, 3, 3}}},
    };
    for (const poll_case &c : cases) {
        zq_fake_reset();
        for (const zq_fake_poll &p : c.script) zq_fake_push_poll(p);
        for (size_t i = 0; i < c.expect.size(); i++) {
            int16_t left = zq_get_async_key_state(VK_LBUTTON);
            int16_t right = zq_get_async_key_state(VK_RBUTTON);
            ZQ_POINT pos{-1, -1};
            ASSERT_TRUE(zq_get_cursor_pos(&pos));
            EXPECT_EQ(left, (int16_t)c.expect[i][0]) << c.what << ", poll " << i;
            EXPECT_EQ(right, (int16_t)c.expect[i][1]) << c.what << ", poll " << i;
            EXPECT_EQ(pos.x, c.expect[i][2]) << c.what << ", poll " << i;
            EXPECT_EQ(pos.y, c.expect[i][3]) << c.what << ", poll " << i;
        }
        EXPECT_EQ(zq_fake_poll_count(), (int)c.expect.size()) << c.what;
        EXPECT_EQ(zq_fake_polls_pending(), 0u) << c.what;
    }
}

TEST(FakeMouse, SecondReadingInOnePollTakesTheNextState) {
    // poll_input reads VK_LBUTTON again after a hold ends: that reading is a poll too.
    zq_fake_reset();
    zq_fake_push_poll({0, 0, true, false, false, false});
    zq_fake_push_poll({0, 0, false, false, false, false});
    zq_fake_push_poll({0, 0, true, false, false, false});
    // Three left-button reads in a row take three states: held, up, held.
    EXPECT_NE(zq_get_async_key_state(VK_LBUTTON), 0);
    EXPECT_EQ(zq_get_async_key_state(VK_LBUTTON), 0);
    EXPECT_NE(zq_get_async_key_state(VK_LBUTTON), 0);
    EXPECT_EQ(zq_fake_polls_pending(), 0u);
}

TEST(FakeMouse, ShowCursorCounts) {
    zq_fake_reset();
    // show_cursor returns the counter after its change, so it starts at 0, goes 1, 0, -1.
    EXPECT_EQ(zq_show_cursor(1), 1);
    EXPECT_EQ(zq_show_cursor(0), 0);
    EXPECT_EQ(zq_show_cursor(0), -1);
    EXPECT_EQ(zq_fake_cursor_count(), -1);
}

}  // namespace
