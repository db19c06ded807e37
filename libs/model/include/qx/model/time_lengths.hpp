#pragma once
// Fixed lengths of time in milliseconds, the unit of every time in the program. They
// live here, in the lowest library, so that each length is written once: a file that
// defined its own day could collide with a neighbour's in a batched build, or drift
// from it. A window with a meaning of its own (a quiet time, a retention) keeps its
// own name and is written in these units.

#include <cstdint>

namespace qx {

inline constexpr std::int64_t kMsPerSecond = 1'000;
inline constexpr std::int64_t kMsPerMinute = 60 * kMsPerSecond;
inline constexpr std::int64_t kMsPerHour = 60 * kMsPerMinute;
inline constexpr std::int64_t kMsPerDay = 24 * kMsPerHour;
inline constexpr std::int64_t kMsPerWeek = 7 * kMsPerDay;

}  // namespace qx
