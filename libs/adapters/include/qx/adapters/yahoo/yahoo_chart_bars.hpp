#pragma once
// A chart answer read into as-traded bars, and bars of a native interval folded into a
// longer timeframe inside each trading period. Pure functions over what the service
// sent: no request is made here, so the fuzz build links them without the transport.
//
//   auto bars = parse_yahoo_chart_result(reply->chart.result, "1d");  // refusals are Parse errors
//
// Times are UTC milliseconds except where a name says seconds (the service's unit).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qx/adapters/market_types.hpp"
#include "qx/adapters/yahoo/yahoo_records.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"

namespace qx::math {
class DailyReference;
}

namespace qx::adapters {

using YahooChartResults = std::optional<std::vector<YahooChartResult>>;
using SharedDailyReference = std::shared_ptr<const math::DailyReference>;

// "5m" -> 5, "1h" -> 60; none for daily and longer intervals or anything unreadable.
std::optional<std::int64_t> yahoo_interval_minutes(std::string_view interval);

// The first result as bars, ascending with unique times. Minute intervals keep only
// timestamps on their grid inside a trading period; a "1d" answer completes today's
// bar from the meta. Fails with the Parse errors of the answer's content.
MarketResult<std::vector<Bar>> parse_yahoo_chart_result(const YahooChartResults& results, std::string_view interval);

// Bars of `source_ms` folded into `target` buckets counted from each trading period's
// start. Regular-session buckets with a gap, or that have ended by `newest` without
// their last bar, are dropped; buckets starting before `from` are dropped.
std::vector<Bar> aggregate_by_trading_period(std::span<const Bar> bars, const TradingPeriodMap& periods,
                                             std::int64_t source_ms, const Timeframe& target, std::int64_t from,
                                             std::int64_t newest);

// How many leading bar starts end within one week of `reference_ms`.
std::size_t partition_by_bar_end(std::span<const std::int64_t> starts, const Timeframe& tf,
                                 std::int64_t reference_ms);

// Keeps the bars inside the request's start and end (both inclusive, each optional).
void retain_bars_in_range(std::vector<Bar>& bars, const HistoryRequest& request);

// The newest time an answer vouches for: the later of its regular market time and
// its last bar.
std::optional<std::int64_t> yahoo_newest_ms(const YahooChartResults& results, std::span<const Bar> bars);

// The daily answer as an as-traded reference: bars re-timed to their day's 09:30 New
// York open and merged per day, actions per ex-date, dividends and bars scaled back by
// the splits that followed them.
MarketResult<SharedDailyReference> parse_yahoo_chart_events(const YahooChartResults& results, const SymbolId& symbol);

}  // namespace qx::adapters
