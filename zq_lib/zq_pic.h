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

// N, lowered to the entries the index really holds; 0 when it cannot be opened.
int32_t zq_pic_count(const char *name);
int zq_pic_offset(const char *name, int32_t *offset, int32_t index);
// 1 when the picture was read (P = 0 reads a picture without data); 0 when the index has
// no such entry or the picture does not hold together, the slot then holding no data.
int zq_pic_load(ZQ_PIC *pic, const char *name, int32_t index);
void zq_pic_release(ZQ_PIC *pic);
void zq_pic_clear(ZQ_PIC *pic);  // an empty slot (owned 0), before it is first loaded
// Draws the runs clipped to the surface's clip. The run data is trusted: zq_pic_load
// checks it once; a picture put together in memory must pass zq_pic_check_runs first.
int zq_pic_draw(ZQ_PIC *pic, ZQ_SURFACE *surface, int32_t x, int32_t y);
// 1 when run_count runs, each head and all its pixels, lie inside unpacked_size bytes.
int zq_pic_check_runs(const ZQ_PIC *pic);
ZQ_RECT *zq_pic_rect(const ZQ_PIC *pic, int32_t x, int32_t y);

#endif
