// Run-length pictures: loading from picture files, drawing through the row routines,
// and the count of loads and frees that is checked at exit.
//
// Picture files
// -------------
// A set of pictures is a pair of files named by one base path: BASE.idx1, the index, and
// BASE.pic1, the pictures. All numbers are little-endian.
//
// BASE.idx1:
//   0        int32  N, the number of pictures
//   4 + 4i   int32  byte offset of picture i in BASE.pic1, i = 0 .. N-1
//
// BASE.pic1, at each offset of the index:
//   0   int16  x              origin of the picture relative to the point it is drawn at
//   2   int16  y
//   4   int16  width          bounding box (the runs are not checked against it)
//   6   int16  height
//   8   int16  bpp            16, 24 or 32
//   10  int16  run_count
//   12  int16  kind           0 plain pixels, 1 pixels with alpha
//   14  int32  unpacked_size  byte size of the run data
//   18  int32  P              size of the packed run data; 0: a picture without data
//   22  P      zlib stream that inflates to the run data
//
// Run data: run_count runs one after the other, each
//   0   int16  dx   columns from the end of the previous run (from the origin for the first)
//   2   int16  dy   rows from the previous run's row (from the origin for the first)
//   4   int16  n    pixels in the run
//   6   n pixels, left to right
// So a run starts dx columns right of where the previous one ended (a negative dx goes
// back to an earlier column on a later row) and ends n pixels further right.
//
// Pixels:
//   kind 0, bpp 16   uint16 5-5-5 (bits 10-14 red, 5-9 green, 0-4 blue; bit 15 unused)
//   kind 0, bpp 24   blue, green, red
//   kind 0, bpp 32   blue, green, red, unused
//   kind 1, bpp 24   uint16 5-5-5 colour, then alpha (0 transparent .. 255 opaque)
//   kind 1, bpp 32   blue, green, red, alpha
//
// A picture whose header, packed data or runs do not hold together (short reads, sizes
// below zero or beyond the file, data that does not inflate, a run that reaches past the
// run data, a bpp and kind that no routine draws) is refused when it is loaded: it keeps
// no data and is never drawn. So the draw loop needs no checks of its own.
#include "zq_pic.h"

#include <cstdio>
#include <cstring>

#include "zq_blit.h"
#include "zq_file.h"
#include "zq_util.h"

int32_t zq_pic_load_count = 0;
int32_t zq_pic_free_count = 0;
static int g_exit_check_registered = 0;

