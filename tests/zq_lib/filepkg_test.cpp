// Package members read through ZQ_FILE::OpenRO, and damaged packages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg_builder.h"
#include "balanced_test.h"
#include "zq_fake.h"
#include "zq_file.h"
#include "zq_filepkg.h"
#include "zq_util.h"

namespace {

// Each test here runs in BalancedTest's setup and teardown, and then also fails if the fake
// backend recorded any message box, so every case, including the damaged packages, must stay
// silent towards the user.
class PackageTest : public BalancedTest {
  protected:
    void TearDown() override {
        BalancedTest::TearDown();
        EXPECT_TRUE(zq_fake_boxes().empty()) << "the package reader shows no boxes";
    }
};

// All 256 byte values once, in order, so a round trip through the package mask and the reader
// covers every possible byte, NUL among them.
std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; i++) s += (char)i;
    return s;
}

// Reads f to its end in chunks of block bytes and joins them; the loop ends at the first Read that
// returns 0 or less, so it depends on Read giving 0 at the member's end instead of running into
// the next member's bytes.
std::string read_all(ZQ_FILE &f, int32_t block) {
    std::string out;
    std::vector<char> buf((size_t)block);
    int32_t n;
    while ((n = f.Read(buf.data(), block)) > 0) out.append(buf.data(), (size_t)n);
    return out;
}

TEST_F(PackageTest, MemberIsFoundIgnoringCaseAndReadsBackUnscrambled) {
    write_file("updpics.zqpkg", build_package({{"other.txt", "xyz"}, {"chooser.pic1", all_bytes()}}));
    ZQ_FILE f;
    // The path is split into package updpics.zqpkg and member chooser.pic1, and the name matches
    // without regard to case; placing other.txt first shows the lookup walks past entries that do
    // not match.
    ASSERT_EQ(f.OpenRO("updpics\\Chooser.PIC1"), 1);
    EXPECT_EQ(f.in_package, 1);
    EXPECT_EQ(f.Size(), 256);
    // A 1000-byte request against the 256-byte member must give exactly 256 bytes, unmasked.
    EXPECT_EQ(read_all(f, 1000), all_bytes());
    f.Close();
}

TEST_F(PackageTest, FileOnDiskWinsOverThePackage) {
    write_file("d.zqpkg", build_package({{"x.txt", "packed"}}));
    write_file("d/x.txt", "on disk");
    ZQ_FILE f;
    // d/x.txt and member x.txt of d.zqpkg both exist; OpenRO takes the file on disk, which the
    // in_package value of 0 confirms.
    ASSERT_EQ(f.OpenRO("d\\x.txt"), 1);
    EXPECT_EQ(f.in_package, 0);
    EXPECT_EQ(read_all(f, 64), "on disk");
    f.Close();
}

TEST_F(PackageTest, BlockReadsStopAtTheMembersEnd) {
    std::string first = "abcdefghijklmnopqrst";  // 20 bytes
    // The member NEXT-MEMBER sits right after the 20 bytes of a, so a read that ran past a's end
    // would show up in got.
    write_file("d.zqpkg", build_package({{"a", first}, {"b", "NEXT-MEMBER"}}));
    ZQ_FILE f;
    ASSERT_EQ(f.OpenRO("d\\a"), 1);
    char buf[7];
    std::vector<int32_t> counts;
    std::string got;
    int32_t n;
    while ((n = f.Read(buf, 7)) > 0) {
        counts.push_back(n);
        got.append(buf, (size_t)n);
    }
    // 20 bytes in blocks of 7 give 7, 7 and then the remaining 6, and the following Read returns
    // 0.
    EXPECT_EQ(counts, (std::vector<int32_t>{7, 7, 6}));
    EXPECT_EQ(got, first);
    EXPECT_EQ(f.Read(buf, 7), 0);

    // Seek(0) after the end makes the member readable again.
    ASSERT_EQ(f.Seek(0), 1);
    EXPECT_EQ(read_all(f, 3), first);
    // Past the end: nothing; before the start: refused, the position unchanged.
    ASSERT_EQ(f.Seek(25), 1);
    EXPECT_EQ(f.Read(buf, 7), 0);
    char line[8];
    // ReadLine also returns 0 when the position is past the member's end.
    EXPECT_EQ(f.ReadLine(line, sizeof line), 0);
    // After Seek(18) the refused Seek(-12) leaves the position at 18, so the next Read returns
    // only the last 2 of the 20 bytes.
    ASSERT_EQ(f.Seek(18), 1);
    EXPECT_EQ(f.Seek(-12), 0);
    EXPECT_EQ(f.Read(buf, 7), 2);
    EXPECT_EQ(std::string(buf, 2), "st");
    f.Close();
}

