#pragma once
// US trading periods as the Yahoo chart service reports them, and the New York clock
// primitives the US-equities adapter answers session questions with.
//
// A `TradingPeriodMap` maps a period's start to its end and kind (UTC ms). Chart
// answers fill it per symbol; where nothing was learned the fixed New York hours of
// the market clock answer instead. Overnight windows run from 20:00 to 04:00 New York
// time on the nights that begin Sunday to Thursday.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "qx/adapters/yahoo/yahoo_records.hpp"
#include "qx/model/session.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx::adapters {

struct TradingPeriod {
  std::int64_t end_ms = 0;
  SessionKind kind = SessionKind::REGULAR;
  bool operator==(const TradingPeriod&) const = default;
};

using TradingPeriodMap = std::map<std::int64_t, TradingPeriod>;

struct TradingPeriodSpan {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  SessionKind kind = SessionKind::REGULAR;
  bool operator==(const TradingPeriodSpan&) const = default;
};

struct OvernightWindow {
  std::int64_t start_ms = 0;  // 20:00 New York
  std::int64_t end_ms = 0;    // 04:00 New York of the next day, excluded
  bool operator==(const OvernightWindow&) const = default;
};

// One regular session without a learned end: 6 h 30 min.
inline constexpr std::int64_t kRegularSessionMs = 23400000;
// Learned periods kept per symbol: those ending within this span before now (longer
// than the deepest intraday lookback of the chart service, 725 days), and at most this
// many of them, the latest kept.
inline constexpr std::int64_t kLearnedPeriodRetentionMs = 800 * kMsPerDay;
inline constexpr std::size_t kLearnedPeriodCap = 6000;

// The overnight window containing `t`; none on Friday and Saturday nights, in the
// daytime, and for times without a calendar date.
std::optional<OvernightWindow> overnight_window_at(std::int64_t t);

// 09:30 New York on the New York calendar date of `t`.
std::optional<std::int64_t> ny_regular_open_at(std::int64_t t);

// The sessions of a chart result's meta (seconds become milliseconds; sessions whose
// start is not before their end are left out). The calendar goes in first, then the
// current trading period, which wins on an equal start.
TradingPeriodMap trading_periods_from_meta(const YahooChartMeta& meta);

// The learned period containing `t`, or else, while the fixed clock says regular, the
// regular session of t's day (its learned end, or 6 h 30 min).
std::optional<TradingPeriodSpan> trading_period_at(const TradingPeriodMap& map, std::int64_t t);

// Drops the periods that ended before `now` minus the retention, then the earliest
// ones beyond the cap.
void trim_trading_periods(TradingPeriodMap& map, std::int64_t now);

}  // namespace qx::adapters
