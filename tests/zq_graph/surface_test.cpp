// Surfaces: pitch, row table, clip, colour key, release, the bitmap header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "zq_graph.h"
#include "zq_util.h"

// Pitch is width times bytes per pixel, rounded up to a multiple of 4. For example, 1×24 bits
// gives 3→4, 5×24 gives 15→16, 3×8 gives 3→4, and width 0 gives 0. Each row pointer is bits plus
// row × pitch, and the clip starts as the whole surface.
TEST(Surface, PitchAndRowTable) {
    struct {
        int32_t width, bpp, pitch;
    } cases[] = {{800, 16, 1600}, {1, 24, 4}, {3, 16, 8}, {1, 32, 4}, {5, 24, 16}, {0, 16, 0}, {3, 8, 4}};
    for (auto c : cases) {
        ZQ_SURFACE s;
        ASSERT_EQ(zq_surface_create(&s, c.width, 3, c.bpp, nullptr), 1);
        EXPECT_EQ(s.pitch, c.pitch) << c.width << " x " << c.bpp;
        EXPECT_EQ(s.owns_bits, 1);
        for (int i = 0; i < 3; i++) EXPECT_EQ(s.rows[i], s.bits + i * c.pitch);
        EXPECT_EQ(s.clip.left, 0);
        EXPECT_EQ(s.clip.top, 0);
        EXPECT_EQ(s.clip.right, c.width);
        EXPECT_EQ(s.clip.bottom, 3);
    }
}

// A surface that was only constructed has key 0 and no pixels. Creating one sets the key to -1
// until it is set explicitly.
TEST(Surface, ColorKeyOfConstructedAndCreated) {
    ZQ_SURFACE s;
    EXPECT_EQ(s.color_key, 0);
    EXPECT_EQ(s.bits, nullptr);
    ASSERT_EQ(zq_surface_create(&s, 4, 4, 16, nullptr), 1);
    EXPECT_EQ(s.color_key, -1);
    zq_surface_set_color_key(&s, 0x03E0);
    EXPECT_EQ(s.color_key, 0x03E0);
}

// When memory is passed in, the surface points at it and does not own it, so only the row table
// comes from the allocator.
TEST(Surface, GivenMemoryIsNotOwned) {
    uint8_t memory[8 * 2] = {};
    auto before = zq_alloc_get_stats();
    {
        ZQ_SURFACE s;
        ASSERT_EQ(zq_surface_create(&s, 4, 2, 16, memory), 1);
        EXPECT_EQ(s.bits, memory);
        EXPECT_EQ(s.owns_bits, 0);
        EXPECT_EQ(s.rows[1], memory + 8);
    }
    // Only the row table was allocated, and the teardown gave it back.
    auto after = zq_alloc_get_stats();
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.alloc_count - before.alloc_count, 1);
}

// The first release frees the pixels and the row table and clears rows and owns_bits. The second
// finds nothing owned and frees nothing.
TEST(Surface, ReleaseTwiceFreesOnce) {
    ZQ_SURFACE s;
    ASSERT_EQ(zq_surface_create(&s, 10, 10, 16, nullptr), 1);
    auto before = zq_alloc_get_stats();
    zq_surface_release(&s);
    auto once = zq_alloc_get_stats();
    EXPECT_EQ(once.free_count - before.free_count, 2);  // pixels and row table
    EXPECT_EQ(s.rows, nullptr);
    EXPECT_EQ(s.owns_bits, 0);
    EXPECT_EQ(s.width, 10);  // the other fields stay
    zq_surface_release(&s);
    EXPECT_EQ(zq_alloc_get_stats().free_count, once.free_count);
}

// A second create on a live surface must free the first surface's two blocks. Only the new pixels
// (20×4 bytes, pitch 80) and the new row table stay live.
TEST(Surface, CreateAgainFreesWhatItHeld) {
    auto before = zq_alloc_get_stats();
    {
        ZQ_SURFACE s;
        ASSERT_EQ(zq_surface_create(&s, 10, 10, 16, nullptr), 1);
        ASSERT_EQ(zq_surface_create(&s, 20, 5, 32, nullptr), 1);
        EXPECT_EQ(s.pitch, 80);
        EXPECT_EQ(zq_alloc_get_stats().live_blocks - before.live_blocks, 2);
    }
    EXPECT_EQ(zq_alloc_get_stats().live_blocks, before.live_blocks);
}