TEST_F(PackageTest, FirstOfTwoEqualNamesWins) {
    // Both entries match "same.txt" once case is ignored; the lookup stops at the earlier
    // directory entry.
    write_file("d.zqpkg", build_package({{"Same.txt", "first"}, {"SAME.TXT", "second"}}));
    ZQ_FILE f;
    ASSERT_EQ(f.OpenRO("d\\same.txt"), 1);
    EXPECT_EQ(read_all(f, 16), "first");
    f.Close();
}

TEST_F(PackageTest, DoubleByteNamesAreNotCaseFolded) {
    // 0x81 starts a double-byte character whose second byte 'a' must not become 'A'.
    write_file("d.zqpkg", build_package({{"x\x81" "a.txt", "dbcs"}}));
    ZQ_FILE f;
    // Case folding treats the byte after 0x81 as part of the character, so the request matches
    // when only x and TXT differ in case and fails when that a is written as A.
    EXPECT_EQ(f.OpenRO("d\\X\x81" "a.TXT"), 1);
    f.Close();
    EXPECT_EQ(f.OpenRO("d\\x\x81" "A.txt"), 0);
}

TEST_F(PackageTest, PackageIsFoundInsideTheParentsPackage) {
    // dir\sub\x.txt -> member x.txt of dir\sub.zqpkg -> member sub.zqpkg of dir.zqpkg.
    std::string inner = build_package({{"x.txt", "nested text\r\nline 2\r\n"}});
    write_file("dir.zqpkg", build_package({{"sub.zqpkg", inner}}));
    // Counting open files around the nested open shows that it holds 3 more files, and that Close
    // releases all of them again.
    int32_t base = zq_open_file_count();
    ZQ_FILE f;
    ASSERT_EQ(f.OpenRO("dir\\sub\\x.txt"), 1);
    EXPECT_EQ(zq_open_file_count(), base + 3);
    EXPECT_EQ(f.Size(), 21);
    char line[64];
    ASSERT_EQ(f.ReadLine(line, sizeof line), 1);
    EXPECT_STREQ(line, "nested text");
    // Offset 13 is the start of the second line, which then arrives in 4-byte blocks.
    ASSERT_EQ(f.Seek(13), 1);
    EXPECT_EQ(read_all(f, 4), "line 2\r\n");
    f.Close();
    EXPECT_EQ(zq_open_file_count(), base);

    // With sub.zqpkg on disk, that one is used.
    write_file("dir/sub.zqpkg", build_package({{"x.txt", "plain sub"}}));
    ASSERT_EQ(f.OpenRO("dir\\sub\\x.txt"), 1);
    EXPECT_EQ(read_all(f, 64), "plain sub");
    f.Close();
}

TEST_F(PackageTest, EmptyMemberAndEmptyPackage) {
    // A member with no data opens with size 0 and reads 0 bytes, while a package with no entries
    // finds no member at all.
    write_file("d.zqpkg", build_package({{"empty", ""}}));
    write_file("e.zqpkg", build_package({}));
    ZQ_FILE f;
    ASSERT_EQ(f.OpenRO("d\\empty"), 1);
    EXPECT_EQ(f.Size(), 0);
    char c;
    EXPECT_EQ(f.Read(&c, 1), 0);
    f.Close();
    EXPECT_EQ(f.OpenRO("e\\anything"), 0);
}

TEST_F(PackageTest, NameTooLongForAnEntryIsNotFound) {
    std::string name31(31, 'n');
    // The entry holds 31 n bytes followed by a zero byte, so the 31-byte name matches and the
    // 32-byte request, with one n more, does not.
    write_file("d.zqpkg", build_package({{name31, "ok"}}));
    ZQ_FILE f;
    ASSERT_EQ(f.OpenRO(("d\\" + name31).c_str()), 1);
    f.Close();
    EXPECT_EQ(f.OpenRO(("d\\" + name31 + "n").c_str()), 0);
}

