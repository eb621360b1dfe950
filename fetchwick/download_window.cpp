// The progress window: the chosen link fetched into "update.exe", one frame per piece.
#include "download_window.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "frame.h"
#include "http_fetcher.h"
#include "main_window.h"
#include "messages.h"
#include "pic_set.h"
#include "skin_keys.h"
#include "update_query.h"
#include "update_state.h"
#include "widgets.h"
#include "zq_blit.h"
#include "zq_util.h"

int32_t percent = 0;

static const char kInstaller[] = "update.exe";

int32_t download_percent(int32_t received, int32_t content_length) {
    if (content_length <= 0 || received <= 0) return 0;
    int64_t q = (int64_t)received * 100 / content_length;
    return q > 100 ? 100 : (int32_t)q;
}

namespace {

struct progress_screen {
    ZQ_PICSET set;
    ZQ_SURFACE backdrop;
    SKIN_BUTTON cancel;
    int32_t bar[3];      // picture index, x, y
    int32_t digits[4];   // first digit picture, x, y, step
    int digit_mode;
    int32_t text_xy[2];
    int32_t text_height;
    COLORREF text_colour;
    int32_t show_percent_sign;
    ZQ_HFONT font, previous_font;
};

void read_skin(progress_screen *s) {
    ZQ_TABLEFILE table;
    table.Load(SKIN_SETTINGS_FILE);
    int32_t v[3];
    skin_lookup(&table, "ProgressXY", 2, v);  // read for completeness: positions are window-relative
    s->cancel = skin_read_button(&table, "ProgressBtnCancel");
    if (!skin_read(&table, "ProgressBarPXY", 3, s->bar)) s->bar[0] = -1;
    s->digit_mode = skin_lookup(&table, "ProgressPercent", 4, s->digits);
    if (!s->digit_mode) {
        skin_read(&table, "ProgressPercentTextXY", 2, s->text_xy);
        skin_read(&table, "ProgressPercentTextSize", 1, &s->text_height);
        skin_read(&table, "ProgressPercentTextColor", 3, v);
        s->text_colour = skin_colour(v);
        skin_read(&table, "ProgressShowPercent", 1, &s->show_percent_sign);
        zq_set_bk_mode(back_buffer_dc, TRANSPARENT);
        s->font = make_text_font(s->text_height);
        s->previous_font = zq_select_font(back_buffer_dc, s->font);
    }
    table.Release();
}

void draw_percentage(progress_screen *s) {
    if (s->digit_mode) {
        draw_number(&s->set, percent, s->digits[1], s->digits[2], s->digits[0], s->digits[3]);
        return;
    }
    char text[16];
    if (s->show_percent_sign)
        snprintf(text, sizeof text, "%3d%c", percent, '%');
    else
        snprintf(text, sizeof text, "%3d", percent);
    zq_set_text_color(back_buffer_dc, s->text_colour);
    zq_text_out(back_buffer_dc, s->text_xy[0], s->text_xy[1], text, (int)strlen(text));
}

// The link's host (before its first "/") and path (from it on). 0 when the host is empty.
int split_link(const char *link, char *host, size_t host_size, char *path, size_t path_size) {
    size_t n = strcspn(link, "/");
    if (n == 0 || n >= host_size) return 0;
    memcpy(host, link, n);
    host[n] = 0;
    zq_str_copy(path, path_size, link + n);
    return 1;
}


// What a progress frame shows. A frame that would show exactly what the last drawn one
// shows is not drawn again: with one frame per received piece of at most 1024 bytes,
// a fast download brings tens of thousands of frames a second, nearly all alike.
struct drawn_view {
    int32_t frames;  // frames drawn on this screen
    int32_t percent;
    int32_t quiet;   // the last drawn frame had no press, no hover and no animation
};

int frame_changes(progress_screen *s, drawn_view *last) {
    const SKIN_BUTTON &b = s->cancel;
    // Drawn in every frame while the pointer is over the button or a press is held:
    // that is when the button's look (hover animation, pressed picture) can change.
    int quiet = mouse_state == MOUSE_IDLE && !press_captured && !b.hovering &&
                !mouse_on_picture(&s->set, b.pic_index, b.pos_x + window_origin_x, b.pos_y + window_origin_y);
    // The first two frames show everything (the second repaints what the first showed).
    int same = last->frames >= 2 && quiet && last->quiet && last->percent == percent && !full_repaint;
    if (same) return 0;
    last->frames++;
    last->percent = percent;
    last->quiet = quiet;
    return 1;
}

}  // namespace

