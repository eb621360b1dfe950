// test_pictures.h - single-colour test pictures held in memory, and the back buffer's
// pixels, for the frame engine and main window tests.
#ifndef TEST_PICTURES_H
#define TEST_PICTURES_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "screen.h"
#include "zq_pic.h"

struct test_picture {
    int16_t width, height;
    uint16_t colour;  // 5-5-5
    int16_t x = 0, y = 0;  // offset
};

// A picture set whose pictures are filled rectangles of one colour each. The set does
// not own its memory: free it by letting the object go, never with free_pic_set.
class test_picset {
public:
    explicit test_picset(const std::vector<test_picture> &pictures) {
        pics_.resize(pictures.size());
        data_.resize(pictures.size());
        for (size_t i = 0; i < pictures.size(); i++) {
            const test_picture &p = pictures[i];
            std::vector<uint8_t> &d = data_[i];
            for (int32_t row = 0; row < p.height; row++) {
                int16_t head[3] = {(int16_t)(row == 0 ? 0 : -p.width), (int16_t)(row == 0 ? 0 : 1), p.width};
                d.insert(d.end(), (uint8_t *)head, (uint8_t *)head + 6);
                for (int32_t x = 0; x < p.width; x++) {
                    d.push_back((uint8_t)(p.colour & 0xFF));
                    d.push_back((uint8_t)(p.colour >> 8));
                }
            }
            ZQ_PIC &pic = pics_[i];
            memset(&pic, 0, sizeof pic);
            pic.x = p.x;
            pic.y = p.y;
            pic.width = p.width;
            pic.height = p.height;
            pic.bpp = 16;
            pic.run_count = p.height;
            pic.kind = 0;
            pic.unpacked_size = (int32_t)d.size();
            pic.data = d.empty() ? nullptr : d.data();
            pic.owned = 0;
        }
        set.pics = pics_.data();
        set.count = (int32_t)pics_.size();
    }
    ZQ_PICSET set;

private:
    std::vector<ZQ_PIC> pics_;
    std::vector<std::vector<uint8_t>> data_;
};

inline uint16_t back_pixel(int32_t x, int32_t y) { return ((const uint16_t *)back_buffer.rows[y])[x]; }

inline void fill_back_buffer(uint16_t colour) {
    for (int32_t y = 0; y < back_buffer.height; y++)
        for (int32_t x = 0; x < back_buffer.width; x++) ((uint16_t *)back_buffer.rows[y])[x] = colour;
}

#endif
