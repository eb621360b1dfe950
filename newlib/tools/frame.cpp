// frame.cpp - repaint lists, drawing helpers, the frame presenter and the clock.
//
// A frame draws into the back buffer limited to paint_list (or everything when
// full_repaint is set) and marks what it changed in change_list. present_frame copies
// paint_list's areas to the window, then merges change_list's rectangles until none
// touch and makes them the next frame's paint_list. The first frame of a screen shows
// all 800 x 600; the second repaints all of it again, so that whatever the first frame
// drew over is cleaned up.
#include "frame.h"

#include <cstdio>

#include "screen.h"
#include "widgets.h"
#include "zq_blit.h"

RECT_LIST paint_list;
RECT_LIST change_list;
int32_t full_repaint = 0;

namespace {

int touches(const ZQ_RECT &e, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return right >= e.left && bottom >= e.top && e.right >= left && e.bottom >= top;
}

// Adds to a list by the merge rule: 1 when merged into the first entry it touches,
// 0 when appended or dropped because the list holds its 63.
int merge_into(RECT_LIST *list, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    for (int32_t i = 0; i < list->count; i++) {
        ZQ_RECT &e = list->rects[i];
        if (touches(e, left, top, right, bottom)) {
            if (left < e.left) e.left = left;
            if (top < e.top) e.top = top;
            if (right > e.right) e.right = right;
            if (bottom > e.bottom) e.bottom = bottom;
            return 1;
        }
    }
    if (list->count < RECT_LIST_MAX) list->rects[list->count++] = {left, top, right, bottom};
    return 0;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

int can_draw() { return main_window_ready(); }

}  // namespace

ZQ_PIC *pic_at(const ZQ_PICSET *set, int32_t index) {
    if (!set || !set->pics || index < 0 || index >= set->count) return nullptr;
    return &set->pics[index];
}

void start_screen() {
    reset_input();
    full_repaint = 1;
    change_list.count = 0;
    paint_list.count = 0;
}

int add_change(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (right <= 0 || left > BACK_BUFFER_WIDTH || top > BACK_BUFFER_HEIGHT || bottom <= 0 ||
        left >= right || top >= bottom)
        return 0;
    merge_into(&change_list, left, top, right, bottom);
    return 1;
}

int add_picture_change(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y) {
    const ZQ_PIC *pic = pic_at(set, index);
    if (!pic) return 0;
    int32_t right = x + pic->width;
    int32_t bottom = y + pic->height;
    if (x >= right || y >= bottom) return 0;
    merge_into(&change_list, x, y, right, bottom);
    return 1;
}

int add_paint(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (left >= right || top >= bottom) return 0;
    return merge_into(&paint_list, left, top, right, bottom) ? 0 : 1;
}

void present_frame() {
    int shown = main_window_ready();
    if (full_repaint) {
        if (shown) {
            zq_invalidate_rect(main_window, nullptr, 0);
            ZQ_HDC dc = zq_begin_paint(main_window);
            zq_bit_blt(dc, 0, 0, BACK_BUFFER_WIDTH, BACK_BUFFER_HEIGHT, back_buffer_dc, 0, 0);
            zq_end_paint(main_window);
        }
        full_repaint = 0;
        change_list.count = 0;
        paint_list.rects[0] = {0, 0, BACK_BUFFER_WIDTH, BACK_BUFFER_HEIGHT};
        paint_list.count = 1;
        return;
    }
    if (shown) {
        for (int32_t i = 0; i < paint_list.count; i++)
            zq_invalidate_rect(main_window, &paint_list.rects[i], 0);
        // The window's paint context limits the copy to the invalid region.
        ZQ_HDC dc = zq_begin_paint(main_window);
        zq_bit_blt(dc, 0, 0, BACK_BUFFER_WIDTH, BACK_BUFFER_HEIGHT, back_buffer_dc, 0, 0);
        zq_end_paint(main_window);
    }
    if (change_list.count == 0) {
        paint_list.count = 0;
        return;
    }
    // Merge until no two rectangles touch: a rectangle that joined one entry may now
    // touch another.
    for (;;) {
        paint_list.count = 0;
        int again = 0;
        for (int32_t i = 0; i < change_list.count; i++) {
            const ZQ_RECT &r = change_list.rects[i];
            if (add_paint(r.left, r.top, r.right, r.bottom) == 0) again = 1;
        }
        if (!again) break;
        change_list = paint_list;
    }
    change_list.count = 0;
}

void repaint_surface(ZQ_SURFACE *surface, int32_t x, int32_t y) {
    if (!can_draw() || !surface || !surface->bits) return;
    if (full_repaint) {
        zq_surface_set_clip(&back_buffer, zq_make_rect(x, y, x + surface->width, y + surface->height));
        zq_blit(&back_buffer, x, y, surface, 0, 0, surface->width, surface->height);
    } else {
        for (int32_t i = 0; i < paint_list.count; i++) {
            zq_surface_set_clip(&back_buffer, &paint_list.rects[i]);
            zq_blit(&back_buffer, x, y, surface, 0, 0, surface->width, surface->height);
        }
    }
    zq_surface_set_clip(&back_buffer, nullptr);
}

void repaint_picture(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y) {
    ZQ_PIC *pic = pic_at(set, index);
    if (!pic || !can_draw()) return;
    if (full_repaint) {
        zq_surface_set_clip(&back_buffer, zq_pic_rect(pic, x, y));
        zq_pic_draw(pic, &back_buffer, x, y);
    } else {
        for (int32_t i = 0; i < paint_list.count; i++) {
            zq_surface_set_clip(&back_buffer, &paint_list.rects[i]);
            zq_pic_draw(pic, &back_buffer, x, y);
        }
    }
    zq_surface_set_clip(&back_buffer, nullptr);
}

void draw_picture_marked(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y) {
    ZQ_PIC *pic = pic_at(set, index);
    if (!pic) return;
    ZQ_RECT box = *zq_pic_rect(pic, x, y);
    if (can_draw()) {
        zq_surface_set_clip(&back_buffer, &box);
        zq_pic_draw(pic, &back_buffer, x, y);
        zq_surface_set_clip(&back_buffer, nullptr);
    }
    add_change(clamp(box.left, 0, BACK_BUFFER_WIDTH), clamp(box.top, 0, BACK_BUFFER_HEIGHT),
               clamp(box.right, 0, BACK_BUFFER_WIDTH), clamp(box.bottom, 0, BACK_BUFFER_HEIGHT));
}

int32_t draw_bar(const ZQ_PICSET *set, int32_t index, int32_t x, int32_t y, int32_t value,
                 int32_t max) {
    if (value == 0 || max == 0) return 0;
    ZQ_PIC *pic = pic_at(set, index);
    if (!pic) return 0;
    int32_t shown = pic->width;
    if (value < max) shown = (int32_t)((int64_t)value * pic->width / max);
    if (!can_draw()) return shown;
    if (full_repaint) {
        zq_surface_set_clip(&back_buffer, zq_make_rect(x, y, x + shown, y + pic->height));
        zq_pic_draw(pic, &back_buffer, x, y);
    } else {
        for (int32_t i = 0; i < paint_list.count; i++) {
            const ZQ_RECT &e = paint_list.rects[i];
            int32_t right = x + shown < e.right ? x + shown : e.right;
            zq_surface_set_clip(&back_buffer, zq_make_rect(e.left, e.top, right, e.bottom));
            zq_pic_draw(pic, &back_buffer, x, y);
        }
    }
    zq_surface_set_clip(&back_buffer, nullptr);
    return shown;
}

void draw_number(const ZQ_PICSET *set, int32_t value, int32_t x, int32_t y, int32_t first_digit,
                 int32_t step) {
    // The absolute value in 64 bits, so that the most negative value has one too.
    long long magnitude = value < 0 ? -(long long)value : (long long)value;
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%lld", magnitude);
    // Units digit first.
    for (int i = 0; i < n; i++) {
        int32_t d = digits[n - 1 - i] - '0';
        repaint_picture(set, first_digit + d, x + i * step, y);
    }
}

int make_window_surface(ZQ_SURFACE *surface, int32_t width, int32_t height) {
    if (!zq_surface_create(surface, width, height, 16, nullptr)) return 0;
    zq_surface_set_color_key(surface, 0x03E0);  // pure green in 5-5-5
    return 1;
}

void free_window_surface(ZQ_SURFACE *surface) { zq_surface_release(surface); }

uint32_t elapsed_ms() {
    static int started = 0;
    static uint32_t base = 0;
    uint32_t now = zq_tick_count();
    if (!started) {
        started = 1;
        base = now;
    }
    return now - base;  // modulo 2^32, like the tick itself
}
