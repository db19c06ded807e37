#pragma once
// Which chart-service interval serves a timeframe, how far back the service keeps it,
// and how many bars one request may ask for.

#include <cstdint>
#include <string_view>

#include "qx/adapters/market_adapter.hpp"

namespace qx::adapters {

struct YahooInterval {
  std::string_view interval;     // the "interval" query value
  bool aggregate = false;        // the service's bars are folded into the timeframe
  std::int64_t lookback_s = 0;   // how far back the service keeps this interval
  bool operator==(const YahooInterval&) const = default;
};

// Seconds timeframes fail with UnsupportedTimeframe("us-equities", timeframe). Custom
// timeframes are always folded, even when a native interval has their length.
MarketResult<YahooInterval> yahoo_interval(const Timeframe& tf);

// Hour frames shorter than a day: 40 extended trading days (04:00-20:00) of bars,
// at least 40; every other timeframe 5000.
std::uint64_t yahoo_max_bars_per_request(const Timeframe& tf);

// One-minute history asks for at least two extended trading days of bars.
std::uint64_t yahoo_history_fetch_limit(const Timeframe& tf, std::uint64_t count);

}  // namespace qx::adapters
