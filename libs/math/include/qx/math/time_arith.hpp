#pragma once
// Integer arithmetic on UTC milliseconds. Times near the 64-bit limits appear as
// "forever" sentinels, so every operation saturates instead of wrapping, and division
// floors toward minus infinity so that times before 1970 fall into the bucket that
// begins at or before them.

#include <cstdint>
#include <limits>

#include "qx/model/time_lengths.hpp"

namespace qx::math {

inline constexpr std::int64_t kTimeMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kTimeMin = std::numeric_limits<std::int64_t>::min();
// The lengths themselves live in the model; time arithmetic names them where its callers look.
using qx::kMsPerDay;
using qx::kMsPerMinute;

constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kTimeMax : kTimeMin;
  return r;
}

constexpr std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kTimeMax : kTimeMin;
  return r;
}

constexpr std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kTimeMin : kTimeMax;
  return r;
}

// Counts (bars, rows, pages) saturate at the largest count rather than wrapping: a
// request for "everything" must not turn into a request for a handful.
constexpr std::uint64_t sat_add_u64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

constexpr std::uint64_t sat_mul_u64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Quotient rounded toward minus infinity. `b` must be positive.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b) != 0 && a < 0) --q;
  return q;
}

// Remainder with the sign of the divisor: always in [0, b) for positive `b`.
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  std::int64_t m = a % b;
  if (m < 0) m += b;
  return m;
}

// The start of the step-sized bucket containing `t`, counted from the epoch.
constexpr std::int64_t floor_to_step(std::int64_t t, std::int64_t step) {
  return sat_mul(floor_div(t, step), step);
}

}  // namespace qx::math
