// Drawing contexts: memory DCs with DIB sections, BitBlt (SRCCOPY) between them and
// onto a window being painted, fonts and text.
//
// Handles are checked against the live objects before use, as GDI does, so a stale or
// foreign handle fails instead of touching freed memory. A bitmap or font deleted while
// it is still selected stays usable and is freed when its DC lets it go.
#include <stdlib.h>
#include <string.h>

#include <unordered_set>

#include "zq_gdi.h"

namespace {

// A DIB section larger than this is refused (the back buffer is under 1 MB).
const int64_t kMaxDibBytes = (int64_t)256 << 20;
const COLORREF kClrInvalid = 0xFFFFFFFFu;

struct zq_gdi_objects {
    std::unordered_set<zq_dc *> dcs;  // memory DCs
    std::unordered_set<zq_bitmap *> bitmaps;
    std::unordered_set<zq_font *> fonts;
    zq_font *default_font;  // what a DC draws with before a font is selected
};

zq_gdi_objects &objs() {
    static zq_gdi_objects *o = new zq_gdi_objects();
    return *o;
}

zq_dc *valid_dc(ZQ_HDC hdc) {
    if (!hdc) return nullptr;
    if (objs().dcs.count(hdc)) return hdc;
    for (zq_window *w : zq_gdi_windows())
        if (&w->paint_dc == hdc) return hdc;
    return nullptr;
}

void free_bitmap(zq_bitmap *b) {
    objs().bitmaps.erase(b);
    free(b->bits);
    delete b;
}

void free_font(zq_font *f) {
    objs().fonts.erase(f);
    zq_gdi_backend_font_close(f);
    delete f;
}

void release_font(zq_font *f) {
    if (!f) return;
    f->selected_count--;
    if (f->doomed && f->selected_count <= 0) free_font(f);
}

void release_bitmap(zq_bitmap *b) {
    if (!b) return;
    b->selected_in = nullptr;
    if (b->doomed) free_bitmap(b);
}

// Copies rows of bytes where source and destination may be the same bitmap.
void copy_rows(const zq_bitmap *dst, int32_t dx, int32_t dy, const zq_bitmap *src, int32_t sx,
               int32_t sy, int32_t w, int32_t h, int32_t bytes) {
    int backwards = dst == src && dy > sy;
    for (int32_t i = 0; i < h; i++) {
        int32_t row = backwards ? h - 1 - i : i;
        memmove(zq_bitmap_row(dst, dy + row) + (size_t)dx * bytes,
                zq_bitmap_row(src, sy + row) + (size_t)sx * bytes, (size_t)w * bytes);
    }
}

// The part of the destination rectangle (x, y, w, h) inside bounds whose source pixels
// (shifted by sx - x, sy - y) lie inside src.
int blt_rect(ZQ_RECT *out, int x, int y, int w, int h, const ZQ_RECT &bounds, const zq_bitmap *src,
             int sx, int sy) {
    if (w <= 0 || h <= 0) return 0;
    ZQ_RECT want{x, y, x + w, y + h};
    ZQ_RECT from{x - sx, y - sy, x - sx + src->width, y - sy + src->height};
    ZQ_RECT r;
    return zq_rect_intersect(&r, want, bounds) && zq_rect_intersect(out, r, from);
}

}  // namespace

uint8_t *zq_bitmap_row(const zq_bitmap *b, int32_t y) {
    int32_t row = b->top_down ? y : b->height - 1 - y;
    return b->bits + (size_t)row * (size_t)b->pitch;
}

ZQ_HDC zq_create_memory_dc(ZQ_HWND) {
    zq_dc *dc = new zq_dc();
    dc->kind = ZQ_DC_MEMORY;
    dc->bk_mode = OPAQUE;
    dc->text_color = 0;
    objs().dcs.insert(dc);
    return dc;
}

