// Pictures: loading from picture files, drawing with run clipping, the load and free
// counts with their exit check, and damaged files that must be refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pic_files.h"
#include "zq_fake.h"
#include "zq_file.h"
#include "zq_pic.h"
#include "zq_util.h"

using namespace picfiles;

namespace {

// Each test runs with a fresh temporary directory as its working directory, so relative paths such
// as "pics/a" and the log file land there. TearDown restores the old directory before removing the
// temporary one.
class Pic : public ::testing::Test {
  protected:
    void SetUp() override {
        old_dir_ = std::filesystem::current_path();
        dir_ = temp_dir("zq_pic");
        ASSERT_FALSE(dir_.empty());
        std::filesystem::current_path(dir_);
        zq_fake_reset();
    }
    void TearDown() override {
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path old_dir_;
    std::string dir_;
};

// 0x5555 is no pixel value numbered_picture uses (1 to 15), so any changed pixel shows.
const uint16_t kBack = 0x5555;

void fill(ZQ_SURFACE *s, uint16_t v) {
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < s->width; x++) ((uint16_t *)s->rows[y])[x] = v;
}
uint16_t at(const ZQ_SURFACE *s, int x, int y) { return ((const uint16_t *)s->rows[y])[x]; }

// A 6 x 4 kind 0 picture of four runs whose pixels are numbered 1, 2, 3, ... in order:
//   row 0: columns 0-5; row 1: columns 0-2 and 4-5; row 3: columns 1-4.
picture numbered_picture() {
    picture p;
    p.x = 1;
    p.y = 2;
    p.width = 6;
    p.height = 4;
    // Each run's dx and dy move from where the previous run ended. After run 1 the position is x
    // 6, row 0; (-6, 1) gives x 0, row 1; after 3 pixels, (1, 0) gives x 4; after 2 more, (-5, 2)
    // gives x 1, row 3.
    p.add(run(0, 0, 2, px16({1, 2, 3, 4, 5, 6})));
    p.add(run(-6, 1, 2, px16({7, 8, 9})));
    p.add(run(1, 0, 2, px16({10, 11})));
    p.add(run(-5, 2, 2, px16({12, 13, 14, 15})));
    return p;
}

// Where numbered_picture's pixel k lands relative to its origin.
struct spot {
    int x, y;
};
// Entry 0 is never read. It makes kSpots[k] the spot of the pixel whose value is k.
const spot kSpots[16] = {{0, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {0, 1},
                         {1, 1}, {2, 1}, {4, 1}, {5, 1}, {1, 3}, {2, 3}, {3, 3}, {4, 3}};

TEST_F(Pic, LoadsAndDrawsAtItsOrigin) {
    write_pair("pics/a", {record(numbered_picture())});
    ZQ_PIC pic;
    zq_pic_clear(&pic);
    // The file pair was written under "pics/a", but the name is passed with a backslash, so the
    // load must accept that separator.
    ASSERT_EQ(zq_pic_load(&pic, "pics\\a", 0), 1);
    EXPECT_EQ(pic.x, 1);
    EXPECT_EQ(pic.y, 2);
    EXPECT_EQ(pic.width, 6);
    EXPECT_EQ(pic.height, 4);
    EXPECT_EQ(pic.bpp, 16);
    EXPECT_EQ(pic.run_count, 4);
    EXPECT_EQ(pic.kind, 0);
    // 4 run heads of three 16-bit fields each make 24 bytes, and 15 pixels at 2 bytes make 30
    // bytes: 54 in all.
    EXPECT_EQ(pic.unpacked_size, 4 * 6 + 15 * 2);
    EXPECT_EQ(pic.owned, 1);

    // The rectangle is the picture's offset plus its size: left 10 + 1 = 11, top 20 + 2 = 22,
    // right 11 + 6 = 17, bottom 22 + 4 = 26.
    ZQ_RECT *r = zq_pic_rect(&pic, 10, 20);
    EXPECT_EQ(r->left, 11);
    EXPECT_EQ(r->top, 22);
    EXPECT_EQ(r->right, 17);
    EXPECT_EQ(r->bottom, 26);

    ZQ_SURFACE s;
    ASSERT_EQ(zq_surface_create(&s, 12, 10, 16, nullptr), 1);
    fill(&s, kBack);
    // Drawn at (3, 1), so the picture's origin is (3 + 1, 1 + 2) = (4, 3), as the checks below
    // use.
    EXPECT_EQ(zq_pic_draw(&pic, &s, 3, 1), 1);
    int drawn = 0;
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 12; x++)
            if (at(&s, x, y) != kBack) drawn++;
    // Only the 15 run pixels change; the gap at row 1, column 3 and all of row 2 keep the
    // background.
    EXPECT_EQ(drawn, 15);
    for (int k = 1; k <= 15; k++) EXPECT_EQ(at(&s, 4 + kSpots[k].x, 3 + kSpots[k].y), k);
    zq_pic_release(&pic);
    EXPECT_EQ(pic.data, nullptr);
    EXPECT_EQ(pic.owned, 0);
}

TEST_F(Pic, RunsAreClippedToTheSurfaceClip) {
    write_pair("pics/a", {record(numbered_picture())});
    ZQ_PIC pic;
    zq_pic_clear(&pic);
    ASSERT_EQ(zq_pic_load(&pic, "pics\\a", 0), 1);
    ZQ_SURFACE s;
    ASSERT_EQ(zq_surface_create(&s, 12, 10, 16, nullptr), 1);
    // The picture is drawn at (3, 1): its origin is (4, 3), its box (4, 3) - (10, 7).
    struct {
        const char *what;
        ZQ_RECT clip;
    } cases[] = {
        {"whole surface", {0, 0, 12, 10}},
        {"runs start left of the clip", {6, 0, 12, 10}},
        {"runs end right of the clip", {0, 0, 7, 10}},
        {"both sides", {5, 0, 8, 10}},
        {"rows above the clip skipped, position still moves", {0, 5, 12, 10}},
        {"rows below the clip", {0, 0, 12, 5}},
        {"one pixel", {8, 6, 9, 7}},
        {"clip outside the box", {0, 0, 4, 10}},
        {"inverted clip", {9, 9, 1, 1}},
    };
    for (auto &c : cases) {
        fill(&s, kBack);
        // Each case sets its own clip on the same surface after refilling it.
        zq_surface_set_clip(&s, &c.clip);
        EXPECT_EQ(zq_pic_draw(&pic, &s, 3, 1), 1) << c.what;
        uint16_t want[10][12];
        for (auto &row : want)
            for (auto &v : row) v = kBack;
        // A pixel is expected exactly where its spot falls inside the clip. With clip top 5, rows
        // 0 and 1 of the picture (y 3 and 4) vanish, while row 3 still lands at y 6 in its own
        // columns.
        for (int k = 1; k <= 15; k++) {
            int x = 4 + kSpots[k].x, y = 3 + kSpots[k].y;
            if (x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom) want[y][x] = (uint16_t)k;
        }
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 12; x++) ASSERT_EQ(at(&s, x, y), want[y][x]) << c.what << " at " << x << "," << y;
    }
    zq_pic_release(&pic);
}

