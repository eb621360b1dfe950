// ZQ_FILE on plain files, line reading from files and package members, the open-file
// counter and its exit check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg_builder.h"
#include "balanced_test.h"
#include "zq_fake.h"
#include "zq_file.h"
#include "zq_util.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Every test here is checked by the fixture for files left open and blocks left allocated.
class FileTest : public BalancedTest {};

// A backslash path makes its directories on disk. Write returns the count written, even 0, and
// after Seek(6) a 16-byte read returns the 5 remaining bytes; the zeroed buffer ends the string.
TEST_F(FileTest, NewMakesMissingDirectoriesAndReadsBack) {
    ZQ_FILE f;
    ASSERT_EQ(f.New("a\\b\\c.dat"), 1);
    EXPECT_TRUE(std::filesystem::is_directory("a/b"));
    EXPECT_EQ(f.Write("hello world", 11), 11);
    EXPECT_EQ(f.Write("x", 0), 0);
    EXPECT_EQ(f.Size(), 11);
    ASSERT_EQ(f.Seek(6), 1);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.Close(), 1);
    EXPECT_EQ(read_file("a/b/c.dat"), "hello world");

    // New truncates an existing file.
    ASSERT_EQ(f.New("a\\b\\c.dat"), 1);
    EXPECT_EQ(f.Size(), 0);
    f.Close();
}

// Reading two bytes, asking for the size, then reading two more must give "cd", proving Size
// leaves the position where it was.
TEST_F(FileTest, SizeDoesNotMoveTheReadPosition) {
    write_file("s.txt", "abcdef");
    ZQ_FILE f;
    ASSERT_EQ(f.OpenRO("s.txt"), 1);
    char c[3] = {};
    f.Read(c, 2);
    EXPECT_EQ(f.Size(), 6);
    f.Read(c, 2);
    EXPECT_STREQ(c, "cd");
    f.Close();
}

// On an object that was never opened, every call returns 0, and Close does not touch the open-file
// counter.
TEST_F(FileTest, OperationsOnAClosedObjectDoNothing) {
    ZQ_FILE f;
    char buf[8];
    int32_t count = zq_open_file_count();
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(zq_open_file_count(), count);
    EXPECT_EQ(f.Size(), 0);
    EXPECT_EQ(f.Seek(0), 0);
    EXPECT_EQ(f.Read(buf, 8), 0);
    EXPECT_EQ(f.Write("x", 1), 0);
    EXPECT_EQ(f.ReadLine(buf, 8), 0);
}

// A member is opened through its package, so Write must fail and the package bytes must stay the
// same.
TEST_F(FileTest, WriteIsRefusedForPackageMembers) {
    write_file("d.zqpkg", build_package({{"m.txt", "data"}}));
    ZQ_FILE f;
    ASSERT_EQ(f.OpenRO("d\\m.txt"), 1);
    EXPECT_EQ(f.Write("x", 1), 0);
    f.Close();
    EXPECT_EQ(read_file("d.zqpkg"), build_package({{"m.txt", "data"}}));
}

// Opening a member counts 2, the package file and the member, and closing it drops both. A second
// Close returns 0 and changes nothing.
TEST_F(FileTest, OpenFileCounterCountsAMemberTwice) {
    write_file("plain.txt", "p");
    write_file("d.zqpkg", build_package({{"m.txt", "data"}}));
    int32_t base = zq_open_file_count();
    ZQ_FILE plain, member;
    ASSERT_EQ(plain.OpenRO("plain.txt"), 1);
    EXPECT_EQ(zq_open_file_count(), base + 1);
    ASSERT_EQ(member.OpenRO("d\\m.txt"), 1);
    EXPECT_EQ(zq_open_file_count(), base + 3);
    EXPECT_EQ(member.Close(), 1);
    EXPECT_EQ(zq_open_file_count(), base + 1);
    EXPECT_EQ(member.Close(), 0);
    EXPECT_EQ(plain.Close(), 1);
    EXPECT_EQ(zq_open_file_count(), base);
}