ZQ_HBITMAP zq_create_dib_section(ZQ_HDC, const ZQ_BITMAPINFOHEADER *info, void **bits) {
    if (bits) *bits = nullptr;
    if (!info || !bits || info->biSize < sizeof(ZQ_BITMAPINFOHEADER)) return nullptr;
    int32_t bpp = info->biBitCount;
    if ((bpp != 16 && bpp != 24 && bpp != 32) || info->biCompression != BI_RGB) return nullptr;
    if (info->biWidth <= 0 || info->biHeight == 0 || info->biHeight == INT32_MIN) return nullptr;
    int64_t width = info->biWidth, height = info->biHeight < 0 ? -(int64_t)info->biHeight : info->biHeight;
    int64_t pitch = (width * bpp + 31) / 32 * 4;
    if (pitch * height > kMaxDibBytes) return nullptr;
    uint8_t *mem = (uint8_t *)calloc((size_t)(pitch * height), 1);  // sections start zeroed
    if (!mem) return nullptr;
    zq_bitmap *b = new zq_bitmap();
    b->width = (int32_t)width;
    b->height = (int32_t)height;
    b->bpp = bpp;
    b->pitch = (int32_t)pitch;
    b->top_down = info->biHeight < 0;
    b->bits = mem;
    objs().bitmaps.insert(b);
    *bits = mem;
    return b;
}

ZQ_HBITMAP zq_select_bitmap(ZQ_HDC hdc, ZQ_HBITMAP bitmap) {
    zq_dc *dc = valid_dc(hdc);
    if (!dc || dc->kind != ZQ_DC_MEMORY || !bitmap || !objs().bitmaps.count(bitmap)) return nullptr;
    if (bitmap->doomed) return nullptr;
    if (bitmap->selected_in && bitmap->selected_in != dc) return nullptr;  // one DC at a time
    zq_bitmap *prev = dc->bitmap;
    if (prev == bitmap) return prev;
    dc->bitmap = bitmap;
    bitmap->selected_in = dc;
    release_bitmap(prev);
    return prev;
}

ZQ_HBITMAP zq_current_bitmap(ZQ_HDC hdc) {
    zq_dc *dc = valid_dc(hdc);
    return dc ? dc->bitmap : nullptr;
}

void zq_gdi_dc_release(zq_dc *dc) {
    release_bitmap(dc->bitmap);
    release_font(dc->font);
    dc->bitmap = nullptr;
    dc->font = nullptr;
}

int zq_delete_dc(ZQ_HDC hdc) {
    if (!hdc || !objs().dcs.count(hdc)) return 0;  // paint DCs end with EndPaint
    zq_gdi_dc_release(hdc);
    objs().dcs.erase(hdc);
    delete hdc;
    return 1;
}

int zq_delete_bitmap(ZQ_HBITMAP bitmap) {
    if (!bitmap || !objs().bitmaps.count(bitmap) || bitmap->doomed) return 0;
    if (bitmap->selected_in)
        bitmap->doomed = 1;
    else
        free_bitmap(bitmap);
    return 1;
}

int zq_bit_blt(ZQ_HDC dst, int x, int y, int width, int height, ZQ_HDC src, int sx, int sy) {
    zq_dc *d = valid_dc(dst), *s = valid_dc(src);
    if (!d || !s || s->kind != ZQ_DC_MEMORY || !s->bitmap) return 0;
    const zq_bitmap *sb = s->bitmap;
    int32_t bytes = sb->bpp / 8;
    ZQ_RECT r;
    if (d->kind == ZQ_DC_MEMORY) {
        if (!d->bitmap || d->bitmap->bpp != sb->bpp) return 0;
        ZQ_RECT bounds{0, 0, d->bitmap->width, d->bitmap->height};
        if (blt_rect(&r, x, y, width, height, bounds, sb, sx, sy))
            copy_rows(d->bitmap, r.left, r.top, sb, r.left - x + sx, r.top - y + sy, r.right - r.left,
                      r.bottom - r.top, bytes);
        return 1;
    }
    // Onto a window: only while it is being painted, only inside its paint region, and
    // only from 5-5-5 pixels, the window's own format.
    zq_window *w = d->window;
    if (!w->painting || sb->bpp != 16) return 0;
    int32_t cw = zq_gdi_client_width(w);
    for (int i = 0; i < w->paint_clip.count; i++) {
        ZQ_RECT clip;
        if (!zq_rect_intersect(&clip, w->paint_clip.rects[i], ZQ_RECT{0, 0, cw, zq_gdi_client_height(w)}))
            continue;
        if (!blt_rect(&r, x, y, width, height, clip, sb, sx, sy)) continue;
        for (int32_t row = r.top; row < r.bottom; row++)
            memcpy(&w->image[(size_t)row * cw + r.left],
                   zq_bitmap_row(sb, row - y + sy) + (size_t)(r.left - x + sx) * 2,
                   (size_t)(r.right - r.left) * 2);
        w->painted = zq_rect_union(w->painted, r);
    }
    return 1;
}

