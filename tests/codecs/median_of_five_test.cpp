#include "codecs/median_of_five.h"

#include <gtest/gtest.h>

#include <random>

namespace morlix {
namespace {

void ExpectWindow(const MedianOfFive& median, const I32 (&expected)[5], bool high) {
  for (U32 i = 0; i < 5; i++) EXPECT_EQ(median.value(i), expected[i]) << "value " << i;
  EXPECT_EQ(median.high(), high);
}

TEST(MedianOfFiveTest, AlternatesTheEndItDropsFrom) {
  MedianOfFive median;
  EXPECT_EQ(median.get(), 0);
  const I32 inputs[] = {10, 20, 30, 40};
  const I32 medians[] = {0, 0, 10, 20};
  for (int i = 0; i < 4; i++) {
    median.add(inputs[i]);
    EXPECT_EQ(median.get(), medians[i]) << "after adding " << inputs[i];
  }
  ExpectWindow(median, {0, 10, 20, 30, 40}, false);
  median.add(5);
  ExpectWindow(median, {5, 10, 20, 30, 40}, true);
  EXPECT_EQ(median.get(), 20);

  // Now the highest value goes: 15 lands below the middle.
  median.add(15);
  ExpectWindow(median, {5, 10, 15, 20, 30}, true);
  median.add(-7);
  ExpectWindow(median, {-7, 5, 10, 15, 20}, true);

  median.reset();
  ExpectWindow(median, {0, 0, 0, 0, 0}, true);
}

TEST(MedianOfFiveTest, WindowStaysSortedOnExtremeValues) {
  std::mt19937 rng(7);
  MedianOfFive median;
  const I32 extremes[] = {I32_MIN, I32_MAX, -1, 0, 1};
  for (int i = 0; i < 20000; i++) {
    const I32 v = (i % 5 == 0) ? extremes[rng() % 5] : static_cast<I32>(rng());
    median.add(v);
    for (U32 k = 0; k + 1 < 5; k++) ASSERT_LE(median.value(k), median.value(k + 1)) << i;
  }
}

// The insertion rule step by step, as the format defines it: the window
// keeps its slots sorted and drops its highest value while new values land
// below the middle one, its lowest while they land above it.
struct StepwiseMedian {
  I32 s[5] = {0, 0, 0, 0, 0};
  bool high = true;
  void add(I32 v) {
    if (high) {
      if (v < s[2]) {
        s[4] = s[3], s[3] = s[2];
        if (v < s[0]) {
          s[2] = s[1], s[1] = s[0], s[0] = v;
        } else if (v < s[1]) {
          s[2] = s[1], s[1] = v;
        } else {
          s[2] = v;
        }
      } else {
        if (v < s[3]) {
          s[4] = s[3], s[3] = v;
        } else {
          s[4] = v;
        }
        high = false;
      }
    } else {
      if (s[2] < v) {
        s[0] = s[1], s[1] = s[2];
        if (s[4] < v) {
          s[2] = s[3], s[3] = s[4], s[4] = v;
        } else if (s[3] < v) {
          s[2] = s[3], s[3] = v;
        } else {
          s[2] = v;
        }
      } else {
        if (s[1] < v) {
          s[0] = s[1], s[1] = v;
        } else {
          s[0] = v;
        }
        high = true;
      }
    }
  }
};

// Few distinct values make ties at every slot, where the end to drop from
// next depends on which side of the middle an equal value counts.
TEST(MedianOfFiveTest, FollowsTheStepwiseRuleThroughTies) {
  std::mt19937 rng(11);
  for (I32 spread : {3, 20, 1 << 29}) {
    MedianOfFive median;
    StepwiseMedian expected;
    for (int i = 0; i < 5000; i++) {
      const I32 v = static_cast<I32>(rng() % static_cast<U32>(2 * spread + 1)) - spread;
      median.add(v);
      expected.add(v);
      for (U32 k = 0; k < 5; k++) ASSERT_EQ(median.value(k), expected.s[k]) << "spread " << spread << ", add " << i;
      ASSERT_EQ(median.high(), expected.high) << "spread " << spread << ", add " << i;
    }
  }
}

}  // namespace
}  // namespace morlix