// Each case is refused and leaves rows, ownership, width and clip at zero: a negative size, a
// depth of 0, negative or 64, and sizes whose bytes do not fit in 32 bits. For example,
// 40000×40000×4 is 6.4e9 bytes.
TEST(Surface, ImpossibleSizesLeaveAnEmptySurface) {
    struct {
        int32_t width, height, bpp;
    } cases[] = {{-1, 10, 16}, {10, -1, 16}, {10, 10, 0}, {10, 10, -16}, {10, 10, 64}, {0x7FFFFFFF, 2, 32}, {40000, 40000, 32}};
    for (auto c : cases) {
        ZQ_SURFACE s;
        EXPECT_EQ(zq_surface_create(&s, c.width, c.height, c.bpp, nullptr), 0);
        EXPECT_EQ(s.rows, nullptr);
        EXPECT_EQ(s.owns_bits, 0);
        EXPECT_EQ(s.width, 0);
        EXPECT_EQ(s.clip.right, 0);
    }
}

// Right and bottom are clamped to the surface and left and top to 0. Left and top are never
// clamped to the size, so a rectangle wholly outside becomes inverted (900 > 800) and draws
// nothing. A null rectangle restores the full surface.
TEST(Surface, SetClip) {
    ZQ_SURFACE s;
    ASSERT_EQ(zq_surface_create(&s, 800, 600, 16, nullptr), 1);
    struct {
        ZQ_RECT in;
        ZQ_RECT want;
    } cases[] = {
        {{-10, -10, 5000, 5000}, {0, 0, 800, 600}},
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
        {{50, 60, 40, 30}, {50, 60, 40, 30}},  // inverted: kept, draws nothing
        {{900, 700, 1000, 800}, {900, 700, 800, 600}},
    };
    for (auto c : cases) {
        zq_surface_set_clip(&s, &c.in);
        EXPECT_EQ(s.clip.left, c.want.left);
        EXPECT_EQ(s.clip.top, c.want.top);
        EXPECT_EQ(s.clip.right, c.want.right);
        EXPECT_EQ(s.clip.bottom, c.want.bottom);
    }
    zq_surface_set_clip(&s, nullptr);
    EXPECT_EQ(s.clip.left, 0);
    EXPECT_EQ(s.clip.top, 0);
    EXPECT_EQ(s.clip.right, 800);
    EXPECT_EQ(s.clip.bottom, 600);
}

// Every call returns the same record and overwrites it, so an earlier pointer sees the later
// values.
TEST(Surface, MakeRectIsOneSharedRecord) {
    ZQ_RECT *a = zq_make_rect(1, 2, 3, 4);
    EXPECT_EQ(a->left, 1);
    EXPECT_EQ(a->bottom, 4);
    ZQ_RECT *b = zq_make_rect(5, 6, 7, 8);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->left, 5);
}

// The image size is the 4-byte-aligned row times the height, e.g. 3 pixels at 24 bits is 9→12
// bytes × 2 rows = 24. The block is the 40-byte header, plus 1024 zeroed bytes after it at 8 bits.
TEST(Surface, BitmapInfo) {
    struct {
        int32_t width, height, bpp, block;
        uint32_t image;
    } cases[] = {{800, 600, 16, 40, 960000}, {3, 2, 24, 40, 24}, {5, 4, 8, 1064, 32}, {2, 2, 32, 40, 16}};
    for (auto c : cases) {
        ZQ_BITMAPINFOHEADER *info = nullptr;
        ASSERT_EQ(zq_make_bitmap_info(&info, c.width, c.height, c.bpp), 1);
        EXPECT_EQ(zq_block_size(info), c.block);
        EXPECT_EQ(info->biSize, 40u);
        EXPECT_EQ(info->biWidth, c.width);
        EXPECT_EQ(info->biHeight, c.height);
        EXPECT_EQ(info->biPlanes, 1);
        EXPECT_EQ(info->biBitCount, c.bpp);
        EXPECT_EQ(info->biCompression, BI_RGB);
        EXPECT_EQ(info->biSizeImage, c.image);
        EXPECT_EQ(info->biXPelsPerMeter | info->biYPelsPerMeter | (int32_t)info->biClrUsed | (int32_t)info->biClrImportant, 0);
        if (c.block == 1064) {
            const uint8_t *table = (const uint8_t *)info + 40;
            EXPECT_EQ(std::count(table, table + 1024, 0), 1024);
        }
        ZQ_FREE(info);
    }
}