namespace {

const int32_t kHeaderSize = 18;

inline int32_t get16(const uint8_t *p) { return (int16_t)(uint16_t)(p[0] | p[1] << 8); }
inline int32_t get32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

int file_name(char *out, size_t size, const char *name, const char *extension) {
    int n = snprintf(out, size, "%s%s", name ? name : "", extension);
    return n >= 0 && (size_t)n < size;
}

int read32(ZQ_FILE *f, int32_t *value) {
    uint8_t b[4];
    if (f->Read(b, 4) != 4) return 0;
    *value = get32(b);
    return 1;
}

// Opens the index and reads N, lowered to the entries the file really holds.
int open_index(ZQ_FILE *f, const char *name, int32_t *n) {
    char path[256];
    if (!file_name(path, sizeof path, name, ".idx1") || !f->OpenRO(path)) return 0;
    int32_t count = 0;
    if (!read32(f, &count) || count < 0) count = 0;
    int32_t entries = (f->Size() - 4) / 4;
    if (entries < 0) entries = 0;
    *n = count < entries ? count : entries;
    return 1;
}

void exit_check() {
    if (zq_pic_load_count != zq_pic_free_count) {
        char text[80];
        snprintf(text, sizeof text, "picload_count=%d\npicfree_count=%d", zq_pic_load_count, zq_pic_free_count);
        zq_message_box(nullptr, text, "zq_pic_load_count != free_count !!", MB_OK);
    }
}

// Depths a picture of this kind can be drawn from.
int drawable_format(int32_t kind, int32_t bpp) {
    if (kind == 0) return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    if (kind == 1) return bpp == 24 || bpp == 32;
    return 0;
}

zq_row_fn pick_routine(int32_t kind, int32_t from, int32_t to) {
    if (from % 8 != 0 || to % 8 != 0) return nullptr;
    if (kind == 0) {
        if (from == to) return copy_row;
        if (from == 24 && to == 16) return row_24_to_16;
        if (from == 32 && to == 16) return row_32_to_16;
    } else if (kind == 1) {
        if (from == 24 && to == 16) return blend_row_555a_to_16;
        if (from == 32 && to == 16) return blend_row_32_to_16;
        if (from == 32 && to == 32) return blend_row_32_to_32;
    }
    return nullptr;
}

// Reads the picture at offset into pic; 0 when it does not hold together, with nothing
// allocated. P = 0 is a picture without data.
int read_picture(ZQ_PIC *pic, const char *name, int32_t offset) {
    char path[256];
    ZQ_FILE f;
    if (!file_name(path, sizeof path, name, ".pic1") || !f.OpenRO(path)) return 0;
    uint8_t h[kHeaderSize];
    int32_t packed_size = 0;
    const int64_t file_size = f.Size();
    int ok = offset >= 0 && f.Seek(offset) && f.Read(h, kHeaderSize) == kHeaderSize && read32(&f, &packed_size);
    if (ok) {
        pic->x = (int16_t)get16(h);
        pic->y = (int16_t)get16(h + 2);
        pic->width = (int16_t)get16(h + 4);
        pic->height = (int16_t)get16(h + 6);
        pic->bpp = (int16_t)get16(h + 8);
        pic->run_count = (int16_t)get16(h + 10);
        pic->kind = (int16_t)get16(h + 12);
        pic->unpacked_size = get32(h + 14);
        ok = packed_size >= 0 && packed_size <= file_size - offset - kHeaderSize - 4;
    }
    if (!ok || packed_size == 0) {
        f.Close();
        return ok;
    }
    ok = pic->unpacked_size >= 0 && drawable_format(pic->kind, pic->bpp) && pic->run_count >= 0;
    uint8_t *packed = ok ? (uint8_t *)ZQ_ALLOC(packed_size) : nullptr;
    ok = packed && f.Read(packed, packed_size) == packed_size;
    f.Close();
    if (ok) {
        // Deflate expands at most 1032-fold, so a larger capacity could never be filled;
        // this keeps a damaged size from asking for gigabytes.
        int64_t capacity = (int64_t)packed_size * 1032 + 1024;
        if (capacity > pic->unpacked_size) capacity = pic->unpacked_size;
        pic->data = (uint8_t *)ZQ_ALLOC(capacity);
        unsigned long produced = (unsigned long)capacity;
        ok = pic->data && zq_uncompress(pic->data, &produced, packed, (unsigned long)packed_size);
        if (ok) {
            pic->unpacked_size = (int32_t)produced;
            ok = zq_pic_check_runs(pic);
        }
        if (!ok && pic->data) {
            ZQ_FREE(pic->data);
            pic->data = nullptr;
        }
    }
    if (packed) ZQ_FREE(packed);
    if (ok) pic->owned = 1;
    return ok;
}

}  // namespace

int32_t zq_pic_count(const char *name) {
    ZQ_FILE f;
    int32_t n = 0;
    if (!open_index(&f, name, &n)) return 0;
    f.Close();
    return n;
}

int zq_pic_offset(const char *name, int32_t *offset, int32_t index) {
    ZQ_FILE f;
    int32_t n = 0;
    if (!open_index(&f, name, &n)) return 0;
    int ok = index >= 0 && index < n && f.Seek(4 + 4 * index) && read32(&f, offset);
    f.Close();
    return ok;
}

