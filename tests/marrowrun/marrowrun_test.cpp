// The launcher with the fake backend: what it starts, what it shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../zq_lib/test_dir.h"
#include "marrowrun.h"
#include "zq_fake.h"
#include "zq_file.h"
#include "zq_platform.h"
#include "zq_util.h"
#include "zqpkg_core.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Each test starts from empty fake records and window state, and SetUp notes the allocator's live
// blocks and the open-file count so TearDown can require run_marrowrun to have freed and closed
// all it took.
class MarrowrunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zq_fake_reset();
        zq_fake_reset_windows();
        mem_before_ = zq_alloc_get_stats();
        files_before_ = zq_open_file_count();
    }
    // The counts are compared with the values taken in SetUp, not with zero, so blocks or files
    // held before the test do not fail it.
    void TearDown() override {
        EXPECT_EQ(zq_alloc_get_stats().live_blocks, mem_before_.live_blocks);
        EXPECT_EQ(zq_open_file_count(), files_before_);
    }
    TempDir dir_;
    zq_alloc_stats mem_before_{};
    int32_t files_before_ = 0;
};

const char kCommand[] = "tool.exe --flag \"two words\" last";

TEST_F(MarrowrunTest, StartsExactlyTheExecValue) {
    // The key has blanks on both sides and the value ends in a space and a tab, yet the started
    // command equals kCommand: key and value are trimmed and the inner quotes are passed on as
    // written.
    write_file("unreg/marrowrun.ini", "name=x\r\n  exec =  tool.exe --flag \"two words\" last \t\r\n");
    run_marrowrun();
    EXPECT_THAT(zq_fake_started(), ElementsAre(kCommand));
    EXPECT_THAT(zq_fake_boxes(), IsEmpty());
}

// zqpkg_pack puts the settings in unreg.zqpkg and no unreg folder exists, so the launcher can
// reach marrowrun.ini only through the package.
TEST_F(MarrowrunTest, SettingsFoundInsideThePackageMadeByZqpkg) {
    write_file("staging/marrowrun.ini", std::string("exec=") + kCommand + "\r\n");
    std::string error;
    ASSERT_TRUE(zqpkg_pack("staging", "unreg.zqpkg", &error)) << error;
    ASSERT_FALSE(std::filesystem::exists("unreg"));
    run_marrowrun();
    EXPECT_THAT(zq_fake_started(), ElementsAre(kCommand));
    EXPECT_THAT(zq_fake_boxes(), IsEmpty());
}

TEST_F(MarrowrunTest, MissingSettingsShowTheBoxAndStartNothing) {
    run_marrowrun();
    EXPECT_THAT(zq_fake_started(), IsEmpty());
    // ASSERT rather than EXPECT, so the index [0] below never reads an empty list.
    ASSERT_EQ(zq_fake_boxes().size(), 1u);
    EXPECT_EQ(zq_fake_boxes()[0].caption, "error");
    EXPECT_EQ(zq_fake_boxes()[0].text, "file not fond...marrowrun.ini");
    EXPECT_EQ(zq_fake_boxes()[0].type, MB_OK);
}

TEST_F(MarrowrunTest, NoUsableExecStartsNothing) {
    // 'p' plus 254 'a' is 255 bytes, the longest exec value that starts; adding 'b' makes 256 and
    // nothing starts, with no box either. "EXEC" and "execute" do not count as exec, and a value
    // of blanks alone starts nothing.
    std::string at_limit = "p" + std::string(254, 'a');  // 255 bytes: fits the buffer
    struct {
        const char *name;
        std::string settings;
        bool starts;
    } cases[] = {
        {"no_exec_key", "EXEC=upper.exe\r\nexecute=x\r\n", false},
        {"empty_exec", "exec=  \r\n", false},
        {"exec_of_256_bytes", "exec=" + at_limit + "b\r\n", false},
        {"exec_of_255_bytes", "exec=" + at_limit + "\r\n", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole loop, so each case clears the fake's records itself.
        zq_fake_reset();
        write_file("unreg/marrowrun.ini", c.settings);
        run_marrowrun();
        EXPECT_EQ(zq_fake_started().size(), c.starts ? 1u : 0u);
        if (c.starts) {
            EXPECT_EQ(zq_fake_started()[0], at_limit);
        }
        EXPECT_THAT(zq_fake_boxes(), IsEmpty());
    }
}

TEST_F(MarrowrunTest, TakesThePendingMessageAndReturnsItsWParam) {
    write_file("unreg/marrowrun.ini", "exec=a.exe\r\n");
    zq_post_quit_message(7);
    // The quit message posted with 7 is taken off the queue and its wParam returned. The queue is
    // then empty, and a second run returns 0.
    EXPECT_EQ(run_marrowrun(), 7);
    ZQ_MSG left = {};
    EXPECT_EQ(zq_peek_message(&left, PM_NOREMOVE), 0) << "the message was taken off the queue";
    EXPECT_EQ(run_marrowrun(), 0);
}

// The exit checks of the base library see a launcher that released and closed all.
TEST_F(MarrowrunTest, ExitChecksStaySilent) {
    // The child exits through exit(0), so the base library's exit handlers run there, and their
    // output must not contain "[box]".
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_file("unreg/marrowrun.ini", "exec=a.exe\r\n");
    EXPECT_EXIT(
        {
            run_marrowrun();
            exit(0);
        },
        ::testing::ExitedWithCode(0), Not(HasSubstr("[box]")));
}

}  // namespace
