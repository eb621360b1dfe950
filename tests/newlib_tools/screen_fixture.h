// screen_fixture.h - a fake-backend window with its 800 x 600 back buffer, set up the
// way the main window does it, for the frame engine and widget tests.
#ifndef SCREEN_FIXTURE_H
#define SCREEN_FIXTURE_H

#include <gtest/gtest.h>

#include "frame.h"
#include "screen.h"
#include "test_pictures.h"
#include "widgets.h"
#include "zq_fake.h"
#include "zq_wingdi.h"

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        zq_fake_reset();
        zq_fake_reset_windows();
        main_window = zq_create_window(0, 0, 420, 300, zq_def_window_proc, "fetchwick", WS_POPUP, nullptr);
        ASSERT_NE(main_window, nullptr);
        back_buffer_dc = zq_create_dib_surface(main_window, &back_buffer, 800, 600, 16);
        ASSERT_NE(back_buffer_dc, nullptr);
        window_width = 420;
        window_height = 300;
        window_origin_x = 0;
        window_origin_y = 0;
        start_screen();
    }
    void TearDown() override {
        zq_destroy_dib_surface(back_buffer_dc, &back_buffer);
        back_buffer_dc = nullptr;
        zq_fake_reset_windows();
        main_window = nullptr;
        clear_press_record();
        mouse_state = MOUSE_IDLE;
    }
    // Moves the window (and so the origin that hit tests add).
    void place_window(int32_t x, int32_t y) {
        zq_move_window(main_window, x, y, window_width, window_height, 1);
        window_origin_x = x;
        window_origin_y = y;
    }
};

#endif
