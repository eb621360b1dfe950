// balanced_test.h - a fixture that checks a test released what it took.
#ifndef ZQ_BALANCED_TEST_H
#define ZQ_BALANCED_TEST_H

#include <gtest/gtest.h>

#include "test_dir.h"
#include "zq_fake.h"
#include "zq_file.h"
#include "zq_util.h"

// A test that must leave no file open and no block allocated: it records both counts
// before the test and compares after it, in a fresh working directory.
class BalancedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zq_fake_reset();
        files_before_ = zq_open_file_count();
        mem_before_ = zq_alloc_get_stats();
    }
    void TearDown() override {
        EXPECT_EQ(zq_open_file_count(), files_before_) << "a file was left open";
        EXPECT_EQ(zq_alloc_get_stats().live_blocks, mem_before_.live_blocks) << "a block was left allocated";
    }
    TempDir dir_;
    int32_t files_before_ = 0;
    zq_alloc_stats mem_before_{};
};

#endif
