// wait_screen.cpp - "Please wait...." while the web settings file is fetched.
#include "wait_screen.h"

#include "frame.h"
#include "main_window.h"
#include "web_settings.h"

#ifndef FETCHWICK_WEB_HOST
#define FETCHWICK_WEB_HOST "localhost"
#endif

namespace {

void show_wait_text() {
    static const char kText[] = "Please wait....";
    const int32_t length = (int32_t)sizeof kText - 1;
    zq_set_bk_mode(back_buffer_dc, TRANSPARENT);
    ZQ_HFONT font = make_text_font(16);
    zq_set_text_color(back_buffer_dc, 0xFFFFFF);
    ZQ_HFONT previous = zq_select_font(back_buffer_dc, font);
    start_screen();
    // Centred by a rough 4 pixels per half character.
    zq_text_out(back_buffer_dc, window_width / 2 - 4 * length, window_height / 2, kText, length);
    // The font is deleted only after the context has let go of it.
    zq_select_font(back_buffer_dc, previous);
    zq_delete_font(font);
    present_frame();
}

}  // namespace

int fetch_web_settings(const char *http_value) {
    if (main_window_ready()) show_wait_text();
    return fetch_web_settings_from(FETCHWICK_WEB_HOST, http_value);
}
