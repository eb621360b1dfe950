// The real bin/marrowrun, headless: what the started program receives, and the message
// when there are no settings.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../zq_lib/run_program.h"
#include "../zq_lib/test_dir.h"

namespace fs = std::filesystem;

namespace {

class MarrowrunE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        marrowrun_ = zq_bin("marrowrun");
        if (marrowrun_.empty()) GTEST_SKIP() << "ZQ_BIN is not set (run through ctest)";
        // The started script writes its arguments one a line, then renames the file so
        // the test never reads it half written.
        write_file("show_args.sh",
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.tmp\n"
                   "mv args.tmp args.txt\n");
        fs::permissions("show_args.sh", fs::perms::owner_all);
    }
    program_result run_headless() {
        return run_program({marrowrun_, "--own-argument", "own two"}, dir_.path().string(),
                           {"DISPLAY", "WAYLAND_DISPLAY"});
    }
    // Waits up to five seconds for the script's output.
    std::string wait_for_args() {
        for (int i = 0; i < 500 && !fs::exists("args.txt"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_file("args.txt");
    }
    TempDir dir_;
    std::string marrowrun_;
};

TEST_F(MarrowrunE2eTest, StartedProgramGetsExactlyTheWrittenArguments) {
    write_file("unreg/marrowrun.ini", "exec=show_args.sh one \"two words\" three\r\n");
    program_result r = run_headless();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(wait_for_args(), "one\ntwo words\nthree\n");
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}

TEST_F(MarrowrunE2eTest, WithoutSettingsItSaysSoAndStartsNothing) {
    program_result r = run_headless();
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find("file not fond...marrowrun.ini"), std::string::npos) << r.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists("args.txt"));
}

}  // namespace
