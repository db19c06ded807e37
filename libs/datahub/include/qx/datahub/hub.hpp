#pragma once
// The data hub: the one shared object through which commands, chart sessions and the
// plan monitor reach market data. Set-up registers the built-in adapters and builds
// the hub once:
//
//   SourceRegistry registry;
//   registry.register_adapter(adapter, routes);             // every built-in, in order
//   std::shared_ptr<DataHub> hub = DataHub::create(std::move(registry), store);
//
// `create` applies the stored provider settings (every source starts switched off;
// only a stored configuration switches one on), gives every provider a rate limiter
// and reads the chart-source preferences. It never fails and starts no task; a failed
// read leaves the defaults. Tests pass a `HubEnvironment` with their own clocks and
// shortened waits.
//
// The hub is a front over services that each own their state behind their own header:
//
//   hub->providers()          provider configuration: registry, settings, limiters, activity
//   hub->live_streams()       live upstream bar streams (live_streams.hpp)
//   hub->quotes()             quote cache, watchlist viewports and streams, quote rounds
//   hub->connection_checks()  one connection check per upstream (connection.hpp)
//   hub->flights()            single flights and gates shared by the history paths (flights.hpp)
//
// It keeps what joins them: routing, the history paths, sessions, daily references, the
// symbol catalog's searches and loads, and provider changes, which reach into every
// service in turn (provider_changes.cpp).
//
// Lock order where hub locks nest: the provider configuration's (provider_config.hpp)
// before the hub's own tables and the services' (quotes.hpp); a single-flight table
// before a flight's own state; the daily-reference table is released before a
// reference's own lock is taken. No hub lock is held across a wait or an upstream call.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/market_error.hpp"
#include "qx/adapters/transport/rate_limiter.hpp"
#include "qx/datahub/catalog.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/datahub/connection.hpp"
#include "qx/datahub/daily_reference.hpp"
#include "qx/datahub/flights.hpp"
#include "qx/datahub/live_streams.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/datahub/quotes.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/datahub/weak_table.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/history_request.hpp"
#include "qx/model/provider_status.hpp"
#include "qx/model/session.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/workspace_records.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task_handle.hpp"
#include "qx/storage/market_cache.hpp"

namespace qx::rt {
class BlockingPool;
}

namespace qx {

// The history paths' records (history.hpp, corporate_actions.hpp, adjusted_history.hpp).
struct HistoryAnswer;
struct LoadedHistory;
struct CorporateActionsAnswer;
struct AdjustedHistoryAnswer;
struct BackfillAnswer;
enum class HistoryLoadMode : std::uint8_t;

// What the hub is built with besides its registry and store.
struct HubEnvironment {
  std::shared_ptr<const HubClock> clock = system_hub_clock();
  HubTimings timings{};
  // Daily references kept in memory at most.
  std::size_t daily_reference_capacity = DailyReferenceCache::kDefaultCapacity;
  // Where store work of the history paths runs; none: the hub keeps a small pool.
  std::shared_ptr<rt::BlockingPool> blocking;
  // How long a series' tail refresh rests after a failure.
  std::chrono::milliseconds tail_refresh_cooldown{30000};
  // Starts a task on the application's runtime. Without one the hub starts no
  // background task (no watchlist loops, no connection checks).
  std::function<rt::TaskHandle(rt::Task<void>)> spawn;
  ConnectionTimings connection_timings{};
};

class DataHub : public std::enable_shared_from_this<DataHub> {
  struct Token {};

 public:
  static std::shared_ptr<DataHub> create(SourceRegistry registry, std::shared_ptr<storage::MarketCache> market_cache,
                                         HubEnvironment env = {});
  DataHub(Token, SourceRegistry registry, std::shared_ptr<storage::MarketCache> market_cache, HubEnvironment env);
  ~DataHub();
  DataHub(const DataHub&) = delete;
  DataHub& operator=(const DataHub&) = delete;

