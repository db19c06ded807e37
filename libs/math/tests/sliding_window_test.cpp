/*
 * Checks windows that hold the aggregates of the last N pushed elements and merge them on request.
 * Values are wrapped first, as present or as missing, then pushed, and the merged aggregate is
 * read back. The elements are kept in a front and a back stack, so the tests choose lengths and
 * push counts that place them on one side or across both. Merging has to respect order, since
 * positions, weights and ties depend on which element is older.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>
#include <random>
#include <stdexcept>

#include "qx/math/sliding_window.hpp"

namespace qx {
namespace {

// A window of length zero is valid: pushes have no effect and the aggregate stays the empty one.
TEST(SlidingWindow, LengthZeroIgnoresEveryPush) {
  SumWindow w = SumWindow::with_capacity(0);
  for (int i = 0; i < 5; ++i) w.push(SumAgg::of(i));
  EXPECT_EQ(w.aggregate(), SumAgg::empty());
  EXPECT_EQ(w.size(), 0u);
}

TEST(SlidingWindow, KeepsOnlyTheLastLengthElements) {
  for (std::uint64_t len : {1u, 2u, 3u, 7u}) {
    SumWindow w = SumWindow::with_capacity(len);
    for (int i = 1; i <= 20; ++i) {
      w.push(SumAgg::of(i));
      const std::uint64_t n = std::min<std::uint64_t>(len, i);
      double expected = 0;
      // Adds the newest n values backwards from i: with length 3 and i = 5 that is 5 + 4 + 3 = 12.
      // Sums of small whole numbers are exact in a double, so plain equality holds.
      for (std::uint64_t k = 0; k < n; ++k) expected += i - static_cast<double>(k);
      EXPECT_EQ(w.aggregate().count, n) << len << " " << i;
      EXPECT_EQ(w.aggregate().sum, expected) << len << " " << i;
    }
  }
}

// Ties go to the later position whether the equal values sit in one stack or straddle
// the front/back boundary (length 2 makes the second push cross it).
TEST(SlidingWindow, ArgExtremesPreferTheLaterPositionOnTies) {
  for (std::uint64_t len : {2u, 3u, 8u}) {
    ArgMaxWindow mx = ArgMaxWindow::with_capacity(len);
    ArgMinWindow mn = ArgMinWindow::with_capacity(len);
    const double hi[] = {5, 7, 7};
    const double lo[] = {3, 1, 1};
    for (std::uint64_t i = 0; i < 3; ++i) {
      mx.push(ArgMaxAgg::of(hi[i], i));
      mn.push(ArgMinAgg::of(lo[i], i));
    }
    EXPECT_EQ(mx.aggregate(), (ArgMaxAgg{7, 2, true})) << len;
    EXPECT_EQ(mn.aggregate(), (ArgMinAgg{1, 2, true})) << len;
  }
}

// Missing elements never win, and a window of nothing else equals the empty aggregate. The valid
// flag tells that state apart from a real value, and even -1e300 beats the minus infinity it
// starts from.
TEST(SlidingWindow, ArgMaxOfMissingValuesIsInvalid) {
  ArgMaxWindow w = ArgMaxWindow::with_capacity(3);
  w.push(ArgMaxAgg::missing());
  w.push(ArgMaxAgg::missing());
  EXPECT_EQ(w.aggregate(), ArgMaxAgg::empty());
  EXPECT_FALSE(w.aggregate().valid);
  EXPECT_EQ(w.aggregate().value, -std::numeric_limits<double>::infinity());
  w.push(ArgMaxAgg::of(-1e300, 9));
  EXPECT_EQ(w.aggregate(), (ArgMaxAgg{-1e300, 9, true}));
}

TEST(SlidingWindow, WeightedSumsCountPositionsFromTheOldest) {
  WeightedSumWindow w = WeightedSumWindow::with_capacity(3);
  for (double x : {1.0, 2.0, 3.0}) w.push(WeightedSumAgg::of(x));
  // The oldest element has weight 1: 1*1 + 2*2 + 3*3 = 14. Pushing 4 drops the 1 and moves the
  // other weights down, giving 2*1 + 3*2 + 4*3 = 20.
  EXPECT_EQ(w.aggregate().wsum, 14.0);
  w.push(WeightedSumAgg::of(4.0));
  EXPECT_EQ(w.aggregate().wsum, 20.0);
  EXPECT_EQ(w.aggregate().sum, 9.0);

  ValidWeightedSumWindow v = ValidWeightedSumWindow::with_capacity(3);
  v.push(ValidWeightedSumAgg::of(1));
  v.push(ValidWeightedSumAgg::missing());
  v.push(ValidWeightedSumAgg::of(3));
  // The missing element still holds position 2, so the 3 keeps weight 3: 1*1 + 3*3 = 10. The count
  // is 3, while 2 are valid and add up to 4.
  EXPECT_EQ(v.aggregate(), (ValidWeightedSumAgg{3, 2, 4, 10}));
}

TEST(SlidingWindow, MomentsMergeGivesPopulationVarianceAcrossBothStacks) {
  const double xs[] = {2, 4, 4, 4, 5, 5, 7, 9};
  // Length 8 keeps all in `back`; a longer history pushed first splits them across both.
  for (int warm : {0, 3, 5}) {
    MomentsWindow w = MomentsWindow::with_capacity(8);
    for (int i = 0; i < warm; ++i) w.push(MomentsAgg::of(100.0 + i));
    for (double x : xs) w.push(MomentsAgg::of(x));
    EXPECT_EQ(w.aggregate().count, 8u);
    EXPECT_DOUBLE_EQ(w.aggregate().mean, 5.0) << warm;
    // m2 is the sum of squared deviations from the mean, 9+1+1+1+0+0+4+16 = 32, and not yet
    // divided by the count. The warm-up values near 100 have all left by now, and a trace of them
    // would show in both figures.
    EXPECT_DOUBLE_EQ(w.aggregate().m2, 32.0) << warm;
  }
  MomentsWindow gaps = MomentsWindow::with_capacity(2);
  gaps.push(MomentsAgg::of(1));
  gaps.push(MomentsAgg{});  // a missing value takes a place
  EXPECT_EQ(gaps.aggregate(), MomentsAgg::of(1));
  // The second missing value pushes out the 1, which leaves two gaps and no data.
  gaps.push(MomentsAgg{});
  EXPECT_EQ(gaps.aggregate(), MomentsAgg::empty());
}

TEST(SlidingWindow, MinMaxCountsAndValidSumsMatchABruteForceScan) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-50, 50);
  for (std::uint64_t len : {1u, 4u, 13u}) {
    MinMaxWindow mm = MinMaxWindow::with_capacity(len);
    CountWindow cw = CountWindow::with_capacity(len);
    ValidSumWindow vs = ValidSumWindow::with_capacity(len);
    std::vector<double> xs;
    std::vector<bool> missing;
    for (int i = 0; i < 200; ++i) {
      const double x = d(rng);
      xs.push_back(x);
      missing.push_back(i % 5 == 0);
      mm.push(MinMaxAgg::of(x, x));
      cw.push(CountAgg::of(x > 0));
      vs.push(missing.back() ? ValidSumAgg::missing() : ValidSumAgg::of(x));
      // The sizes are unsigned, so the comparison has to come before the subtraction while the
      // window is still filling.
      const std::size_t from = xs.size() > len ? xs.size() - len : 0;
      double lo = 1e9, hi = -1e9, sum = 0;
      std::uint64_t valid = 0, hits = 0;
      for (std::size_t k = from; k < xs.size(); ++k) {
        lo = std::min(lo, xs[k]);
        hi = std::max(hi, xs[k]);
        hits += xs[k] > 0;
        if (!missing[k]) {
          sum += xs[k];
          ++valid;
        }
      }
      const std::uint64_t n = xs.size() - from;
      EXPECT_EQ(mm.aggregate(), (MinMaxAgg{n, lo, hi}));
      EXPECT_EQ(cw.aggregate(), (CountAgg{n, hits}));
      // The count includes missing elements, and valid does not.
      EXPECT_EQ(vs.aggregate().count, n);
      EXPECT_EQ(vs.aggregate().valid, valid);
      // The window adds in a different order from the scan, so the sums may differ by rounding.
      // Minimum and maximum involve no arithmetic and are compared exactly above.
      EXPECT_NEAR(vs.aggregate().sum, sum, 1e-9);
    }
  }
}

// A length whose room cannot be represented is refused, never a window that writes
// past its storage.
TEST(SlidingWindow, RefusesALengthWithoutRoom) {
  EXPECT_THROW(SumWindow::with_capacity(std::numeric_limits<std::uint64_t>::max()), std::length_error);
  SumWindow w = SumWindow::with_capacity(5000);
  // More than two full lengths are pushed, so the window must go on evicting long after it first
  // fills.
  for (int i = 1; i <= 12000; ++i) w.push(SumAgg::of(1));
  EXPECT_EQ(w.aggregate(), (SumAgg{5000, 5000}));
}

TEST(SlidingWindow, ClearKeepsTheLength) {
  SumWindow w = SumWindow::with_capacity(3);
  // The fourth push has already evicted an element, so clear() starts from a window in use. The
  // five pushes after it must again stop at three.
  for (int i = 0; i < 4; ++i) w.push(SumAgg::of(i));
  w.clear();
  EXPECT_EQ(w.aggregate(), SumAgg::empty());
  EXPECT_EQ(w.length(), 3u);
  for (int i = 0; i < 5; ++i) w.push(SumAgg::of(1));
  EXPECT_EQ(w.aggregate().count, 3u);
}

}  // namespace
}  // namespace qx
