// PNG reading and writing through libpng's simplified API. The simplified API knows no
// text chunks, so the "zqpic" note is found by walking the file's chunks and written by
// splicing one tEXt chunk in after IHDR.
#include "png_io.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Key of the note's tEXt chunk. sizeof counts its terminating NUL, which tEXt uses to separate the
// key from the text, so reading and writing both treat key plus NUL as the chunk's prefix.
const char kNoteKey[] = "zqpic";
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void put_be32(bytes &b, uint32_t v) {
    for (int i = 3; i >= 0; i--) b.push_back((uint8_t)(v >> (8 * i)));
}

// Walks the chunks from just past the 8-byte signature. Each chunk is a 4-byte big-endian length,
// a 4-byte type, the data and a 4-byte CRC, so it takes 12 bytes beyond len. The result is the
// text of the first tEXt chunk that starts with the key and its NUL. The walk gives "" on reaching
// IEND, a chunk longer than the rest of the file, or the end; a key with no text after it does not
// count.
std::string find_note(const bytes &file) {
    size_t pos = 8;
    while (pos + 12 <= file.size()) {
        uint32_t len = be32(&file[pos]);
        // Written as a subtraction so a huge len cannot wrap the sum; the loop condition keeps the
        // subtraction from going below zero.
        if (len > file.size() - pos - 12) break;
        const uint8_t *type = &file[pos + 4], *data = &file[pos + 8];
        if (memcmp(type, "tEXt", 4) == 0 && len > sizeof kNoteKey && memcmp(data, kNoteKey, sizeof kNoteKey) == 0)
            return std::string((const char *)data + sizeof kNoteKey, len - sizeof kNoteKey);
        if (memcmp(type, "IEND", 4) == 0) break;
        pos += 12 + (size_t)len;
    }
    return "";
}

}  // namespace

bool read_png(const std::string &path, rgba_image *image, std::string *note, std::string *error) {
    bytes file;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            *error = "cannot open " + path;
            return false;
        }
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (file.size() < 8 || memcmp(file.data(), kSignature, 8) != 0) {
        *error = path + " is not a PNG file";
        return false;
    }
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) {
        *error = path + ": " + png.message;
        return false;
    }
    // Set after begin_read so that finish_read converts whatever the file holds to 8-bit RGBA,
    // which also makes PNG_IMAGE_SIZE below width x height x 4.
    png.format = PNG_FORMAT_RGBA;
    if (png.width > 32767 || png.height > 32767) {
        *error = path + " is " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                 "; pictures are at most 32767 x 32767";
        png_image_free(&png);
        return false;
    }
    image->width = (int32_t)png.width;
    image->height = (int32_t)png.height;
    image->pixels.assign(PNG_IMAGE_SIZE(png), 0);
    // A row stride of 0 asks for tightly packed top-down rows, the rgba_image layout.
    if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
        *error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    *note = find_note(file);
    return true;
}

bool write_png(const std::string &path, const rgba_image &image, const std::string &note, std::string *error) {
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = (png_uint_32)image.width;
    png.height = (png_uint_32)image.height;
    png.format = PNG_FORMAT_RGBA;
    // The first call only measures the encoded size; the second writes into a buffer of that size
    // and reports the bytes it used, which the resize then keeps.
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(png, size, 0, image.pixels.data(), 0, nullptr)) {
        *error = path + ": " + png.message;
        return false;
    }
    bytes encoded(size);
    if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
        *error = path + ": " + png.message;
        return false;
    }
    encoded.resize(size);

    bytes chunk;  // the note, right after the 8-byte signature and the 25-byte IHDR
    if (!note.empty()) {
        bytes body(kNoteKey, kNoteKey + sizeof kNoteKey);
        body.insert(body.end(), note.begin(), note.end());
        put_be32(chunk, (uint32_t)body.size());
        const uint8_t type[4] = {'t', 'E', 'X', 't'};
        chunk.insert(chunk.end(), type, type + 4);
        chunk.insert(chunk.end(), body.begin(), body.end());
        // The CRC covers the chunk type and data but not the length.
        uLong crc = crc32(0, type, 4);
        crc = crc32(crc, body.data(), (uInt)body.size());
        put_be32(chunk, (uint32_t)crc);
        // Offset 33 is the 8-byte signature plus IHDR's 13 data bytes and its 12 bytes of length,
        // type and CRC. PNG requires IHDR to come first, so the note lands right after it.
        encoded.insert(encoded.begin() + 33, chunk.begin(), chunk.end());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)encoded.data(), (std::streamsize)encoded.size());
    out.close();
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}
