#pragma once
// One chart-service call and what becomes of its answer: the request itself (path,
// time-out, listing check), the answer read into as-traded bars, bars of a native
// interval folded into a longer timeframe inside each trading period, and one window
// of a history request turned into a page.
//
//   auto results = co_await send_yahoo_chart(adapter, "NVDA", "interval=1d&range=5d", p);
//   auto bars = parse_yahoo_chart_result(*results, "1d");   // refusals are Parse errors
//
// Times are UTC milliseconds except where a name says seconds (the service's unit).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/yahoo/yahoo_records.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"

namespace qx::math {
class DailyReference;
}

namespace qx::adapters {

class YahooAdapter;
struct YahooConfig;

using YahooChartResults = std::optional<std::vector<YahooChartResult>>;
using SharedDailyReference = std::shared_ptr<const math::DailyReference>;

// The symbol the service knows a code by: trimmed and upper-cased.
std::string yahoo_symbol(std::string_view code);

// Whole-history queries ("period1=0&") may take long to answer; every other call
// gets the short time-out.
std::chrono::milliseconds yahoo_chart_timeout(const YahooConfig& config, std::string_view query);

// GET "/v8/finance/chart/{code}?{query}". Answers the reply's result list (absent when
// the reply has none) or the transport, status, reading or listing error.
AsyncMarketResult<YahooChartResults> send_yahoo_chart(const YahooAdapter& adapter, std::string code, std::string query,
                                                   RequestPriority priority);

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

// One window of a history request, in the service's seconds.
struct YahooChartWindow {
  std::int64_t period1 = 0;
  std::int64_t period2 = 0;
  std::string interval;             // "1m", "5m", "15m" or "60m"
  std::int64_t requested_start = 0;  // the earliest bucket start wanted
  bool aggregate = false;            // fold into the request's timeframe
};

// The window as a page: bars checked against the daily reference for their split
// basis, folded when asked, cut to the request's range.
AsyncMarketResult<BarPage> build_yahoo_chart_request(const YahooAdapter& adapter, YahooChartWindow window,
                                                  HistoryRequest request, SharedDailyReference reference,
                                                  RequestPriority priority);

// The newest time an answer vouches for: the later of its regular market time and
// its last bar.
std::optional<std::int64_t> yahoo_newest_ms(const YahooChartResults& results, std::span<const Bar> bars);

}  // namespace qx::adapters
