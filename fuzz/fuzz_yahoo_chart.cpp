// The chart-answer reader on arbitrary bytes: never crash, refuse with one of the
// three failure classes, and whatever reads turns into trading periods whose every
// period ends after it starts, into valid bars with ascending unique times, and into
// daily references whose bars ascend.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qx/adapters/market_error.hpp"
#include "qx/adapters/yahoo/yahoo_chart_bars.hpp"
#include "qx/adapters/yahoo/yahoo_records.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/math/daily_reference.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_ascending(const std::vector<qx::Bar>& bars, bool valid) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (valid) check(bars[i].is_valid());
    if (i > 0) check(bars[i - 1].time < bars[i].time);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto chart = qx::adapters::read_yahoo_chart_response_json(body);
  if (!chart) {
    const std::string_view cls = qx::adapters::json_error_category(chart.error());
    check(cls == "Syntax" || cls == "Data" || cls == "Eof");
    return 0;
  }
  if (!chart->chart.result) return 0;
  for (const auto& result : *chart->chart.result) {
    for (const auto& [start, period] : qx::adapters::trading_periods_from_meta(result.meta)) check(start < period.end_ms);
    for (const auto& series : result.indicators.quote) check(series.open.size() < size + 1);
  }
  const qx::SymbolId symbol{"NASDAQ", "AAPL", qx::Market::US};
  for (std::string_view interval : {"5m", "60m", "1d"}) {
    auto bars = qx::adapters::parse_yahoo_chart_result(chart->chart.result, interval);
    if (!bars) continue;
    check_ascending(*bars, true);
    const auto periods = qx::adapters::trading_periods_from_meta(chart->chart.result->front().meta);
    (void)qx::adapters::aggregate_by_trading_period(*bars, periods, 300000, qx::Timeframe::M15, 0, 0);
  }
  if (auto reference = qx::adapters::parse_yahoo_chart_events(chart->chart.result, symbol))
    check_ascending((*reference)->daily_bars(), false);
  return 0;
}