struct kind_case {
    const char *what;
    int32_t kind, bpp, surface_bpp;
    bytes pixel;
    int result;
    bytes want;  // first destination pixel, from a destination of 0x00 bytes
};

// When a result is 0 the destination must keep its 0x00 bytes, which the want vectors of those
// cases state.
TEST_F(Pic, RoutineForEachKindAndDepth) {
    const kind_case cases[] = {
        {"kind 0, 16 on 16", 0, 16, 16, {0x34, 0x12}, 1, {0x34, 0x12}},
        {"kind 0, 24 on 16", 0, 24, 16, {0x12, 0x34, 0x56}, 1, {0xC2, 0x28}},
        {"kind 0, 32 on 16", 0, 32, 16, {0x12, 0x34, 0x56, 0}, 1, {0xC2, 0x28}},
        {"kind 0, 32 on 32", 0, 32, 32, {1, 2, 3, 4}, 1, {1, 2, 3, 4}},
        {"kind 0, 24 on 24", 0, 24, 24, {1, 2, 3}, 1, {1, 2, 3}},
        {"kind 1, 24 on 16", 1, 24, 16, {0xFF, 0x7F, 128}, 1, {0xEF, 0x3D}},
        {"kind 1, 32 on 16", 1, 32, 16, {0xFF, 0xFF, 0xFF, 128}, 1, {0x10, 0x42}},
        {"kind 1, 32 on 32", 1, 32, 32, {0xFF, 0xFF, 0xFF, 128}, 1, {128, 128, 128, 128}},
        {"kind 0, 16 on 32", 0, 16, 32, {1, 2}, 0, {0, 0, 0, 0}},
        {"kind 0, 24 on 32", 0, 24, 32, {1, 2, 3}, 0, {0, 0, 0, 0}},
        {"kind 1, 24 on 32", 1, 24, 32, {0xFF, 0x7F, 128}, 0, {0, 0, 0, 0}},
        {"kind 1, 32 on 24", 1, 32, 24, {0xFF, 0xFF, 0xFF, 128}, 0, {0, 0, 0}},
    };
    for (const kind_case &c : cases) {
        picture p;
        p.width = p.height = 1;
        p.kind = c.kind;
        p.bpp = c.bpp;
        // The run's pixel size is bpp / 8, so its count is one pixel at every depth.
        p.add(run(0, 0, c.bpp / 8, c.pixel));
        // The same pair is rewritten for every case, and the load reads the current files.
        write_pair("pics/k", {record(p)});
        ZQ_PIC pic;
        zq_pic_clear(&pic);
        ASSERT_EQ(zq_pic_load(&pic, "pics\\k", 0), 1) << c.what;
        ZQ_SURFACE s;
        ASSERT_EQ(zq_surface_create(&s, 1, 1, c.surface_bpp, nullptr), 1);
        memset(s.bits, 0, (size_t)s.pitch);
        EXPECT_EQ(zq_pic_draw(&pic, &s, 0, 0), c.result) << c.what;
        EXPECT_EQ(bytes(s.bits, s.bits + c.surface_bpp / 8), c.want) << c.what;
        zq_pic_release(&pic);
    }
}

