// Picture records from RGBA images and back, for zqpic.
//
// Packing: every row is cut into runs of pixels that are not fully transparent; fully
// transparent pixels become the gaps between runs. An image with any partly transparent
// pixel becomes kind 1, otherwise kind 0. 8-bit channels go to 5 bits by >> 3 and come
// back as (c << 3) | (c >> 2), so unpacking and packing again gives the same bytes.
#include "pic_codec.h"

#include <zlib.h>

#include <fstream>
#include <iterator>

namespace {

// Seven 16-bit fields plus the 32-bit unpacked size; the 32-bit packed size follows, so a record's
// packed data starts kHeaderSize + 4 bytes in.
const int32_t kHeaderSize = 18;
// Width, height and run count are stored as signed 16-bit fields, so none may exceed this.
const int32_t kMaxInt16 = 32767;

// All record fields are little-endian.
void put16(bytes &b, int32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void put32(bytes &b, int32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}
// Reads as signed, so 0xFFFF gives -1; run offsets rely on this, since a run on a new row usually
// starts left of where the last one ended.
int32_t get16(const uint8_t *p) { return (int16_t)(uint16_t)(p[0] | p[1] << 8); }
int32_t get32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

uint32_t to_555(const uint8_t *rgba) { return (uint32_t)(rgba[0] >> 3) << 10 | (uint32_t)(rgba[1] >> 3) << 5 | (uint32_t)(rgba[2] >> 3); }
uint8_t widen5(uint32_t c) { return (uint8_t)((c << 3) | (c >> 2)); }

// For every format known_format accepts, a pixel takes bpp / 8 bytes: 2 for kind 0 at 16, 3 for
// kind 1 at 24 (two colour bytes plus alpha), and 3 or 4 for the others; the run walks in
// read_picture and decode_picture depend on this.
void put_pixel(bytes &out, const uint8_t *rgba, int32_t kind, int32_t bpp) {
    if (bpp == 16 || (kind == 1 && bpp == 24)) {
        put16(out, (int32_t)to_555(rgba));
        if (kind == 1) out.push_back(rgba[3]);
        return;
    }
    // Full-colour pixels are stored blue first.
    out.push_back(rgba[2]);
    out.push_back(rgba[1]);
    out.push_back(rgba[0]);
    if (bpp == 32) out.push_back(kind == 1 ? rgba[3] : 255);  // kind 0: the byte is not drawn
}

void get_pixel(const uint8_t *p, int32_t kind, int32_t bpp, uint8_t *rgba) {
    // Reverses put_pixel for the same kind and bpp; pixels of kind 0 come back fully opaque.
    if (bpp == 16 || (kind == 1 && bpp == 24)) {
        uint32_t c = (uint32_t)p[0] | (uint32_t)p[1] << 8;
        rgba[0] = widen5((c >> 10) & 31);
        rgba[1] = widen5((c >> 5) & 31);
        rgba[2] = widen5(c & 31);
        rgba[3] = kind == 1 ? p[2] : 255;
        return;
    }
    rgba[0] = p[2];
    rgba[1] = p[1];
    rgba[2] = p[0];
    rgba[3] = kind == 1 && bpp == 32 ? p[3] : 255;
}

bool read_whole(const std::string &path, bytes *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Partly transparent pictures (kind 1) have no 16-bit form.
bool known_format(int32_t kind, int32_t bpp) {
    if (kind == 0) return bpp == 16 || bpp == 24 || bpp == 32;
    if (kind == 1) return bpp == 24 || bpp == 32;
    return false;
}

}  // namespace

bool encode_picture(const rgba_image &image, const pack_settings &settings, bytes *record, pic_header *header,
                    std::string *error) {
    if (image.width > kMaxInt16 || image.height > kMaxInt16) {
        *error = "image is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                 "; pictures are at most 32767 x 32767";
        return false;
    }
    // A single alpha value other than 0 or 255 makes the whole picture kind 1.
    bool partial = false;
    for (size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 0 && image.pixels[i] != 255) partial = true;
    pic_header h;
    h.x = settings.x;
    h.y = settings.y;
    h.width = image.width;
    h.height = image.height;
    h.kind = partial ? 1 : 0;
    h.bpp = partial ? settings.alpha_bpp : settings.opaque_bpp;

    bytes runs;
    int64_t count = 0;
    // Each run stores its start relative to the previous run's end and its row relative to the
    // previous run's row; a run ending at x 5 on row 0, followed by one covering x 1..3 on row 1,
    // gives -4, 1, 3.
    int32_t end_x = 0, last_y = 0;  // where the previous run ended, from the origin
    for (int32_t y = 0; y < image.height; y++) {
        const uint8_t *row = image.pixels.data() + (size_t)y * image.width * 4;
        for (int32_t x = 0; x < image.width;) {
            // Fully transparent pixels are not stored; they are the gaps between runs and decode
            // as zero.
            if (row[x * 4 + 3] == 0) {
                x++;
                continue;
            }
            int32_t start = x;
            while (x < image.width && row[x * 4 + 3] != 0) x++;
            put16(runs, start - end_x);
            put16(runs, y - last_y);
            put16(runs, x - start);
            for (int32_t i = start; i < x; i++) put_pixel(runs, row + i * 4, h.kind, h.bpp);
            end_x = x;
            last_y = y;
            count++;
        }
    }
    // The run count goes into a 16-bit field, so it is checked once all runs are known.
    if (count > kMaxInt16) {
        *error = "image needs " + std::to_string(count) + " runs; a picture holds at most 32767";
        return false;
    }
    if (runs.size() > (size_t)INT32_MAX) {
        *error = "run data too large";
        return false;
    }
    h.run_count = (int32_t)count;
    h.unpacked_size = (int32_t)runs.size();

    uLongf packed_len = compressBound((uLong)runs.size());
    bytes packed(packed_len);
    // Level 9 is zlib's strongest compression.
    if (compress2(packed.data(), &packed_len, runs.data(), (uLong)runs.size(), 9) != Z_OK) {
        *error = "compression failed";
        return false;
    }
    h.packed_size = (int32_t)packed_len;

    record->clear();
    // Record layout: seven 16-bit fields, then the unpacked and packed sizes, then the deflated
    // runs.
    for (int32_t v : {h.x, h.y, h.width, h.height, h.bpp, h.run_count, h.kind}) put16(*record, v);
    put32(*record, h.unpacked_size);
    put32(*record, h.packed_size);
    record->insert(record->end(), packed.begin(), packed.begin() + (long)packed_len);
    *header = h;
    return true;
}

// An .idx1 file is a 32-bit picture count followed by one 32-bit offset per picture into the
// matching .pic1 file; the count is checked against the offsets actually present, so read_picture
// can index any i below it.
bool read_pair(const std::string &base, pic_file_pair *pair, int32_t *count, std::string *error) {
    if (!read_whole(base + ".idx1", &pair->index)) {
        *error = "cannot read " + base + ".idx1";
        return false;
    }
    if (!read_whole(base + ".pic1", &pair->pictures)) {
        *error = "cannot read " + base + ".pic1";
        return false;
    }
    if (pair->index.size() < 4) {
        *error = base + ".idx1 is too short to hold the picture count";
        return false;
    }
    int32_t n = get32(pair->index.data());
    int64_t held = ((int64_t)pair->index.size() - 4) / 4;
    if (n < 0 || n > held) {
        *error = base + ".idx1 announces " + std::to_string(n) + " pictures but holds " + std::to_string(held) + " offsets";
        return false;
    }
    *count = n;
    return true;
}

bool read_picture(const pic_file_pair &pair, int32_t i, int32_t *offset_out, pic_header *header, bytes *runs,
                  std::string *error) {
    // i must be below the count read_pair returned; it is not bounds-checked here.
    const int32_t offset = get32(pair.index.data() + 4 + 4 * (size_t)i);
    const int64_t size = (int64_t)pair.pictures.size();
    *offset_out = offset;
    runs->clear();
    // Both the header and the packed size field must fit inside the file.
    if (offset < 0 || offset + (int64_t)kHeaderSize + 4 > size) {
        *error = "offset " + std::to_string(offset) + " leaves no room for a picture header in a file of " +
                 std::to_string(size) + " bytes";
        return false;
    }
    const uint8_t *p = pair.pictures.data() + offset;
    pic_header h;
    h.x = get16(p);
    h.y = get16(p + 2);
    h.width = get16(p + 4);
    h.height = get16(p + 6);
    h.bpp = get16(p + 8);
    h.run_count = get16(p + 10);
    h.kind = get16(p + 12);
    h.unpacked_size = get32(p + 14);
    h.packed_size = get32(p + 18);
    *header = h;
    if (h.packed_size < 0 || h.packed_size > size - offset - kHeaderSize - 4) {
        *error = "packed size " + std::to_string(h.packed_size) + " reaches past the end of the file";
        return false;
    }
    if (h.unpacked_size < 0) {
        *error = "negative unpacked size " + std::to_string(h.unpacked_size);
        return false;
    }
    // An empty picture returns with runs empty, before kind, bpp and run count are checked.
    if (h.packed_size == 0) return true;  // a picture without data
    if (!known_format(h.kind, h.bpp)) {
        *error = "kind " + std::to_string(h.kind) + " at " + std::to_string(h.bpp) + " bits is not a picture format";
        return false;
    }
    if (h.run_count < 0) {
        *error = "negative run count";
        return false;
    }
    // Deflate expands at most 1032-fold; a larger claim cannot be filled.
    int64_t capacity = (int64_t)h.packed_size * 1032 + 1024;
    // For example, a 10-byte stream can produce at most 11344 bytes, so a header claiming a larger
    // unpacked size allocates only that much, and inflating fails if the data would need more.
    if (capacity > h.unpacked_size) capacity = h.unpacked_size;
    runs->resize((size_t)capacity);
    uLongf produced = (uLongf)capacity;
    if (uncompress(runs->data(), &produced, p + kHeaderSize + 4, (uLong)h.packed_size) != Z_OK) {
        *error = "packed data does not inflate to at most " + std::to_string(h.unpacked_size) + " bytes";
        runs->clear();
        return false;
    }
    runs->resize(produced);
    const int64_t pixel = h.bpp / 8;
    int64_t pos = 0;
    // Walks every run once to check that its header and pixels fit in the inflated data, so
    // decode_picture can then step through the runs without checking positions of its own.
    for (int32_t r = 0; r < h.run_count; r++) {
        if (pos + 6 > (int64_t)runs->size()) {
            *error = "run " + std::to_string(r) + " starts past the end of the run data";
            return false;
        }
        int32_t n = get16(runs->data() + pos + 4);
        if (n < 0 || pos + 6 + n * pixel > (int64_t)runs->size()) {
            *error = "run " + std::to_string(r) + " reaches past the end of the run data";
            return false;
        }
        pos += 6 + n * pixel;
    }
    return true;
}

bool decode_picture(const pic_header &h, const bytes &runs, rgba_image *image, std::string *error) {
    if (h.width <= 0 || h.height <= 0) {
        *error = "empty box " + std::to_string(h.width) + " x " + std::to_string(h.height);
        return false;
    }
    image->width = h.width;
    image->height = h.height;
    // Zero-filled, so every pixel that no run covers stays fully transparent black.
    image->pixels.assign((size_t)h.width * h.height * 4, 0);
    // Empty runs (the packed_size 0 case) give an all-transparent image.
    if (runs.empty()) return true;
    const int32_t pixel = h.bpp / 8;
    int64_t px = 0, py = 0;
    size_t pos = 0;
    for (int32_t r = 0; r < h.run_count; r++) {
        const uint8_t *run = runs.data() + pos;
        const int32_t n = get16(run + 4);
        // Offsets accumulate the same way encode_picture wrote them, and px advances by n after
        // each run, so the next offset counts from this run's end.
        px += get16(run);
        py += get16(run + 2);
        // A run outside the box is refused before any of its pixels is written.
        if (py < 0 || py >= h.height || px < 0 || px + n > h.width) {
            *error = "run " + std::to_string(r) + " lies outside the " + std::to_string(h.width) + " x " +
                     std::to_string(h.height) + " box";
            return false;
        }
        for (int32_t i = 0; i < n; i++)
            get_pixel(run + 6 + (size_t)i * pixel, h.kind, h.bpp, image->pixels.data() + ((size_t)py * h.width + px + i) * 4);
        px += n;
        pos += 6 + (size_t)n * pixel;
    }
    return true;
}
