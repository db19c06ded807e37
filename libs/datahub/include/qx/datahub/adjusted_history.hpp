#pragma once
// The newest N bars of a chart, price-adjusted, with what the chart needs to draw them.
//
//   auto answer = co_await hub->adjusted_history(symbol, Timeframe::M5, 1000, AdjustmentMode::QFQ,
//                                                HistoryLoadMode::FULL, /*force_refresh=*/false,
//                                                RequestPriority::High);
//
// Order of one call: resolve the source (the provider's adjusted-price variant when it
// has one), size the request, join the page's single flight, bring the corporate actions
// up to date, answer from the market cache when the cached bars are complete enough,
// else fetch through the flight; repair reported volumes, adjust prices locally (daily
// reference or corporate actions) and mark the session bands.
//
// A cache answer whose newest bar is a timeframe old (a day for daily references) is
// answered at once with `delta_pending`, and a detached tail refresh brings the cache up
// to date behind it (not in FULL_NO_REFRESH). A caller that answers a page first (the
// chart) asks for `caller_starts_refresh` and starts `refresh_behind(hub, …, *refresh_since, …)`
// once its answer has gone, so the refresh's upstream request and cache writes never
// delay the cached bars. In PROGRESSIVE mode a brief provider
// failure (time-out, network, rate limit) of an equity falls back to the cached bars,
// marked "cache:<newest bar ms>"; when nothing cached can be read the provider's error
// stands.
//
// `cached_history` gives the same answer from the cache alone, synchronously; `plan_bars`
// gives the trade-plan monitor its 5000 bars, refreshed and backfilled.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qx/datahub/hub.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/chart_meta.hpp"

namespace qx {

enum class HistoryLoadMode : std::uint8_t { PROGRESSIVE = 0, FULL = 1, FULL_NO_REFRESH = 2 };

struct AdjustedHistoryAnswer {
  std::string source_key;   // the history adapter's source key
  std::vector<Bar> bars;    // adjusted, ascending
  std::vector<Bar> raw_bars;  // the same before adjustment (volumes repaired)
  std::vector<SessionBand> session_bands;
  // The key whose cached bars were served: the source key, or an older vintage of an
  // adjusted variant that the network fallback found.
  std::string cache_key;
  std::optional<std::string> cache_notice;  // "cache:<ms>" or "actions:<ms>"
  std::shared_ptr<const math::DailyReference> daily_reference;
  bool from_cache = false;
  bool delta_pending = false;
  bool supports_websocket = false;
  bool extended_volume_incomplete = false;
  // The newest cached bar's time, when a tail refresh is due that the caller starts.
  std::optional<std::int64_t> refresh_since;
};

struct BackfillAnswer {
  std::vector<Bar> bars;  // ascending
  bool all_from_cache = true;
  std::string source_key;
};

// Bars of one adjusted history or cached answer, at most.
inline constexpr std::uint64_t kMaxAdjustedHistory = 50000;
// Bars the trade-plan monitor evaluates.
inline constexpr std::uint64_t kPlanBars = 5000;
// The refusal to adjust without any corporate actions ever obtained.
inline constexpr const char* kActionsUnavailable = "Corporate actions unavailable for adjusted history";

// The tail refresh behind a stale cache answer; its result only warms the cache.
rt::Task<void> refresh_behind(std::shared_ptr<DataHub> hub, SymbolId symbol, Timeframe timeframe, std::int64_t since,
                              AdjustmentMode adjustment);

// The fewest cached bars a cache answer of `limit` bars may hold: min(max(limit/2, 1), 50).
std::uint64_t min_cached_bars(std::uint64_t limit);
// The vintage prefix of a source key: up to and including its last "|"; none without one.
std::optional<std::string> vintage_prefix(std::string_view source_key);

}  // namespace qx
