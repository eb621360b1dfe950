// The default skin as built into the build tree: every key of the skin settings file
// with all its cells, picture indices that exist in their sets, button pictures that
// sit at their anchors and inside the window, and the same skin read from the package.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "frame.h"
#include "main_window.h"
#include "pic_set.h"
#include "zq_fake.h"
#include "zq_pic.h"
#include "zq_tablefile.h"

namespace fs = std::filesystem;

// The raw file in the build tree, read byte by byte; SKIN_SETTINGS_FILE goes through the table
// loader, which can also read it from the package.
#define SKIN_SETTINGS_FILE_ON_DISK "updpics/fetchwick.ini"

namespace {

struct skin_key {
    const char *key;
    int cells;
};

// Every layout key, with the number of integer cells it carries.
const skin_key kLayoutKeys[] = {
    {"ChooseBtnDownLoad", 4}, {"ChooseBtnCancel", 4},         {"LinkTextPXY", 3},
    {"LinkTextColor", 3},     {"LinkTextChoose", 3},          {"LinkTextSize", 1},
    {"ProgressXY", 2},        {"ProgressBtnCancel", 4},       {"ProgressBarPXY", 3},
    {"ProgressPercent", 4},   {"ProgressPercentTextXY", 2},   {"ProgressPercentTextSize", 1},
    {"ProgressPercentTextColor", 3}, {"ProgressShowPercent", 1},
};
// Each message key carries one text cell.
const char *const kMessageKeys[] = {"MsgTry", "MsgLinkError", "MsgFileError"};

// The row of key, or -1.
int32_t row_of(ZQ_TABLEFILE &t, const char *key) {
    // The scan is linear and uses strcmp, so the first case-sensitive exact match wins.
    for (int32_t r = 0; r < t.rows; r++)
        if (strcmp(t.Cell(0, r), key) == 0) return r;
    return -1;
}

// How many pictures a button of this style uses from its index on.
int32_t pictures_of_style(int32_t style) {
    // For example a button at index 3 with style 5 uses pictures 3, 4 and 5; styles 2 and 4 use
    // one picture, 6 uses four, and any other style uses two.
    switch (style) {
    case 2:
    case 4:
        return 1;
    case 5:
        return 3;
    case 6:
        return 4;
    default:
        return 2;
    }
}

class DefaultSkin : public ::testing::Test {
protected:
    void SetUp() override {
        zq_fake_reset();
        table.Load(SKIN_SETTINGS_FILE);
        // An empty table means the skin was not built, so the remaining checks would mean nothing.
        ASSERT_GT(table.rows, 0) << "build the default_skin target first";
        load_pic_set(&choose, CHOICE_PICS, -1, 0);
        load_pic_set(&progress, PROGRESS_PICS, -1, 0);
        ASSERT_NE(choose.pics, nullptr);
        ASSERT_NE(progress.pics, nullptr);
    }
    void TearDown() override {
        if (choose.pics) free_pic_set(&choose);
        if (progress.pics) free_pic_set(&progress);
        table.Release();
        // The message after << is evaluated only on failure, so front() is read only when a box
        // exists.
        EXPECT_TRUE(zq_fake_boxes().empty()) << zq_fake_boxes().front().text;
    }
    std::array<int32_t, 4> values(const char *key, int32_t count) {
        // The -1 prefill makes any cell skin_lookup did not write show up in a failure.
        std::array<int32_t, 4> v = {-1, -1, -1, -1};
        EXPECT_EQ(skin_lookup(&table, key, count, v.data()), 1) << key;
        return v;
    }
    // The button's pictures exist, have offset (0, 0) and lie inside the background.
    void check_button(const char *key, const ZQ_PICSET &set) {
        // The four cells are the first picture index, the x and y anchors, and the style.
        auto v = values(key, 4);
        const ZQ_PIC *bg = pic_at(&set, 0);
        ASSERT_TRUE(bg);
        int32_t used = pictures_of_style(v[3]);
        for (int32_t i = 0; i < used; i++) {
            const ZQ_PIC *pic = pic_at(&set, v[0] + i);
            ASSERT_TRUE(pic) << key << " picture " << v[0] + i << " of " << set.count;
            EXPECT_EQ(pic->x, 0) << key;
            EXPECT_EQ(pic->y, 0) << key;
            EXPECT_GT(pic->width, 0);
            // Anchor plus picture size must stay inside picture 0, the background.
            EXPECT_LE(v[1] + pic->width, bg->width) << key;
            EXPECT_LE(v[2] + pic->height, bg->height) << key;
        }
    }
    ZQ_TABLEFILE table;
    // Null pics let TearDown free only the sets that actually loaded.
    ZQ_PICSET choose = {nullptr, 0};
    ZQ_PICSET progress = {nullptr, 0};
};

TEST_F(DefaultSkin, EveryLayoutKeyCarriesAllItsCellsAsNumbers) {
    for (const skin_key &k : kLayoutKeys) {
        int32_t row = row_of(table, k.key);
        ASSERT_GE(row, 0) << k.key;
        for (int c = 1; c <= k.cells; c++)
            EXPECT_TRUE(zq_is_number(table.Cell(c, row))) << k.key << " cell " << c << ": '" << table.Cell(c, row) << "'";
        // The cell after the last expected one must be empty, so a key has exactly its cell count.
        EXPECT_STREQ(table.Cell(k.cells + 1, row), "") << k.key << " has extra cells";
    }
}

TEST_F(DefaultSkin, MessageTextsArePresentAndFitTheirBuffers) {
    for (const char *key : kMessageKeys) {
        int32_t row = row_of(table, key);
        ASSERT_GE(row, 0) << key;
        size_t n = strlen(table.Cell(1, row));
        EXPECT_GT(n, 0u) << key;
        // 63 bytes is how much the message store keeps of a text.
        EXPECT_LE(n, 63u) << key;
    }
}

TEST_F(DefaultSkin, FileHasCrLfLineEndsAndTabCells) {
    std::ifstream in(SKIN_SETTINGS_FILE_ON_DISK, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    ASSERT_GE(bytes.size(), 2u);
    // The last line must also end with CRLF.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] != '\n') continue;
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at byte " << i;
    }
    // Every line is a key row: the table holds as many rows as the file has lines.
    size_t lines = 0;
    for (char c : bytes) lines += c == '\n';
    // So the file has no blank or other line that the loader would not count as a row.
    EXPECT_EQ((size_t)table.rows, lines);
}

TEST_F(DefaultSkin, ButtonsUsePicturesThatExistAtTheirAnchors) {
    check_button("ChooseBtnDownLoad", choose);
    check_button("ChooseBtnCancel", choose);
    check_button("ProgressBtnCancel", progress);
}

TEST_F(DefaultSkin, BackgroundsFitTheBackBuffer) {
    for (const ZQ_PICSET *set : {&choose, &progress}) {
        const ZQ_PIC *bg = pic_at(set, 0);
        ASSERT_TRUE(bg);
        EXPECT_EQ(bg->x, 0);
        EXPECT_EQ(bg->y, 0);
        EXPECT_GT(bg->width, 0);
        EXPECT_GT(bg->height, 0);
        EXPECT_LE(bg->width, BACK_BUFFER_WIDTH);
        EXPECT_LE(bg->height, BACK_BUFFER_HEIGHT);
    }
}

TEST_F(DefaultSkin, BarAndDigitsExistInTheProgressSet) {
    auto bar = values("ProgressBarPXY", 3);
    const ZQ_PIC *bar_pic = pic_at(&progress, bar[0]);
    ASSERT_TRUE(bar_pic);
    const ZQ_PIC *bg = pic_at(&progress, 0);
    EXPECT_LE(bar[1] + bar_pic->width, bg->width);
    EXPECT_LE(bar[2] + bar_pic->height, bg->height);

    auto digits = values("ProgressPercent", 4);
    // The ten digit pictures, 0 to 9, follow the first digit index.
    for (int32_t d = 0; d <= 9; d++) ASSERT_TRUE(pic_at(&progress, digits[0] + d)) << "digit " << d;
    // Three digits (100) stay inside the window, running leftwards from the units digit.
    const ZQ_PIC *digit = pic_at(&progress, digits[0]);
    // Cells are index, x, y and step; the three digits sit at x, x + step and x + 2·step, e.g. x
    // 300, step -20 gives 260 to 300, and a positive step swaps the ends.
    int32_t leftmost = digits[1] + 2 * digits[3];
    int32_t rightmost = digits[1];
    if (digits[3] > 0) std::swap(leftmost, rightmost);
    EXPECT_GE(leftmost, 0);
    EXPECT_LE(rightmost + digit->width, bg->width);
}

TEST_F(DefaultSkin, FourLinkRowsFitAboveTheButtons) {
    auto pxy = values("LinkTextPXY", 3);
    auto download = values("ChooseBtnDownLoad", 4);
    auto cancel = values("ChooseBtnCancel", 4);
    const ZQ_PIC *bg = pic_at(&choose, 0);
    // With y 50 and a row step of 30, the bottom is 50 + 120 - 2 = 168, which must not pass either
    // button's top.
    int32_t last_row_bottom = pxy[1] + 4 * pxy[2] - 2;  // bottom of link box 3
    EXPECT_LE(last_row_bottom, download[2]);
    EXPECT_LE(last_row_bottom, cancel[2]);
    EXPECT_LE(pxy[0] + 270, bg->width);  // the link boxes are 272 pixels wide
    auto size = values("LinkTextSize", 1);
    // A text size above the row step would make neighbouring link rows overlap.
    EXPECT_LE(size[0], pxy[2]) << "link rows must not overlap";
}

// With the updpics folder gone, the skin comes from updpics.zqpkg beside it.
TEST(DefaultSkinPackage, ReadsTheSkinFromThePackage) {
    fs::path build = fs::current_path();
    ASSERT_TRUE(fs::exists(build / "updpics.zqpkg"));
    // A per-process scratch directory holding only the package, so the loader cannot fall back to
    // the folder.
    fs::path dir = fs::temp_directory_path() / ("skin_pkg_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(build / "updpics.zqpkg", dir / "updpics.zqpkg", fs::copy_options::overwrite_existing);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    zq_fake_reset();
    {
        ZQ_TABLEFILE table;
        table.Load(SKIN_SETTINGS_FILE);
        int32_t v[4] = {0, 0, 0, 0};
        EXPECT_EQ(skin_lookup(&table, "ChooseBtnDownLoad", 4, v), 1);
        table.Release();
        // The package holds 9 choice pictures and 16 progress pictures.
        EXPECT_EQ(zq_pic_count(CHOICE_PICS), 9);
        EXPECT_EQ(zq_pic_count(PROGRESS_PICS), 16);
        ZQ_PICSET set = {nullptr, 0};
        load_pic_set(&set, PROGRESS_PICS, -1, 0);
        ASSERT_NE(set.pics, nullptr);
        EXPECT_EQ(set.count, 16);
        free_pic_set(&set);
    }
    // Reading from the package must raise no message box.
    EXPECT_TRUE(zq_fake_boxes().empty());
    ASSERT_EQ(chdir(build.c_str()), 0);
    fs::remove_all(dir);
}

}  // namespace