  // ---- environment ----------------------------------------------------------------
  const std::shared_ptr<storage::MarketCache>& market_cache() const { return market_cache_; }
  const HubClock& clock() const { return *clock_; }
  const std::shared_ptr<const HubClock>& clock_ptr() const { return clock_; }

  // Which providers exist, which are switched on, their settings and their traffic.
  // Changes go through the hub (below): they reach past the configuration.
  const ProviderConfig& providers() const { return providers_; }
  ProviderConfig& providers() { return providers_; }

  // Runs `f(const SourceRegistry&)` under the registry's read lock.
  template <class F>
  decltype(auto) read_registry(F&& f) const {
    return providers_.read_registry(std::forward<F>(f));
  }

  // ---- routing --------------------------------------------------------------------
  // The route's adapter; ProviderDisabled when its provider is switched off.
  MarketResult<AdapterPtr> resolve_adapter(const SymbolId& symbol) const { return providers_.resolve_adapter(symbol); }
  // True when the id has no settings.
  bool provider_enabled(std::string_view provider_id) const { return providers_.provider_enabled(provider_id); }
  // The resolved adapter, or its variant serving prices adjusted for the mode.
  MarketResult<ConstAdapterPtr> history_adapter(const SymbolId& symbol, AdjustmentMode adjustment) const {
    return providers_.history_adapter(symbol, adjustment);
  }
  MarketResult<std::string> source_key(const SymbolId& symbol) const;
  MarketResult<std::string> history_source_key(const SymbolId& symbol, AdjustmentMode adjustment) const;

  // Capability queries: the resolved adapter's answer, the default when unresolved.
  bool provides_adjusted_prices(const SymbolId& symbol, AdjustmentMode adjustment) const;
  bool supports_websocket(const SymbolId& symbol) const;
  bool supports_extended_hours(const SymbolId& symbol) const;
  bool has_session_calendar(const SymbolId& symbol) const;
  // Asked only for 1m.
  bool extended_volume_incomplete(const SymbolId& symbol, const Timeframe& tf) const;
  std::optional<std::string> history_edge_notice(const SymbolId& symbol, const Timeframe& tf, std::int64_t time,
                                                 AdjustmentMode adjustment) const;

  // ---- provider activity -------------------------------------------------------------
  // What each upstream call met, shown in the provider's status.
  void record_provider_success(std::string_view source_key) { providers_.record_success(source_key); }
  void record_provider_error(std::string_view source_key, std::string_view message) {
    providers_.record_error(source_key, message);
  }

  // ---- single flights and gates ------------------------------------------------------
  HistoryFlights& flights() { return flights_; }

  // ---- history (gate.hpp, history.hpp, corporate_actions.hpp, volume.hpp,
  //      adjusted_history.hpp) -----------------------------------------------------------
  rt::BlockingPool& blocking_pool() const { return *blocking_; }
  // One upstream request behind the provider's token bucket. The request was built with
  // `priority`; an adapter with its own limiter charges each of its HTTP requests at that
  // class, any other takes one hub token first. The request's result passes unchanged.
  template <class T>
  rt::Task<adapters::MarketResult<T>> call_adapter_gated(ConstAdapterPtr adapter, rt::Task<adapters::MarketResult<T>> request,
                                                      adapters::RequestPriority priority);
  // One token of the provider's bucket; at once when the provider has no limiter.
  rt::Task<void> acquire_upstream_permit(std::string provider_id, adapters::RequestPriority priority) {
    return providers_.acquire_permit(std::move(provider_id), priority);
  }

