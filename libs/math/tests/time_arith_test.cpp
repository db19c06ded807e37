/*
 * Pins down the integer arithmetic used for times and counts: results beyond the range stop at the
 * nearest limit instead of wrapping, and division rounds towards minus infinity.
 */
#include "qx/math/time_arith.hpp"

#include <gtest/gtest.h>

namespace qx::math {
namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

TEST(TimeArith, SignedOperationsSaturateTowardTheirSign) {
  EXPECT_EQ(sat_add(kTimeMax, 1), kTimeMax);
  EXPECT_EQ(sat_add(kTimeMin, -1), kTimeMin);
  EXPECT_EQ(sat_sub(kTimeMin, 1), kTimeMin);
  EXPECT_EQ(sat_sub(kTimeMax, -1), kTimeMax);
  EXPECT_EQ(sat_mul(kTimeMax / 2, 3), kTimeMax);
  EXPECT_EQ(sat_mul(kTimeMax / 2, -3), kTimeMin);
  EXPECT_EQ(sat_add(-5, 3), -2);
  // Plain C++ division would give 0 with remainder -1. Flooring gives -1 and 59, and -1 * 60 + 59
  // is -1 again.
  EXPECT_EQ(floor_div(-1, 60), -1);
  EXPECT_EQ(floor_mod(-1, 60), 59);
  EXPECT_EQ(floor_to_step(-1, 60), -60);
}

TEST(TimeArith, CountsSaturateAtTheLargestCount) {
  struct Case {
    std::uint64_t a, b, sum, product;
  };
  // The rows sit on both sides of the limit: 2^63 * 2 exceeds it by one, while (max - 1) + 1
  // reaches it without overflow.
  const Case cases[] = {
      {0, 0, 0, 0},
      {3, 4, 7, 12},
      {kMaxCount, 0, kMaxCount, 0},
      {kMaxCount, 1, kMaxCount, kMaxCount},
      {kMaxCount - 1, 1, kMaxCount, kMaxCount - 1},
      {kMaxCount / 2 + 1, 2, kMaxCount / 2 + 3, kMaxCount},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, (std::uint64_t{1} << 33), kMaxCount},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sat_add_u64(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(sat_add_u64(c.b, c.a), c.sum) << c.b << " + " << c.a;
    EXPECT_EQ(sat_mul_u64(c.a, c.b), c.product) << c.a << " * " << c.b;
    EXPECT_EQ(sat_mul_u64(c.b, c.a), c.product) << c.b << " * " << c.a;
  }
  // The function must also stay usable in constant expressions.
  static_assert(sat_mul_u64(kMaxCount, 2) == kMaxCount);
}

}  // namespace
}  // namespace qx::math