// Only "dir\name" is tried as member name of dir.zqpkg. Failed lookups must not show any box.
TEST_F(FileTest, FallbackNeedsABackslash) {
    // Only a backslash separates the directory for the package lookup.
    write_file("d.zqpkg", build_package({{"x.txt", "member"}}));
    ZQ_FILE f;
    EXPECT_EQ(f.OpenRO("x.txt"), 0);
    EXPECT_EQ(f.OpenRO("d/x.txt"), 0);
    EXPECT_EQ(f.OpenRO("d\\missing.txt"), 0);
    ASSERT_EQ(f.OpenRO("d\\x.txt"), 1);
    f.Close();
    EXPECT_TRUE(zq_fake_boxes().empty());
}

// Each 249/250-byte directory becomes a package path 6 bytes longer, 255 or 256, and only the
// first is opened. The 5000-byte path with an early backslash must fail without a crash.
TEST_F(FileTest, FallbackRefusesPathsThatDoNotFit) {
    // A package path of 255 bytes (with its 0, 256) still works; one byte more is
    // refused rather than cut.
    auto prefix = [](size_t len) {
        // Adds 100-byte segments (99 letters and a backslash) while more than 100 bytes remain,
        // then pads with q to exactly len bytes.
        std::string p;
        while (p.size() + 100 < len) p += std::string(99, 'p') + "\\";
        p += std::string(len - p.size(), 'q');
        return p;
    };
    for (size_t len : {249u, 250u}) {
        std::string dir = prefix(len);
        std::string os_pkg = dir + ".zqpkg";
        // On disk the package is written with forward slashes, while the open call uses
        // backslashes.
        for (char &c : os_pkg)
            if (c == '\\') c = '/';
        write_file(os_pkg, build_package({{"x.txt", "member"}}));
        ZQ_FILE f;
        int ok = f.OpenRO((dir + "\\x.txt").c_str());
        EXPECT_EQ(ok, len == 249 ? 1 : 0) << "directory of " << len << " bytes";
        if (ok) f.Close();
    }
    std::string very_long(5000, 'z');
    very_long[10] = '\\';
    ZQ_FILE f;
    EXPECT_EQ(f.OpenRO(very_long.c_str()), 0);
}

// Both separators split directories, and the last part is taken as a file name that is never
// created.
TEST_F(FileTest, MakeDirsCreatesEveryDirectoryButTheLast) {
    zq_make_dirs("x\\y/z\\file");
    EXPECT_TRUE(std::filesystem::is_directory("x/y/z"));
    EXPECT_FALSE(std::filesystem::exists("x/y/z/file"));
    // The second byte of a double-byte character is not a separator: no directory
    // "k\x81" is made for the '/' behind it.
    zq_make_dirs("k\x81/m\\f");
    EXPECT_FALSE(std::filesystem::exists("k\x81"));
}

// Delete reports 1 only when there was a file to remove, so a second delete returns 0.
TEST_F(FileTest, ExistsAndDelete) {
    write_file("e.txt", "1");
    EXPECT_EQ(zq_file_exists("e.txt"), 1);
    EXPECT_EQ(zq_file_delete("e.txt"), 1);
    EXPECT_EQ(zq_file_exists("e.txt"), 0);
    EXPECT_EQ(zq_file_delete("e.txt"), 0);
}

// ---- line reading, the same for plain files and package members ---------------------

struct LineCase {
    // The size is the buffer size handed to ReadLine, and lines lists the strings expected in
    // order.
    const char *name;
    std::string bytes;
    int32_t size;
    std::vector<std::string> lines;
};

// CRLF ends a line and keeps empty lines, including one after a final CRLF. LF and CR alone skip
// empty lines. A line longer than the buffer comes back in pieces of size-1 bytes: 1500 → 1023 +
// 477.
std::vector<LineCase> line_cases() {
    std::string long_line(1500, 'L');
    return {
        {"crlf_with_empty_line", "a\r\n\r\nb", 1024, {"a", "", "b"}},
        {"lf_skips_empty_lines", "a\n\nb", 1024, {"a", "b"}},
        {"final_crlf_gives_empty_line", "a\r\n", 1024, {"a", ""}},
        {"no_final_line_end", "one\r\nlast", 1024, {"one", "last"}},
        {"leading_lf_skipped", "\n\nx\n", 1024, {"x"}},
        {"cr_only", "a\rb\r", 1024, {"a", "b"}},
        {"empty", "", 1024, {}},
        {"long_line_in_pieces", long_line + "\r\nnext", 1024,
         {std::string(1023, 'L'), std::string(477, 'L'), "next"}},
        {"tiny_buffer", "abcdefg", 4, {"abc", "def", "g"}},
    };
}

