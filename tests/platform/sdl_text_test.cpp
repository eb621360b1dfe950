// The desktop backend without a display: FreeType text into a 5-5-5 DIB section, and
// message boxes that answer by themselves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "zq_platform.h"

// fontconfig keeps a little of its configuration unreachable after FcInit; that is
// not ours to fix, and leak checks of sanitizer builds would fail on it.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Pixels still holding this value count as untouched; no test draws in it.
const uint16_t kBackground = 0x1234;

// A memory DC drawing into its own top-down 16-bit DIB section, whose pixels at() reads back.
struct canvas {
    ZQ_HDC dc;
    ZQ_HBITMAP bitmap;
    uint16_t *bits;
    int w, h;
    canvas(int width, int height) : w(width), h(height) {
        dc = zq_create_memory_dc(nullptr);
        // Rows of a 16-bit DIB are padded to four bytes; every width used here is even, so row y
        // starts exactly at bits + y * w.
        ZQ_BITMAPINFOHEADER info{40, width, -height, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
        bitmap = zq_create_dib_section(dc, &info, (void **)&bits);
        zq_select_bitmap(dc, bitmap);
        for (int i = 0; i < w * h; i++) bits[i] = kBackground;
    }
    ~canvas() {
        zq_delete_dc(dc);
        zq_delete_bitmap(bitmap);
    }
    uint16_t at(int x, int y) const { return bits[y * w + x]; }
};

// The program's font recipe.
ZQ_HFONT text_font(int h) {
    // Half the height goes in the second argument; the tests expect single-byte cells half the
    // height wide, 8 pixels at height 16.
    return zq_create_font(h, h / 2, 0, 0, 400, 0, 0, 0, 1, 1, 2, 2, 0x31, "\xCB\xCE\xCC\xE5");
}

// The inclusive box starts inverted, so with no ink every bound check passes; only count catches
// an empty strip.
struct ink {
    int count = 0, exact = 0;
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
};

// Scans columns x0 up to x1, exclusive, over every row; at() checks no bounds, so x1 must not pass
// the canvas width.
ink ink_in(const canvas &c, int x0, int x1, uint16_t colour) {
    ink k;
    for (int y = 0; y < c.h; y++)
        for (int x = x0; x < x1; x++) {
            uint16_t p = c.at(x, y);
            if (p == kBackground) continue;
            k.count++;
            k.exact += p == colour;
            k.left = std::min(k.left, x);
            k.right = std::max(k.right, x);
            k.top = std::min(k.top, y);
            k.bottom = std::max(k.bottom, y);
        }
    return k;
}

TEST(SdlText, DrawsLatinAndCp936InTheirCells) {
    canvas c(64, 40);
    ZQ_HFONT font = text_font(16);
    ASSERT_NE(font, nullptr) << "no usable face (fonts-arphic-uming installs one)";
    zq_select_font(c.dc, font);
    zq_set_bk_mode(c.dc, TRANSPARENT);
    // In the 5-5-5 DIB this colour is 0x7C00, the value ink_in counts as exact.
    zq_set_text_color(c.dc, ZQ_RGB(255, 0, 0));
    // "A" is one 8-pixel cell, 宋 (CB CE) a 16-pixel one, drawn from (10, 12).
    ASSERT_TRUE(zq_text_out(c.dc, 10, 12, "A\xCB\xCE", 3));
    // Columns 0..17 hold the "A" cell (10..17) and columns 18..63 the double-byte cell (18..33),
    // so each glyph is measured on its own.
    ink latin = ink_in(c, 0, 18, 0x7C00), han = ink_in(c, 18, 64, 0x7C00);
    ASSERT_GT(latin.count, 10);
    ASSERT_GT(han.count, 20) << "the CJK character must draw as a glyph, not a '?'";
    EXPECT_GT(latin.exact, 0) << "covered pixels get exactly the text colour";
    EXPECT_GT(han.exact, 0);
    // Everything stays inside the character cells: y 12..27, x 10..33.
    for (const ink &k : {latin, han}) {
        EXPECT_GE(k.left, 10);
        EXPECT_LE(k.right, 33);
        EXPECT_GE(k.top, 12);
        EXPECT_LE(k.bottom, 27);
    }
    EXPECT_GE(latin.left, 10);
    EXPECT_LE(latin.right, 17);
    EXPECT_GE(han.bottom - han.top, 10) << "a CJK glyph fills most of its 16-pixel cell";
    EXPECT_GE(han.right, 28) << "and reaches into the right half of it";
    zq_delete_font(font);
}

TEST(SdlText, HeightIsTheCellHeight) {
    int heights[] = {12, 16, 24, 32};
    // Glyph height at the previous size; each larger font must draw a strictly taller one.
    int last = 0;
    for (int h : heights) {
        canvas c(80, 48);
        ZQ_HFONT font = text_font(h);
        ASSERT_NE(font, nullptr);
        zq_select_font(c.dc, font);
        zq_set_bk_mode(c.dc, TRANSPARENT);
        zq_set_text_color(c.dc, ZQ_RGB(0, 0, 255));
        ASSERT_TRUE(zq_text_out(c.dc, 0, 4, "\xCB\xCE", 2));
        ink k = ink_in(c, 0, 80, 0x001F);
        EXPECT_GE(k.top, 4) << h;
        // From y = 4 a cell of height h ends at row 3 + h, for example row 27 at h = 24.
        EXPECT_LT(k.bottom, 4 + h) << h;
        EXPECT_LT(k.right, h + 1) << h << ": one full-width character is about h wide";
        EXPECT_GT(k.bottom - k.top, last) << h << ": taller than the smaller size";
        last = k.bottom - k.top;
        zq_delete_font(font);
    }
}

TEST(SdlText, OpaqueFillsTheCellsAndTransparentKeepsTheBackground) {
    canvas c(40, 24);
    ZQ_HFONT font = text_font(16);
    ASSERT_NE(font, nullptr);
    zq_select_font(c.dc, font);
    zq_set_text_color(c.dc, ZQ_RGB(0, 0, 0));
    // Default mode is OPAQUE: the cells (2 x 8 pixels wide, 16 high) turn white first.
    ASSERT_TRUE(zq_text_out(c.dc, 4, 4, " .", 2));
    // The blank cell spans x 4..11 and y 4..19, so (5, 5) shows the white fill.
    EXPECT_EQ(c.at(5, 5), 0x7FFF);
    // Column 3 is just left of the first cell and row 21 below its last row, 19, so both keep the
    // marker.
    EXPECT_EQ(c.at(3, 5), kBackground);
    EXPECT_EQ(c.at(5, 21), kBackground);
    zq_set_bk_mode(c.dc, TRANSPARENT);
    ASSERT_TRUE(zq_text_out(c.dc, 24, 4, " ", 1));
    // The first call's cells end at x 19, so any ink in columns 22..39 could only come from this
    // blank.
    EXPECT_EQ(ink_in(c, 22, 40, 0).count, 0) << "a blank in transparent mode changes nothing";
    zq_delete_font(font);
}

TEST(SdlText, TextAtTheEdgesIsClipped) {
    // The canvas is smaller than one cell, so every call below draws partly outside it.
    canvas c(8, 8);
    ZQ_HFONT font = text_font(16);
    ASSERT_NE(font, nullptr);
    zq_select_font(c.dc, font);
    zq_set_text_color(c.dc, ZQ_RGB(255, 255, 255));
    // Starting at (-6, -9), only the lower right of the first cell falls inside.
    EXPECT_TRUE(zq_text_out(c.dc, -6, -9, "WW\xCB\xCE", 4));
    // Only a 3 by 3 corner of the first cell, x and y 5..7, lands inside.
    EXPECT_TRUE(zq_text_out(c.dc, 5, 5, "WW\xCB\xCE", 4));
    EXPECT_TRUE(zq_text_out(c.dc, 0, 0, "\xCB", 1)) << "a cut double-byte character draws as '?'";
    zq_delete_font(font);
}

// Removes DISPLAY and WAYLAND_DISPLAY so the backend finds no display, and restores each one that
// was set.
class NoDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        save("DISPLAY", &display_);
        save("WAYLAND_DISPLAY", &wayland_);
    }
    void TearDown() override {
        restore("DISPLAY", display_);
        restore("WAYLAND_DISPLAY", wayland_);
    }
    static void save(const char *name, std::string *keep) {
        const char *v = getenv(name);
        *keep = v ? v : "\x01";
        unsetenv(name);
    }
    static void restore(const char *name, const std::string &v) {
        if (v != "\x01") setenv(name, v.c_str(), 1);
    }
    std::string display_, wayland_;
};

TEST_F(NoDisplay, BoxesPrintAndAnswerTheirDefault) {
    struct box_case {
        uint32_t type;
        int answer;
    } cases[] = {{MB_OK, IDOK}, {MB_RETRYCANCEL, IDCANCEL}};
    for (const box_case &b : cases) {
        testing::internal::CaptureStderr();
        int answer = zq_message_box(nullptr, "file not fond...korva_update.ini", "error", b.type);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, b.answer);
        EXPECT_EQ(err, "error: file not fond...korva_update.ini\n");
    }
}

TEST_F(NoDisplay, NoWindowsAndNoMouse) {
    // The procedure only has to fit the signature; it answers 0 to everything.
    auto proc = [](ZQ_HWND, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
    EXPECT_EQ(zq_create_window_os(0, 0, 10, 10, proc, "fetchwick", WS_POPUP), nullptr);
    ZQ_RECT r;
    EXPECT_FALSE(zq_get_desktop_rect(&r));
    ZQ_POINT p;
    EXPECT_FALSE(zq_get_cursor_pos(&p));
    EXPECT_EQ(zq_get_async_key_state(VK_LBUTTON), 0);
}

}  // namespace
