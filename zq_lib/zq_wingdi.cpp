// zq_wingdi.cpp - the popup window and the DIB-backed screen surface.
#include "zq_wingdi.h"

#include "zq_util.h"

ZQ_HWND zq_create_window(int32_t x, int32_t y, int32_t width, int32_t height, ZQ_WNDPROC proc,
                         const char *class_name, uint32_t style, ZQ_HWND parent) {
    // The platform registers the class (arrow cursor, black background, redraw on
    // resize), creates the window with the class name as title, shows and updates it.
    if (parent) return nullptr;  // top-level windows only
    return zq_create_window_os(x, y, width, height, proc, class_name, style);
}

void zq_fit_client_size(ZQ_HWND hwnd, int32_t width, int32_t height) {
    if (!hwnd) return;
    ZQ_RECT window = {0, 0, 0, 0};
    ZQ_RECT client = {0, 0, 0, 0};
    ZQ_POINT corner = {0, 0};
    zq_get_window_rect(hwnd, &window);
    zq_get_client_rect(hwnd, &client);
    zq_client_to_screen(hwnd, &corner);
    int32_t frame_w = (window.right - window.left) - (client.right - client.left);
    int32_t frame_h = (window.bottom - window.top) - (client.bottom - client.top);
    zq_move_window(hwnd, corner.x, corner.y, width + frame_w, height + frame_h, 1);
}

ZQ_HDC zq_create_dib_surface(ZQ_HWND hwnd, ZQ_SURFACE *surface, int32_t width, int32_t height,
                             int32_t bpp) {
    ZQ_BITMAPINFOHEADER *info = nullptr;
    if (!zq_make_bitmap_info(&info, width, height, bpp)) return nullptr;
    ZQ_HDC dc = zq_create_memory_dc(hwnd);
    if (!dc) {
        ZQ_FREE(info);
        return nullptr;
    }
    void *bits = nullptr;
    info->biHeight = -height;  // top-down rows, as the surfaces lay them out
    ZQ_HBITMAP section = zq_create_dib_section(dc, info, &bits);
    info->biHeight = height;
    ZQ_FREE(info);
    if (!section || !bits) {
        // Nothing may hold the memory context when no section came of it.
        if (section) zq_delete_bitmap(section);
        zq_delete_dc(dc);
        return nullptr;
    }
    zq_select_bitmap(dc, section);
    zq_surface_create(surface, width, height, bpp, bits);
    return dc;
}

void zq_destroy_dib_surface(ZQ_HDC hdc, ZQ_SURFACE *surface) {
    if (surface) zq_surface_release(surface);
    if (!hdc) return;
    ZQ_HBITMAP section = zq_current_bitmap(hdc);
    zq_delete_dc(hdc);
    if (section) zq_delete_bitmap(section);
}
