#pragma once
// Quotes from the version-7 spark service: each answered symbol carries today's
// one- or five-minute chart with its meta, and the snapshot is read off the last
// usable bar, the chart's own trading periods and the meta's regular and full-day
// prices. Used on the public endpoint, where the quote service is not asked.
//
//   YahooSymbolMap batch = {{"AAPL", aapl_id}};
//   append_yahoo_spark_series(answer, batch, now_ms, snapshots);
//
// Times are UTC milliseconds; the service's own times are Unix seconds.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/yahoo/yahoo_records.hpp"
#include "qx/model/chart_answer.hpp"

namespace qx::adapters {

// Yahoo symbol text of one batch -> the first requested identifier that produced it.
using YahooSymbolMap = std::map<std::string, SymbolId>;

// A Unix-seconds time as milliseconds; none below 1 s or where the product overflows.
std::optional<std::int64_t> yahoo_seconds_ms(std::optional<std::int64_t> seconds);

// One series as a snapshot, or none when the series cannot be priced (unknown symbol,
// another granularity than 1m or 5m, another listing, no valid bar, no period).
std::optional<QuoteSnapshot> yahoo_spark_series_snapshot(const YahooSparkSeries& series, const YahooSymbolMap& symbols,
                                                         std::int64_t now_ms);

// Every priced series of the answer, appended in answer order.
void append_yahoo_spark_series(const YahooSparkResponse& answer, const YahooSymbolMap& symbols, std::int64_t now_ms,
                               std::vector<QuoteSnapshot>& out);

// The keys of a version-8 spark answer (one JSON object) in the order they first occur.
// The record reader keeps its entries in a sorted map; snapshots follow the answer.
std::vector<std::string> yahoo_spark_item_order(std::string_view body);

}  // namespace qx::adapters
