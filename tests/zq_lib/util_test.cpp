// Tracked memory, its exit report, ZQ_LOCK, library threads, the log and small helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <zlib.h>

#include "test_dir.h"
#include "zq_fake.h"
#include "zq_platform.h"
#include "zq_util.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// UtilTest does not derive from BalancedTest; each test gets its own TempDir as working directory,
// where zq_log writes log.txt.
class UtilTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Builds the fake backend's records before any exit handler is registered, so
        // they outlive the handlers that report into them.
        zq_fake_reset();
    }
    TempDir dir_;
};

// Formats a pointer the way the box texts show it, "ptr:" followed by lowercase hex, so expected
// texts can be built from the pointer itself.
std::string ptr_text(const void *p) {
    char text[64];
    snprintf(text, sizeof text, "ptr:%lx", (unsigned long)(uintptr_t)p);
    return text;
}

TEST_F(UtilTest, AllocAndFreeKeepTheCounters) {
    zq_alloc_stats before = zq_alloc_get_stats();
    void *p = ZQ_ALLOC(10);
    ASSERT_NE(p, nullptr);
    zq_alloc_stats mid = zq_alloc_get_stats();
    EXPECT_EQ(mid.live_blocks, before.live_blocks + 1);
    EXPECT_EQ(mid.alloc_count, before.alloc_count + 1);
    // A 10-byte request counts 18 bytes in alloc_size, 8 more than asked, while zq_block_size
    // still reports 10; freeing adds the same 18 to free_size.
    EXPECT_EQ(mid.alloc_size, before.alloc_size + 18);
    EXPECT_EQ(zq_block_size(p), 10);
    EXPECT_EQ(ZQ_FREE(p), 1);
    zq_alloc_stats after = zq_alloc_get_stats();
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.free_count, before.free_count + 1);
    EXPECT_EQ(after.free_size, before.free_size + 18);
    EXPECT_TRUE(zq_fake_boxes().empty());
}

