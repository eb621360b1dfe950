// Memory DCs, DIB sections, BitBlt between them, fonts and text, on the fake backend
// (the drawing-context code is the same in the desktop backend).
#include <gtest/gtest.h>

#include "zq_fake.h"
#include "zq_platform.h"

namespace {

// Builds a 40-byte uncompressed header with one plane; a negative height asks for top-down rows
// and a positive one for bottom-up rows.
ZQ_BITMAPINFOHEADER header(int32_t w, int32_t h, uint16_t bpp) {
    return ZQ_BITMAPINFOHEADER{40, w, h, 1, bpp, BI_RGB, 0, 0, 0, 0, 0};
}

// A memory DC with its own DIB section selected into it. The test reads and writes the pixels
// directly through bits.
struct section {
    ZQ_HDC dc = nullptr;
    ZQ_HBITMAP bitmap = nullptr;
    uint8_t *bits = nullptr;
    int32_t pitch = 0;

    section(int32_t w, int32_t h, uint16_t bpp = 16) {
        dc = zq_create_memory_dc(nullptr);
        ZQ_BITMAPINFOHEADER info = header(w, h, bpp);
        bitmap = zq_create_dib_section(dc, &info, (void **)&bits);
        zq_select_bitmap(dc, bitmap);
        // Rows are padded to a multiple of 4 bytes. For example, 3 pixels at 16 bits is 48 bits;
        // (48 + 31) / 32 = 2 words, so the pitch is 8 bytes.
        pitch = (w * bpp + 31) / 32 * 4;
    }
    // The DC goes first and the bitmap after it. Selection below shows that either order ends with
    // both freed.
    ~section() {
        zq_delete_dc(dc);
        zq_delete_bitmap(bitmap);
    }
    // Indexes memory rows, not image rows. For a bottom-up section, memory row 0 holds the image's
    // bottom row.
    uint16_t &px(int32_t x, int32_t row_in_memory) { return ((uint16_t *)(bits + row_in_memory * pitch))[x]; }
};

TEST(DibSection, RefusesWhatItCannotHold) {
    struct bad {
        const char *what;
        ZQ_BITMAPINFOHEADER info;
    } cases[] = {
        {"8 bits", header(4, 4, 8)},
        {"compressed", {40, 4, 4, 1, 16, 3, 0, 0, 0, 0, 0}},
        {"no width", header(0, 4, 16)},
        {"negative width", header(-4, 4, 16)},
        {"no height", header(4, 0, 16)},
        {"most negative height", header(4, INT32_MIN, 16)},
        {"beyond 256 MB", header(65536, -65536, 32)},
        {"short header", {12, 4, 4, 1, 16, BI_RGB, 0, 0, 0, 0, 0}},
    };
    ZQ_HDC dc = zq_create_memory_dc(nullptr);
    for (const bad &c : cases) {
        // bits starts non-null so the check can see that a refused creation writes null back.
        void *bits = (void *)1;
        EXPECT_EQ(zq_create_dib_section(dc, &c.info, &bits), nullptr) << c.what;
        EXPECT_EQ(bits, nullptr) << c.what;
    }
    zq_delete_dc(dc);
}

TEST(DibSection, RowsAreDwordAlignedAndStartZeroed) {
    // The negative height gives 2 top-down rows of 8 bytes each, so all 16 bytes must start at
    // zero.
    section s(3, -2, 16);  // 3 pixels at 16 bits: 6 bytes, padded to 8
    ASSERT_NE(s.bits, nullptr);
    for (int i = 0; i < 16; i++) EXPECT_EQ(s.bits[i], 0);
    EXPECT_EQ(s.pitch, 8);
}

// top is a top-down section and bottom is a bottom-up one. The blit works in image coordinates, so
// each memory row lands mirrored.
TEST(BitBlt, BottomUpSectionsAreCopiedTheRightWayUp) {
    section top(2, -2), bottom(2, 2);
    top.px(0, 0) = 1;  // top-left of the image: first row in memory
    top.px(1, 1) = 4;  // bottom-right
    ASSERT_TRUE(zq_bit_blt(bottom.dc, 0, 0, 2, 2, top.dc, 0, 0));
    EXPECT_EQ(bottom.px(0, 1), 1) << "a bottom-up section keeps its top row last";
    EXPECT_EQ(bottom.px(1, 0), 4);
}

TEST(BitBlt, ClipsToBothBitmaps) {
    // Source 4 x 4 holds 10 * y + x + 1; destination 4 x 4 starts at 0.
    struct blt_case {
        const char *what;
        int x, y, w, h, sx, sy;
        uint16_t expect[4][4];
    } cases[] = {
        {"whole", 0, 0, 4, 4, 0, 0, {{1, 2, 3, 4}, {11, 12, 13, 14}, {21, 22, 23, 24}, {31, 32, 33, 34}}},
        {"past the destination's right and bottom", 2, 3, 9, 9, 0, 0,
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 2}}},
        {"negative destination", -1, -2, 4, 4, 0, 0,
         {{22, 23, 24, 0}, {32, 33, 34, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"source offset beyond its right", 0, 0, 4, 1, 2, 1, {{13, 14, 0, 0}, {0}, {0}, {0}}},
        {"negative source", 0, 0, 2, 2, -1, -1, {{0, 0, 0, 0}, {0, 1, 0, 0}, {0}, {0}}},
        {"empty", 0, 0, 0, 4, 0, 0, {{0}}},
        {"negative width", 0, 0, -4, 4, 0, 0, {{0}}},
    };
    for (const blt_case &c : cases) {
        section src(4, -4), dst(4, -4);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) src.px(x, y) = (uint16_t)(10 * y + x + 1);
        // A copy clipped down to nothing still reports success.
        EXPECT_TRUE(zq_bit_blt(dst.dc, c.x, c.y, c.w, c.h, src.dc, c.sx, c.sy)) << c.what;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) EXPECT_EQ(dst.px(x, y), c.expect[y][x]) << c.what << " at " << x << "," << y;
    }
}

