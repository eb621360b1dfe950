// Buttons, mouse polling and the press record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"

namespace {

// Picture 0 is a spare; the button's pictures p .. p + 3 have one colour each.
const uint16_t kLook[4] = {0x0011, 0x0022, 0x0033, 0x0044};
const uint16_t kBackground = 0x1234;
const int32_t kNone = -1;

class Buttons : public ScreenTest {
protected:
    Buttons()
        : pics({{5, 5, 0x7FFF}, {20, 10, kLook[0]}, {20, 10, kLook[1]}, {20, 10, kLook[2]}, {20, 10, kLook[3]}}) {}
    // Which of p .. p + 3 the back buffer shows at the button, or kNone.
    int32_t shown_at(int32_t x, int32_t y) {
        uint16_t px = back_pixel(x + 5, y + 5);
        for (int32_t i = 0; i < 4; i++)
            if (px == kLook[i]) return i;
        EXPECT_EQ(px, kBackground);
        return kNone;
    }
    test_picset pics;
};

enum situation { ELSEWHERE, OVER, PRESSED, HELD_BY_OTHER, HELD_BY_NOTHING, RELEASE_FRAME };

TEST_F(Buttons, EachStyleShowsItsPictureInEachSituation) {
    place_window(100, 50);  // hit tests work in screen coordinates
    const int32_t bx = 60, by = 40;
    const ZQ_POINT on = {100 + bx + 10, 50 + by + 5}, off = {100 + 300, 50 + 200};
    // Offsets from p, as the style table gives them; 9 is an unknown style.
    struct {
        int32_t style;
        int32_t expected[6];
    } cases[] = {
        //        elsewhere over   pressed other  nothing release
        {0, {kNone, 0, 1, kNone, kNone, kNone}},
        {1, {kNone, 0, 1, kNone, kNone, kNone}},
        {2, {kNone, 0, 0, kNone, kNone, kNone}},
        {3, {0, 0, 1, 0, 0, 0}},
        {4, {kNone, kNone, 0, kNone, kNone, kNone}},
        {5, {0, 0, 2, 0, 0, 0}},
        {6, {0, 1, 3, 0, 0, 0}},
        {9, {kNone, 0, 1, kNone, kNone, kNone}},
    };
    for (const auto &c : cases) {
        for (int s = ELSEWHERE; s <= RELEASE_FRAME; s++) {
            SKIN_BUTTON b = make_button(bx, by, 1, c.style);
            fill_back_buffer(kBackground);
            full_repaint = 1;
            change_list.count = 0;
            clear_press_record();
            mouse_state = s == ELSEWHERE || s == OVER ? MOUSE_IDLE : (s == RELEASE_FRAME ? MOUSE_RELEASED : MOUSE_HELD);
            mouse_pos = s == OVER || s == HELD_BY_OTHER || s == RELEASE_FRAME ? on : off;
            if (s == PRESSED || s == HELD_BY_OTHER || s == HELD_BY_NOTHING) press_captured = 1;
            if (s == PRESSED) press_x = 100 + bx, press_y = 50 + by;
            if (s == HELD_BY_OTHER) press_x = 100, press_y = 50;
            draw_button(&pics.set, &b);
            int32_t shown = shown_at(bx, by);
            EXPECT_EQ(shown, c.expected[s]) << "style " << c.style << " situation " << s;
            // What the button draws it marks, except the idle redraw of an animated one.
            bool quiet = s == ELSEWHERE && (c.style == 5 || c.style == 6);
            EXPECT_EQ(change_list.count, shown == kNone || quiet ? 0 : 1) << "style " << c.style << " situation " << s;
        }
    }
}

TEST_F(Buttons, MakeButtonSetsTheAnimationOnlyForAnimatedStyles) {
    SKIN_BUTTON a = make_button(1, 2, 3, 6);
    EXPECT_EQ(a.frame_count, 2);
    EXPECT_EQ(a.frame_ms, 100);
    EXPECT_EQ(a.frame, 0);
    EXPECT_EQ(a.hovering, 0);
    SKIN_BUTTON b = make_button(1, 2, 3, 1);
    EXPECT_EQ(b.frame_count, 0);
    EXPECT_EQ(b.frame_ms, 0);
    EXPECT_EQ(b.pos_x, 1);
    EXPECT_EQ(b.pos_y, 2);
    EXPECT_EQ(b.pic_index, 3);
}

TEST_F(Buttons, HoverAnimationStepsByTimeAndResumesWhereItStopped) {
    SKIN_BUTTON b = make_button(60, 40, 1, 6);
    const ZQ_POINT on = {65, 45}, off = {300, 250};
    auto frame_with = [&](ZQ_POINT at, int advance) {
        mouse_state = MOUSE_IDLE;
        mouse_pos = at;
        // Unsigned ticks: a frame_tick "before" a small clock value lies across the wrap.
        uint32_t now = elapsed_ms();
        b.frame_tick = (int32_t)(advance ? now - 101u : now - 50u);
        fill_back_buffer(kBackground);
        full_repaint = 1;
        draw_button(&pics.set, &b);
        return shown_at(60, 40);
    };
    EXPECT_EQ(frame_with(on, 0), 1);  // frame 0
    EXPECT_EQ(b.hovering, 1);
    EXPECT_EQ(frame_with(on, 0), 1);  // under 100 ms: no step
    EXPECT_EQ(frame_with(on, 1), 1);  // drawn, then stepped to frame 1
    EXPECT_EQ(frame_with(on, 0), 2);
    EXPECT_EQ(frame_with(off, 0), 0);  // hover ends: p, frame kept
    EXPECT_EQ(b.hovering, 0);
    EXPECT_EQ(b.frame, 1);
    EXPECT_EQ(frame_with(on, 0), 2);  // first hover frame: the frame current at the end
    EXPECT_EQ(b.frame, 0);            // then back to frame 0
    EXPECT_EQ(frame_with(on, 0), 1);
    EXPECT_EQ(frame_with(on, 1), 1);
    EXPECT_EQ(frame_with(on, 1), 2);  // frame 1, stepping past the last back to 0
    EXPECT_EQ(b.frame, 0);
}

// Button pictures with an offset: press, release, hover and the pressed look all use
// the box the picture is drawn in.
TEST_F(Buttons, PicturesWithAnOffsetAreClickedWhereTheyAreDrawn) {
    test_picset shifted({{5, 5, 0x7FFF}, {20, 10, kLook[0], 30, 20}, {20, 10, kLook[1], 30, 20}});
    SKIN_BUTTON b = make_button(60, 40, 1, 0);
    const ZQ_POINT drawn = {60 + 30 + 15, 40 + 20 + 8};  // inside the drawn box only
    mouse_pos = drawn;
    EXPECT_EQ(mouse_on_picture(&shifted.set, 1, 60, 40), 1);
    ASSERT_EQ(press_picture(&shifted.set, 1, 60, 40), 1);
    EXPECT_EQ(press_x, 60);
    EXPECT_EQ(press_y, 40);
    mouse_state = MOUSE_HELD;
    fill_back_buffer(kBackground);
    draw_button(&shifted.set, &b);
    EXPECT_EQ(back_pixel(60 + 30 + 5, 40 + 20 + 5), kLook[1]);  // pressed look
    EXPECT_EQ(released_on_picture(&shifted.set, 1, 60, 40), 1);
    mouse_pos = {62, 42};  // inside the rectangle from the anchor, outside the drawn box
    EXPECT_EQ(released_on_picture(&shifted.set, 1, 60, 40), 0);
}

TEST(InputMessages, AreTheMouseAndKeyboardMessages) {
    struct {
        uint32_t message;
        int input;
    } cases[] = {
        {0x0020, 0}, {0x0021, 1}, {0x0084, 1}, {0x00A0, 0}, {0x00A1, 1}, {0x00A9, 1}, {0x00AA, 0},
        {0x00FF, 0}, {0x0100, 1}, {0x0101, 1}, {0x0102, 1}, {0x0103, 0}, {0x0104, 1}, {0x0105, 1},
        {0x0106, 0}, {0x01FF, 0}, {0x0200, 1}, {0x0209, 1}, {0x020A, 0}, {WM_PAINT, 0}, {WM_QUIT, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(is_input_message(c.message), c.input) << std::hex << c.message;
}

TEST(MouseInRect, IncludesAllFourEdges) {
    mouse_pos = {10, 20};
    EXPECT_EQ(mouse_in_rect(10, 20, 10, 20), 1);
    EXPECT_EQ(mouse_in_rect(0, 0, 10, 20), 1);
    EXPECT_EQ(mouse_in_rect(11, 0, 30, 30), 0);
    EXPECT_EQ(mouse_in_rect(0, 21, 30, 30), 0);
    EXPECT_EQ(mouse_in_rect(0, 0, 9, 30), 0);
}

// ---- A screen loop with two widgets, driven by scripted polls ----------------------

std::vector<std::string> g_dispatched;
intptr_t recording_proc(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message != WM_PAINT) g_dispatched.push_back(std::to_string(message));
    return zq_def_window_proc(hwnd, message, wParam, lParam);
}

class Clicks : public ScreenTest {
protected:
    Clicks() : pics({{5, 5, 0x7FFF}, {40, 20, kLook[0]}, {40, 20, kLook[1]}}) {}
    void SetUp() override {
        ScreenTest::SetUp();
        place_window(100, 100);
        button = make_button(20, 20, 1, 0);  // screen box 120..160 x 120..140
        g_dispatched.clear();
    }
    // One frame of the screen algorithm; returns "button", "rect" or "".
    std::string frame() {
        std::string clicked;
        poll_input();
        if (mouse_state == MOUSE_HELD) {
            if (!press_picture(&pics.set, 1, button.pos_x + window_origin_x, button.pos_y + window_origin_y))
                press_rect(300, 300, 350, 320);
            press_captured = 1;
        }
        if (mouse_state == MOUSE_RELEASED) {
            if (released_on_picture(&pics.set, 1, button.pos_x + window_origin_x, button.pos_y + window_origin_y))
                clicked = "button";
            else if (released_in_rect(300, 300, 350, 320))
                clicked = "rect";
            clear_press_record();
        }
        draw_button(&pics.set, &button);
        present_frame();
        return clicked;
    }
    // A poll reads the left button once, and a second time when a hold may have ended.
    static void hold(ZQ_POINT p) { zq_fake_push_poll({p.x, p.y, true, false, false, false}); }
    static void up(ZQ_POINT p) { zq_fake_push_poll({p.x, p.y, false, false, false, false}); }
    static void release(ZQ_POINT p) { up(p), up(p); }
    static void quick_click(ZQ_POINT p) { zq_fake_push_poll({p.x, p.y, false, false, true, false}); }

    test_picset pics;
    SKIN_BUTTON button;
};

const ZQ_POINT kOnButton = {130, 125}, kOnButton2 = {159, 139}, kOnRect = {310, 310}, kNowhere = {50, 50};

TEST_F(Clicks, OnlyAHoldThatBeginsAndEndsOnAWidgetClicksIt) {
    enum step_kind { HOLD, RELEASE, QUICK };
    struct step {
        step_kind kind;
        ZQ_POINT at;
    };
    struct {
        const char *name;
        std::vector<step> steps;
        std::string clicked;
    } cases[] = {
        {"press and release on the button", {{HOLD, kOnButton}, {HOLD, kOnButton2}, {RELEASE, kOnButton2}}, "button"},
        {"press outside, release on the button", {{HOLD, kNowhere}, {HOLD, kOnButton}, {RELEASE, kOnButton}}, ""},
        {"press on the button, release outside", {{HOLD, kOnButton}, {HOLD, kNowhere}, {RELEASE, kNowhere}}, ""},
        {"press on the rectangle, release on the button", {{HOLD, kOnRect}, {RELEASE, kOnButton}}, ""},
        {"press and release on the rectangle", {{HOLD, kOnRect}, {RELEASE, kOnRect}}, "rect"},
        {"a click shorter than a frame", {{QUICK, kOnButton}, {RELEASE, kOnButton}}, "button"},
    };
    for (const auto &c : cases) {
        zq_fake_reset();
        start_screen();
        std::string clicked;
        for (const step &s : c.steps) {
            if (s.kind == HOLD) hold(s.at);
            if (s.kind == QUICK) quick_click(s.at);
            if (s.kind == RELEASE) release(s.at);
            std::string now = frame();
            if (!now.empty()) clicked = now;
        }
        EXPECT_EQ(clicked, c.clicked) << c.name;
        EXPECT_EQ(press_captured, 0) << c.name;
        EXPECT_EQ(press_x, -1) << c.name;
        EXPECT_EQ(zq_fake_polls_pending(), 0u) << c.name;
    }
}

TEST_F(Clicks, AClickShorterThanAFrameIsOneHeldPollThenARelease) {
    quick_click(kOnButton);
    release(kOnButton);
    poll_input();
    EXPECT_EQ(mouse_state, MOUSE_HELD);
    poll_input();
    EXPECT_EQ(mouse_state, MOUSE_RELEASED);
    poll_input();
    EXPECT_EQ(mouse_state, MOUSE_IDLE);
}

TEST_F(Clicks, ThePressedLookFollowsThePressWhereverThePointerGoes) {
    hold(kOnButton);
    frame();
    EXPECT_EQ(back_pixel(25, 25), kLook[1]);
    hold(kNowhere);
    frame();
    EXPECT_EQ(back_pixel(25, 25), kLook[1]);
}

TEST_F(Clicks, MessagesArePumpedOnlyWhileTheButtonIsIdle) {
    ZQ_HWND w = zq_create_window(0, 0, 10, 10, recording_proc, "other", WS_POPUP, nullptr);
    for (int i = 0; i < 3; i++) zq_fake_post_message(w, 0x0400 + i, 0, 0);
    hold(kNowhere);
    hold(kNowhere);
    poll_input();
    poll_input();
    EXPECT_TRUE(g_dispatched.empty());
    release(kNowhere);  // the release edge pumps one
    poll_input();
    EXPECT_EQ(g_dispatched, std::vector<std::string>{"1024"});
    up(kNowhere);  // an idle poll pumps one
    poll_input();
    EXPECT_EQ(g_dispatched.size(), 2u);
}

TEST_F(Clicks, AQuitMessageIsDroppedAndEndsThatPoll) {
    hold({10, 10});
    poll_input();
    ASSERT_EQ(mouse_state, MOUSE_HELD);
    zq_post_quit_message(0);
    release({20, 20});
    poll_input();  // the release edge takes the quit: the poll ends there
    EXPECT_EQ(mouse_state, MOUSE_HELD);
    EXPECT_EQ(mouse_pos.x, 10);
    poll_input();  // the next poll sees the release
    EXPECT_EQ(mouse_state, MOUSE_RELEASED);
    EXPECT_EQ(mouse_pos.x, 20);
    // A waiting quit request would come first.
    ZQ_MSG msg = {};
    if (zq_peek_message(&msg, PM_NOREMOVE)) {
        EXPECT_NE(msg.message, (uint32_t)WM_QUIT);
    }
}

TEST_F(Clicks, ResetInputDropsInputDispatchesTheRestAndForgetsEarlierClicks) {
    ZQ_HWND w = zq_create_window(0, 0, 10, 10, recording_proc, "other", WS_POPUP, nullptr);
    zq_fake_post_message(w, WM_MOUSEMOVE, 0, 0);
    zq_fake_post_message(w, 0x0400, 0, 0);
    zq_fake_post_message(w, WM_LBUTTONDOWN, 0, 0);
    zq_fake_post_message(w, WM_KEYDOWN, 'A', 0);
    zq_fake_post_message(w, 0x0401, 0, 0);
    mouse_state = MOUSE_HELD;
    press_captured = 1;
    press_x = press_y = 7;
    quick_click(kOnButton);  // made before the screen: must not count
    reset_input();
    EXPECT_EQ(g_dispatched, (std::vector<std::string>{"1024", "1025"}));
    EXPECT_EQ(mouse_state, MOUSE_IDLE);
    EXPECT_EQ(press_captured, 0);
    EXPECT_EQ(press_x, -1);
    EXPECT_EQ(press_y, -1);
    ZQ_MSG msg;
    EXPECT_FALSE(zq_peek_message(&msg, PM_NOREMOVE) && msg.message != WM_PAINT);
    poll_input();
    EXPECT_EQ(mouse_state, MOUSE_IDLE);
}

TEST_F(Clicks, ResetInputStopsDrainingAtAQuitMessage) {
    ZQ_HWND w = zq_create_window(0, 0, 10, 10, recording_proc, "other", WS_POPUP, nullptr);
    zq_fake_post_message(w, 0x0400, 0, 0);
    zq_post_quit_message(0);
    reset_input();
    // The quit request comes first in this queue, so nothing after it was dispatched.
    EXPECT_TRUE(g_dispatched.empty());
    ZQ_MSG msg;
    ASSERT_TRUE(zq_peek_message(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, 0x0400u);
}

}  // namespace