// The buffer has one extra '#' byte to catch writes at index size. The 100-line cap stops a reader
// that never reports the end.
std::vector<std::string> read_lines(ZQ_FILE &f, int32_t size) {
    std::vector<std::string> lines;
    std::vector<char> buf((size_t)size + 1, '#');
    while (f.ReadLine(buf.data(), size)) {
        EXPECT_EQ(buf[(size_t)size], '#') << "wrote past the buffer";
        lines.push_back(buf.data());
        if (lines.size() > 100) break;
    }
    return lines;
}

// The member sits between two others, the last starting with CRLF, so a reader that ran past the
// member's end would return extra lines.
TEST_F(FileTest, ReadLineFromPlainFilesAndMembers) {
    for (const LineCase &c : line_cases()) {
        SCOPED_TRACE(c.name);
        write_file("plain.txt", c.bytes);
        write_file("pk.zqpkg", build_package({{"first", "other"}, {"lines.txt", c.bytes}, {"z", "\r\nzz"}}));
        ZQ_FILE f;
        ASSERT_EQ(f.OpenRO("plain.txt"), 1);
        EXPECT_EQ(read_lines(f, c.size), c.lines) << "plain file";
        f.Close();
        ASSERT_EQ(f.OpenRO("pk\\lines.txt"), 1);
        EXPECT_EQ(read_lines(f, c.size), c.lines) << "package member";
        f.Close();
    }
}

// At end of file ReadLine returns 0 and must leave the caller's buffer as it was.
TEST_F(FileTest, ReadLineAtEndLeavesTheBufferUntouched) {
    write_file("e.txt", "");
    ZQ_FILE f;
    ASSERT_EQ(f.OpenRO("e.txt"), 1);
    char buf[8] = "keep";
    EXPECT_EQ(f.ReadLine(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "keep");
    f.Close();
}

// ---- the open-file check at exit, in a fresh child process ---------------------------

TEST_F(FileTest, FileLeftOpenIsReportedAtExit) {
    // The threadsafe style runs the child as a fresh process. The child opens a file and exits
    // without closing it, and the report must appear on stderr while the exit code stays 0.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_file("o.txt", "x");
    EXPECT_EXIT(
        {
            ZQ_FILE f;
            f.OpenRO("o.txt");
            exit(0);
        },
        ::testing::ExitedWithCode(0), HasSubstr("[box] error | Some file is not close\n"));
}

// The same exit report applies when the file left open is a package member.
TEST_F(FileTest, MemberLeftOpenIsReportedAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_file("d.zqpkg", build_package({{"m.txt", "data"}}));
    EXPECT_EXIT(
        {
            ZQ_FILE f;
            f.OpenRO("d\\m.txt");
            exit(0);
        },
        ::testing::ExitedWithCode(0), HasSubstr("[box] error | Some file is not close\n"));
}

// Files opened, members opened and files made by New, once all closed, must leave no box at exit.
TEST_F(FileTest, ClosedFilesAndMembersLeaveNoBoxAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_file("o.txt", "x");
    write_file("d.zqpkg", build_package({{"m.txt", "data"}}));
    EXPECT_EXIT(
        {
            ZQ_FILE a;
            ZQ_FILE b;
            ZQ_FILE c;
            a.OpenRO("o.txt");
            b.OpenRO("d\\m.txt");
            c.New("n\\new.txt");
            a.Close();
            b.Close();
            c.Close();
            exit(0);
        },
        ::testing::ExitedWithCode(0), Not(HasSubstr("[box]")));
}

}  // namespace