  rt::Task<MarketResult<HistoryAnswer>> history(SymbolId symbol, Timeframe timeframe, std::int64_t before,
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
  // Repairs 1m volumes in place against the provider's 5m bars (volume.hpp).
  rt::Task<void> reported_volumes(ConstAdapterPtr adapter, SymbolId symbol, Timeframe timeframe,
                                  std::vector<Bar>& bars, bool fetch_missing);
  std::vector<Bar> cached_bucket_minutes(const SymbolId& symbol, const Timeframe& timeframe,
                                         std::string_view source_key, std::int64_t t, std::span<const Bar> page);
  rt::Task<MarketResult<CorporateActionsAnswer>> refresh_corporate_actions(ConstAdapterPtr adapter, SymbolId symbol,
                                                                        bool force);
  rt::Task<MarketResult<std::uint64_t>> refresh_plan_tail(SymbolId symbol, Timeframe timeframe, std::int64_t since,
                                                       AdjustmentMode adjustment);
  rt::Task<MarketResult<AdjustedHistoryAnswer>> adjusted_history(SymbolId symbol, Timeframe timeframe,
                                                              std::uint64_t limit, AdjustmentMode adjustment,
                                                              HistoryLoadMode mode, bool force_refresh,
                                                              adapters::RequestPriority priority,
                                                              bool caller_starts_refresh = false);
  MarketResult<AdjustedHistoryAnswer> cached_history(const SymbolId& symbol, const Timeframe& timeframe,
                                                  std::uint64_t limit, AdjustmentMode adjustment);
  rt::Task<MarketResult<AdjustedHistoryAnswer>> plan_bars(SymbolId symbol, Timeframe timeframe,
                                                       AdjustmentMode adjustment, bool backfill);
  rt::Task<MarketResult<BackfillAnswer>> history_backfill(SymbolId symbol, Timeframe timeframe, std::int64_t before,
                                                       std::uint64_t count, AdjustmentMode adjustment);

  // ---- live streams ------------------------------------------------------------------
  LiveStreamTable& live_streams() { return live_streams_; }
  const LiveStreamTable& live_streams() const { return live_streams_; }
  // The application's spawner; empty where the hub runs no tasks.
  const std::function<rt::TaskHandle(rt::Task<void>)>& spawner() const { return spawn_; }

  // ---- sessions ----------------------------------------------------------------------
  // None for crypto, daily-or-longer timeframes and unresolved symbols.
  std::optional<SessionKind> session_kind_at(const SymbolId& symbol, const Timeframe& tf, std::int64_t time) const;
  // No wanted kind: true. Daily or longer: wanted is REGULAR.
  bool bar_in_session(const SymbolId& symbol, const Timeframe& tf, std::int64_t bar_time,
                      std::optional<SessionKind> wanted) const;
  std::vector<SessionKind> session_kinds_for(const SymbolId& symbol, const Timeframe& tf) const;
  std::optional<SessionCalendar> sessions_between(const SymbolId& symbol, std::int64_t from, std::int64_t to) const;
  std::vector<SessionBand> session_bands(const SymbolId& symbol, const Timeframe& tf, std::span<const Bar> bars) const;
  std::int64_t next_bar_open(const SymbolId& symbol, const Timeframe& tf, std::int64_t bar_time) const;
  // The adapter's calendar merged into the store and read back (the adapter's own when
  // the store fails).
  SessionCalendar merge_calendar(const MarketAdapter& adapter, const SymbolId& symbol, std::int64_t from,
                                 std::int64_t to, const SessionCalendar& calendar) const;

  // ---- daily references and cached bars ----------------------------------------------
  // None when the adapter does not adjust through daily references or nothing is cached.
  MarketResult<std::shared_ptr<const math::DailyReference>> daily_reference_for(const MarketAdapter& adapter,
                                                                            const SymbolId& symbol);
  std::shared_ptr<const math::DailyReference> daily_reference(const SymbolId& symbol);
  std::vector<CorporateAction> cached_corporate_actions(const SymbolId& symbol) const;
  // Daily references kept at most (least recently used ones are dropped and rebuilt on
  // demand).
  std::size_t daily_reference_capacity() const { return daily_references_.capacity(); }
  std::size_t daily_reference_count() const { return daily_references_.size(); }

  // ---- provider configuration (provider_config.cpp) --------------------------------------
  // Changes are serialised: the store and the registry end with the same change.
  MarketResult<ProviderStatus> update_provider_config(std::string_view provider_id, bool enabled,
                                                   std::optional<std::string> api_key, bool clear_api_key,
                                                   std::optional<std::string> endpoint);
  MarketResult<void> apply_provider_settings(std::string_view provider_id, bool enabled,
                                          std::optional<std::string> api_key, bool clear_api_key,
                                          std::optional<std::string> endpoint);
  MarketResult<void> forget_saved_endpoint(std::string_view provider_id, std::string_view endpoint);
  MarketResult<void> prefer_chart_source(Market market, std::string_view provider_id);
  // Every registered provider, in registration order. Never fails.
  std::vector<ProviderStatus> provider_statuses() const;
  // How long the symbol's provider still refuses requests; none when it does not.
  std::optional<adapters::Duration> retry_after(const SymbolId& symbol) const;
  // Forgets the quotes and live streams of the routes and wakes the watchlist loops.
  void invalidate_routes(const std::vector<RouteKey>& routes);

  // ---- quotes (quotes.hpp) ---------------------------------------------------------------
  // The quote cache, the watchlist viewports and quote streams, and the quote rounds.
  QuoteService& quotes() { return quotes_; }
  const QuoteService& quotes() const { return quotes_; }

  // ---- connection health (connection.cpp) -------------------------------------------------
  // Starts the connection checks that are due; never waits for one.
  void connection_statuses();
  // Drops every check (aborting the running ones) and starts fresh ones.
  void reset_connection_checks();
  ConnectionChecks& connection_checks() { return connection_checks_; }
  const ConnectionChecks& connection_checks() const { return connection_checks_; }

  // ---- symbol catalog (catalog.cpp) --------------------------------------------------------
  SymbolCatalog& symbol_catalogs() { return symbol_catalogs_; }
  // Switched-on providers matching the filters, in registration order.
  std::vector<AdapterPtr> catalog_sources(std::optional<std::string_view> provider_id,
                                          std::optional<Market> market) const;
  // One source's share of a symbol search, answered with the caller's index.
  rt::Task<std::pair<std::uint64_t, MarketResult<std::vector<SymbolInfo>>>> search_source(
      ConstAdapterPtr adapter, std::string query, std::optional<Market> market, std::uint64_t index);
  // What every source of the market answers without its provider.
  std::vector<SymbolInfo> local_symbol_catalog(std::string_view query, std::optional<Market> market);
  // Reloads the directories of every catalog source (or one provider's); never fails.
  rt::Task<void> refresh_symbol_catalogs(std::optional<std::string> provider_id);

 private:
  MarketResult<void> apply_provider_settings_locked(const ProviderSettingsChange& change);
  // The steps of a settings change that reach past the registry (provider_changes.cpp).
  void forget_provider_traffic(const std::string& provider_id, const std::string& source_key,
                               const std::vector<SymbolId>& quoted);

  std::shared_ptr<const HubClock> clock_;

  std::shared_ptr<storage::MarketCache> market_cache_;
  ProviderConfig providers_;

  DailyReferenceCache daily_references_;
  LiveStreamTable live_streams_;

  mutable std::mutex failed_action_fetches_mutex_;
  std::set<SourceSymbol> failed_action_fetches_;
  HistoryFlights flights_;
  std::shared_ptr<rt::BlockingPool> blocking_;
  std::chrono::milliseconds tail_refresh_cooldown_{30000};
  // Series whose last tail refresh failed: until when they rest, and the error they answer.
  mutable std::mutex tail_failures_mutex_;
  std::unordered_map<std::string, std::pair<adapters::Instant, MarketError>> tail_failures_;

  std::function<rt::TaskHandle(rt::Task<void>)> spawn_;
  // After everything its daily-reference lookup reads, so that it goes first.
  QuoteService quotes_;
  ConnectionChecks connection_checks_;
  SymbolCatalog symbol_catalogs_;
};

}  // namespace qx
