// main_window.cpp - the skin settings lookup, the main window, its back buffer and
// the text font.
//
// The window is a borderless popup sized to the current screen's background picture
// and centred on the desktop. Its paint handler copies the window-size area of the back
// buffer; the frame engine (newlib/tools/frame.h) shows frames the same way.
#include "main_window.h"

#include <cstring>

#include "frame.h"
#include "pic_set.h"
#include "zq_wingdi.h"

int skin_lookup(ZQ_TABLEFILE *table, const char *key, int32_t count, int32_t *values) {
    if (!table->SelectRow(0)) return 0;
    for (int32_t row = 0;; row++) {
        if (strcmp(table->NextText(row), key) == 0) {
            for (int32_t i = 0; i < count; i++) values[i] = table->NextInt(row);
            return 1;
        }
        if (!table->SelectRow(row + 1)) return 0;
    }
}

COLORREF skin_colour(const int32_t *rgb) {
    return ZQ_RGB(rgb[0] & 0xFF, rgb[1] & 0xFF, rgb[2] & 0xFF);
}

ZQ_HFONT make_text_font(int32_t height) {
    // SimSun, named in code page 936.
    static const char kFace[] = "\xCB\xCE\xCC\xE5";
    return zq_create_font(height, height / 2, 0, 0, 400, 0, 0, 0, 1 /* DEFAULT_CHARSET */,
                          1 /* OUT_STRING_PRECIS */, 2 /* CLIP_STROKE_PRECIS */,
                          2 /* PROOF_QUALITY */, 0x31 /* FIXED_PITCH | FF_MODERN */, kFace);
}

intptr_t main_window_proc(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_CLOSE:
    case WM_DESTROY:
        zq_post_quit_message(0);
        return 0;
    case WM_SYSCOMMAND:
        // No screen saver or monitor power-off while an update runs.
        if ((wParam & 0xFFF0) == SC_SCREENSAVE || (wParam & 0xFFF0) == SC_MONITORPOWER) return 0;
        break;
    case WM_PAINT: {
        ZQ_HDC dc = zq_begin_paint(hwnd);
        if (back_buffer_dc) zq_bit_blt(dc, 0, 0, window_width, window_height, back_buffer_dc, 0, 0);
        zq_end_paint(hwnd);
        break;
    }
    default:
        break;
    }
    return zq_def_window_proc(hwnd, message, wParam, lParam);
}

int create_main_window(const char *name, int32_t width, int32_t height) {
    window_width = width;
    window_height = height;
    main_window = zq_create_window(0, 0, width, height, main_window_proc, name, WS_POPUP, nullptr);
    if (!main_window) return 0;
    zq_move_window(main_window, 0, 0, width, height, 1);
    back_buffer_dc = zq_create_dib_surface(main_window, &back_buffer, BACK_BUFFER_WIDTH,
                                           BACK_BUFFER_HEIGHT, 16);
    // A window without its back buffer could show nothing and take no click: report it
    // as no window, so the caller goes on without one.
    if (!back_buffer_dc) {
        zq_destroy_window(main_window);
        main_window = nullptr;
        return 0;
    }
    g_pic_set_owner = main_window;
    return 1;
}

void center_window() {
    if (!main_window) return;
    ZQ_RECT window = {0, 0, 0, 0};
    ZQ_RECT desktop = {0, 0, 0, 0};
    zq_get_window_rect(main_window, &window);
    zq_get_desktop_rect(&desktop);
    int32_t w = window.right - window.left;
    int32_t h = window.bottom - window.top;
    int32_t x = (desktop.right - w) / 2;
    int32_t y = (desktop.bottom - h) / 2;
    zq_move_window(main_window, x, y, w, h, 1);
    window_origin_x = x;
    window_origin_y = y;
}

void fit_window_to_picture(const ZQ_PICSET *set) {
    const ZQ_PIC *pic = pic_at(set, 0);
    if (!pic) return;  // the loader has already reported the missing picture
    zq_fit_client_size(main_window, pic->width, pic->height);
    window_width = pic->width;
    window_height = pic->height;
    center_window();
}

int open_main_window() {
    ZQ_PICSET first = {nullptr, 0};
    load_pic_set(&first, CHOICE_PICS, 0, 1);
    const ZQ_PIC *pic = pic_at(&first, 0);
    // Without the background picture there is no size and nothing to show; the
    // loader's boxes have said why.
    int ok = 0;
    if (pic && pic->width > 0 && pic->height > 0) {
        ok = create_main_window("fetchwick", pic->width, pic->height);
        if (ok) {
            center_window();
            zq_show_cursor(1);
        }
    }
    if (first.pics) free_pic_set(&first);
    return ok;
}

void close_main_window() {
    if (g_pic_set_owner == main_window) g_pic_set_owner = nullptr;
    zq_destroy_dib_surface(back_buffer_dc, &back_buffer);
    back_buffer_dc = nullptr;
}