// ---- Text ----------------------------------------------------------------------------

int zq_set_bk_mode(ZQ_HDC hdc, int mode) {
    zq_dc *dc = valid_dc(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int prev = dc->bk_mode;
    dc->bk_mode = mode;
    return prev;
}

COLORREF zq_set_text_color(ZQ_HDC hdc, COLORREF color) {
    zq_dc *dc = valid_dc(hdc);
    if (!dc) return kClrInvalid;
    COLORREF prev = dc->text_color;
    dc->text_color = color & 0x00FFFFFFu;
    return prev;
}

ZQ_HFONT zq_create_font(int height, int width, int escapement, int orientation, int weight,
                        uint32_t italic, uint32_t underline, uint32_t strike_out, uint32_t charset,
                        uint32_t out_precision, uint32_t clip_precision, uint32_t quality,
                        uint32_t pitch_and_family, const char *face) {
    zq_font *f = new zq_font();
    f->height = height;
    f->width = width;
    f->escapement = escapement;
    f->orientation = orientation;
    f->weight = weight;
    f->italic = italic;
    f->underline = underline;
    f->strike_out = strike_out;
    f->charset = charset;
    f->out_precision = out_precision;
    f->clip_precision = clip_precision;
    f->quality = quality;
    f->pitch_and_family = pitch_and_family;
    snprintf(f->face, sizeof f->face, "%s", face ? face : "");
    if (!zq_gdi_backend_font_open(f)) {
        delete f;
        return nullptr;
    }
    objs().fonts.insert(f);
    return f;
}

ZQ_HFONT zq_select_font(ZQ_HDC hdc, ZQ_HFONT font) {
    zq_dc *dc = valid_dc(hdc);
    if (!dc || !font || !objs().fonts.count(font) || font->doomed) return nullptr;
    zq_font *prev = dc->font;
    font->selected_count++;
    dc->font = font;
    release_font(prev);
    return prev;
}

int zq_delete_font(ZQ_HFONT font) {
    if (!font || !objs().fonts.count(font) || font->doomed || font == objs().default_font) return 0;
    if (font->selected_count > 0)
        font->doomed = 1;
    else
        free_font(font);
    return 1;
}

int zq_text_out(ZQ_HDC hdc, int x, int y, const char *text, int length) {
    zq_dc *dc = valid_dc(hdc);
    if (!dc || dc->kind != ZQ_DC_MEMORY || !dc->bitmap || dc->bitmap->bpp != 16) return 0;
    if (!text || length < 0) return 0;
    zq_font *f = dc->font;
    if (!f) {
        // A DC starts with the system font; ours is the program's font at 16 pixels.
        zq_gdi_objects &o = objs();
        if (!o.default_font) o.default_font = zq_create_font(16, 8, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0x31, "");
        f = o.default_font;
        if (!f) return 0;
    }
    return zq_gdi_backend_text(f, dc->bitmap, x, y, text, length, dc->text_color, dc->bk_mode);
}
