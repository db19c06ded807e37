// The chart-answer reader on arbitrary bytes: never crash, refuse with one of the
// three failure classes, and whatever reads turns into trading periods whose every
// period ends after it starts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qx/adapters/upstream_request.hpp"
#include "qx/adapters/yahoo_records.hpp"
#include "qx/adapters/yahoo_sessions.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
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
  return 0;
}
