// zqpkg's pack, list and extract, checked against a reader written here from the
// documented package layout, and against the library's own reader.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../zq_lib/test_dir.h"
#include "zq_fake.h"
#include "zq_file.h"
#include "zq_util.h"
#include "zqpkg_core.h"

namespace fs = std::filesystem;

namespace {

// ---- an independent reader of the documented layout ---------------------------------
// header: "ZQPK", int32 directory offset, int32 entry count (little-endian);
// entries of 40 bytes: 32-byte name with 0, int32 data offset, int32 data size;
// member bytes XOR 0xA7.
struct plain_member {
    std::string name;
    int32_t offset, size;
    std::string data;
};

// Each char is cast to uint8_t first so bytes above 127 are not sign-extended.
int32_t le32(const std::string &b, size_t at) {
    return (int32_t)((uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
                     (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24);
}

// Every structural rule is an EXPECT. The loop also stops at the end of b, so a wrong count or
// offset fails the test instead of reading past the data.
std::vector<plain_member> read_documented(const std::string &b) {
    std::vector<plain_member> out;
    EXPECT_GE(b.size(), 12u);
    if (b.size() < 12) return out;
    EXPECT_EQ(b.substr(0, 4), "ZQPK");
    int32_t dir = le32(b, 4), count = le32(b, 8);
    EXPECT_GE(dir, 12);
    EXPECT_LE((size_t)dir + (size_t)count * 40, b.size());
    for (int32_t i = 0; i < count && (size_t)dir + (size_t)(i + 1) * 40 <= b.size(); i++) {
        size_t e = (size_t)dir + (size_t)i * 40;
        plain_member m;
        // strnlen stops at 32. A length of 32 means the name has no terminator, and the next check
        // reports it.
        size_t len = strnlen(&b[e], 32);
        EXPECT_LT(len, 32u);
        m.name.assign(&b[e], len);
        m.offset = le32(b, e + 32);
        m.size = le32(b, e + 36);
        EXPECT_LE((size_t)m.offset + (size_t)m.size, b.size());
        // XOR with 0xA7 undoes the stored form, since applying it twice gives back the original
        // byte.
        for (int32_t k = 0; k < m.size && (size_t)(m.offset + k) < b.size(); k++)
            m.data += (char)((uint8_t)b[(size_t)m.offset + (size_t)k] ^ 0xA7);
        out.push_back(m);
    }
    return out;
}

// copies is 256 times each byte value from 0 to 255. For example, 300 copies gives 76800 bytes.
std::string all_bytes(int copies) {
    std::string s;
    for (int c = 0; c < copies; c++)
        for (int i = 0; i < 256; i++) s += (char)i;
    return s;
}

// The folder every round trip packs: names sorted as 'Z' < '_' < 'a' < 'z' < UTF-8.
std::map<std::string, std::string> sample_files() {
    // std::map orders string keys by unsigned byte value, so iterating the map visits the members
    // in packing order. The 31-byte name is the longest that fits the 32-byte field with its
    // terminator.
    return {
        {"Zebra.txt", "upper first\r\n"},
        {"_empty", ""},
        {"a.bin", all_bytes(300)},
        {std::string(31, 'n'), "longest name"},
        {"z.ini", "exec=prog \"a b\"\r\n"},
        {"\xe4\xb8\xad.txt", "non-ASCII name"},
    };
}

void make_folder(const fs::path &dir, const std::map<std::string, std::string> &files) {
    fs::create_directories(dir);
    for (auto &f : files) write_file(dir / f.first, f.second);
}

class ZqpkgTest : public ::testing::Test {
  protected:
    // zq_fake_reset runs before each test, and error_ receives the message from any call that
    // fails.
    void SetUp() override { zq_fake_reset(); }
    TempDir dir_;
    std::string error_;
};

TEST_F(ZqpkgTest, PackWritesTheDocumentedLayoutSortedByName) {
    auto files = sample_files();
    make_folder("src", files);
    // Only files directly in the folder are packed, so the subdirectory and its file must not
    // appear in the package.
    fs::create_directories("src/subdir");
    write_file("src/subdir/inner.txt", "not packed");
    ASSERT_TRUE(zqpkg_pack("src", "out.zqpkg", &error_)) << error_;

    std::vector<plain_member> members = read_documented(read_file("out.zqpkg"));
    ASSERT_EQ(members.size(), files.size());
    auto expected = files.begin();
    for (const plain_member &m : members) {
        EXPECT_EQ(m.name, expected->first);
        EXPECT_EQ(m.size, (int32_t)expected->second.size());
        EXPECT_EQ(m.data, expected->second) << m.name;
        ++expected;
    }
}

TEST_F(ZqpkgTest, ExtractRoundTripsByteForByte) {
    auto files = sample_files();
    make_folder("src", files);
    ASSERT_TRUE(zqpkg_pack("src", "out.zqpkg", &error_)) << error_;
    // back/here does not exist yet, so extract must create it along with its parent.
    ASSERT_TRUE(zqpkg_extract("out.zqpkg", "back/here", &error_)) << error_;
    size_t count = 0;
    for (auto &e : fs::directory_iterator("back/here")) {
        count++;
        std::string name = e.path().filename().string();
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_EQ(read_file(e.path()), files[name]) << name;
    }
    EXPECT_EQ(count, files.size());
    // Packing the extracted folder again gives the same package.
    ASSERT_TRUE(zqpkg_pack("back/here", "again.zqpkg", &error_)) << error_;
    // Packing must be deterministic for the two packages to match byte for byte.
    EXPECT_EQ(read_file("again.zqpkg"), read_file("out.zqpkg"));
}

TEST_F(ZqpkgTest, ListShowsNameAndSize) {
    make_folder("src", {{"b.txt", "12345"}, {"a.txt", ""}});
    ASSERT_TRUE(zqpkg_pack("src", "out.zqpkg", &error_)) << error_;
    std::ostringstream out;
    ASSERT_TRUE(zqpkg_list("out.zqpkg", out, &error_)) << error_;
    // a.txt comes first even though b.txt is listed first, and the empty member shows size 0.
    EXPECT_EQ(out.str(), "a.txt\t0\nb.txt\t5\n");
}

TEST_F(ZqpkgTest, LibraryReadsEveryPackedMember) {
    auto files = sample_files();
    make_folder("src", files);
    ASSERT_TRUE(zqpkg_pack("src", "skin.zqpkg", &error_)) << error_;
    int32_t open_before = zq_open_file_count();
    for (auto &f : files) {
        ZQ_FILE file;
        // OpenRO returns 1 on success. Naming a member as "skin\\" plus its name makes the library
        // read it from skin.zqpkg.
        ASSERT_EQ(file.OpenRO(("skin\\" + f.first).c_str()), 1) << f.first;
        // The buffer is 10 bytes larger than the member, so reading more bytes than the member
        // holds would show up as a mismatch.
        std::string got(f.second.size() + 10, '\0');
        int32_t n = file.Read(&got[0], (int32_t)got.size());
        got.resize(n > 0 ? (size_t)n : 0);
        EXPECT_EQ(got, f.second) << f.first;
        file.Close();
    }
    // Every Close must release what OpenRO took, so the count of open files ends where it started.
    EXPECT_EQ(zq_open_file_count(), open_before);
}

TEST_F(ZqpkgTest, PackRefusesNamesThePackageCannotHold) {
    struct {
        const char *name;
        std::map<std::string, std::string> files;
        const char *message;
    } cases[] = {
        {"name_of_32_bytes", {{"ok", "1"}, {std::string(32, 'x'), "2"}}, "longer than 31 bytes"},
        {"backslash", {{"a\\b", "1"}}, "backslash"},
        {"same_name_but_case", {{"Readme", "1"}, {"README", "2"}}, "letter case"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("src");
        make_folder("src", c.files);
        EXPECT_FALSE(zqpkg_pack("src", "out.zqpkg", &error_));
        EXPECT_NE(error_.find(c.message), std::string::npos) << error_;
        EXPECT_FALSE(fs::exists("out.zqpkg")) << "nothing may be written";
    }
    EXPECT_FALSE(zqpkg_pack("no-such-dir", "out.zqpkg", &error_));
    EXPECT_FALSE(fs::exists("out.zqpkg"));
}

TEST_F(ZqpkgTest, PackIntoThePackedFolderLeavesTheOldPackageOut) {
    make_folder("src", {{"a.txt", "A"}});
    ASSERT_TRUE(zqpkg_pack("src", "src/src.zqpkg", &error_)) << error_;
    // On the second pack, src already holds src.zqpkg, yet the package must still contain only
    // a.txt.
    ASSERT_TRUE(zqpkg_pack("src", "src/src.zqpkg", &error_)) << error_;
    std::vector<plain_member> members = read_documented(read_file("src/src.zqpkg"));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "a.txt");
}

// ---- damaged and hostile packages ---------------------------------------------------

std::string raw_package(const std::vector<std::pair<std::string, std::string>> &members) {
    // The directory follows the 12-byte header, and each member's data is appended after it. Each
    // entry's offset is the size of b at that moment. For example, with two members the first data
    // starts at 92, and after "hello" the second starts at 97. Names of 32 bytes or more are cut
    // to 32 with no terminator.
    std::string b(12 + members.size() * 40, '\0');
    memcpy(&b[0], "ZQPK", 4);
    // Going through uint32 writes negative values as their two's-complement bytes, low byte first.
    auto put = [&](size_t at, int32_t v) {
        for (int i = 0; i < 4; i++) b[at + (size_t)i] = (char)((uint32_t)v >> (8 * i));
    };
    put(4, 12);
    put(8, (int32_t)members.size());
    for (size_t i = 0; i < members.size(); i++) {
        size_t e = 12 + i * 40;
        memcpy(&b[e], members[i].first.data(), std::min<size_t>(members[i].first.size(), 32));
        put(e + 32, (int32_t)b.size());
        put(e + 36, (int32_t)members[i].second.size());
        for (char ch : members[i].second) b += (char)(ch ^ 0xA7);
    }
    return b;
}

// b is taken by value, so each case gets its own modified copy.
std::string patched(std::string b, size_t at, int32_t v) {
    for (int i = 0; i < 4; i++) b[at + (size_t)i] = (char)((uint32_t)v >> (8 * i));
    return b;
}

TEST_F(ZqpkgTest, DamagedPackagesAreRefusedCleanly) {
    const std::string good = raw_package({{"a.txt", "hello"}, {"b.txt", "world"}});
    std::string unterminated = good;
    // The first entry's name field becomes 32 'u' bytes with no terminator.
    memset(&unterminated[12], 'u', 32);
    // For example, directory_past_end moves the directory to 82, whose two 40-byte entries run
    // past the 102-byte file. Offset 88 (12+40+36) is the second entry's size, and offset 44
    // (12+32) is the first entry's data offset.
    struct {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"empty_file", "", "too short"},
        {"header_cut", good.substr(0, 11), "too short"},
        {"bad_magic", "PKZQ" + good.substr(4), "not a package"},
        {"negative_count", patched(good, 8, -2), "negative entry count"},
        {"huge_count", patched(good, 8, 0x7fffffff), "directory"},
        {"directory_past_end", patched(good, 4, (int32_t)good.size() - 20), "directory"},
        {"negative_directory_offset", patched(good, 4, -1), "directory"},
        {"unterminated_name", unterminated, "without terminator"},
        {"data_past_end", patched(good, 12 + 40 + 36, 100), "outside the file"},
        {"negative_data_offset", patched(good, 12 + 32, -12), "outside the file"},
        {"negative_data_size", patched(good, 12 + 36, -1), "outside the file"},
        {"file_cut_in_data", good.substr(0, good.size() - 2), "outside the file"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file("bad.zqpkg", c.bytes);
        std::ostringstream out;
        EXPECT_FALSE(zqpkg_list("bad.zqpkg", out, &error_));
        EXPECT_NE(error_.find(c.message), std::string::npos) << error_;
        // list must write nothing, even for the entries it could have read, before reporting the
        // failure.
        EXPECT_EQ(out.str(), "");
        fs::remove_all("out");
        EXPECT_FALSE(zqpkg_extract("bad.zqpkg", "out", &error_));
        // The out folder may exist only if it is empty.
        EXPECT_FALSE(fs::exists("out") && !fs::is_empty("out")) << "nothing may be extracted";
    }
    std::ostringstream out;
    EXPECT_FALSE(zqpkg_list("missing.zqpkg", out, &error_));
    EXPECT_NE(error_.find("no such package"), std::string::npos) << error_;
}

TEST_F(ZqpkgTest, ExtractRefusesNamesThatLeaveTheFolder) {
    fs::create_directories("inside");
    // Each bad name follows an acceptable member. Since inside/out must not even exist, the whole
    // package has to be checked before anything is written.
    for (const char *name : {"../evil", "a/b", "..\\evil", "..", ".", "", "sub\\x"}) {
        SCOPED_TRACE(name);
        write_file("bad.zqpkg", raw_package({{"fine.txt", "ok"}, {name, "payload"}}));
        EXPECT_FALSE(zqpkg_extract("bad.zqpkg", "inside/out", &error_));
        EXPECT_NE(error_.find("would leave"), std::string::npos) << error_;
        EXPECT_FALSE(fs::exists("inside/out"));
        EXPECT_FALSE(fs::exists("evil"));
        EXPECT_FALSE(fs::exists("inside/evil"));
    }
}

TEST_F(ZqpkgTest, ExtractDoesNotWriteThroughALinkInTheFolder) {
    write_file("outside.txt", "precious");
    fs::create_directories("out");
    // The existing out/a.txt is a link to a file outside the folder.
    fs::create_symlink(fs::absolute("outside.txt"), "out/a.txt");
    write_file("p.zqpkg", raw_package({{"a.txt", "member"}}));
    ASSERT_TRUE(zqpkg_extract("p.zqpkg", "out", &error_)) << error_;
    EXPECT_EQ(read_file("outside.txt"), "precious");
    // The link is replaced by a regular file instead of being written through.
    EXPECT_FALSE(fs::is_symlink("out/a.txt"));
    EXPECT_EQ(read_file("out/a.txt"), "member");
}

TEST_F(ZqpkgTest, ExtractKeepsTheFirstOfEqualNamesAsTheReaderDoes) {
    // A.txt and a.TXT differ only in letter case. Only the first is written, and the later one is
    // skipped.
    write_file("p.zqpkg", raw_package({{"A.txt", "first"}, {"a.TXT", "second"}, {"b", "b"}}));
    ASSERT_TRUE(zqpkg_extract("p.zqpkg", "out", &error_)) << error_;
    EXPECT_EQ(read_file("out/A.txt"), "first");
    EXPECT_FALSE(fs::exists("out/a.TXT"));
    EXPECT_EQ(read_file("out/b"), "b");
}

}  // namespace
