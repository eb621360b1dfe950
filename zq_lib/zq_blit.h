// zq_blit.h - the row routines and the surface copies built on them.
//
// Every pixel the library copies into a surface is written by one of ten row routines.
// A caller picks the routine once (zq_blit, zq_blit_tinted, zq_pic_draw), sets the
// process-wide routine parameters, and walks rows or runs with clipping done beforehand.
// One blit at a time, on the main thread.
#ifndef ZQ_BLIT_H
#define ZQ_BLIT_H

#include <cstdint>

#include "zq_graph.h"

typedef void (*zq_row_fn)(uint8_t *dst, const uint8_t *src, int32_t count);

// Routine parameters, set by the choosing caller before a walk.
struct zq_row_params {
    int32_t src_bytes;  // source bytes per pixel
    int32_t dst_bytes;  // destination bytes per pixel
    uint32_t key;       // colour key of the keyed routines
    uint32_t tint_rb;   // tint & 0x7C1F
    uint32_t tint_g;    // tint & 0x03E0
};
extern zq_row_params zq_row;

void copy_row(uint8_t *dst, const uint8_t *src, int32_t count);
void copy_row_keyed(uint8_t *dst, const uint8_t *src, int32_t count);
void row_24_to_16(uint8_t *dst, const uint8_t *src, int32_t count);
void row_24_to_16_keyed(uint8_t *dst, const uint8_t *src, int32_t count);
void row_32_to_16(uint8_t *dst, const uint8_t *src, int32_t count);
void row_32_to_16_keyed(uint8_t *dst, const uint8_t *src, int32_t count);
void blend_row_555a_to_16(uint8_t *dst, const uint8_t *src, int32_t count);
void blend_row_32_to_16(uint8_t *dst, const uint8_t *src, int32_t count);
void blend_row_32_to_32(uint8_t *dst, const uint8_t *src, int32_t count);
void tint_row_16(uint8_t *dst, const uint8_t *src, int32_t count);

void zq_blit(ZQ_SURFACE *dst, int32_t dx, int32_t dy, ZQ_SURFACE *src, int32_t sx, int32_t sy,
             int32_t w, int32_t h);
void zq_blit_tinted(ZQ_SURFACE *dst, int32_t dx, int32_t dy, ZQ_SURFACE *src, int32_t sx,
                    int32_t sy, int32_t w, int32_t h, uint32_t tint);
void zq_blit_rows(ZQ_SURFACE *dst, int32_t dx, int32_t dy, ZQ_SURFACE *src, int32_t sx, int32_t sy,
                  int32_t w, int32_t h, zq_row_fn routine);

#endif
