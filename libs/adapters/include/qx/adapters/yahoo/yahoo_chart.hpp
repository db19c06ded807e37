#pragma once
// One chart-service call and one window of a history request turned into a page: the
// request itself (path, time-out, listing check), then the answer read, checked for its
// split basis, folded and cut to the request. Reading an answer into bars is in
// `yahoo_chart_bars.hpp`.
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
#include "qx/adapters/yahoo/yahoo_chart_bars.hpp"
#include "qx/adapters/yahoo/yahoo_records.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"

namespace qx::adapters {

class YahooAdapter;
struct YahooConfig;

// The symbol the service knows a code by: trimmed and upper-cased.
std::string yahoo_symbol(std::string_view code);

// Whole-history queries ("period1=0&") may take long to answer; every other call
// gets the short time-out.
std::chrono::milliseconds yahoo_chart_timeout(const YahooConfig& config, std::string_view query);

// GET "/v8/finance/chart/{code}?{query}". Answers the reply's result list (absent when
// the reply has none) or the transport, status, reading or listing error.
AsyncMarketResult<YahooChartResults> send_yahoo_chart(const YahooAdapter& adapter, std::string code, std::string query,
                                                   RequestPriority priority);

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
}  // namespace qx::adapters