TEST(BitBlt, OverlappingCopyWithinOneBitmap) {
    section s(4, -4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) s.px(x, y) = (uint16_t)(10 * y + x);
    // Source and destination overlap. The expected values are what a copy that reads all the
    // source before writing gives: (3,3) gets the old (2,2), which is 22.
    ASSERT_TRUE(zq_bit_blt(s.dc, 1, 1, 3, 3, s.dc, 0, 0));  // down and right by one
    EXPECT_EQ(s.px(1, 1), 0);
    EXPECT_EQ(s.px(3, 3), 22);
    EXPECT_EQ(s.px(2, 3), 21);
}

TEST(BitBlt, RefusesMismatchedOrMissingBitmaps) {
    section a(4, -4, 16), b(4, -4, 32);
    // 16-bit and 32-bit bitmaps cannot be mixed, and neither side may be a DC with no bitmap.
    EXPECT_FALSE(zq_bit_blt(a.dc, 0, 0, 4, 4, b.dc, 0, 0));
    ZQ_HDC empty = zq_create_memory_dc(nullptr);
    EXPECT_FALSE(zq_bit_blt(a.dc, 0, 0, 4, 4, empty, 0, 0));
    EXPECT_FALSE(zq_bit_blt(empty, 0, 0, 4, 4, a.dc, 0, 0));
    zq_delete_dc(empty);
    EXPECT_FALSE(zq_bit_blt(empty, 0, 0, 4, 4, a.dc, 0, 0)) << "a deleted DC is no DC";
}

TEST(Selection, OneDcPerBitmapAndDeferredDeletion) {
    ZQ_HDC a = zq_create_memory_dc(nullptr), b = zq_create_memory_dc(nullptr);
    ZQ_BITMAPINFOHEADER info = header(2, -2, 16);
    void *bits;
    ZQ_HBITMAP bm = zq_create_dib_section(a, &info, &bits);
    // Selecting a bitmap returns the one it replaces, which is nullptr for a fresh DC. A refused
    // selection also returns nullptr.
    EXPECT_EQ(zq_select_bitmap(a, bm), nullptr);
    EXPECT_EQ(zq_current_bitmap(a), bm);
    EXPECT_EQ(zq_select_bitmap(b, bm), nullptr) << "already selected elsewhere";
    EXPECT_EQ(zq_current_bitmap(b), nullptr);
    // Deleting it while selected (as a teardown in the wrong order would) keeps it usable.
    EXPECT_TRUE(zq_delete_bitmap(bm));
    EXPECT_EQ(zq_current_bitmap(a), bm);
    ((uint16_t *)bits)[3] = 0x7FFF;
    ZQ_BITMAPINFOHEADER info2 = header(2, -2, 16);
    void *bits2;
    ZQ_HBITMAP other = zq_create_dib_section(b, &info2, &bits2);
    zq_select_bitmap(b, other);
    EXPECT_TRUE(zq_bit_blt(b, 0, 0, 2, 2, a, 0, 0));
    EXPECT_EQ(((uint16_t *)bits2)[3], 0x7FFF);
    // Deleting DC a frees the bitmap whose deletion was put off, so the later handle no longer
    // names anything.
    EXPECT_TRUE(zq_delete_dc(a));  // frees the bitmap now
    EXPECT_FALSE(zq_delete_bitmap(bm)) << "gone with its DC";
    EXPECT_TRUE(zq_delete_dc(b));
    EXPECT_TRUE(zq_delete_bitmap(other));
    EXPECT_FALSE(zq_delete_bitmap(other));
}

