// The main window: creation, centring, fitting, the window procedure, the font recipe,
// skin_lookup, the "Please wait...." screen, and a run without a window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../newlib_tools/test_pictures.h"
#include "frame.h"
#include "main_window.h"
#include "wait_screen.h"
#include "widgets.h"
#include "zq_fake.h"

namespace fs = std::filesystem;

namespace {

// Matches a rectangle whose four edges all equal the given values.
MATCHER_P4(IsRect, l, t, r, b, "") { return arg.left == l && arg.top == t && arg.right == r && arg.bottom == b; }

// A scratch directory as the current directory for one test.
class InTempDir {
public:
    // The pid and a process-wide counter make each directory unique, and the destructor returns to
    // the first directory before removing this one.
    InTempDir() : home_(fs::current_path()) {
        dir_ = fs::temp_directory_path() / ("fetchwick_ui_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    ~InTempDir() {
        fs::current_path(home_);
        fs::remove_all(dir_);
    }
    void write(const std::string &name, const std::string &bytes) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the next line reads it.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

private:
    static int counter_;
    fs::path home_, dir_;
};
int InTempDir::counter_ = 0;

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        zq_fake_reset();
        zq_fake_reset_windows();
    }
    void TearDown() override {
        // Closing and clearing main_window keeps a handle from leaking into the next test.
        close_main_window();
        zq_fake_reset_windows();
        main_window = nullptr;
    }
    static int quit_waiting() {
        ZQ_MSG msg = {};
        // PM_NOREMOVE leaves the quit message in place so the caller can remove it afterwards.
        return zq_peek_message(&msg, PM_NOREMOVE) && msg.message == WM_QUIT;
    }
    static void drain() {
        // Removes queued messages until the queue is empty or a WM_PAINT is at its head, which
        // stays.
        ZQ_MSG msg = {};
        while (zq_peek_message(&msg, PM_NOREMOVE) && msg.message != WM_PAINT) zq_peek_message(&msg, PM_REMOVE);
    }
};

TEST_F(MainWindow, CreateMakesTheWindowAndThe800x600BackBuffer) {
    ASSERT_EQ(create_main_window("fetchwick", 420, 300), 1);
    EXPECT_EQ(window_width, 420);
    EXPECT_EQ(window_height, 300);
    ZQ_RECT r;
    zq_get_window_rect(main_window, &r);
    EXPECT_THAT(r, IsRect(0, 0, 420, 300));
    EXPECT_EQ(back_buffer.width, 800);
    EXPECT_EQ(back_buffer.height, 600);
    EXPECT_EQ(back_buffer.bpp, 16);
    // 1600 bytes per row is 800 pixels of 2 bytes at 16 bpp.
    EXPECT_EQ(back_buffer.pitch, 1600);
    EXPECT_EQ(back_buffer.owns_bits, 0);  // the DIB section's pixels
    EXPECT_EQ(main_window_ready(), 1);
    close_main_window();
    EXPECT_EQ(main_window_ready(), 0);
    EXPECT_EQ(back_buffer_dc, nullptr);
}

TEST_F(MainWindow, CenterWindowUsesTheDesktopsRightAndBottom) {
    struct {
        // Origin is (desktop - window) / 2 with integer division, e.g. (1024 - 301) / 2 = 361 and
        // (800 - 1000) / 2 = -100, which may go negative.
        int32_t desk_w, desk_h, w, h, x, y;
    } cases[] = {
        {1024, 768, 301, 200, 361, 284},
        {1024, 768, 420, 300, 302, 234},
        {800, 600, 1000, 700, -100, -50},  // larger than the desktop
        {1023, 767, 2, 2, 510, 382},
    };
    for (const auto &c : cases) {
        zq_fake_reset_windows();
        zq_fake_set_desktop(c.desk_w, c.desk_h);
        ASSERT_EQ(create_main_window("fetchwick", c.w, c.h), 1);
        center_window();
        EXPECT_EQ(window_origin_x, c.x) << c.desk_w << " " << c.w;
        EXPECT_EQ(window_origin_y, c.y) << c.desk_h << " " << c.h;
        ZQ_RECT r;
        zq_get_window_rect(main_window, &r);
        EXPECT_THAT(r, IsRect(c.x, c.y, c.x + c.w, c.y + c.h));
        close_main_window();
    }
}

TEST_F(MainWindow, FitWindowToPictureTakesPictureZerosSizeAndCentres) {
    ASSERT_EQ(create_main_window("fetchwick", 420, 300), 1);
    center_window();
    test_picset pics({{200, 100, 0x7FFF, 3, 4}, {10, 10, 0}});
    // The window takes picture 0's size and is centred again: (1024 - 200) / 2 = 412 and (768 -
    // 100) / 2 = 334 on a 1024×768 desktop.
    fit_window_to_picture(&pics.set);
    EXPECT_EQ(window_width, 200);
    EXPECT_EQ(window_height, 100);
    ZQ_RECT r;
    zq_get_window_rect(main_window, &r);
    EXPECT_THAT(r, IsRect(412, 334, 612, 434));
    zq_get_client_rect(main_window, &r);
    EXPECT_THAT(r, IsRect(0, 0, 200, 100));
    EXPECT_EQ(window_origin_x, 412);
    EXPECT_EQ(window_origin_y, 334);
    // A set without pictures leaves the window as it is.
    ZQ_PICSET empty = {nullptr, 0};
    fit_window_to_picture(&empty);
    EXPECT_EQ(window_width, 200);
}