// "none" is stored as a zlib stream of zero bytes; "empty" has a packed size of 0 and no block at
// all.
TEST_F(Pic, NoRunsAndNoData) {
    picture none;
    none.width = none.height = 4;
    picture empty = none;
    empty.no_data = true;
    write_pair("pics/a", {record(none), record(empty)});
    ZQ_SURFACE s;
    ASSERT_EQ(zq_surface_create(&s, 4, 4, 16, nullptr), 1);
    fill(&s, kBack);

    ZQ_PIC pic;
    zq_pic_clear(&pic);
    ASSERT_EQ(zq_pic_load(&pic, "pics\\a", 0), 1);
    EXPECT_EQ(pic.run_count, 0);
    EXPECT_EQ(zq_pic_draw(&pic, &s, 0, 0), 1);  // nothing to draw, success
    zq_pic_release(&pic);

    int32_t loads = zq_pic_load_count;
    // Index 1 is the record written with no_data.
    ASSERT_EQ(zq_pic_load(&pic, "pics\\a", 1), 1);
    EXPECT_EQ(pic.data, nullptr);
    EXPECT_EQ(pic.owned, 0);
    EXPECT_EQ(zq_pic_load_count, loads);  // nothing owned, nothing counted
    EXPECT_EQ(pic.width, 4);
    // A picture with no data cannot be drawn, and the surface keeps its background.
    EXPECT_EQ(zq_pic_draw(&pic, &s, 0, 0), 0);
    EXPECT_EQ(at(&s, 0, 0), kBack);
}

