// pic_codec.h - zqpic's side of the picture files: RGBA images to picture records and
// back, and a strict reader of .idx1/.pic1 pairs. The layout is described at the top of
// zq_lib/zq_pic.cpp.
#ifndef ZQPIC_PIC_CODEC_H
#define ZQPIC_PIC_CODEC_H

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> bytes;

// An 8-bit RGBA image, rows top-down, 4 bytes per pixel.
struct rgba_image {
    int32_t width = 0, height = 0;
    bytes pixels;
};

struct pack_settings {
    int32_t x = 0, y = 0;     // origin offsets
    int32_t opaque_bpp = 16;  // kind 0: 16, 24 or 32
    int32_t alpha_bpp = 24;   // kind 1: 24 (5-5-5 + alpha) or 32
};

// Header fields of one picture.
struct pic_header {
    int32_t x = 0, y = 0, width = 0, height = 0, bpp = 0, run_count = 0, kind = 0;
    int32_t unpacked_size = 0, packed_size = 0;
};

// One picture record (header, P, zlib data) for the image; false with a reason when the
// image cannot be stored (too large, too many runs).
bool encode_picture(const rgba_image &image, const pack_settings &settings, bytes *record, pic_header *header,
                    std::string *error);

struct pic_file_pair {
    bytes index, pictures;
};

// Reads BASE.idx1 and BASE.pic1; false with a reason when either cannot be read or the
// index does not hold the offsets it announces.
bool read_pair(const std::string &base, pic_file_pair *pair, int32_t *count, std::string *error);

// The header and run data of picture i; false with a reason when the picture does not
// hold together. No data (P = 0) leaves runs empty.
bool read_picture(const pic_file_pair &pair, int32_t i, int32_t *offset, pic_header *header, bytes *runs,
                  std::string *error);

// Paints the runs into an image of the picture's box; false with a reason when a run
// lies outside the box or the box is empty.
bool decode_picture(const pic_header &header, const bytes &runs, rgba_image *image, std::string *error);

#endif
