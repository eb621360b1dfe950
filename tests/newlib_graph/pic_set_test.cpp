// load_pic_set and free_pic_set: ranges, the message boxes, and balanced counts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pic_files.h"
#include "pic_set.h"
#include "zq_fake.h"
#include "zq_file.h"
#include "zq_util.h"

using namespace picfiles;

namespace {

// Each test runs in its own temporary folder, made the current directory, so "pics/s" and
// "pics\\s" name files inside it. SetUp notes the picture load and free counters and the live
// blocks for TearDown.
class PicSet : public ::testing::Test {
  protected:
    void SetUp() override {
        old_dir_ = std::filesystem::current_path();
        dir_ = temp_dir("pic_set");
        ASSERT_FALSE(dir_.empty());
        std::filesystem::current_path(dir_);
        zq_fake_reset();
        loads_ = zq_pic_load_count;
        frees_ = zq_pic_free_count;
        blocks_ = zq_alloc_get_stats().live_blocks;
    }
    void TearDown() override {
        // Every test leaves loads, frees, memory and files balanced.
        EXPECT_EQ(zq_pic_load_count - loads_, zq_pic_free_count - frees_);
        EXPECT_EQ(zq_alloc_get_stats().live_blocks, blocks_);
        // Open files are checked against zero, not against a value noted in SetUp.
        EXPECT_EQ(zq_open_file_count(), 0);
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path old_dir_;
    std::string dir_;
    int32_t loads_ = 0, frees_ = 0, blocks_ = 0;
};

// Picture i of the file is marked by x = 100 + i.
void write_numbered(const std::string &base, int n) {
    std::vector<bytes> records;
    for (int i = 0; i < n; i++) {
        picture p;
        p.x = 100 + i;
        p.width = p.height = 2;
        p.add(run(0, 0, 2, px16({(uint16_t)i})));
        records.push_back(record(p));
    }
    // write_pair writes both base.idx1 and base.pic1, even when n is 0. So an empty set reports
    // "Out of index!!", not "File not found!!".
    write_pair(base, records);
}

// Caption and text pairs compare as a whole list with == and print in full on failure.
std::vector<std::pair<std::string, std::string>> boxes() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto &b : zq_fake_boxes()) out.push_back({b.caption, b.text});
    return out;
}

typedef std::vector<std::pair<std::string, std::string>> box_list;

struct range_case {
    const char *what;
    int files;
    int32_t first, count;
    std::vector<int> loaded;  // indexes expected in the set, in order
    box_list boxes;
    bool has_set;
};

TEST_F(PicSet, Ranges) {
    // As the cases show: first -1 loads every picture whatever count says. A count past the end is
    // cut to what is left (first 2, count 10 of 5 gives 2, 3, 4). A first at or past the number of
    // pictures, or any first on an empty file, shows "Out of index!!" with the .pic1 path and
    // leaves pics null. A negative count gives a set of zero pictures and no box.
    const range_case cases[] = {
        {"first -1 loads all", 5, -1, 0, {0, 1, 2, 3, 4}, {}, true},
        {"first 2 count 10 of 5", 5, 2, 10, {2, 3, 4}, {}, true},
        {"first 0 count 1", 5, 0, 1, {0}, {}, true},
        {"last one", 5, 4, 1, {4}, {}, true},
        {"first 5 of 5", 5, 5, 1, {}, {{"error", "Out of index!! pics\\s.pic1"}}, false},
        {"no pictures at all", 0, 0, 1, {}, {{"error", "Out of index!! pics\\s.pic1"}}, false},
        {"no pictures, first -1", 0, -1, 1, {}, {{"error", "Out of index!! pics\\s.pic1"}}, false},
        {"negative count loads nothing", 5, 1, -3, {}, {}, true},
    };
    for (const range_case &c : cases) {
        zq_fake_reset();
        write_numbered("pics/s", c.files);
        ZQ_PICSET set;
        // Garbage in both fields: the checks below pass only if load_pic_set sets pics and count
        // itself.
        set.pics = (ZQ_PIC *)1;  // whatever was there before
        set.count = -99;
        load_pic_set(&set, "pics\\s", c.first, c.count);
        EXPECT_EQ(boxes(), c.boxes) << c.what;
        if (!c.has_set) {
            EXPECT_EQ(set.pics, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(set.pics, nullptr) << c.what;
        ASSERT_EQ(set.count, (int32_t)c.loaded.size()) << c.what;
        for (size_t i = 0; i < c.loaded.size(); i++) {
            EXPECT_EQ(set.pics[i].x, 100 + c.loaded[i]) << c.what;
            EXPECT_EQ(set.pics[i].owned, 1) << c.what;
        }
        free_pic_set(&set);
        EXPECT_EQ(set.pics, nullptr);
        // Freeing adds no box of its own.
        EXPECT_EQ(boxes(), c.boxes) << c.what;
    }
}

TEST_F(PicSet, MissingPictureFile) {
    ZQ_PICSET set;
    load_pic_set(&set, "pics\\nothing", 0, 1);
    EXPECT_EQ(set.pics, nullptr);
    EXPECT_EQ(boxes(), (box_list{{"error", "File not found!! pics\\nothing.pic1"}}));
}

TEST_F(PicSet, IndexMissingButPictureFilePresent) {
    write_numbered("pics/s", 2);
    // With only the index file gone the box is "Out of index!!". "File not found!!" comes when the
    // .pic1 file is missing, as in MissingPictureFile.
    std::filesystem::remove("pics/s.idx1");
    ZQ_PICSET set;
    load_pic_set(&set, "pics\\s", -1, 0);
    EXPECT_EQ(set.pics, nullptr);
    EXPECT_EQ(boxes(), (box_list{{"error", "Out of index!! pics\\s.pic1"}}));
}

TEST_F(PicSet, DamagedPictureIsReportedAndTheRestLoads) {
    write_numbered("pics/s", 3);
    // Break picture 1: its packed size now reaches past the end of the file.
    bytes idx;
    {
        std::ifstream in("pics/s.idx1", std::ios::binary);
        idx.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::fstream pic("pics/s.pic1", std::ios::binary | std::ios::in | std::ios::out);
    // Two index bytes are combined little-endian and used as the position of picture 1 in the
    // .pic1 file.
    int32_t offset1 = idx[8] | idx[9] << 8;
    pic.seekp(offset1 + 21);
    pic.put((char)0x7F);
    pic.close();

    ZQ_PICSET set;
    load_pic_set(&set, "pics\\s", 0, 3);
    ASSERT_NE(set.pics, nullptr);
    ASSERT_EQ(set.count, 3);
    // One box with an empty caption and "load error". The set keeps all three slots, the damaged
    // one with null data, and picture 2 after it still loads. TearDown then checks that
    // free_pic_set leaves the counts balanced.
    EXPECT_EQ(boxes(), (box_list{{"", "load error"}}));
    EXPECT_EQ(set.pics[0].owned, 1);
    EXPECT_EQ(set.pics[1].data, nullptr);
    EXPECT_EQ(set.pics[2].owned, 1);
    EXPECT_EQ(set.pics[2].x, 102);
    free_pic_set(&set);
}

TEST_F(PicSet, FreeingAnEmptySet) {
    ZQ_PICSET set;
    load_pic_set(&set, "pics\\nothing", 0, 1);
    // The failed load's own box is cleared, so only the box from free_pic_set on a null set is
    // compared.
    zq_fake_reset();
    free_pic_set(&set);
    EXPECT_EQ(boxes(), (box_list{{"", "free null error"}}));
}

}  // namespace
