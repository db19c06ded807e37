#pragma once
// Bringing a cached series up to date from a given time to now.
//
//   auto published = co_await hub->history().refresh_plan_tail(symbol, Timeframe::M1, newest_cached,
//                                                              AdjustmentMode::NONE);
//
// Pages backwards from now to `since` at the lowest request class, checks the new bars
// for missing regular-session candles (also against the cached bar at `since`), writes
// them, and announces every bar whose stored row changed on the live streams
// (BarClosed for closed bars, BarUpdated otherwise). Concurrent refreshes of one series
// and `since` share one run.
//
// Bounds: a series stale for months must not page the provider without end, so one
// refresh fetches at most kMaxTailPages pages and kMaxTailBars bars (the newest ones;
// the cache then holds a hole that later loads see as such). After a failure the series
// rests for the hub's tail-refresh cool-down and answers that failure meanwhile, so a
// provider that is down is not asked again by every chart load.

#include <cstddef>
#include <cstdint>

#include "qx/datahub/history.hpp"

namespace qx {

inline constexpr std::size_t kMaxTailPages = 20;
inline constexpr std::size_t kMaxTailBars = 20000;
// Bars asked per page, at most (fewer when the provider serves fewer).
inline constexpr std::uint64_t kMaxTailPageBars = 1000;

}  // namespace qx
