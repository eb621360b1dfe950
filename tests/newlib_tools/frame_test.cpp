// The repaint lists, present_frame and the drawing helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "screen_fixture.h"

namespace {

bool same(const ZQ_RECT &a, const ZQ_RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Copies the first count rectangles of a list so matchers can check them in order.
std::vector<ZQ_RECT> entries(const RECT_LIST &list) {
    return std::vector<ZQ_RECT>(list.rects, list.rects + list.count);
}

MATCHER_P4(IsRect, l, t, r, b, "") { return arg.left == l && arg.top == t && arg.right == r && arg.bottom == b; }

using ::testing::ElementsAre;

class RectLists : public ScreenTest {
protected:
    // ScreenTest::SetUp leaves full_repaint at 1, as TheFirstTwoFramesOfAScreenShowEverything
    // asserts. These tests clear it and both lists so they see list merging alone.
    void SetUp() override {
        ScreenTest::SetUp();
        change_list.count = 0;
        paint_list.count = 0;
        full_repaint = 0;
    }
};

TEST_F(RectLists, TouchingRectanglesMergeIntoOne) {
    EXPECT_EQ(add_change(10, 10, 20, 20), 1);
    // Sharing an edge is enough to merge, and add_change still returns 1.
    EXPECT_EQ(add_change(20, 10, 30, 20), 1);  // its left is the first one's right
    EXPECT_THAT(entries(change_list), ElementsAre(IsRect(10, 10, 30, 20)));
    EXPECT_EQ(add_change(10, 20, 30, 25), 1);  // touching below
    EXPECT_THAT(entries(change_list), ElementsAre(IsRect(10, 10, 30, 25)));
}

TEST_F(RectLists, TheFirstOverlappedEntryTakesTheMergeAndPresentJoinsTheRest) {
    add_change(0, 0, 10, 10);
    add_change(50, 0, 60, 10);
    // Only the first overlapped entry takes the merge: (0,0,10,10) grows to (0,0,55,10), and
    // (50,0,60,10) is left as it is although the two now overlap.
    add_change(5, 0, 55, 10);  // overlaps both
    EXPECT_THAT(entries(change_list), ElementsAre(IsRect(0, 0, 55, 10), IsRect(50, 0, 60, 10)));
    // present_frame merges the list again into paint_list, giving (0,0,60,10), and empties
    // change_list.
    present_frame();
    EXPECT_THAT(entries(paint_list), ElementsAre(IsRect(0, 0, 60, 10)));
    EXPECT_EQ(change_list.count, 0);
}

TEST_F(RectLists, PresentRepeatsTheMergeUntilNothingTouches) {
    // Each pass joins some pairs and leaves newly touching ones for the next.
    change_list.count = 5;
    change_list.rects[0] = {0, 0, 10, 10};
    change_list.rects[1] = {20, 0, 30, 10};
    change_list.rects[2] = {40, 0, 50, 10};
    // Entry 3 touches entries 1 and 2, and entry 4 touches entries 0 and 1. So all five must end
    // as (0,0,50,10), whatever order the passes join them in.
    change_list.rects[3] = {29, 0, 41, 10};
    change_list.rects[4] = {9, 0, 21, 10};
    present_frame();
    EXPECT_THAT(entries(paint_list), ElementsAre(IsRect(0, 0, 50, 10)));
    EXPECT_EQ(change_list.count, 0);
}

TEST_F(RectLists, DistantRectanglesStaySeparate) {
    add_change(0, 0, 10, 10);
    add_change(100, 100, 110, 110);
    present_frame();
    // Rectangles that neither overlap nor touch reach paint_list unchanged and in the order added.
    EXPECT_THAT(entries(paint_list), ElementsAre(IsRect(0, 0, 10, 10), IsRect(100, 100, 110, 110)));
}

TEST_F(RectLists, The64thRectangleIsDroppedButTaken) {
    // Rectangles 10 wide at 12 apart never touch, so 63 of them fill the list.
    for (int i = 0; i < 63; i++) ASSERT_EQ(add_change(i * 12, 0, i * 12 + 10, 5), 1);
    ASSERT_EQ(change_list.count, 63);
    // The 64th separate rectangle still returns 1, but it is not stored.
    EXPECT_EQ(add_change(0, 100, 10, 110), 1);
    EXPECT_EQ(change_list.count, 63);
    for (const ZQ_RECT &r : entries(change_list)) EXPECT_FALSE(same(r, ZQ_RECT{0, 100, 10, 110}));
    // A rectangle that merges still gets in.
    EXPECT_EQ(add_change(0, 5, 10, 8), 1);
    EXPECT_THAT(change_list.rects[0], IsRect(0, 0, 10, 8));
}

// A rectangle is refused when right <= 0, bottom <= 0, left > 800 or top > 600, or when it is
// empty or inverted. left 800 with top 600 is still taken, as is one that only reaches into the
// top-left corner.
TEST_F(RectLists, AddChangeRefusesEmptyAndOffScreenRectangles) {
    struct {
        ZQ_RECT r;
        int taken;
    } cases[] = {
        {{-10, -10, 0, 5}, 0},   // right <= 0
        {{801, 0, 900, 10}, 0},  // left > 800
        {{0, 601, 10, 700}, 0},  // top > 600
        {{0, -20, 10, 0}, 0},    // bottom <= 0
        {{10, 0, 10, 10}, 0},    // left >= right
        {{0, 10, 10, 10}, 0},    // top >= bottom
        {{20, 0, 10, 10}, 0},
        {{800, 600, 810, 610}, 1},  // starts exactly at the corner: taken
        {{-10, -10, 1, 1}, 1},
    };
    for (const auto &c : cases) {
        change_list.count = 0;
        EXPECT_EQ(add_change(c.r.left, c.r.top, c.r.right, c.r.bottom), c.taken)
            << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
        EXPECT_EQ(change_list.count, c.taken);
    }
}

TEST_F(RectLists, AddPictureChangeUsesTheSizeWithoutOffsetOrScreenTest) {
    // Picture 0 is 30 by 20 with offsets 5 and 7, which add_picture_change ignores: at (10,10) it
    // marks (10,10,40,30). Picture 1 has width 0.
    test_picset pics({{30, 20, 0x7FFF, 5, 7}, {0, 20, 0x7FFF}});
    // No screen test is made here, so (-500,-500) is marked as (-500,-500,-470,-480) although
    // add_change would refuse it.
    EXPECT_EQ(add_picture_change(&pics.set, 0, -500, -500), 1);  // off-screen yet taken
    EXPECT_THAT(entries(change_list), ElementsAre(IsRect(-500, -500, -470, -480)));
    change_list.count = 0;
    EXPECT_EQ(add_picture_change(&pics.set, 0, 10, 10), 1);
    EXPECT_THAT(entries(change_list), ElementsAre(IsRect(10, 10, 40, 30)));
    // Pictures of width 0 and indexes outside the set (2 and -1) return 0 and mark nothing.
    EXPECT_EQ(add_picture_change(&pics.set, 1, 10, 10), 0);   // empty picture
    EXPECT_EQ(add_picture_change(&pics.set, 2, 10, 10), 0);   // not in the set
    EXPECT_EQ(add_picture_change(&pics.set, -1, 10, 10), 0);
    EXPECT_EQ(change_list.count, 1);
}

// add_paint returns 0 when it merged or the rectangle was empty. It returns 1 when it appended,
// and also when a full list dropped the rectangle.
TEST_F(RectLists, AddPaintAnswersWhetherItAppended) {
    EXPECT_EQ(add_paint(0, 0, 10, 10), 1);    // appended
    EXPECT_EQ(add_paint(10, 0, 20, 10), 0);   // merged
    EXPECT_EQ(add_paint(5, 5, 5, 10), 0);     // empty
    for (int i = 1; i < 63; i++) ASSERT_EQ(add_paint(i * 12 + 100, 100, i * 12 + 110, 105), 1);
    ASSERT_EQ(paint_list.count, 63);
    EXPECT_EQ(add_paint(0, 500, 10, 510), 1);  // dropped: the list is full
    EXPECT_EQ(paint_list.count, 63);
}

// ---- Frames ------------------------------------------------------------------------

TEST_F(ScreenTest, TheFirstTwoFramesOfAScreenShowEverything) {
    // A full repaint clears full_repaint, shows the back buffer, and leaves the whole 800 by 600
    // screen in paint_list for the next frame. The fake records the shown area as (0,0,420,300).
    ASSERT_EQ(full_repaint, 1);
    fill_back_buffer(0x001F);
    int before = zq_fake_frame_count();
    present_frame();
    ASSERT_EQ(zq_fake_frame_count(), before + 1);
    const zq_fake_frame &first = zq_fake_frames().back();
    EXPECT_THAT(first.painted, IsRect(0, 0, 420, 300));
    EXPECT_EQ(first.at(0, 0), 0x001F);
    EXPECT_EQ(first.at(419, 299), 0x001F);
    EXPECT_EQ(full_repaint, 0);
    EXPECT_THAT(entries(paint_list), ElementsAre(IsRect(0, 0, 800, 600)));
    // The second frame repaints and shows the whole back buffer again.
    fill_back_buffer(0x7C00);
    present_frame();
    EXPECT_THAT(zq_fake_frames().back().painted, IsRect(0, 0, 420, 300));
    EXPECT_EQ(zq_fake_frames().back().at(200, 150), 0x7C00);
    // The second frame is drawn from the paint_list the first one left. Afterwards paint_list is
    // empty, because change_list was.
    EXPECT_EQ(paint_list.count, 0);  // nothing changed in it
}

TEST_F(ScreenTest, LaterFramesShowOnlyWhatTheFrameBeforeChanged) {
    test_picset pics({{20, 10, 0x7FFF}});
    fill_back_buffer(0x5555);
    present_frame();
    present_frame();
    fill_back_buffer(0x0000);
    draw_picture_marked(&pics.set, 0, 100, 50);
    // Each frame shows the paint_list left by the call before it, and its change_list becomes the
    // next paint_list. So the picture drawn before this frame appears only on the next one.
    present_frame();  // shows nothing new: paint_list was empty
    EXPECT_TRUE(zq_fake_frames().back().painted.right <= zq_fake_frames().back().painted.left);
    EXPECT_THAT(entries(paint_list), ElementsAre(IsRect(100, 50, 120, 60)));
    present_frame();  // now the changed box is shown, and only it
    const zq_fake_frame &f = zq_fake_frames().back();
    EXPECT_THAT(f.painted, IsRect(100, 50, 120, 60));
    EXPECT_EQ(f.at(100, 50), 0x7FFF);
    // The back buffer was refilled with 0, but only the changed box is shown. The window keeps
    // 0x5555 from the earlier frames everywhere else.
    EXPECT_EQ(f.at(99, 50), 0x5555);  // outside the box the window still shows the old frame
}

// ---- Drawing helpers -----------------------------------------------------------------

TEST_F(ScreenTest, DrawPictureMarkedClampsItsBoxToTheBackBuffer) {
    test_picset pics({{40, 30, 0x7FFF, -10, -5}});
    full_repaint = 0;
    change_list.count = 0;
    draw_picture_marked(&pics.set, 0, 5, 2);  // box (-5, -3, 35, 27)
    // With offsets -10 and -5 the box starts at (-5,-3). It is clipped to the 800 by 600 back
    // buffer before marking, while the pixels are still drawn.
    EXPECT_THAT(entries(change_list), ElementsAre(IsRect(0, 0, 35, 27)));
    EXPECT_EQ(back_pixel(0, 0), 0x7FFF);
    EXPECT_EQ(back_pixel(34, 26), 0x7FFF);
    change_list.count = 0;
    draw_picture_marked(&pics.set, 0, 790, 590);  // box (780, 585, 820, 615)
    EXPECT_THAT(entries(change_list), ElementsAre(IsRect(780, 585, 800, 600)));
    change_list.count = 0;
    // A box wholly off the buffer is not marked at all.
    draw_picture_marked(&pics.set, 0, 900, 100);  // wholly off the buffer: nothing marked
    EXPECT_EQ(change_list.count, 0);
}

TEST_F(ScreenTest, PicturesOutsideTheSetAreSkipped) {
    test_picset pics({{10, 10, 0x7FFF}});
    fill_back_buffer(0);
    change_list.count = 0;
    draw_picture_marked(&pics.set, 1, 0, 0);
    draw_picture_marked(&pics.set, -1, 0, 0);
    repaint_picture(&pics.set, 5, 0, 0);
    EXPECT_EQ(draw_bar(&pics.set, 3, 0, 0, 50, 100), 0);
    draw_number(&pics.set, 5, 0, 0, 0, 10);  // digit 5 is not in the set
    // A set whose pics is null but whose count is 3 is skipped as well.
    ZQ_PICSET empty = {nullptr, 3};
    draw_picture_marked(&empty, 0, 0, 0);
    EXPECT_EQ(change_list.count, 0);
    EXPECT_EQ(back_pixel(0, 0), 0);
}

// Outside a full repaint, repaint_picture draws only inside the paint_list rectangles, whose right
// and bottom edges are excluded (x 40 and y 5 stay 0). It adds nothing to change_list.
TEST_F(ScreenTest, RepaintPictureIsLimitedToThePaintList) {
    test_picset pics({{100, 10, 0x7FFF}});
    fill_back_buffer(0);
    full_repaint = 0;
    paint_list.count = 1;
    paint_list.rects[0] = {20, 0, 40, 5};
    change_list.count = 0;
    repaint_picture(&pics.set, 0, 0, 0);
    EXPECT_EQ(back_pixel(20, 0), 0x7FFF);
    EXPECT_EQ(back_pixel(39, 4), 0x7FFF);
    EXPECT_EQ(back_pixel(40, 0), 0);
    EXPECT_EQ(back_pixel(19, 0), 0);
    EXPECT_EQ(back_pixel(20, 5), 0);
    EXPECT_EQ(change_list.count, 0);  // marks nothing
}

TEST_F(ScreenTest, RepaintSurfaceLeavesPureGreenOutAndFollowsThePaintList) {
    ZQ_SURFACE surface;
    // The surface made is 16-bit with color key 0x03E0, and repaint_surface skips pixels equal to
    // the key.
    ASSERT_EQ(make_window_surface(&surface, 4, 1), 1);
    EXPECT_EQ(surface.bpp, 16);
    EXPECT_EQ(surface.color_key, 0x03E0);
    uint16_t *row = (uint16_t *)surface.rows[0];
    row[0] = 0x7FFF, row[1] = 0x03E0, row[2] = 0x001F, row[3] = 0x7C00;
    fill_back_buffer(0x1111);
    repaint_surface(&surface, 10, 10);  // full repaint
    EXPECT_EQ(back_pixel(10, 10), 0x7FFF);
    EXPECT_EQ(back_pixel(11, 10), 0x1111);  // keyed out
    EXPECT_EQ(back_pixel(12, 10), 0x001F);
    EXPECT_EQ(back_pixel(13, 10), 0x7C00);
    fill_back_buffer(0x1111);
    full_repaint = 0;
    paint_list.count = 1;
    // Only column 12 is in the paint list, so only pixel (12,10) is copied this time.
    paint_list.rects[0] = {12, 0, 13, 600};
    repaint_surface(&surface, 10, 10);
    EXPECT_EQ(back_pixel(10, 10), 0x1111);
    EXPECT_EQ(back_pixel(12, 10), 0x001F);
    EXPECT_EQ(back_pixel(13, 10), 0x1111);
    free_window_surface(&surface);
    EXPECT_EQ(surface.owns_bits, 0);
    EXPECT_EQ(surface.rows, nullptr);
}

TEST_F(ScreenTest, DrawNumberPutsTheUnitsDigitAtXAndRunsByTheStep) {
    std::vector<test_picture> digits;
    // Each digit picture d is filled with 0x0100 + d, so a pixel shows which digit covers it.
    for (int d = 0; d < 10; d++) digits.push_back({8, 10, (uint16_t)(0x0100 + d)});
    test_picset pics(digits);
    struct {
        int32_t value, step;
        std::vector<std::pair<int32_t, int32_t>> expected;  // (x, digit)
    } cases[] = {
        {57, -10, {{100, 7}, {90, 5}}},
        {57, 10, {{100, 7}, {110, 5}}},
        {0, -10, {{100, 0}}},
        {-305, -10, {{100, 5}, {90, 0}, {80, 3}}},  // drawn without its sign
    };
    for (const auto &c : cases) {
        fill_back_buffer(0);
        change_list.count = 0;
        // The units digit goes at x and each next digit one step further, for example 57 with step
        // -10 puts 7 at 100 and 5 at 90. Zero draws one digit, and -305 is drawn from its
        // magnitude.
        draw_number(&pics.set, c.value, 100, 20, 0, c.step);
        for (const auto &e : c.expected)
            EXPECT_EQ(back_pixel(e.first, 20), 0x0100 + e.second) << c.value << " at " << e.first;
        // Checks one pixel inside where a further digit would go, to prove no extra digit is
        // drawn.
        int32_t beyond = 100 + (int32_t)c.expected.size() * c.step;
        EXPECT_EQ(back_pixel(beyond + 4, 20), 0) << c.value;  // no further digit
        EXPECT_EQ(change_list.count, 0);
    }
}

TEST_F(ScreenTest, DrawBarShowsValueOverMaxOfItsWidth) {
    test_picset pics({{201, 6, 0x03FF}});
    struct {
        int32_t value, max, shown;
    } cases[] = {
        {50, 100, 100}, {100, 100, 201}, {150, 100, 201}, {1, 3, 67},
        {0, 100, 0},    {50, 0, 0},
    };
    // The shown width is value times width over max, rounded down and clamped to the width. 50/100
    // of 201 gives 100 and 1/3 gives 67, while a zero value or zero max gives 0.
    for (const auto &c : cases) {
        fill_back_buffer(0);
        EXPECT_EQ(draw_bar(&pics.set, 0, 10, 10, c.value, c.max), c.shown) << c.value << "/" << c.max;
        if (c.shown > 0) {
            EXPECT_EQ(back_pixel(10 + c.shown - 1, 10), 0x03FF);
        }
        EXPECT_EQ(back_pixel(10 + c.shown, 10), 0) << c.value << "/" << c.max;
    }
    // Outside a full repaint the bar is limited to the paint list as well.
    fill_back_buffer(0);
    full_repaint = 0;
    paint_list.count = 1;
    paint_list.rects[0] = {0, 0, 60, 600};
    // The return value stays 201 though the drawn pixels stop at x 59, the paint list's right
    // edge.
    EXPECT_EQ(draw_bar(&pics.set, 0, 10, 10, 100, 100), 201);
    EXPECT_EQ(back_pixel(59, 10), 0x03FF);
    EXPECT_EQ(back_pixel(60, 10), 0);
}

TEST(Clock, ElapsedMsCountsFromItsFirstCall) {
    uint32_t a = elapsed_ms();
    zq_sleep(30);
    uint32_t b = elapsed_ms();
    // Allows 5 ms under the 30 slept, for the timer's granularity.
    EXPECT_GE(b - a, 25u);
    EXPECT_LT(b - a, 5000u);
}

// With no window at all, every frame operation is a no-op that does not crash.
TEST(NoWindow, FrameOperationsAreSafe) {
    // With the window and back-buffer handles null, none of the calls below records a frame.
    // draw_bar still returns the width it works out: 1/2 of 10 is 5.
    zq_fake_reset_windows();
    main_window = nullptr;
    back_buffer_dc = nullptr;
    test_picset pics({{10, 10, 0x7FFF}});
    ZQ_SURFACE surface;
    make_window_surface(&surface, 10, 10);
    start_screen();
    repaint_surface(&surface, 0, 0);
    repaint_picture(&pics.set, 0, 0, 0);
    draw_picture_marked(&pics.set, 0, 0, 0);
    EXPECT_EQ(draw_bar(&pics.set, 0, 0, 0, 1, 2), 5);
    draw_number(&pics.set, 0, 0, 0, 0, 10);
    present_frame();
    present_frame();
    SKIN_BUTTON b = make_button(0, 0, 0, 6);
    poll_input();
    draw_button(&pics.set, &b);
    present_frame();
    free_window_surface(&surface);
    EXPECT_EQ(zq_fake_frame_count(), 0);
}

}  // namespace