void run_download_window(int32_t link_index) {
    HTTP_FETCHER fetcher;
    g_update_state.store(UPDATE_PENDING);

    char host[256], path[256];
    int requested = 0;
    if (split_link(offer_link(link_index), host, sizeof host, path, sizeof path)) {
        for (int attempt = 0; attempt < 10 && !requested; attempt++) {
            requested = fetcher.request(host, path, kInstaller);
            if (!requested) zq_sleep(10);
        }
    }
    if (!requested) {
        g_update_state.store(UPDATE_UNREACHABLE);
        fetcher.release();
        return;
    }

    progress_screen *s = (progress_screen *)ZQ_ALLOC(sizeof(progress_screen));
    if (!s) {
        g_update_state.store(UPDATE_STALLED);
        fetcher.release();
        return;
    }
    new (s) progress_screen();
    make_window_surface(&s->backdrop, BACK_BUFFER_WIDTH, BACK_BUFFER_HEIGHT);
    load_pic_set(&s->set, PROGRESS_PICS, -1, 0);
    fit_window_to_picture(&s->set);
    zq_show_cursor(1);
    read_skin(s);
    // The choice window's last frame, at half brightness, behind the progress screen.
    zq_surface_set_clip(&s->backdrop, zq_make_rect(0, 0, BACK_BUFFER_WIDTH, BACK_BUFFER_HEIGHT));
    if (main_window_ready())
        zq_blit_tinted(&s->backdrop, 0, 0, &back_buffer, 0, 0, BACK_BUFFER_WIDTH, BACK_BUFFER_HEIGHT, 0);
    start_screen();

    int32_t receive_failures = 0;
    drawn_view last = {0, -1, 0};
    while (g_update_state.load() == UPDATE_PENDING) {
        poll_input();
        int32_t ox = window_origin_x, oy = window_origin_y;
        if (mouse_state == MOUSE_HELD) {
            press_picture(&s->set, s->cancel.pic_index, s->cancel.pos_x + ox, s->cancel.pos_y + oy);
            press_captured = 1;
        }
        if (mouse_state == MOUSE_RELEASED) {
            int hit = released_on_picture(&s->set, s->cancel.pic_index, s->cancel.pos_x + ox,
                                          s->cancel.pos_y + oy);
            clear_press_record();
            if (hit) {
                g_update_state.store(UPDATE_CANCELLED);
                break;
            }
        }
        if (frame_changes(s, &last)) {
            repaint_surface(&s->backdrop, 0, 0);
            draw_picture_marked(&s->set, 0, 0, 0);
            draw_bar(&s->set, s->bar[0], s->bar[1], s->bar[2], percent, 100);
            draw_percentage(s);
            draw_button(&s->set, &s->cancel);
            present_frame();
        }

        if (fetcher.receive()) {
            percent = download_percent(fetcher.received(), fetcher.content_length());
        } else if (fetcher.is_complete()) {
            g_update_state.store(UPDATE_DOWNLOADED);
        } else if (receive_failures > 10) {
            printf("%s %d/%d\n", g_msg_file_error, fetcher.received(), fetcher.content_length());
            g_update_state.store(UPDATE_STALLED);
        } else {
            receive_failures++;
        }
    }

    if (!s->digit_mode) {
        zq_select_font(back_buffer_dc, s->previous_font);
        zq_delete_font(s->font);
    }
    free_pic_set(&s->set);
    free_window_surface(&s->backdrop);
    s->~progress_screen();
    ZQ_FREE(s);
    fetcher.release();
}