int zq_pic_check_runs(const ZQ_PIC *pic) {
    if (!pic->data || pic->run_count < 0 || pic->unpacked_size < 0 || pic->bpp <= 0 || pic->bpp % 8 != 0) return 0;
    const int64_t size = pic->unpacked_size, pixel = pic->bpp / 8;
    int64_t pos = 0;
    for (int32_t r = 0; r < pic->run_count; r++) {
        if (pos + 6 > size) return 0;
        int32_t n = get16(pic->data + pos + 4);
        if (n < 0) return 0;
        pos += 6 + n * pixel;
        if (pos > size) return 0;
    }
    return 1;
}

int zq_pic_load(ZQ_PIC *pic, const char *name, int32_t index) {
    int32_t offset = 0;
    if (!zq_pic_offset(name, &offset, index)) {
        // Whatever the slot held goes first, so no owned data is lost with the pointer.
        zq_pic_release(pic);
        return 0;
    }
    int32_t frees_before = zq_pic_free_count;
    zq_pic_release(pic);
    if (zq_pic_free_count != frees_before) {
        printf("[load second time : %s : %d]\n", name, index);
        zq_log("[load second time : %s : %d]\n", name, index);
    }
    if (!g_exit_check_registered) {
        g_exit_check_registered = 1;
        zq_at_exit(exit_check);
    }
    if (!read_picture(pic, name, offset)) {
        pic->data = nullptr;
        pic->owned = 0;
        pic->unpacked_size = 0;
        return 0;
    }
    if (pic->owned == 1) zq_pic_load_count++;
    return 1;
}

void zq_pic_release(ZQ_PIC *pic) {
    if (pic->owned == 1) {
        ZQ_FREE(pic->data);
        pic->owned = 0;
        zq_pic_free_count++;
    }
    pic->unpacked_size = 0;
    pic->data = nullptr;
}

void zq_pic_clear(ZQ_PIC *pic) { memset(pic, 0, sizeof *pic); }

int zq_pic_draw(ZQ_PIC *pic, ZQ_SURFACE *surface, int32_t x, int32_t y) {
    zq_row_fn routine = pick_routine(pic->kind, pic->bpp, surface->bpp);
    if (!routine || !pic->data) return 0;
    if (pic->run_count <= 0 || !surface->rows) return 1;

    const ZQ_RECT clip = zq_surface_draw_clip(surface);
    // 64-bit positions: no sum of int16 steps and an int32 point can overflow.
    const int64_t ox = (int64_t)x + pic->x, oy = (int64_t)y + pic->y;
    if (oy >= clip.bottom || oy + pic->height <= clip.top || ox >= clip.right || ox + pic->width <= clip.left) return 1;

    zq_row.src_bytes = pic->bpp / 8;
    zq_row.dst_bytes = surface->bpp / 8;
    const int64_t sbytes = zq_row.src_bytes, dbytes = zq_row.dst_bytes;
    int64_t px = ox, py = oy;
    const uint8_t *run = pic->data;
    for (int32_t r = 0; r < pic->run_count; r++) {
        const int64_t n = get16(run + 4);
        px += get16(run);
        py += get16(run + 2);
        if (py >= clip.top && py < clip.bottom) {
            int64_t skip = px < clip.left ? clip.left - px : 0;
            int64_t cut = px + n > clip.right ? px + n - clip.right : 0;
            int64_t m = n - skip - cut;
            if (m > 0) routine(surface->rows[py] + (px + skip) * dbytes, run + 6 + skip * sbytes, (int32_t)m);
        }
        px += n;
        run += 6 + n * sbytes;
    }
    return 1;
}

ZQ_RECT *zq_pic_rect(const ZQ_PIC *pic, int32_t x, int32_t y) {
    const int64_t left = (int64_t)x + pic->x, top = (int64_t)y + pic->y;
    return zq_make_rect((int32_t)left, (int32_t)top, (int32_t)(left + pic->width), (int32_t)(top + pic->height));
}