TEST(Text, ModesAndColoursReturnThePreviousValue) {
    section s(4, -4);
    EXPECT_EQ(zq_set_bk_mode(s.dc, TRANSPARENT), OPAQUE);
    // An unknown mode is refused with 0 and leaves the mode as it was, so the next call still
    // returns TRANSPARENT.
    EXPECT_EQ(zq_set_bk_mode(s.dc, 99), 0);
    EXPECT_EQ(zq_set_bk_mode(s.dc, OPAQUE), TRANSPARENT);
    EXPECT_EQ(zq_set_text_color(s.dc, 0x00FFFFFF), 0u);
    EXPECT_EQ(zq_set_text_color(s.dc, 0x000000FF), 0x00FFFFFFu);
    // With no DC there is no colour to return, so the call gives 0xFFFFFFFF.
    EXPECT_EQ(zq_set_text_color(nullptr, 0), 0xFFFFFFFFu);
}

TEST(Text, RecordsAndFillsCharacterCells) {
    zq_fake_reset();
    section s(40, -20);
    ZQ_HFONT font = zq_create_font(16, 8, 0, 0, 400, 0, 0, 0, 1, 1, 2, 2, 0x31, "\xCB\xCE\xCC\xE5");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(zq_fake_fonts().size(), 1u);
    const zq_fake_font &f = zq_fake_fonts()[0];
    EXPECT_EQ(f.height, 16);
    EXPECT_EQ(f.width, 8);
    EXPECT_EQ(f.weight, 400);
    EXPECT_EQ(f.pitch_and_family, 0x31u);
    EXPECT_EQ(f.face, "\xCB\xCE\xCC\xE5");
    zq_select_font(s.dc, font);
    zq_set_bk_mode(s.dc, TRANSPARENT);
    zq_set_text_color(s.dc, ZQ_RGB(255, 0, 0));
    ASSERT_TRUE(zq_text_out(s.dc, 3, 2, "Ab\xCB\xCE", 4));
    ASSERT_EQ(zq_fake_texts().size(), 1u);
    EXPECT_EQ(zq_fake_texts()[0].text, "Ab\xCB\xCE");
    EXPECT_EQ(zq_fake_texts()[0].x, 3);
    EXPECT_EQ(zq_fake_texts()[0].color, ZQ_RGB(255, 0, 0));
    EXPECT_EQ(zq_fake_texts()[0].font_height, 16);
    // Four bytes of 8-pixel cells: x 3..34, y 2..17, clipped to the 40 x 20 bitmap.
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 40; x++) {
            bool cell = x >= 3 && x < 35 && y >= 2 && y < 18;
            ASSERT_EQ(s.px(x, y), cell ? 0x7C00 : 0) << x << "," << y;
        }
    EXPECT_TRUE(zq_delete_font(font)) << "deleted while selected: freed when replaced";
    // The first deletion of a selected font is accepted but put off, so a second deletion finds
    // nothing.
    EXPECT_FALSE(zq_delete_font(font));
}

TEST(Text, NeedsA16BitBitmap) {
    section deep(4, -4, 32);
    // Text needs a 16-bit bitmap selected, and a null string is refused.
    EXPECT_FALSE(zq_text_out(deep.dc, 0, 0, "x", 1));
    ZQ_HDC empty = zq_create_memory_dc(nullptr);
    EXPECT_FALSE(zq_text_out(empty, 0, 0, "x", 1));
    zq_delete_dc(empty);
    section s(4, -4);
    EXPECT_FALSE(zq_text_out(s.dc, 0, 0, nullptr, 1));
    EXPECT_TRUE(zq_text_out(s.dc, 0, 0, "x", 1)) << "a DC without a font has a default one";
}

}  // namespace
