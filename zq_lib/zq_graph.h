// zq_graph.h - pixel surfaces of the zq library.
//
// A ZQ_SURFACE is a pixel buffer (16-bit 5-5-5, 24-bit BGR or 32-bit BGRA, rows top-down)
// with a pitch, a colour key and a clip rectangle. A surface either owns its pixels or
// lies over memory given to it (the DIB section of the main window, see zq_wingdi.h).
#ifndef ZQ_GRAPH_H
#define ZQ_GRAPH_H

#include <cstdint>

#include "zq_platform.h"

struct ZQ_SURFACE {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;  // (width * bpp / 8 + 3) & ~3
    int32_t bpp = 0;
    int32_t color_key = 0;  // -1: none (0 until created)
    ZQ_RECT clip = {0, 0, 0, 0};
    uint8_t *bits = nullptr;
    uint8_t **rows = nullptr;  // rows[i] = bits + i * pitch
    int32_t owns_bits = 0;

    ZQ_SURFACE() = default;
    ~ZQ_SURFACE();  // zq_surface_release, then every field 0
    ZQ_SURFACE(const ZQ_SURFACE &) = delete;
    ZQ_SURFACE &operator=(const ZQ_SURFACE &) = delete;
};

// Releases what the surface held, then sets it up; bits null allocates owned pixels
// (contents undefined). 1 on success; 0 when the memory cannot be had or no surface can
// have that size (negative, depth outside 1..32, pixels or row table beyond 2 GB), the
// surface then being left empty.
int zq_surface_create(ZQ_SURFACE *s, int32_t width, int32_t height, int32_t bpp, void *bits);
void zq_surface_release(ZQ_SURFACE *s);
void zq_surface_set_clip(ZQ_SURFACE *s, const ZQ_RECT *rect);  // null: the whole surface
void zq_surface_set_color_key(ZQ_SURFACE *s, int32_t key);
// The clip the walkers draw into: clip, kept inside the surface even when the record was
// written by hand rather than through zq_surface_set_clip.
ZQ_RECT zq_surface_draw_clip(const ZQ_SURFACE *s);

// The one shared rectangle record; good until the next call.
ZQ_RECT *zq_make_rect(int32_t left, int32_t top, int32_t right, int32_t bottom);

// A BITMAPINFOHEADER block (1064 bytes with a zero colour table for 8 bpp) from the
// tracked allocator; 1 and the block in *out, 0 when it cannot be allocated.
int zq_make_bitmap_info(ZQ_BITMAPINFOHEADER **out, int32_t width, int32_t height, int32_t bpp);

#endif
