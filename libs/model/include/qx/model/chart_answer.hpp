#pragma once
// What the chart commands and the live chart stream answer a pane with, beyond the bar
// metadata: the bar-loading error object, indicator points, live chart messages, and
// the quote snapshot of watchlists. All written only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qx/model/json_codec.hpp"
#include "qx/model/quote_facts.hpp"
#include "qx/model/refusal.hpp"
#include "qx/model/session.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

// The error of the bar-loading commands, handed to the front end as an object.
struct ApiError {
  std::string code;  // "SOURCE_DISABLED", "NETWORK", "RATE_LIMITED", "MARKET_DATA", "CHART_SOURCE_CHANGED"
  std::string message;
  std::optional<std::uint64_t> retryAfterMs;
  // The message's sentence, which the page words the error by; not part of the object.
  Refusal why;
};

struct IndicatorPoint {
  std::string specHash;
  std::string outputKey;
  std::optional<double> value;  // null when absent or not finite
};

struct LiveChartEvent {
  StreamEvent event;
  std::optional<double> reportedVolume;  // left out when absent
  std::vector<IndicatorPoint> indicatorPoints;
  std::optional<SessionKind> sessionKind;  // left out when absent
  std::uint32_t marketRevision = 0;
  bool requiresResync = false;
};

enum class QuoteSource : std::uint8_t { Ticker, Candle, Cache };

struct QuoteSnapshot {
  QuoteFacts facts;
  SymbolId symbol;
  double last = 0.0;
  std::optional<double> changePct;
  std::optional<double> volume;
  std::optional<std::int64_t> ts;
  std::int64_t receivedAt = 0;
  QuoteSource source = QuoteSource::Ticker;
  // Read from the source's day bar: `ts` is that bar's open, and the price holds the
  // day up to when it was fetched (`receivedAt`), though timed before every intraday
  // candle of the day. Written as "dayBar": true only when set.
  bool dayBar = false;
};

// Keys code, message, retryAfterMs (also their byte order).
json::JsonValue write_api_error_json_value(const ApiError& error);
void write_indicator_point_json(std::string& out, const IndicatorPoint& point);
std::string encode_live_chart_event_json(const LiveChartEvent& event);
// Ordinal 0 "ticker", 1 "candle", anything else "cache".
std::string_view quote_source_name(QuoteSource s);
void write_quote_snapshot_json(std::string& out, const QuoteSnapshot& quote);
std::string encode_quote_snapshot_json(const QuoteSnapshot& quote);
std::string encode_quote_snapshot_list_json(const std::vector<QuoteSnapshot>& quotes);

}  // namespace qx
