// zq_posix_win_exec: WinExec on POSIX. A real script is started; it records its
// arguments once the test lets it go, which proves the call did not wait for it.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "posix/zq_posix.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory with an executable script whose name holds a space, so command
// lines must quote it.
class WinExec : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zq_win_exec_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Waits (at most 10 s) for "go" beside it, then writes its arguments, one a line.
        script_ = dir_ / "record args.sh";
        // Writing argv.tmp and then renaming it means argv.txt is never seen half written; the
        // wait gives up after 1000 steps of 0.01 s.
        std::ofstream(script_) << "#!/bin/sh\n"
                                  "d=$(dirname \"$0\")\n"
                                  "i=0\n"
                                  "while [ ! -e \"$d/go\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                  "printf '%s\\n' \"$@\" > \"$d/argv.tmp\"\n"
                                  "mv \"$d/argv.tmp\" \"$d/argv.txt\"\n";
        chmod(script_.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The script's arguments once it has run; empty after 10 s without them.
    std::string recorded_args() {
        // Creating go releases the script; if argv.txt never appears the read fails and the result
        // is empty.
        std::ofstream(dir_ / "go").put('\n');
        for (int i = 0; i < 1000 && !fs::exists(dir_ / "argv.txt"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(dir_ / "argv.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_, script_;
};

// With WNOHANG, waitpid(-1) fails with ECHILD only when this process has no children at all,
// running or zombie.
int no_child_left() {
    int status;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST_F(WinExec, StartsWithoutWaitingAndLeavesNoChild) {
    // Parses as four arguments: plain, two words, a"q and an empty one.
    std::string line = "\"" + script_.string() + "\" plain \"two words\" a\\\"q \"\"";
    auto start = std::chrono::steady_clock::now();
    unsigned result = zq_posix_win_exec(line.c_str());
    auto took = std::chrono::steady_clock::now() - start;
    // As with WinExec, above 31 is success and 31 or less failure.
    EXPECT_GT(result, 31u);
    EXPECT_LT(took, std::chrono::seconds(5)) << "the call waited for the program";
    EXPECT_FALSE(fs::exists(dir_ / "argv.txt")) << "the program ran before it was let go";
    EXPECT_TRUE(no_child_left()) << "a child (zombie or running) is left to the caller";
    EXPECT_EQ(recorded_args(), "plain\ntwo words\na\"q\n\n");
}

TEST_F(WinExec, MissingProgramFails) {
    // A quoted path that does not exist, a bare name found nowhere, and an empty line.
    EXPECT_LE(zq_posix_win_exec((dir_ / "no such program").string().insert(0, "\"").append("\" x").c_str()), 31u);
    EXPECT_LE(zq_posix_win_exec("zq-no-such-program-anywhere x"), 31u);
    EXPECT_LE(zq_posix_win_exec(""), 31u);
    EXPECT_TRUE(no_child_left());
}

TEST_F(WinExec, BareNameStartsFromTheCurrentDirectory) {
    fs::path local = dir_ / "localprog";
    // A copy under a bare name in dir_, which the call must find through the current directory.
    fs::copy_file(script_, local);
    chmod(local.c_str(), 0755);
    fs::path before = fs::current_path();
    // The working directory is process wide, so it is restored before the checks.
    fs::current_path(dir_);
    unsigned result = zq_posix_win_exec("localprog from-cwd");
    fs::current_path(before);
    EXPECT_GT(result, 31u);
    EXPECT_EQ(recorded_args(), "from-cwd\n");
    EXPECT_TRUE(no_child_left());
}

}  // namespace
