#pragma once
// The newest N bars of a chart, price-adjusted, with what the chart needs to draw them.
//
//   auto answer = co_await hub->history().adjusted_history(symbol, Timeframe::M5, 1000, AdjustmentMode::QFQ,
//                                                          HistoryLoadMode::FULL, /*force_refresh=*/false,
//                                                          RequestPriority::High);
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
// chart) asks for `caller_starts_refresh` and starts `refresh_behind(hub->history().shared(), …, *refresh_since, …)`
// once its answer has gone, so the refresh's upstream request and cache writes never
// delay the cached bars. `source_taken` is told once the source is resolved, before
// anything is asked of it: the answer comes from that source whatever the settings
// become afterwards, so a caller that orders itself against settings changes may let
// the next one in from there. In PROGRESSIVE mode a brief provider
// failure (time-out, network, rate limit) of an equity falls back to the cached bars,
// marked "cache:<newest bar ms>"; when nothing cached can be read the provider's error
// stands.
//
// `cached_history` gives the same answer from the cache alone, synchronously; `plan_bars`
// gives the trade-plan monitor its 5000 bars, refreshed and backfilled.
//
// `walk_back` loads earlier pages behind bars already held, for a chart whose session
// filter keeps none of its newest bars and for a plan chart short of its bars:
//
//   WalkBackRequest walk{.symbol = symbol, .timeframe = tf, .adjustment = adjustment,
//                        .daily_reference = answer->daily_reference,
//                        .next_page = [&](std::span<const Bar> oldest, std::uint64_t held) {
//                          return enough(oldest) ? 0 : page_size;
//                        },
//                        .max_pages = 20};
//   WalkBackAnswer walked = co_await walk_back(hub->history(), std::move(walk), answer->raw_bars);

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qx/datahub/history.hpp"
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

// When a walk back brings the provider's 5-minute bars behind its pages' reported volumes
// into the cache. The repaired pages themselves are not kept: whoever reads the bars back
// repairs them from the cache.
enum class WalkBackVolumes : std::uint8_t { EACH_PAGE = 0, ONCE_AT_END = 1 };

struct WalkBackRequest {
  SymbolId symbol;
  Timeframe timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  // The held bars' daily reference: it adjusts the pages instead of the cached corporate
  // actions.
  std::shared_ptr<const math::DailyReference> daily_reference;
  // How many bars the next page asks for, given the oldest page held (the held bars until
  // a page is taken) and the number of bars held in all; 0 when they are enough.
  std::function<std::uint64_t(std::span<const Bar> oldest_page, std::uint64_t held)> next_page;
  // No cap unless set: a walk whose `next_page` counts bars ends by itself.
  std::uint32_t max_pages = std::numeric_limits<std::uint32_t>::max();
  adapters::RequestPriority priority = adapters::RequestPriority::Normal;
  WalkBackVolumes volumes = WalkBackVolumes::EACH_PAGE;
  // Asked after each page taken; true ends the walk there (a superseded load).
  std::function<bool()> cancelled;
};

struct WalkBackAnswer {
  std::vector<Bar> raw_bars;  // the oldest page taken, as loaded; empty when none was
  std::vector<Bar> bars;      // the same adjusted; empty when the walk was cancelled
  std::uint32_t pages = 0;    // pages taken
  bool from_cache = true;     // every page taken came from the cache or the daily reference
  bool cancelled = false;
  // The source's error that ended the walk; the pages taken before it stand.
  std::optional<MarketError> stopped_by;
};

// Loads pages before the oldest of `held` (ascending; nothing is walked behind none) until
// `next_page` answers 0, `max_pages` pages are taken, a page brings nothing earlier than
// the oldest bar held, the source fails or `cancelled` says so. Each page is a history
// page (`load_history`: the cache's unbroken run first, else the provider, stored) from
// the history adapter resolved again for the page, so a source switched off part-way
// stops the walk. `held` must outlive the walk.
rt::Task<WalkBackAnswer> walk_back(HistoryService& history, WalkBackRequest request, std::span<const Bar> held);

// The tail refresh behind a stale cache answer; its result only warms the cache.
rt::Task<void> refresh_behind(std::shared_ptr<HistoryService> history, SymbolId symbol, Timeframe timeframe,
                              std::int64_t since, AdjustmentMode adjustment);

// The fewest cached bars a cache answer of `limit` bars may hold: min(max(limit/2, 1), 50).
std::uint64_t min_cached_bars(std::uint64_t limit);
// The vintage prefix of a source key: up to and including its last "|"; none without one.
std::optional<std::string> vintage_prefix(std::string_view source_key);

}  // namespace qx
