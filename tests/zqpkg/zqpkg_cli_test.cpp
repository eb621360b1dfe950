// The zqpkg program itself: arguments, exit codes and messages.
#include <gtest/gtest.h>

#include "../zq_lib/run_program.h"
#include "../zq_lib/test_dir.h"

namespace {

class ZqpkgCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zqpkg_ = zq_bin("zqpkg");
        // Without ZQ_BIN the tests are skipped rather than failed.
        if (zqpkg_.empty()) GTEST_SKIP() << "ZQ_BIN is not set (run through ctest)";
    }
    // The program path becomes the first argument. The relative names used in these tests are
    // expected to resolve under dir_.
    program_result run(std::vector<std::string> args) {
        args.insert(args.begin(), zqpkg_);
        return run_program(args, dir_.path().string());
    }
    TempDir dir_;
    std::string zqpkg_;
};

TEST_F(ZqpkgCliTest, WrongArgumentsPrintUsage) {
    // The four lists are: no arguments, pack with one operand, unpack, and list with no operand.
    for (auto args : std::vector<std::vector<std::string>>{{}, {"pack", "only-one"}, {"unpack", "a", "b"}, {"list"}}) {
        program_result r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("usage: zqpkg pack DIR OUT.zqpkg"), std::string::npos) << r.err;
    }
}

TEST_F(ZqpkgCliTest, PackListExtract) {
    write_file("src/one.txt", "1");
    // The explicit length of 4 keeps the leading NUL, which the string constructor would otherwise
    // treat as the end of the literal.
    write_file("src/two.bin", std::string("\0\xff\r\n", 4));
    program_result r = run({"pack", "src", "p.zqpkg"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = run({"list", "p.zqpkg"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Each member is listed on its own line as name, a tab, then its size in bytes.
    EXPECT_EQ(r.out, "one.txt\t1\ntwo.bin\t4\n");
    r = run({"extract", "p.zqpkg", "dst"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file("dst/two.bin"), std::string("\0\xff\r\n", 4));
    EXPECT_EQ(read_file("dst/one.txt"), "1");
}

TEST_F(ZqpkgCliTest, FailuresGiveAMessageAndExitCodeOne) {
    // A 40-byte name is longer than the 31 bytes a member name may have.
    write_file("long/" + std::string(40, 'x'), "1");
    write_file("junk.zqpkg", std::string("ZQPK\x0c\0\0\0\xff\xff\xff\x7f", 12));  // huge count
    // Each case must exit with 1, not be killed by a signal, and put a message starting with
    // "zqpkg: " on standard error.
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"pack", "long", "out.zqpkg"}, "longer than 31 bytes"},
        {{"list", "junk.zqpkg"}, "directory"},
        {{"extract", "junk.zqpkg", "dst"}, "directory"},
        {{"list", "absent.zqpkg"}, "no such package"},
    };
    for (auto &c : cases) {
        program_result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.signal, 0);
        // rfind from position 0 returns 0 only when err starts with the prefix.
        EXPECT_EQ(r.err.rfind("zqpkg: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A failed pack leaves no output file behind, and a failed extract creates no folder.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.zqpkg"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "dst"));
}

}  // namespace