TEST_F(Pic, CountsLoadsAndFreesAndReportsASecondLoad) {
    write_pair("pics/a", {record(numbered_picture())});
    int32_t loads = zq_pic_load_count, frees = zq_pic_free_count;
    auto blocks = zq_alloc_get_stats().live_blocks;
    ZQ_PIC pic;
    zq_pic_clear(&pic);
    ASSERT_EQ(zq_pic_load(&pic, "pics\\a", 0), 1);
    testing::internal::CaptureStdout();
    // Loading into a slot that already holds a picture frees the old data first; the message goes
    // to stdout and also to log.txt in the working directory.
    ASSERT_EQ(zq_pic_load(&pic, "pics\\a", 0), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[load second time : pics\\a : 0]\n");
    std::ifstream log("log.txt");
    std::stringstream logged;
    logged << log.rdbuf();
    EXPECT_NE(logged.str().find("[load second time : pics\\a : 0]"), std::string::npos);
    // Two loads and one free: the second load released the first one's data.
    EXPECT_EQ(zq_pic_load_count - loads, 2);
    EXPECT_EQ(zq_pic_free_count - frees, 1);
    zq_pic_release(&pic);
    zq_pic_release(&pic);  // a second release frees nothing
    EXPECT_EQ(zq_pic_load_count - loads, zq_pic_free_count - frees);
    // Once released, the allocator's live block count is back where it started.
    EXPECT_EQ(zq_alloc_get_stats().live_blocks, blocks);
}

TEST_F(Pic, IndexLookups) {
    picture p = numbered_picture();
    write_pair("pics/a", {record(p), record(p), record(p)});
    EXPECT_EQ(zq_pic_count("pics\\a"), 3);
    EXPECT_EQ(zq_pic_count("pics\\missing"), 0);
    int32_t offset = -1;
    EXPECT_EQ(zq_pic_offset("pics\\a", &offset, 1), 1);
    // write_pair lays records back to back, so picture 1 starts where record 0 ends.
    EXPECT_EQ(offset, (int32_t)record(p).size());
    // With 3 pictures, valid indexes run from 0 to 2; both 3 and -1 are refused.
    EXPECT_EQ(zq_pic_offset("pics\\a", &offset, 3), 0);
    EXPECT_EQ(zq_pic_offset("pics\\a", &offset, -1), 0);

    // An index that claims more pictures than it lists holds only what it lists.
    bytes idx;
    put32(idx, 1000000);
    put32(idx, 0);
    write_file("pics/a.idx1", idx);
    // The index file is 8 bytes: the count and one offset. Only one entry can be read, so the
    // claim of 1000000 is cut to 1 and index 1 is refused.
    EXPECT_EQ(zq_pic_count("pics\\a"), 1);
    EXPECT_EQ(zq_pic_offset("pics\\a", &offset, 1), 0);
    // Every lookup above, failed ones included, closed the files it opened.
    EXPECT_EQ(zq_open_file_count(), 0);
}

TEST_F(Pic, UnpackedSizeLargerThanTheDataIsTrimmed) {
    picture p = numbered_picture();
    // The claimed size is far above the 54 bytes the runs really occupy.
    p.unpacked_size = 0x7FFFFFFF;
    write_pair("pics/a", {record(p)});
    ZQ_PIC pic;
    zq_pic_clear(&pic);
    ASSERT_EQ(zq_pic_load(&pic, "pics\\a", 0), 1);
    EXPECT_EQ(pic.unpacked_size, 54);
    // The buffer is bounded by what the packed bytes can inflate to, not by the claim.
    EXPECT_LE(zq_block_size(pic.data), (int32_t)(record(p).size() - 22) * 1032 + 1024);
    zq_pic_release(&pic);
}

struct damaged_case {
    const char *what;
    bytes idx, pic;
    int32_t index;
};

bytes index_of(std::initializer_list<int32_t> values) {
    bytes b;
    for (int32_t v : values) put32(b, v);
    return b;
}

// Works on a copy, so the source bytes stay whole for other cases.
bytes cut(bytes b, size_t size) {
    b.resize(size);
    return b;
}

std::vector<damaged_case> damaged_cases() {
    const picture good = numbered_picture();
    const bytes rec = record(good);
    // An index listing one picture at offset 0; most cases damage only the picture file.
    const bytes idx1 = index_of({1, 0});
    auto with = [&](void (*change)(picture &)) {
        picture p = good;
        change(p);
        return record(p);
    };
    bytes packed_negative = rec, packed_beyond = rec, raw_header = rec;
    // Bytes 18 to 21 hold the packed size, after the 14 bytes of 16-bit fields and the 4-byte
    // unpacked size. Four 0xFF bytes make it -1.
    packed_negative[18] = packed_negative[19] = packed_negative[20] = packed_negative[21] = 0xFF;
    // Adds one to the low byte of the packed size.
    packed_beyond[18]++;
    return {
        {"index without its entry", index_of({1}), rec, 0},
        {"index cut inside N", {1, 0}, rec, 0},
        {"entry past the index file", index_of({3, 0}), rec, 2},
        {"negative index", idx1, rec, -1},
        {"negative offset", index_of({1, -5}), rec, 0},
        {"offset past the picture file", index_of({1, 1000}), rec, 0},
        {"header cut short", idx1, cut(rec, 10), 0},
        {"packed size cut off", idx1, cut(rec, 20), 0},
        {"packed block cut short", idx1, cut(rec, rec.size() - 1), 0},
        {"packed size negative", idx1, packed_negative, 0},
        {"packed size beyond the file", idx1, packed_beyond, 0},
        {"packed block is not zlib", idx1, with([](picture &p) { p.raw = true; }), 0},
        {"unpacked size negative", idx1, with([](picture &p) { p.unpacked_size = -7; }), 0},
        {"unpacked size smaller than the data", idx1, with([](picture &p) { p.unpacked_size = 53; }), 0},
        {"unpacked size zero", idx1, with([](picture &p) { p.unpacked_size = 0; }), 0},
        {"more runs than the data holds", idx1, with([](picture &p) { p.run_count = 5; }), 0},
        {"run count negative", idx1, with([](picture &p) { p.run_count = -1; }), 0},
        {"run pixels past the data", idx1, with([](picture &p) { p.runs[44] = 9; }), 0},
        {"run head cut by the end of the data", idx1, with([](picture &p) { p.runs.resize(p.runs.size() - 9); }), 0},
        {"negative pixel count", idx1, with([](picture &p) { p.runs[5] = 0x80; }), 0},
        {"kind 2", idx1, with([](picture &p) { p.kind = 2; }), 0},
        {"bpp 12", idx1, with([](picture &p) { p.bpp = 12; }), 0},
        {"bpp 0", idx1, with([](picture &p) { p.bpp = 0; }), 0},
        {"bpp -16", idx1, with([](picture &p) { p.bpp = -16; }), 0},
        {"kind 1 at 16 bits", idx1, with([](picture &p) { p.kind = 1; }), 0},
        {"empty picture file", idx1, {}, 0},
    };
}

// Every case must fail and leave the slot cleared, drawing impossible, the counts and live blocks
// unchanged and no file open. No case may show a message box.
TEST_F(Pic, DamagedFilesAreRefused) {
    ZQ_SURFACE s;
    ASSERT_EQ(zq_surface_create(&s, 16, 16, 16, nullptr), 1);
    for (const damaged_case &c : damaged_cases()) {
        write_file("pics/d.idx1", c.idx);
        write_file("pics/d.pic1", c.pic);
        int32_t loads = zq_pic_load_count, frees = zq_pic_free_count;
        auto blocks = zq_alloc_get_stats().live_blocks;
        ZQ_PIC pic;
        zq_pic_clear(&pic);
        EXPECT_EQ(zq_pic_load(&pic, "pics\\d", c.index), 0) << c.what;
        EXPECT_EQ(pic.data, nullptr) << c.what;
        EXPECT_EQ(pic.owned, 0) << c.what;
        EXPECT_EQ(pic.unpacked_size, 0) << c.what;
        EXPECT_EQ(zq_pic_draw(&pic, &s, 0, 0), 0) << c.what;
        zq_pic_release(&pic);
        EXPECT_EQ(zq_pic_load_count, loads) << c.what;
        EXPECT_EQ(zq_pic_free_count, frees) << c.what;
        EXPECT_EQ(zq_alloc_get_stats().live_blocks, blocks) << c.what;
        EXPECT_EQ(zq_open_file_count(), 0) << c.what;
    }
    EXPECT_TRUE(zq_fake_boxes().empty());
}

TEST_F(Pic, FailedLoadReleasesWhatTheSlotHeld) {
    write_pair("pics/a", {record(numbered_picture())});
    int32_t loads = zq_pic_load_count, frees = zq_pic_free_count;
    auto blocks = zq_alloc_get_stats().live_blocks;
    ZQ_PIC pic;
    zq_pic_clear(&pic);
    ASSERT_EQ(zq_pic_load(&pic, "pics\\a", 0), 1);
    // The file holds one picture, so index 7 fails, yet the data from the first load is still
    // freed.
    EXPECT_EQ(zq_pic_load(&pic, "pics\\a", 7), 0);
    EXPECT_EQ(pic.data, nullptr);
    EXPECT_EQ(pic.owned, 0);
    EXPECT_EQ(zq_pic_load_count - loads, zq_pic_free_count - frees);
    EXPECT_EQ(zq_alloc_get_stats().live_blocks, blocks);
}

// ---- the exit check, in child processes ------------------------------------------------

void print_pic_boxes() {
    // Counts the boxes with the picture check's caption and writes the count to stderr, where
    // EXPECT_EXIT looks for its match.
    int n = 0;
    for (auto &b : zq_fake_boxes())
        if (b.caption == "zq_pic_load_count != free_count !!") n++;
    fprintf(stderr, "pic boxes: %d\n", n);
}

void load_and_exit(bool release, const std::filesystem::path &back_to, const std::string &dir) {
    zq_at_exit(print_pic_boxes);  // registered first, so it runs after the picture check
    write_pair("pics/a", {record(numbered_picture())});
    ZQ_PIC pic;
    zq_pic_clear(&pic);
    // _exit skips the exit handlers, so a failed load shows as code 3 and not as 0.
    if (zq_pic_load(&pic, "pics\\a", 0) != 1) _exit(3);
    if (release) zq_pic_release(&pic);
    // The child exits inside the test body and never reaches TearDown, so it removes its own
    // temporary directory.
    std::filesystem::current_path(back_to);
    std::filesystem::remove_all(dir);
    exit(0);
}

TEST_F(Pic, ExitCheckReportsUnbalancedCounts) {
    // The threadsafe style runs the test again in a freshly started child, so the child's own
    // SetUp creates the directory that load_and_exit removes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The regex expects the check's box text with picload_count=1 and picfree_count=0; the '.'
    // between them matches any single separator.
    EXPECT_EXIT(load_and_exit(false, old_dir_, dir_), ::testing::ExitedWithCode(0),
                "\\[box\\] zq_pic_load_count != free_count !! \\| picload_count=1.picfree_count=0");
}

TEST_F(Pic, ExitCheckIsSilentWhenBalanced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the picture released, the counts balance and the check shows no box.
    EXPECT_EXIT(load_and_exit(true, old_dir_, dir_), ::testing::ExitedWithCode(0), "pic boxes: 0");
}

}  // namespace
