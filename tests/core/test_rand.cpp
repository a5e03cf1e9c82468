#include "core/rand.h"

#include <gtest/gtest.h>

namespace {

TEST(Rand, NextIsTheSameSequenceEveryRun) {
    rand_seed = 1;
    EXPECT_EQ(rand_next(), 41);
    EXPECT_EQ(rand_next(), 18467);
    EXPECT_EQ(rand_next(), 6334);
    for (int i = 0; i < 1000; i++) {
        int r = rand_next();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

}  // namespace