TEST_F(UtilTest, ZeroSizedBlocksAreDistinctAndFreeable) {
    // Size 0 still gives non-null blocks that differ from each other and can each be freed.
    void *a = ZQ_ALLOC(0);
    void *b = ZQ_ALLOC(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(ZQ_FREE(a), 1);
    EXPECT_EQ(ZQ_FREE(b), 1);
    EXPECT_TRUE(zq_fake_boxes().empty());
}

TEST_F(UtilTest, ReallocChangesSizeByTheDifferenceAndKeepsContents) {
    zq_alloc_stats before = zq_alloc_get_stats();
    char *p = (char *)ZQ_ALLOC(10);
    memcpy(p, "0123456789", 10);
    p = (char *)ZQ_REALLOC(p, 100000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
    EXPECT_EQ(zq_block_size(p), 100000);
    zq_alloc_stats mid = zq_alloc_get_stats();
    // ZQ_ALLOC(10) counts 18 bytes, and the realloc to 100000 adds only the difference of 99990,
    // giving 100008 in total; alloc_count grows by the first allocation alone.
    EXPECT_EQ(mid.alloc_size - before.alloc_size, 100000 + 8);
    EXPECT_EQ(mid.alloc_count, before.alloc_count + 1);
    p = (char *)ZQ_REALLOC(p, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, "0123", 4), 0);
    ZQ_FREE(p);
    zq_alloc_stats after = zq_alloc_get_stats();
    EXPECT_EQ(after.alloc_size - before.alloc_size, after.free_size - before.free_size);
}

TEST_F(UtilTest, FreeingADeadPointerIsRefusedWithItsBoxes) {
    void *p = ZQ_ALLOC(16);
    ASSERT_EQ(ZQ_FREE(p), 1);
    int on_stack = 0;
    for (void *bad : {p, (void *)&on_stack, (void *)nullptr}) {
        SCOPED_TRACE(ptr_text(bad));
        // Clears the recorded boxes so each pointer's three boxes are counted on their own. A
        // freed block, a stack address and null all return 0, leave every counter unchanged and
        // show one "free unknown memory" box and two "unknown memory block" boxes.
        zq_fake_reset();
        zq_alloc_stats before = zq_alloc_get_stats();
        EXPECT_EQ(ZQ_FREE(bad), 0);
        zq_alloc_stats after = zq_alloc_get_stats();
        EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
        auto &boxes = zq_fake_boxes();
        ASSERT_EQ(boxes.size(), 3u);
        EXPECT_EQ(boxes[0].caption, "free unknown memory");
        EXPECT_EQ(boxes[0].text, ptr_text(bad));
        for (int i = 1; i < 3; i++) {
            EXPECT_EQ(boxes[i].caption, "unknown memory block");
            EXPECT_EQ(boxes[i].text, ptr_text(bad));
        }
    }
}

TEST_F(UtilTest, FailedAllocationsReturnNull) {
    zq_alloc_stats before = zq_alloc_get_stats();
    // Size -1 fails with one "alloc failure" box whose text holds the size, the live block count
    // and the allocation count from before the call.
    EXPECT_EQ(ZQ_ALLOC(-1), nullptr);
    ASSERT_EQ(zq_fake_boxes().size(), 1u);
    EXPECT_EQ(zq_fake_boxes()[0].caption, "alloc failure");
    EXPECT_EQ(zq_fake_boxes()[0].text, "size=-1 an=" + std::to_string(before.live_blocks) +
                                           " as=" + std::to_string(before.alloc_count));
    int on_stack = 0;
    // Realloc of memory the allocator never handed out returns null.
    EXPECT_EQ(ZQ_REALLOC(&on_stack, 8), nullptr);
    void *p = ZQ_ALLOC(4);
    EXPECT_EQ(ZQ_REALLOC(p, -1), nullptr);  // the old block stays
    EXPECT_EQ(zq_block_size(p), 4);
    ZQ_FREE(p);
    zq_alloc_stats after = zq_alloc_get_stats();
    EXPECT_EQ(after.alloc_size - before.alloc_size, after.free_size - before.free_size);
}

// The exit reports run in a fresh child process, so its counters start at zero.
TEST_F(UtilTest, ExitReportShowsALeakedBlock) {
    // With the threadsafe style, gtest runs the death-test child as a fresh run of the test
    // binary, which is why its counters start at zero.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The leaked 10-byte block shows up as one allocation with no free, and as the 18 bytes
    // counted above; each box appears in the child's standard error as "[box] caption | text".
    EXPECT_EXIT(
        {
            ZQ_ALLOC(10);
            exit(0);
        },
        ::testing::ExitedWithCode(0),
        HasSubstr("[box] alloc_sum != free_sum | alloc_count=1\nfree_count=0\n"
                  "[box] alloc_size != free_size | alloc_size=18\nfree_size=0\n"));
}

TEST_F(UtilTest, ExitReportIsSilentWhenAllIsFreed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A realloc between alloc and free keeps the totals equal, so the exit report prints no box.
    EXPECT_EXIT(
        {
            void *p = ZQ_ALLOC(10);
            p = ZQ_REALLOC(p, 30);
            ZQ_FREE(p);
            exit(0);
        },
        ::testing::ExitedWithCode(0), Not(HasSubstr("[box]")));
}

TEST_F(UtilTest, ExitReportWaitsForLibraryThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The worker frees the block only after exit has begun; the report must wait for it.
    EXPECT_EXIT(
        {
            static void *block = ZQ_ALLOC(10);
            zq_begin_thread(
                [](void *) {
                    // The block is static so this captureless lambda can reach it. The sleep makes
                    // the free happen after exit(0) has begun, so the report only stays silent if
                    // it waits for the thread to call zq_end_thread.
                    zq_sleep(200);
                    ZQ_FREE(block);
                    zq_end_thread();
                },
                nullptr);
            exit(0);
        },
        ::testing::ExitedWithCode(0), Not(HasSubstr("[box]")));
}

TEST_F(UtilTest, ThreadsAreCountedUntilTheyEnd) {
    // release is static so the captureless thread function can see it; the thread counts as
    // running until it calls zq_end_thread.
    static std::atomic<int> release{0};
    int32_t before = zq_thread_count();
    ASSERT_NE(zq_begin_thread(
                  [](void *) {
                      while (!release.load()) zq_sleep(1);
                      zq_end_thread();
                  },
                  nullptr),
              0u);
    EXPECT_EQ(zq_thread_count(), before + 1);
    release = 1;
    // Polls for the thread to end, up to 2000 short sleeps, rather than assuming it ends at once.
    for (int i = 0; i < 2000 && zq_thread_count() != before; i++) zq_sleep(1);
    EXPECT_EQ(zq_thread_count(), before);
}

TEST_F(UtilTest, LockTimeoutZeroTakesAFreeLockAndGivesUpOnAHeldOne) {
    static ZQ_LOCK lock;
    lock.Clear();
    EXPECT_EQ(lock.Lock("t", 0), 1);
    auto t0 = std::chrono::steady_clock::now();
    // A timeout of 0 on a held lock returns 0 at once, even for the same thread that holds it,
    // without becoming a waiter or a second holder.
    EXPECT_EQ(lock.Lock("t", 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(lock.waiters.load(), 0);
    EXPECT_EQ(lock.holders.load(), 1);
    lock.Unlock();
    EXPECT_EQ(lock.holders.load(), 0);
}

TEST_F(UtilTest, LockWithoutTimeoutWaitsForUnlock) {
    static ZQ_LOCK lock;
    lock.Clear();
    ASSERT_EQ(lock.Lock("t"), 1);
    std::atomic<int> got{0};
    std::thread waiter([&] {
        // A timeout of -1 waits without limit; got stays 0 while the main thread holds the lock
        // and becomes 1 only after its Unlock.
        got = lock.Lock("t", -1);
        lock.Unlock();
    });
    zq_sleep(50);
    EXPECT_EQ(got.load(), 0);
    lock.Unlock();
    waiter.join();
    EXPECT_EQ(got.load(), 1);
    EXPECT_EQ(lock.holders.load(), 0);
}

TEST_F(UtilTest, LockAbortFunctionEndsTheWait) {
    static ZQ_LOCK lock;
    lock.Clear();
    // MarkBusy makes the lock count as held without a Lock call.
    lock.MarkBusy();
    int calls = 0;
    // The abort function returns 1 on its first two calls and 0 on the third; that 0 ends the
    // wait, so Lock returns 0 after exactly 3 calls.
    auto abort_after_three = [](void *arg) { return ++*(int *)arg < 3 ? 1 : 0; };
    EXPECT_EQ(lock.Lock("t", -1, abort_after_three, &calls), 0);
    EXPECT_EQ(calls, 3);
    lock.UnmarkBusy();
}

TEST_F(UtilTest, LogAppendsPlainLines) {
    // Each zq_log call appends its formatted text plus a newline to log.txt in the working
    // directory.
    zq_log("first %d", 1);
    zq_log("second %s", "x");
    EXPECT_EQ(read_file("log.txt"), "first 1\nsecond x\n");
}

TEST_F(UtilTest, LogThatCannotBeOpenedIsLostSilently) {
    // A directory named log.txt makes the log impossible to open; the line is dropped without a
    // box.
    std::filesystem::create_directory("log.txt");
    zq_log("lost");
    EXPECT_TRUE(zq_fake_boxes().empty());
}

TEST_F(UtilTest, StrUpperLeavesDoubleByteCharactersAlone) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"abz{AZ09", "ABZ{AZ09"},
        {"a\x81" "bc", "A\x81" "bC"},  // b is the second byte of a double-byte character
        {"x\xb0", "X\xb0"},            // a lead byte at the very end
        {"", ""},
    };
    for (auto &c : cases) {
        char buf[16];
        zq_str_copy(buf, sizeof buf, c.in);
        zq_str_upper(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST_F(UtilTest, StrCopyCutsToTheBuffer) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    // Copies at most size - 1 bytes and always terminates, and a null source gives an empty
    // string.
    zq_str_copy(buf, sizeof buf, "abcdef");
    EXPECT_STREQ(buf, "abc");
    zq_str_copy(buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "");
}

TEST_F(UtilTest, UncompressInflatesAndRefusesASmallTarget) {
    std::string text(5000, 'q');
    for (size_t i = 0; i < text.size(); i += 7) text[i] = (char)('a' + i % 26);
    std::vector<uint8_t> packed(compressBound(text.size()));
    uLongf packed_len = packed.size();
    ASSERT_EQ(compress(packed.data(), &packed_len, (const Bytef *)text.data(), text.size()), Z_OK);

    std::vector<uint8_t> out(text.size());
    unsigned long out_len = out.size();
    // out_len carries the buffer's capacity in and the inflated length out.
    ASSERT_TRUE(zq_uncompress(out.data(), &out_len, packed.data(), packed_len));
    EXPECT_EQ(out_len, text.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), text);

    // A 100-byte target is too small for the 5000 bytes, and half of the compressed stream is
    // incomplete; both calls return false.
    out_len = 100;
    EXPECT_FALSE(zq_uncompress(out.data(), &out_len, packed.data(), packed_len));
    out_len = out.size();
    EXPECT_FALSE(zq_uncompress(out.data(), &out_len, packed.data(), packed_len / 2));
}

}  // namespace
