#include "core/rand.h"

#include <gtest/gtest.h>

#include <algorithm>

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

namespace {

// A draw at the top of a generator's range stays below 1 whether the C library's range is 15 or
// 31 bits; the rest scales evenly.
TEST(Rand, DrawsScaleIntoTheUnitIntervalWhateverTheLibrarysRange) {
    for (long max : {32767L, 2147483647L}) {
        SCOPED_TRACE(max);
        EXPECT_EQ(rand_scale(0, max), 0.0f);
        EXPECT_LT(rand_scale(max, max), 1.0f);
        EXPECT_GT(rand_scale(max, max), 0.999f);
        EXPECT_NEAR(rand_scale(max / 2, max), 0.5f, 1e-4);
        EXPECT_NEAR(rand_scale(max / 4, max), 0.25f, 1e-4);
    }
    // Over 2^15 values the top two still differ: the range is divided by max + 1.
    EXPECT_LT(rand_scale(32766, 32767), rand_scale(32767, 32767));
}

// The standard generator's helpers: every value in range, the whole range reached, the mean in
// the middle.
TEST(Rand, TheStandardGeneratorsDrawsCoverTheirRange) {
    const int n = 20000;
    double unit_sum = 0, signed_sum = 0;
    float unit_low = 1, unit_high = 0, signed_low = 1, signed_high = -1;
    int picks[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
        float u = rand_unit(), s = rand_signed();
        int k = rand_below(4);
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        ASSERT_GE(s, -1.0f);
        ASSERT_LT(s, 1.0f);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, 4);
        unit_sum += u, signed_sum += s;
        unit_low = std::min(unit_low, u), unit_high = std::max(unit_high, u);
        signed_low = std::min(signed_low, s), signed_high = std::max(signed_high, s);
        picks[k]++;
    }
    EXPECT_NEAR(unit_sum / n, 0.5, 0.02);
    EXPECT_NEAR(signed_sum / n, 0.0, 0.04);
    EXPECT_LT(unit_low, 0.01f);
    EXPECT_GT(unit_high, 0.99f);
    EXPECT_LT(signed_low, -0.98f);
    EXPECT_GT(signed_high, 0.98f);
    for (int count : picks) EXPECT_NEAR(count, n / 4, n / 20);
    EXPECT_EQ(rand_below(0), 0);
}

}  // namespace
