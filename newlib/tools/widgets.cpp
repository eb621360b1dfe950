// widgets.cpp - skinned buttons, mouse polling and the press record.
//
// The mouse is read with the async key state, once per frame: a button counts as down
// when the key state is nonzero at all, so a click that began and ended between two
// polls (its "pressed since last call" bit) still shows as one held poll, followed by
// the release poll. Messages are pumped only while the left button is idle (one per
// frame) and at a release edge, so a held press is never interrupted by a dispatch.
#include "widgets.h"

#include "frame.h"
#include "screen.h"

int32_t mouse_state = MOUSE_IDLE;
int32_t right_mouse_state = MOUSE_IDLE;
ZQ_POINT mouse_pos = {0, 0};
int32_t press_captured = 0;
int32_t press_x = -1;
int32_t press_y = -1;

namespace {

// Takes one message and dispatches it; with the queue empty, invalidates the whole
// window so that the back buffer is shown even where the rectangle lists dropped an
// area. 0 when the message was WM_QUIT (dropped: the poll ends there).
// With the queue empty the whole window is invalidated, so its paint handler shows the
// back buffer again even where the repaint lists dropped a rectangle. That repaint
// copies the whole window area; doing it at most once per kWholeRepaintMs keeps a frame
// cheap when frames come thousands of times a second (one per received piece of a
// download), and the screen is never more than that behind the back buffer.
const uint32_t kWholeRepaintMs = 8;
uint32_t g_last_whole_repaint;
int g_whole_repaint_done;

int pump_one() {
    ZQ_MSG msg = {};
    if (zq_peek_message(&msg, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return 0;
        zq_translate_message(&msg);
        zq_dispatch_message(&msg);
    } else if (main_window) {
        uint32_t now = zq_tick_count();
        if (!g_whole_repaint_done || now - g_last_whole_repaint >= kWholeRepaintMs) {
            zq_invalidate_rect(main_window, nullptr, 0);
            g_last_whole_repaint = now;
            g_whole_repaint_done = 1;
        }
    }
    return 1;
}

// One button by the poll rule; 0 when a WM_QUIT ended the poll.
int poll_button(int vk, int32_t *state) {
    if (zq_get_async_key_state(vk) != 0) {
        *state = MOUSE_HELD;
    } else if (*state == MOUSE_HELD && zq_get_async_key_state(vk) == 0) {
        if (!pump_one()) return 0;
        *state = MOUSE_RELEASED;
    } else {
        *state = MOUSE_IDLE;
    }
    return 1;
}

// Button pictures are expected at offset (0, 0). For one that is not, every test of
// the button (hover, press, release, pressed look) uses the box the picture is drawn
// in, and the press point stays the anchor: that keeps the clickable area, the drawn
// area and the pressed look together.
int box_of(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y, ZQ_RECT *box) {
    const ZQ_PIC *pic = pic_at(set, index);
    if (!pic) return 0;
    *box = *zq_pic_rect(pic, x, y);
    return 1;
}

}  // namespace

void clear_press_record() {
    press_captured = 0;
    press_x = -1;
    press_y = -1;
}

void poll_input() {
    if (!poll_button(VK_LBUTTON, &mouse_state)) return;
    if (!poll_button(VK_RBUTTON, &right_mouse_state)) return;
    ZQ_POINT pos = {0, 0};
    if (zq_get_cursor_pos(&pos)) mouse_pos = pos;
    if (mouse_state == MOUSE_IDLE) pump_one();
}

void reset_input() {
    mouse_state = MOUSE_IDLE;
    right_mouse_state = MOUSE_IDLE;
    clear_press_record();
    ZQ_MSG msg = {};
    while (zq_peek_message(&msg, PM_NOREMOVE)) {
        if (zq_get_message(&msg) <= 0) break;  // WM_QUIT ends the draining
        if (is_input_message(msg.message)) continue;
        zq_translate_message(&msg);
        zq_dispatch_message(&msg);
    }
    // Forget presses made before this screen (the "pressed since last call" bits).
    zq_get_async_key_state(VK_LBUTTON);
    zq_get_async_key_state(VK_RBUTTON);
}

int is_input_message(uint32_t message) {
    if (message == 0x0021 || message == 0x0084) return 1;
    if (message >= 0x00A1 && message <= 0x00A9) return 1;
    if (message == 0x0100 || message == 0x0101 || message == 0x0102 || message == 0x0104 ||
        message == 0x0105)
        return 1;
    if (message >= 0x0200 && message <= 0x0209) return 1;
    return 0;
}

int mouse_in_rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return left <= mouse_pos.x && mouse_pos.x <= right && top <= mouse_pos.y &&
           mouse_pos.y <= bottom;
}