TEST_F(MainWindow, WindowProcedureAnswers) {
    ASSERT_EQ(create_main_window("fetchwick", 420, 300), 1);
    // The procedure answers 0 to each message; close and destroy post a quit, the screen saver and
    // monitor power commands are swallowed even with low bits set, and SC_CLOSE goes to the
    // default handling, which also quits.
    struct {
        uint32_t message;
        uintptr_t wParam;
        bool quits;
    } cases[] = {
        {WM_CLOSE, 0, true},
        {WM_DESTROY, 0, true},
        {WM_SYSCOMMAND, SC_SCREENSAVE, false},
        {WM_SYSCOMMAND, SC_MONITORPOWER | 2, false},  // the low four bits are not the command
        {WM_SYSCOMMAND, SC_CLOSE, true},              // other commands go on to the default
    };
    for (const auto &c : cases) {
        drain();
        EXPECT_EQ(main_window_proc(main_window, c.message, c.wParam, 0), 0) << c.message;
        EXPECT_EQ(quit_waiting(), c.quits) << c.message << " " << c.wParam;
        ZQ_MSG msg;
        // The quit is removed so the next case starts with no quit waiting.
        if (quit_waiting()) zq_peek_message(&msg, PM_REMOVE);
    }
    ZQ_RECT r;
    EXPECT_EQ(zq_get_window_rect(main_window, &r), 1);  // the window stays
}

TEST_F(MainWindow, PaintCopiesTheWindowSizeFromTheBackBuffer) {
    ASSERT_EQ(create_main_window("fetchwick", 420, 300), 1);
    fill_back_buffer(0x001F);
    zq_invalidate_rect(main_window, nullptr, 0);
    main_window_proc(main_window, WM_PAINT, 0, 0);
    ASSERT_GE(zq_fake_frames().size(), 1u);
    EXPECT_EQ(zq_fake_frames().back().at(419, 299), 0x001F);
    // Only the recorded window size is copied, though the back buffer is larger.
    window_width = 100;
    window_height = 50;
    // Pixels outside the new 100×50 area keep the earlier fill in the fake's frame, proving only
    // that area was copied.
    fill_back_buffer(0x7C00);
    zq_invalidate_rect(main_window, nullptr, 0);
    main_window_proc(main_window, WM_PAINT, 0, 0);
    const zq_fake_frame &f = zq_fake_frames().back();
    EXPECT_EQ(f.at(99, 49), 0x7C00);
    EXPECT_EQ(f.at(100, 0), 0x001F);
    EXPECT_EQ(f.at(0, 50), 0x001F);
}

TEST_F(MainWindow, TextFontFollowsTheOneRecipe) {
    struct {
        int32_t height, width;
    } cases[] = {{16, 8}, {15, 7}, {1, 0}, {24, 12}};
    for (const auto &c : cases) {
        zq_fake_fonts().clear();
        ZQ_HFONT font = make_text_font(c.height);
        ASSERT_NE(font, nullptr);
        ASSERT_EQ(zq_fake_fonts().size(), 1u);
        const zq_fake_font &f = zq_fake_fonts()[0];
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.escapement, 0);
        EXPECT_EQ(f.orientation, 0);
        EXPECT_EQ(f.weight, 400);
        EXPECT_EQ(f.italic + f.underline + f.strike_out, 0u);
        EXPECT_EQ(f.charset, 1u);
        EXPECT_EQ(f.out_precision, 1u);
        EXPECT_EQ(f.clip_precision, 2u);
        EXPECT_EQ(f.quality, 2u);
        EXPECT_EQ(f.pitch_and_family, 0x31u);
        EXPECT_EQ(f.face, "\xCB\xCE\xCC\xE5");
        zq_delete_font(font);
    }
}

