#pragma once
// History pages of US symbols: one bounded chart window per page placed on real
// sessions, daily and longer frames answered from the daily reference, hour frames
// spliced from 15-minute and 60-minute answers, and deep one-minute pages cut from a
// seven-day window that is logged for a few minutes so the next page back costs no
// request. The log also tells the history-edge notice where the service's one-minute
// retention ends.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "qx/adapters/yahoo/yahoo_chart.hpp"

namespace qx::adapters {

inline constexpr std::size_t kYahooRequestLogCap = 8;
// A logged window serves later pages while younger than this.
inline constexpr std::int64_t kYahooRequestLogReuseMs = 300000;

struct RequestLogEntry {
  std::optional<std::int64_t> newest_ms;
  SymbolId symbol;
  std::vector<Bar> bars;             // one-minute bars of the window, ascending
  std::int64_t fetched_at_ms = 0;    // monotonic clock
  std::weak_ptr<const math::DailyReference> reference;  // identity only
  TradingPeriodMap trading_periods;
  std::int64_t window_start_ms = 0;
  std::int64_t window_end_ms = 0;
  bool at_retention_edge = false;    // the window begins where the service's minutes do
};

struct YahooRequestLog {
  std::mutex m;
  std::deque<std::shared_ptr<const RequestLogEntry>> entries;  // oldest first
};

// The one history operation: a page of the request's timeframe, trimmed to `limit`.
AsyncMarketResult<BarPage> fetch_yahoo_chart_history(const YahooAdapter& adapter, HistoryRequest request,
                                                  RequestPriority priority);

// Hour frames: the last 58 days as 15-minute bars, the older part as 60-minute bars.
AsyncMarketResult<BarPage> fetch_yahoo_hourly_splice(const YahooAdapter& adapter, std::int64_t window_start,
                                                  std::int64_t period2, std::int64_t requested_start,
                                                  std::int64_t now_s, HistoryRequest request,
                                                  SharedDailyReference reference, RequestPriority priority);

// Open-ended one-minute pages of more than one session.
AsyncMarketResult<BarPage> fetch_yahoo_deep_minutes(const YahooAdapter& adapter, HistoryRequest request,
                                                 RequestPriority priority);

// The last `limit` bars of a logged window at or before `end_ms`, whole sessions
// checked for their split basis when a split follows them.
MarketResult<std::vector<Bar>> select_minute_bars(const RequestLogEntry& entry, std::int64_t end_ms, std::uint64_t limit,
                                               const math::DailyReference& reference);

// 04:00 New York on the date 58 days before `now_s`, in Unix seconds.
std::int64_t yahoo_splice_cutoff(std::int64_t now_s);

// Whether a logged window at the retention edge, younger than 300 s, reaches back to
// `time` or beyond.
bool request_log_entry_covers(const RequestLogEntry& entry, const SymbolId& symbol, std::int64_t time,
                              std::int64_t mono_now_ms);

}  // namespace qx::adapters