// Damaged packages: the member is not found, nothing is read outside the file, and
// the package file is closed again.
TEST_F(PackageTest, DamagedPackagesFindNoMember) {
    const std::string good = build_package({{"m.txt", "member data"}, {"z", "tail"}});
    // Copies the good package and overwrites one little-endian 32-bit field at byte offset at;
    // offset 4 holds the directory offset and offset 8 the entry count, as build_package writes
    // them.
    auto with32 = [&](size_t at, int32_t v) {
        std::string b = good;
        pkg_put32(b, at, v);
        return b;
    };
    std::string unterminated = good;
    // Fills all 32 name bytes of the first entry with m, leaving its name without a terminator.
    memcpy(&unterminated[pkg_entry_field(0, 0)], std::string(32, 'm').data(), 32);
    struct {
        const char *name;
        std::string bytes;
        const char *member;
    } cases[] = {
        {"shorter_than_magic", "ZQP", "m.txt"},
        {"header_cut", good.substr(0, 8), "m.txt"},
        {"bad_magic", "ZQPX" + good.substr(4), "m.txt"},
        {"negative_count", with32(8, -1), "m.txt"},
        {"huge_count", with32(8, 0x7fffffff), "m.txt"},
        {"count_past_end", with32(8, 3), "m.txt"},
        {"negative_directory_offset", with32(4, -40), "m.txt"},
        {"directory_offset_past_end", with32(4, (int32_t)good.size()), "m.txt"},
        {"directory_cut", good.substr(0, pkg_entry_field(1, 20)), "m.txt"},
        {"negative_data_offset", with32(pkg_entry_field(0, 32), -5), "m.txt"},
        {"data_offset_past_end", with32(pkg_entry_field(0, 32), (int32_t)good.size()), "m.txt"},
        {"negative_data_size", with32(pkg_entry_field(0, 36), -1), "m.txt"},
        {"data_size_past_end", with32(pkg_entry_field(0, 36), 1000), "m.txt"},
        {"extent_overflows", with32(pkg_entry_field(0, 36), 0x7ffffff0), "m.txt"},
        {"file_cut_inside_data", good.substr(0, good.size() - 6), "m.txt"},
        {"unterminated_name_full", unterminated, "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"},
        {"unterminated_name_prefix", unterminated, "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"},
    };
    // In each case OpenRO must return 0, leave handle null and bring the open-file count back to
    // its value before the call. In count_past_end a third entry cannot fit, because an entry is
    // at least 40 bytes and only 15 data bytes follow the second one. file_cut_inside_data drops 6
    // bytes, which removes all 4 bytes of z and 2 bytes of m.txt's own data.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file("d.zqpkg", c.bytes);
        int32_t base = zq_open_file_count();
        ZQ_FILE f;
        EXPECT_EQ(f.OpenRO((std::string("d\\") + c.member).c_str()), 0);
        EXPECT_EQ(f.handle, nullptr);
        EXPECT_EQ(zq_open_file_count(), base);
    }
}

TEST_F(PackageTest, UnterminatedEntryDoesNotHideTheOthers) {
    std::string bytes = build_package({{"bad", "x"}, {"good.txt", "fine"}});
    // The first entry's name loses its terminator, yet good.txt in the second entry must still be
    // found and read.
    memcpy(&bytes[pkg_entry_field(0, 0)], std::string(32, 'b').data(), 32);
    write_file("d.zqpkg", bytes);
    ZQ_FILE f;
    ASSERT_EQ(f.OpenRO("d\\good.txt"), 1);
    EXPECT_EQ(read_all(f, 8), "fine");
    f.Close();
}

TEST_F(PackageTest, DirectoryMayLieBehindTheData) {
    // header | data "hello" scrambled | directory with one entry
    std::string bytes(ZQPKG_HEADER_SIZE, '\0');
    // Unlike build_package, this layout puts the directory after the data, so the reader has to
    // follow the header's directory offset rather than assume the directory comes right after the
    // header.
    memcpy(&bytes[0], ZQPKG_MAGIC, 4);
    // Data bytes are XORed with ZQPKG_MASK exactly as build_package does it.
    for (char c : std::string("hello")) bytes += (char)((unsigned char)c ^ ZQPKG_MASK);
    // The directory starts right after the 5 data bytes.
    pkg_put32(bytes, 4, (int32_t)bytes.size());
    pkg_put32(bytes, 8, 1);
    std::string entry(ZQPKG_ENTRY_SIZE, '\0');
    memcpy(&entry[0], "h.txt", 5);
    // The data offset is the header size, where "hello" begins.
    pkg_put32(entry, 32, ZQPKG_HEADER_SIZE);
    pkg_put32(entry, 36, 5);
    write_file("d.zqpkg", bytes + entry);
    ZQ_FILE f;
    ASSERT_EQ(f.OpenRO("d\\H.TXT"), 1);
    // With 2-byte blocks the 5 bytes arrive as 2, 2 and 1.
    EXPECT_EQ(read_all(f, 2), "hello");
    f.Close();
}

}  // namespace
