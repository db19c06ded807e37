#pragma once
// History pages: up to N bars of one series strictly before a cursor.
//
//   auto page = co_await hub->history().page(symbol, Timeframe::M1, cursor, 1000, AdjustmentMode::NONE,
//                                            RequestPriority::Normal);
//   // page->bars ascending, page->from_cache, page->source_key
//   // next older page: cursor = page->bars.front().time
//
// A page comes, in this order, from the symbol's daily reference (daily and longer
// timeframes), from the market cache (only a run of closed bars that joins the cursor
// without a hole) or from the provider. Concurrent callers of one page share a single
// provider fetch (the history flight), sized to the largest limit that joined before it
// started; each caller takes its own newest part. A fetched page comes from the adapters
// already sorted, one bar per time, cut to the request and without invalid bars; it is
// checked for missing regular-session candles and written to the cache before anybody
// sees it; the answer is what the cache then holds. Store work runs on the hub's
// blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/market_error.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/datahub/daily_reference.hpp"
#include "qx/datahub/flights.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/history_request.hpp"
#include "qx/model/symbol.hpp"
#include "qx/runtime/task.hpp"
#include "qx/storage/market_cache.hpp"

namespace qx::rt {
class BlockingPool;
}

namespace qx {

class ProviderConfig;
class LiveStreamTable;
using adapters::MarketError;
using adapters::MarketResult;

// The records of the other history paths (corporate_actions.hpp, adjusted_history.hpp).
struct CorporateActionsAnswer;
struct AdjustedHistoryAnswer;
struct BackfillAnswer;
enum class HistoryLoadMode : std::uint8_t;

struct HistoryAnswer {
  std::vector<Bar> bars;  // ascending, one per time
  bool from_cache = false;  // the market cache or the daily reference, not the provider
  std::string source_key;   // the key the bars are cached under
};

struct LoadedHistory {
  std::vector<Bar> bars;
  bool from_cache = false;
};

// What the history service is built with besides the hub's configuration, streams,
// store and clock.
struct HistoryTimings {
  // Daily references kept in memory at most.
  std::size_t daily_reference_capacity = DailyReferenceCache::kDefaultCapacity;
  // How long a series' tail refresh rests after a failure.
  std::chrono::milliseconds tail_refresh_cooldown{30000};
};

// The history paths: pages, chart and plan histories, backfills, tail refreshes, the
// corporate actions and volume repairs behind them, and the daily references. It owns
// the flights its callers share, the daily-reference table and two memories of failure
// (corporate-action fetches that failed, series whose tail refresh rests). It reads the
// provider configuration for routing and traffic, and announces refreshed bars on the
// live streams.
//
// Locks: its own tables' locks are leaves (nothing is called while one is held); the
// daily-reference table before a reference's own lock (daily_reference.hpp). Store
// work runs on the blocking pool, never on a runtime worker.
class HistoryService {
 public:
  HistoryService(ProviderConfig& providers, LiveStreamTable& live_streams,
                 std::shared_ptr<storage::MarketCache> market_cache, std::shared_ptr<const HubClock> clock,
                 std::shared_ptr<rt::BlockingPool> blocking, HistoryTimings timings);
  ~HistoryService();
  HistoryService(const HistoryService&) = delete;
  HistoryService& operator=(const HistoryService&) = delete;

  // Called once by the owner, right after it is built: a handle to this service that
  // shares the owner's life, held by the tail refreshes started behind cache answers.
  void attach(std::weak_ptr<HistoryService> self) { self_ = std::move(self); }
  // That handle; null when the owner is gone or never attached one.
  std::shared_ptr<HistoryService> shared() const { return self_.lock(); }

  // Routing and traffic of the providers the paths ask.
  const ProviderConfig& providers() const { return providers_; }

  const std::shared_ptr<storage::MarketCache>& market_cache() const { return market_cache_; }
  const HubClock& clock() const { return *clock_; }
  rt::BlockingPool& blocking_pool() const { return *blocking_; }
  HistoryFlights& flights() { return flights_; }

  // ---- pages (above) ------------------------------------------------------------------
  rt::Task<MarketResult<HistoryAnswer>> page(SymbolId symbol, Timeframe timeframe, std::int64_t before,
                                             std::uint64_t limit, AdjustmentMode adjustment,
                                             adapters::RequestPriority priority);
  rt::Task<MarketResult<LoadedHistory>> load_history(ConstAdapterPtr adapter, SymbolId symbol, Timeframe timeframe,
                                                     std::int64_t before, std::uint64_t limit,
                                                     adapters::RequestPriority priority);
  rt::Task<MarketResult<std::vector<Bar>>> contiguous_cached_bars(Timeframe timeframe, std::string source_key,
                                                                  SymbolId symbol, std::int64_t before,
                                                                  std::uint64_t limit);
  rt::Task<MarketResult<std::vector<Bar>>> fetch_provider_history(HistoryRequest request, ConstAdapterPtr adapter,
                                                                  std::shared_ptr<HistoryFlight> flight);
  rt::Task<std::vector<MarketResult<LoadedHistory>>> prefetch_history(SymbolId symbol, Timeframe timeframe,
                                                                      std::int64_t before, std::uint64_t count,
                                                                      std::uint32_t pages, AdjustmentMode adjustment);

