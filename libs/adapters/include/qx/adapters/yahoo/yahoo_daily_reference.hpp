#pragma once
// A US symbol's daily reference from the chart service: its whole daily history on the
// as-traded basis with its splits and dividends, cached per symbol and refreshed by a
// five-day request while nothing changed, by a whole-history request otherwise.
//
// The service prices daily bars and dividends as adjusted for later splits, and may
// do the same with intraday bars. `parse_yahoo_chart_events` turns a daily answer back
// into as-traded values; `verify_yahoo_split_basis` decides per day which basis
// intraday bars are on by comparing them with that day's as-traded range.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "qx/adapters/yahoo/yahoo_chart.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/runtime/sync.hpp"

namespace qx::adapters {

struct DailyReferenceEntry {
  std::int64_t fetched_at_ms = 0;   // monotonic clock
  std::int64_t fetched_minute = 0;  // Unix minute
  SharedDailyReference reference;
  std::uint64_t last_used = 0;      // recency, for eviction
};

// The adapter's cache and the per-symbol refresh locks, each map behind its own
// mutex, never held together nor across a request.
// At most `YahooConfig::daily_reference_cap` references are kept; the least recently
// used symbol leaves first.
struct YahooDailyReferences {
  std::mutex m;
  std::map<SymbolId, DailyReferenceEntry> entries;
  std::uint64_t tick = 0;

  std::mutex locks_m;
  // A symbol's lock lives while a refresh holds or awaits it.
  std::map<SymbolId, std::shared_ptr<rt::Semaphore>> locks;
};

// Rescales days whose intraday bars come split-adjusted back to as traded; refuses an
// answer whose basis cannot be told from the daily ranges.
MarketResult<void> verify_yahoo_split_basis(std::vector<Bar>& bars, const math::DailyReference& reference,
                                         const TradingPeriodMap& periods);

// The symbol's reference, from the cache while fresh: `daily` callers accept one up to
// 3 s old, intraday callers one from the same minute or the same New York date and at
// most 4 minutes old.
AsyncMarketResult<SharedDailyReference> fetch_yahoo_daily_reference(const YahooAdapter& adapter, SymbolId symbol,
                                                                 bool daily, RequestPriority priority);

AsyncMarketResult<std::vector<CorporateAction>> fetch_yahoo_corporate_actions(const YahooAdapter& adapter,
                                                                           SymbolId symbol, RequestPriority priority);

}  // namespace qx::adapters
