// zq_pic.h - run-length pictures and their files.
//
// A picture file pair is NAME.idx1 (int32 N, then N int32 offsets into NAME.pic1) and
// NAME.pic1 (per picture an 18-byte header x, y, width, height, bpp, run_count, kind
// as int16, unpacked_size as int32, then int32 packed size P and P bytes of zlib data
// that inflate to the runs: int16 dx, dy, n and n pixels each). See zq_pic.cpp for the
// full layout. Loads and frees are counted and compared at exit.
#ifndef ZQ_PIC_H
#define ZQ_PIC_H

#include <cstdint>

#include "zq_graph.h"

struct ZQ_PIC {
    int16_t x, y, width, height, bpp, run_count, kind;
    int32_t unpacked_size;
    uint8_t *data;  // run data, unpacked_size bytes
    int16_t owned;  // 1 when data was allocated by zq_pic_load
};

struct ZQ_PICSET {
    ZQ_PIC *pics;
    int32_t count;
};

extern int32_t zq_pic_load_count;
extern int32_t zq_pic_free_count;

int32_t zq_pic_count(const char *name);  // N, or 0 when the index cannot be opened
int zq_pic_offset(const char *name, int32_t *offset, int32_t index);
int zq_pic_load(ZQ_PIC *pic, const char *name, int32_t index);
void zq_pic_release(ZQ_PIC *pic);
void zq_pic_clear(ZQ_PIC *pic);  // owned = 0, before a slot is first loaded
int zq_pic_draw(ZQ_PIC *pic, ZQ_SURFACE *surface, int32_t x, int32_t y);
ZQ_RECT *zq_pic_rect(const ZQ_PIC *pic, int32_t x, int32_t y);

#endif