  // ---- chart and plan histories (adjusted_history.hpp) ---------------------------------
  rt::Task<MarketResult<AdjustedHistoryAnswer>> adjusted_history(SymbolId symbol, Timeframe timeframe,
                                                                 std::uint64_t limit, AdjustmentMode adjustment,
                                                                 HistoryLoadMode mode, bool force_refresh,
                                                                 adapters::RequestPriority priority,
                                                                 bool caller_starts_refresh = false,
                                                                 std::function<void()> source_taken = {});
  MarketResult<AdjustedHistoryAnswer> cached_history(const SymbolId& symbol, const Timeframe& timeframe,
                                                     std::uint64_t limit, AdjustmentMode adjustment);
  rt::Task<MarketResult<AdjustedHistoryAnswer>> plan_bars(SymbolId symbol, Timeframe timeframe,
                                                          AdjustmentMode adjustment, bool backfill);
  rt::Task<MarketResult<BackfillAnswer>> backfill(SymbolId symbol, Timeframe timeframe, std::int64_t before,
                                                  std::uint64_t count, AdjustmentMode adjustment);

  // ---- tail refresh (tail_refresh.hpp) --------------------------------------------------
  rt::Task<MarketResult<std::uint64_t>> refresh_plan_tail(SymbolId symbol, Timeframe timeframe, std::int64_t since,
                                                          AdjustmentMode adjustment);

  // ---- corporate actions (corporate_actions.hpp) ----------------------------------------
  rt::Task<MarketResult<CorporateActionsAnswer>> refresh_corporate_actions(ConstAdapterPtr adapter, SymbolId symbol,
                                                                           bool force);
  std::vector<CorporateAction> cached_corporate_actions(const SymbolId& symbol) const;
  // The provider's answer, stored; on a failure the cached list with the notice. Called
  // behind the action gate only, by its holder or the task the gate owns for it.
  rt::Task<MarketResult<CorporateActionsAnswer>> fetch_corporate_actions_upstream(ConstAdapterPtr adapter,
                                                                                  SymbolId symbol, std::int64_t now,
                                                                                  std::optional<std::int64_t> checked);

  // ---- volumes (volume.hpp) ---------------------------------------------------------------
  // Repairs 1m volumes in place against the provider's 5m bars.
  rt::Task<void> reported_volumes(ConstAdapterPtr adapter, SymbolId symbol, Timeframe timeframe, std::vector<Bar>& bars,
                                  bool fetch_missing);
  std::vector<Bar> cached_bucket_minutes(const SymbolId& symbol, const Timeframe& timeframe,
                                         std::string_view source_key, std::int64_t t, std::span<const Bar> page);

  // ---- daily references (daily_reference.hpp) ---------------------------------------------
  // None when the adapter does not adjust through daily references or nothing is cached.
  MarketResult<std::shared_ptr<const math::DailyReference>> daily_reference_for(const MarketAdapter& adapter,
                                                                                const SymbolId& symbol);
  std::shared_ptr<const math::DailyReference> daily_reference(const SymbolId& symbol);
  std::size_t daily_reference_count() const { return daily_references_.size(); }

 private:
  ProviderConfig& providers_;
  LiveStreamTable& live_streams_;
  std::shared_ptr<storage::MarketCache> market_cache_;
  std::shared_ptr<const HubClock> clock_;
  std::shared_ptr<rt::BlockingPool> blocking_;
  std::chrono::milliseconds tail_refresh_cooldown_;
  std::weak_ptr<HistoryService> self_;

  DailyReferenceCache daily_references_;
  HistoryFlights flights_;
  // Corporate-action fetches that failed: the next call asks again whatever the day.
  mutable std::mutex failed_action_fetches_mutex_;
  std::set<SourceSymbol> failed_action_fetches_;
  // Series whose last tail refresh failed: until when they rest, and the error they answer.
  mutable std::mutex tail_failures_mutex_;
  std::unordered_map<std::string, std::pair<adapters::Instant, MarketError>> tail_failures_;
};

// A page limit of one history call: 0 counts as 1, at most this many.
inline constexpr std::uint64_t kMaxHistoryPage = 5000;
// Pages a crypto prefetch runs at once, at most.
inline constexpr std::uint32_t kMaxPrefetchPages = 3;

// The run of closed rows that ends at `before` without a hole (rows ascending): a row
// joins when its next bar would open at the cursor, when its stored next open is the
// cursor, or (1d, not crypto) when the two days are adjacent trading days.
std::vector<Bar> cut_contiguous_run(std::span<const storage::BarRow> rows, const SymbolId& symbol, const Timeframe& tf,
                                    std::int64_t before);

// Every uneven step of an ascending series as (bar time, next bar time).
std::vector<std::pair<std::int64_t, std::int64_t>> uneven_steps(std::span<const Bar> bars, const Timeframe& tf);

}  // namespace qx
