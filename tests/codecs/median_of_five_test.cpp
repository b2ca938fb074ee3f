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

}  // namespace
}  // namespace morlix
