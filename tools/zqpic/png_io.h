// png_io.h - PNG files as 8-bit RGBA images for zqpic, with one tEXt note ("zqpic") that
// carries a picture's origin and depth from unpack to the next pack.
#ifndef ZQPIC_PNG_IO_H
#define ZQPIC_PNG_IO_H

#include <string>

#include "pic_codec.h"

// note receives the text of the "zqpic" tEXt chunk, or "" when there is none.
bool read_png(const std::string &path, rgba_image *image, std::string *note, std::string *error);
bool write_png(const std::string &path, const rgba_image &image, const std::string &note, std::string *error);

#endif
