// Pixel surfaces: creation with the row table, release, clip and colour key, the shared
// rectangle record and the bitmap header block.
#include "zq_graph.h"

#include <cstring>

#include "zq_util.h"

static int32_t surface_pitch(int64_t width, int64_t bpp) { return (int32_t)((width * bpp / 8 + 3) & ~(int64_t)3); }

ZQ_SURFACE::~ZQ_SURFACE() {
    zq_surface_release(this);
    width = height = pitch = bpp = color_key = owns_bits = 0;
    clip = {0, 0, 0, 0};
    bits = nullptr;
    rows = nullptr;
}

int zq_surface_create(ZQ_SURFACE *s, int32_t width, int32_t height, int32_t bpp, void *bits) {
    zq_surface_release(s);
    s->bits = nullptr;
    s->owns_bits = 0;
    s->color_key = -1;

    // Sizes whose pixel block or row table would not fit a tracked block (or would be
    // negative) leave an empty surface that every blit skips.
    int64_t pitch = (width >= 0 && bpp >= 1 && bpp <= 32) ? surface_pitch(width, bpp) : -1;
    if (height < 0 || pitch < 0 || pitch * height > INT32_MAX ||
        (int64_t)height * (int64_t)sizeof(uint8_t *) > INT32_MAX) {
        s->width = s->height = s->pitch = s->bpp = 0;
        s->clip = {0, 0, 0, 0};
        return 0;
    }
    s->width = width;
    s->height = height;
    s->bpp = bpp;
    s->pitch = (int32_t)pitch;
    s->clip = {0, 0, width, height};

    if (bits) {
        s->bits = (uint8_t *)bits;
    } else {
        s->bits = (uint8_t *)ZQ_ALLOC(pitch * height);
        if (!s->bits) return 0;
        s->owns_bits = 1;
    }
    s->rows = (uint8_t **)ZQ_ALLOC((int64_t)height * (int64_t)sizeof(uint8_t *));
    if (!s->rows) {
        zq_surface_release(s);
        return 0;
    }
    for (int32_t i = 0; i < height; i++) s->rows[i] = s->bits + (int64_t)i * pitch;
    return 1;
}

void zq_surface_release(ZQ_SURFACE *s) {
    if (s->owns_bits == 1) {
        ZQ_FREE(s->bits);
        s->owns_bits = 0;
    }
    if (s->rows) {
        ZQ_FREE(s->rows);
        s->rows = nullptr;
    }
}

void zq_surface_set_clip(ZQ_SURFACE *s, const ZQ_RECT *rect) {
    if (!rect) {
        s->clip = {0, 0, s->width, s->height};
        return;
    }
    s->clip.left = rect->left > 0 ? rect->left : 0;
    s->clip.top = rect->top > 0 ? rect->top : 0;
    s->clip.right = rect->right < s->width ? rect->right : s->width;
    s->clip.bottom = rect->bottom < s->height ? rect->bottom : s->height;
}

ZQ_RECT zq_surface_draw_clip(const ZQ_SURFACE *s) {
    ZQ_RECT c = s->clip;
    if (c.left < 0) c.left = 0;
    if (c.top < 0) c.top = 0;
    if (c.right > s->width) c.right = s->width;
    if (c.bottom > s->height) c.bottom = s->height;
    return c;
}

void zq_surface_set_color_key(ZQ_SURFACE *s, int32_t key) { s->color_key = key; }

ZQ_RECT *zq_make_rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    static ZQ_RECT shared;
    shared = {left, top, right, bottom};
    return &shared;
}

int zq_make_bitmap_info(ZQ_BITMAPINFOHEADER **out, int32_t width, int32_t height, int32_t bpp) {
    // 8-bit DIBs carry a 256-entry colour table after the header; nothing here draws
    // 8-bit surfaces, so it stays zero.
    int32_t size = bpp == 8 ? 1064 : (int32_t)sizeof(ZQ_BITMAPINFOHEADER);
    ZQ_BITMAPINFOHEADER *info = (ZQ_BITMAPINFOHEADER *)ZQ_ALLOC(size);
    if (!info) return 0;
    memset(info, 0, (size_t)size);
    info->biSize = 40;
    info->biWidth = width;
    info->biHeight = height;
    info->biPlanes = 1;
    info->biBitCount = (uint16_t)bpp;
    info->biCompression = BI_RGB;
    info->biSizeImage = (uint32_t)((int64_t)surface_pitch(width, bpp) * height);
    *out = info;
    return 1;
}