TEST_F(MainWindow, SkinLookupFindsTheFirstExactKey) {
    InTempDir dir;
    dir.write("skin.ini",
              "LinkTextSiz\t20\r\n"
              "linktextsize\t21\r\n"
              "LinkTextSize\t12\r\n"
              "LinkTextSize\t30\r\n"
              "LinkTextColor\t300\t255\t-1\r\n"
              "ChooseBtnCancel\t5\t10\r\n"
              "Odd\tx\t7\r\n");
    ZQ_TABLEFILE table;
    table.Load("skin.ini");
    int32_t v[4] = {-7, -7, -7, -7};
    // The misspelt and lower-case keys are skipped, and of the two exact rows the first wins with
    // 12 over 30; only the requested count of cells is written.
    EXPECT_EQ(skin_lookup(&table, "LinkTextSize", 1, v), 1);
    EXPECT_EQ(v[0], 12);
    EXPECT_EQ(v[1], -7);
    EXPECT_EQ(skin_lookup(&table, "ChooseBtnCancel", 4, v), 1);
    EXPECT_THAT(v, ::testing::ElementsAre(5, 10, 0, 0));  // missing cells read 0
    EXPECT_EQ(skin_lookup(&table, "Odd", 2, v), 1);
    EXPECT_EQ(v[0], 0);  // not a number
    EXPECT_EQ(v[1], 7);
    int32_t untouched[2] = {4, 5};
    EXPECT_EQ(skin_lookup(&table, "ProgressXY", 2, untouched), 0);
    EXPECT_EQ(skin_lookup(&table, "linkTextColor", 2, untouched), 0);
    EXPECT_THAT(untouched, ::testing::ElementsAre(4, 5));
    int32_t rgb[3];
    ASSERT_EQ(skin_lookup(&table, "LinkTextColor", 3, rgb), 1);
    // Each cell is masked to 8 bits and packed as first + second·256 + third·65536.
    EXPECT_EQ(skin_colour(rgb), 44u + 255u * 256u + 255u * 65536u);  // 300 & 255 = 44, -1 & 255 = 255
    table.Release();
    // After Release the table has no rows, so every lookup fails.
    EXPECT_EQ(skin_lookup(&table, "LinkTextSize", 1, v), 0);  // released: empty
}

TEST_F(MainWindow, OpenMainWindowSizesToTheFirstChoicePicture) {
    // The build directory holds the default skin.
    int32_t loads = zq_pic_load_count, frees = zq_pic_free_count;
    // In the build directory the default skin's first choice picture, 420×300, sets the size,
    // centred to (302, 234).
    ASSERT_EQ(open_main_window(), 1);
    EXPECT_EQ(window_width, 420);
    EXPECT_EQ(window_height, 300);
    EXPECT_EQ(window_origin_x, 302);
    EXPECT_EQ(window_origin_y, 234);
    EXPECT_EQ(zq_fake_cursor_count(), 1);
    EXPECT_TRUE(zq_fake_boxes().empty());
    EXPECT_EQ(zq_pic_load_count - loads, zq_pic_free_count - frees);  // the picture was freed
}

TEST_F(MainWindow, WithoutASkinThereIsNoWindowAndEveryScreenOperationIsSafe) {
    InTempDir dir;
    // Without the skin, opening fails with one message box naming the missing picture, and each
    // screen call after it does nothing.
    EXPECT_EQ(open_main_window(), 0);
    ASSERT_EQ(zq_fake_boxes().size(), 1u);
    EXPECT_EQ(zq_fake_boxes()[0].text, "File not found!! updpics\\choose.pic1");
    EXPECT_EQ(main_window_ready(), 0);
    test_picset pics({{10, 10, 0x7FFF}});
    fit_window_to_picture(&pics.set);
    center_window();
    start_screen();
    draw_picture_marked(&pics.set, 0, 0, 0);
    present_frame();
    EXPECT_EQ(fetch_web_settings("web.ini"), 0);  // shows nothing, and no server answers
    EXPECT_TRUE(zq_fake_texts().empty());
    close_main_window();
    EXPECT_EQ(zq_fake_frame_count(), 0);
}

TEST_F(MainWindow, WaitScreenShowsPleaseWaitInTheMiddle) {
    InTempDir dir;
    ASSERT_EQ(create_main_window("fetchwick", 420, 300), 1);
    fill_back_buffer(0);
    int frames = zq_fake_frame_count();
    fetch_web_settings("web.ini");
    ASSERT_EQ(zq_fake_texts().size(), 1u);
    const zq_fake_text &t = zq_fake_texts()[0];
    EXPECT_EQ(t.text, "Please wait....");
    // The text starts 60 pixels left of the centre at half height, white, transparent, in the 16×8
    // font.
    EXPECT_EQ(t.x, 420 / 2 - 60);
    EXPECT_EQ(t.y, 300 / 2);
    EXPECT_EQ(t.color, 0xFFFFFFu);
    EXPECT_EQ(t.bk_mode, TRANSPARENT);
    EXPECT_EQ(t.font_height, 16);
    EXPECT_EQ(t.font_width, 8);
    // One whole frame shows it.
    ASSERT_GT(zq_fake_frame_count(), frames);
    const zq_fake_frame &f = zq_fake_frames().back();
    EXPECT_THAT(f.painted, IsRect(0, 0, 420, 300));
    // A pixel inside the text differs from the zero fill, so the text was really drawn, and the
    // frame covers the whole window.
    EXPECT_EQ(f.at(t.x + 2, t.y + 2), 0x7FFF);
    EXPECT_EQ(full_repaint, 0);
}

}  // namespace
