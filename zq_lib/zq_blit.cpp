// Rectangle copies between surfaces: the routine is chosen once per blit, the
// rectangle clipped once, then the routine runs once per row.
#include "zq_blit.h"

namespace {

inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace

// Clips in order. Take sx = -3, w = 10, dx = 5: the source trim gives sx = 0, w = 7, dx = 8. Then
// with clip.left = 10, the destination trim gives sx = 2, w = 5, dx = 10. Last, w and h are cut to
// the source and clip extents.
void zq_blit_rows(ZQ_SURFACE *dst, int32_t dx_in, int32_t dy_in, ZQ_SURFACE *src, int32_t sx_in,
                  int32_t sy_in, int32_t w_in, int32_t h_in, zq_row_fn routine) {
    if (!dst || !src || !routine) return;
    // Row offsets are whole bytes, since each depth is divided by 8.
    if (src->bpp % 8 != 0 || dst->bpp % 8 != 0) return;
    // 64-bit so that no combination of arguments can overflow.
    int64_t dx = dx_in, dy = dy_in, sx = sx_in, sy = sy_in, w = w_in, h = h_in;
    const ZQ_RECT clip = zq_surface_draw_clip(dst);

    if (sx < 0) {
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    if (dx < clip.left) {
        sx += clip.left - dx;
        w -= clip.left - dx;
        dx = clip.left;
    }
    if (dy < clip.top) {
        sy += clip.top - dy;
        h -= clip.top - dy;
        dy = clip.top;
    }
    // After this test, the start points lie inside both areas, so the two minimums below stay
    // positive.
    if (w <= 0 || h <= 0 || sx >= src->width || sy >= src->height || dx >= clip.right || dy >= clip.bottom) return;
    h = min64(min64(h, src->height - sy), clip.bottom - dy);
    w = min64(min64(w, src->width - sx), clip.right - dx);
    if (!src->rows || !dst->rows) return;

    // These fields are shared process-wide, and the routine reads them during the loop.
    zq_row.src_bytes = src->bpp / 8;
    zq_row.dst_bytes = dst->bpp / 8;
    const int64_t dcol = dx * zq_row.dst_bytes, scol = sx * zq_row.src_bytes;
    for (int64_t i = 0; i < h; i++) routine(dst->rows[dy + i] + dcol, src->rows[sy + i] + scol, (int32_t)w);
}

void zq_blit(ZQ_SURFACE *dst, int32_t dx, int32_t dy, ZQ_SURFACE *src, int32_t sx, int32_t sy, int32_t w,
             int32_t h) {
    if (!dst || !src) return;
    const int32_t from = src->bpp, to = dst->bpp;
    zq_row_fn routine = nullptr;
    // A key of -1 selects the unkeyed routines. A depth pair not listed leaves the routine null,
    // and nothing is drawn.
    if (src->color_key == -1) {
        if (from == to)
            routine = copy_row;
        else if (from == 24 && to == 16)
            routine = row_24_to_16;
        else if (from == 32 && to == 16)
            routine = row_32_to_16;
    } else {
        zq_row.key = (uint32_t)src->color_key;
        if (from == to)
            routine = copy_row_keyed;
        else if (from == 24 && to == 16)
            routine = row_24_to_16_keyed;
        else if (from == 32 && to == 16)
            routine = row_32_to_16_keyed;
    }
    if (routine) zq_blit_rows(dst, dx, dy, src, sx, sy, w, h, routine);
}

void zq_blit_tinted(ZQ_SURFACE *dst, int32_t dx, int32_t dy, ZQ_SURFACE *src, int32_t sx, int32_t sy,
                    int32_t w, int32_t h, uint32_t tint) {
    if (!dst || !src || src->bpp != 16 || dst->bpp != 16) return;
    // The tint is split into the red-and-blue fields and the green field that tint_row_16 adds
    // separately.
    zq_row.tint_rb = tint & 0x7C1F;
    zq_row.tint_g = tint & 0x03E0;
    zq_blit_rows(dst, dx, dy, src, sx, sy, w, h, tint_row_16);
}
