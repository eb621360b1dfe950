// zq_blit, zq_blit_tinted and zq_blit_rows: clipping against the source size and the
// destination clip, and the routine each depth pair and colour key gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "zq_blit.h"

namespace {

// 0x5555 marks destination pixels the blit must not touch. It lies outside 0x001 to 0x50A, the
// range fill_numbered gives a 10 x 6 source.
const uint16_t kUntouched = 0x5555;

// A 16-bit surface whose pixel (x, y) holds the value 0x100 * y + x + 1.
void fill_numbered(ZQ_SURFACE *s, int32_t w, int32_t h) {
    // Example: pixel (3, 2) holds 0x204. Because no stored value is 0, a copied pixel can always
    // be told from an empty one.
    ASSERT_EQ(zq_surface_create(s, w, h, 16, nullptr), 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ((uint16_t *)s->rows[y])[x] = (uint16_t)(0x100 * y + x + 1);
}

void fill(ZQ_SURFACE *s, uint16_t v) {
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < s->width; x++) ((uint16_t *)s->rows[y])[x] = v;
}

// Reads only 16-bit surfaces; every surface passed to it here is 16 bits deep.
uint16_t at(const ZQ_SURFACE *s, int x, int y) { return ((const uint16_t *)s->rows[y])[x]; }

// The fields follow the order of zq_blit's arguments: destination point, source point, size.
struct blit_case {
    const char *what;
    int32_t dx, dy, sx, sy, w, h;
    ZQ_RECT clip;
};

TEST(Blit, ClipsToSourceAndDestinationClip) {
    // Source 10 x 6, destination 16 x 12. The expectation is the plain definition: a
    // destination pixel inside the clip receives source (X - dx + sx, Y - dy + sy) when
    // that lies inside the source rectangle and inside the source surface.
    const blit_case cases[] = {
        {"whole source", 2, 3, 0, 0, 10, 6, {0, 0, 16, 12}},
        {"sx -5 draws from column 0 at dx + 5", 4, 1, -5, 0, 10, 6, {0, 0, 16, 12}},
        {"sy -2", 0, 0, 1, -2, 8, 6, {0, 0, 16, 12}},
        {"left of clip moves sx", -3, 0, 0, 0, 10, 6, {0, 0, 16, 12}},
        {"above clip moves sy", 0, -4, 0, 0, 10, 6, {0, 0, 16, 12}},
        {"inner clip on all sides", 1, 1, 0, 0, 10, 6, {3, 2, 7, 5}},
        {"right and bottom of destination", 12, 9, 0, 0, 10, 6, {0, 0, 16, 12}},
        {"wider than the source", 0, 0, 4, 2, 50, 50, {0, 0, 16, 12}},
        {"sx beyond the source", 0, 0, 10, 0, 5, 5, {0, 0, 16, 12}},
        {"dx beyond the clip", 7, 0, 0, 0, 5, 5, {0, 0, 7, 12}},
        {"zero width", 0, 0, 0, 0, 0, 5, {0, 0, 16, 12}},
        {"inverted clip draws nothing", 0, 0, 0, 0, 10, 6, {8, 8, 2, 2}},
        {"negative sx and clip together", -2, 0, -3, 0, 10, 6, {1, 0, 16, 12}},
        {"extreme arguments", INT32_MIN, INT32_MAX, INT32_MIN, 0, INT32_MAX, INT32_MAX, {0, 0, 16, 12}},
    };
    ZQ_SURFACE src, dst;
    fill_numbered(&src, 10, 6);
    ASSERT_EQ(zq_surface_create(&dst, 16, 12, 16, nullptr), 1);
    for (const blit_case &c : cases) {
        // The whole destination is refilled and the clip is set again for each case, so nothing
        // carries over from the previous case.
        fill(&dst, kUntouched);
        zq_surface_set_clip(&dst, &c.clip);
        zq_blit(&dst, c.dx, c.dy, &src, c.sx, c.sy, c.w, c.h);
        for (int y = 0; y < 12; y++)
            for (int x = 0; x < 16; x++) {
                // Maps destination (x, y) back to the source. The 64-bit arithmetic keeps the
                // extreme case, with dx and sx at INT32_MIN, from overflowing in the expectation
                // itself.
                int64_t sx = (int64_t)x - c.dx + c.sx, sy = (int64_t)y - c.dy + c.sy;
                bool in_clip = x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom;
                // The lower bounds are clamped at 0 because source columns below 0 do not exist
                // while the shift they cause is kept. With dx 4 and sx -5, column 0 lands at X =
                // 9. The upper bounds are both the requested rectangle and the 10 x 6 source.
                bool in_rect = sx >= std::max<int64_t>(c.sx, 0) && sx < (int64_t)c.sx + c.w && sy >= std::max<int64_t>(c.sy, 0) &&
                               sy < (int64_t)c.sy + c.h && sx < 10 && sy < 6;
                uint16_t want = in_clip && in_rect ? (uint16_t)(0x100 * sy + sx + 1) : kUntouched;
                ASSERT_EQ(at(&dst, x, y), want) << c.what << " at " << x << "," << y;
            }
    }
}

TEST(Blit, ColourKeyLeavesKeyedPixelsOut) {
    ZQ_SURFACE src, dst;
    ASSERT_EQ(zq_surface_create(&src, 4, 1, 16, nullptr), 1);
    ASSERT_EQ(zq_surface_create(&dst, 4, 1, 16, nullptr), 1);
    // Pixels 0 and 2 equal the key set below, so only pixels 1 and 3 may reach the destination.
    const uint16_t pixels[4] = {0x03E0, 0x7C00, 0x03E0, 0x001F};
    memcpy(src.bits, pixels, sizeof pixels);
    fill(&dst, kUntouched);
    zq_surface_set_color_key(&src, 0x03E0);
    zq_blit(&dst, 0, 0, &src, 0, 0, 4, 1);
    EXPECT_EQ(at(&dst, 0, 0), kUntouched);
    EXPECT_EQ(at(&dst, 1, 0), 0x7C00);
    EXPECT_EQ(at(&dst, 2, 0), kUntouched);
    EXPECT_EQ(at(&dst, 3, 0), 0x001F);
}

struct depth_case {
    const char *what;
    // Cases that expect a plain copy pass key -1.
    int32_t src_bpp, dst_bpp, key;
    uint8_t pixel[4];
    bool drawn;
    uint32_t want;  // first destination pixel, little-endian
};

TEST(Blit, RoutineForEachDepthPair) {
    const depth_case cases[] = {
        {"24 to 16", 24, 16, -1, {0x12, 0x34, 0x56}, true, 0x28C2},
        {"32 to 16", 32, 16, -1, {0x12, 0x34, 0x56, 0x77}, true, 0x28C2},
        {"32 to 32 copies", 32, 32, -1, {1, 2, 3, 4}, true, 0x04030201},
        {"24 to 24 copies", 24, 24, -1, {1, 2, 3}, true, 0x030201},
        {"24 to 16 keyed, key hit", 24, 16, 0x563412, {0x12, 0x34, 0x56}, false, 0},
        {"24 to 16 keyed, key missed", 24, 16, 0x563413, {0x12, 0x34, 0x56}, true, 0x28C2},
        {"32 to 16 keyed ignores alpha", 32, 16, 0x563412, {0x12, 0x34, 0x56, 0x77}, false, 0},
        {"32 to 32 keyed compares alpha", 32, 32, 0x563412, {0x12, 0x34, 0x56, 0x77}, true, 0x77563412},
        {"24 to 32 has no routine", 24, 32, -1, {1, 2, 3}, false, 0},
        {"16 to 32 has no routine", 16, 32, -1, {1, 2}, false, 0},
        {"16 to 24 has no routine", 16, 24, 5, {1, 2}, false, 0},
    };
    for (const depth_case &c : cases) {
        ZQ_SURFACE src, dst;
        ASSERT_EQ(zq_surface_create(&src, 1, 1, c.src_bpp, nullptr), 1);
        ASSERT_EQ(zq_surface_create(&dst, 1, 1, c.dst_bpp, nullptr), 1);
        // Writes only the first pixel's bytes, bpp / 8 of them; the surfaces are 1 x 1.
        memcpy(src.bits, c.pixel, (size_t)c.src_bpp / 8);
        // 0xEE fills the whole row, so a blit that finds no routine leaves a known pattern to
        // compare against.
        memset(dst.bits, 0xEE, (size_t)dst.pitch);
        zq_surface_set_color_key(&src, c.key);
        zq_blit(&dst, 0, 0, &src, 0, 0, 1, 1);
        uint32_t got = 0, untouched = 0;
        // Assembles the destination pixel little-endian over exactly dst_bpp / 8 bytes. The
        // untouched pattern is built the same way, for example 0xEEEE at 16 bits.
        for (int k = 0; k < c.dst_bpp / 8; k++) {
            got |= (uint32_t)dst.bits[k] << (8 * k);
            untouched |= 0xEEu << (8 * k);
        }
        EXPECT_EQ(got, c.drawn ? c.want : untouched) << c.what;
    }
}

TEST(Blit, TintedHalvesWithTintZeroAndNeeds16Bits) {
    ZQ_SURFACE src, dst;
    ASSERT_EQ(zq_surface_create(&src, 3, 2, 16, nullptr), 1);
    ASSERT_EQ(zq_surface_create(&dst, 3, 2, 16, nullptr), 1);
    fill(&src, 0x7FFF);
    fill(&dst, kUntouched);
    zq_surface_set_color_key(&src, 0x7FFF);  // the tinted copy knows no key
    // Tint 0 on a 3 x 2 source whose every pixel equals the key; each destination pixel is still
    // expected to hold 0x3DEF.
    zq_blit_tinted(&dst, 0, 0, &src, 0, 0, 3, 2, 0);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(at(&dst, x, y), 0x3DEF);

    ZQ_SURFACE wide;
    ASSERT_EQ(zq_surface_create(&wide, 3, 2, 32, nullptr), 1);
    // Covers both rows of the 32-bit surface, so any write by the tinted blit would show in its
    // first byte.
    memset(wide.bits, 0xEE, (size_t)wide.pitch * 2);
    zq_blit_tinted(&wide, 0, 0, &src, 0, 0, 3, 2, 0);
    EXPECT_EQ(wide.bits[0], 0xEE);
}

TEST(Blit, SurfacesNeverCreatedAreLeftAlone) {
    ZQ_SURFACE empty, real;
    fill_numbered(&real, 4, 4);
    zq_blit(&empty, 0, 0, &real, 0, 0, 4, 4);
    zq_blit(&real, 0, 0, &empty, 0, 0, 4, 4);
    // 0x304 is what fill_numbered stored at (3, 3): 0x100 * 3 + 3 + 1. Neither call with the
    // surface that was never created changed it.
    EXPECT_EQ(at(&real, 3, 3), 0x304);
}

TEST(Blit, RowsRefusesDepthsNotAMultipleOf8) {
    ZQ_SURFACE src, dst;
    // At 4 bits, all 8 pixels of a row share bytes, so no whole-byte row copy fits; dst.bits[0]
    // must keep its 0 and not become 0x12.
    ASSERT_EQ(zq_surface_create(&src, 8, 1, 4, nullptr), 1);
    ASSERT_EQ(zq_surface_create(&dst, 8, 1, 4, nullptr), 1);
    src.bits[0] = 0x12;
    dst.bits[0] = 0;
    zq_blit_rows(&dst, 0, 0, &src, 0, 0, 8, 1, copy_row);
    EXPECT_EQ(dst.bits[0], 0);
}

}  // namespace
