// Fuzz target for picture files. Input: a little-endian uint16 L, then L bytes of the
// index file, then the picture file. Every listed picture (up to 8) is loaded and drawn
// onto 16- and 32-bit surfaces at a few positions and clips, then released.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zq_pic.h"

namespace {

std::string g_dir;

void remove_files() {
    unlink((g_dir + "/p.idx1").c_str());
    unlink((g_dir + "/p.pic1").c_str());
    rmdir(g_dir.c_str());
}

const std::string &base() {
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/fuzz_graph_pic-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        g_dir = tmpl;
        path = g_dir + "/p";
        atexit(remove_files);
    }
    return path;
}

void write(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

ZQ_SURFACE s16, s32;

void release_surfaces() {
    zq_surface_release(&s16);
    zq_surface_release(&s32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t index_size = (size_t)(data[0] | data[1] << 8);
    if (index_size > size - 2) index_size = size - 2;
    write(base() + ".idx1", data + 2, index_size);
    write(base() + ".pic1", data + 2 + index_size, size - 2 - index_size);

    if (!s16.rows) {
        zq_surface_create(&s16, 64, 48, 16, nullptr);
        zq_surface_create(&s32, 64, 48, 32, nullptr);
        atexit(release_surfaces);  // before the memory report, which was registered first
    }
    const ZQ_RECT clips[] = {{0, 0, 64, 48}, {10, 5, 30, 20}, {-5, -5, 1000, 1000}};
    const int32_t points[][2] = {{0, 0}, {-7, 3}, {40, 30}, {-40000, 2}};
    int32_t n = zq_pic_count(base().c_str());
    for (int32_t i = 0; i < n && i < 8; i++) {
        ZQ_PIC pic;
        zq_pic_clear(&pic);
        if (zq_pic_load(&pic, base().c_str(), i)) {
            for (const ZQ_RECT &c : clips) {
                zq_surface_set_clip(&s16, &c);
                zq_surface_set_clip(&s32, &c);
                for (auto &p : points) {
                    zq_pic_draw(&pic, &s16, p[0], p[1]);
                    zq_pic_draw(&pic, &s32, p[0], p[1]);
                }
            }
        }
        zq_pic_release(&pic);
    }
    return 0;
}
