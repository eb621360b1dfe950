// pic_files.h - writes picture file pairs for tests, byte by byte from the documented
// layout (zq_pic.cpp), including damaged ones.
#ifndef TEST_PIC_FILES_H
#define TEST_PIC_FILES_H

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace picfiles {

typedef std::vector<uint8_t> bytes;

inline void put16(bytes &b, int32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void put32(bytes &b, int32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

// One run: dx, dy, n = pixels.size() / pixel_bytes, then the pixel bytes.
inline bytes run(int32_t dx, int32_t dy, int32_t pixel_bytes, const bytes &pixels) {
    bytes b;
    put16(b, dx);
    put16(b, dy);
    put16(b, (int32_t)(pixels.size() / pixel_bytes));
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// 16-bit pixels as little-endian words.
inline bytes px16(std::initializer_list<uint16_t> words) {
    bytes b;
    for (uint16_t w : words) put16(b, w);
    return b;
}

struct picture {
    int32_t x = 0, y = 0, width = 0, height = 0, bpp = 16, run_count = 0, kind = 0;
    bytes runs;                 // run data before packing
    int32_t unpacked_size = -1; // -1: runs.size()
    int32_t packed_size = -1;   // -1: the real size of the packed block
    bool raw = false;           // true: store runs as they are instead of a zlib stream
    bool no_data = false;       // true: P = 0 and nothing after it

    picture &add(const bytes &r) {
        runs.insert(runs.end(), r.begin(), r.end());
        run_count++;
        return *this;
    }
};

inline bytes record(const picture &p) {
    bytes packed;
    if (p.raw) {
        packed = p.runs;
    } else if (!p.no_data) {
        uLongf len = compressBound((uLong)p.runs.size());
        packed.resize(len);
        compress2(packed.data(), &len, p.runs.data(), (uLong)p.runs.size(), 9);
        packed.resize(len);
    }
    bytes b;
    put16(b, p.x);
    put16(b, p.y);
    put16(b, p.width);
    put16(b, p.height);
    put16(b, p.bpp);
    put16(b, p.run_count);
    put16(b, p.kind);
    put32(b, p.unpacked_size >= 0 || p.unpacked_size < -1 ? p.unpacked_size : (int32_t)p.runs.size());
    put32(b, p.no_data ? 0 : p.packed_size != -1 ? p.packed_size : (int32_t)packed.size());
    b.insert(b.end(), packed.begin(), packed.end());
    return b;
}

inline void write_file(const std::string &path, const bytes &b) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)b.data(), (std::streamsize)b.size());
}

// BASE.idx1 and BASE.pic1 holding the records in order.
inline void write_pair(const std::string &base, const std::vector<bytes> &records) {
    bytes idx, pic;
    put32(idx, (int32_t)records.size());
    for (const bytes &r : records) {
        put32(idx, (int32_t)pic.size());
        pic.insert(pic.end(), r.begin(), r.end());
    }
    write_file(base + ".idx1", idx);
    write_file(base + ".pic1", pic);
}

// A fresh directory under the system's temporary directory.
inline std::string temp_dir(const std::string &tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    char *made = mkdtemp(buf.data());
    return made ? std::string(made) : std::string();
}

}  // namespace picfiles

#endif