int mouse_on_picture(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y) {
    ZQ_RECT box;
    if (!box_of(set, index, x, y, &box)) return 0;
    return mouse_in_rect(box.left, box.top, box.right, box.bottom);
}

int press_rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (press_x >= 0 || press_y >= 0 || press_captured) return 0;
    if (!mouse_in_rect(left, top, right, bottom)) return 0;
    press_captured = 1;
    press_x = left;
    press_y = top;
    return 1;
}

int press_picture(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y) {
    if (press_x >= 0 || press_y >= 0 || press_captured) return 0;
    ZQ_RECT box;
    if (!box_of(set, index, x, y, &box)) return 0;
    if (!mouse_in_rect(box.left, box.top, box.right, box.bottom)) return 0;
    press_captured = 1;
    press_x = x;
    press_y = y;
    return 1;
}

int released_in_rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!press_captured || (press_x == -1 && press_y == -1)) return 0;
    if (press_x != left || press_y != top) return 0;
    return mouse_in_rect(left, top, right, bottom);
}

int released_on_picture(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y) {
    if (!press_captured || (press_x == -1 && press_y == -1)) return 0;
    if (press_x != x || press_y != y) return 0;
    ZQ_RECT box;
    if (!box_of(set, index, x, y, &box)) return 0;
    return mouse_in_rect(box.left, box.top, box.right, box.bottom);
}

SKIN_BUTTON make_button(int32_t x, int32_t y, int32_t pic_index, int32_t style) {
    SKIN_BUTTON b = {};
    b.pos_x = x;
    b.pos_y = y;
    b.pic_index = pic_index;
    b.style = style;
    if (style == 5 || style == 6) {
        b.hovering = 0;
        b.frame_count = 2;
        b.frame = 0;
        b.frame_tick = (int32_t)elapsed_ms();
        b.frame_ms = 100;
    }
    return b;
}

void draw_button(const ZQ_PICSET *set, SKIN_BUTTON *b) {
    const int32_t p = b->pic_index;
    const int32_t sx = b->pos_x + window_origin_x;
    const int32_t sy = b->pos_y + window_origin_y;
    const int over = mouse_on_picture(set, p, sx, sy);
    int drawn = 0;

    if (mouse_state == MOUSE_IDLE && over) {
        if (b->style == 5 || b->style == 6) {
            draw_picture_marked(set, p + (b->style == 6 ? 1 : 0) + b->frame, b->pos_x, b->pos_y);
            if (b->hovering == 0) {
                b->hovering = 1;
                b->frame = 0;
            }
            // Unsigned difference: the pace holds across the clock's wrap.
            uint32_t now = elapsed_ms();
            if (now - (uint32_t)b->frame_tick > (uint32_t)b->frame_ms) {
                if (++b->frame >= b->frame_count) b->frame = 0;
                b->frame_tick = (int32_t)now;
            }
            drawn = 1;
        } else if (b->style != 4) {
            draw_picture_marked(set, p, b->pos_x, b->pos_y);
            drawn = 1;
        }
    } else if (mouse_state == MOUSE_IDLE) {
        if (b->style == 5 || b->style == 6) {
            if (b->hovering == 1) {
                b->hovering = 0;
                draw_picture_marked(set, p, b->pos_x, b->pos_y);
            } else {
                repaint_picture(set, p, b->pos_x, b->pos_y);
            }
            drawn = 1;
        }
    } else if (mouse_state == MOUSE_HELD) {
        // The pressed look belongs to the button that took the press (see box_of).
        if (press_x >= 0 && press_y >= 0 && press_x == sx && press_y == sy) {
            switch (b->style) {
            case 2:
            case 4:
                draw_picture_marked(set, p, b->pos_x, b->pos_y);
                break;
            case 6:
                draw_picture_marked(set, p + b->frame_count + 1, b->pos_x, b->pos_y);
                drawn = 1;
                break;
            case 5:
                draw_picture_marked(set, p + b->frame_count, b->pos_x, b->pos_y);
                drawn = 1;
                break;
            default:
                draw_picture_marked(set, p + 1, b->pos_x, b->pos_y);
                drawn = 1;
                break;
            }
        }
    }
    if ((b->style == 3 || b->style == 5 || b->style == 6) && !drawn)
        draw_picture_marked(set, p, b->pos_x, b->pos_y);
}
