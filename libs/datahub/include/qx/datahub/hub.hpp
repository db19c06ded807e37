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
//   hub->history()            history pages, chart and plan histories, tail refreshes,
//                             corporate actions, volume repairs, daily references (history.hpp)
//   hub->catalog()            the sources' instrument directories and symbol searches (catalog.hpp)
//
// It keeps what joins them: routing, sessions, and provider changes, which reach into
// every service in turn (provider_changes.cpp).
//
// Lock order where hub locks nest: the provider configuration's (provider_config.hpp)
// before the services' (quotes.hpp, history.hpp); a single-flight table before a
// flight's own state; the daily-reference table is released before a
// reference's own lock is taken. No hub lock is held across a wait or an upstream call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/market_error.hpp"
#include "qx/adapters/transport/rate_limiter.hpp"
#include "qx/datahub/catalog.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/datahub/connection.hpp"
#include "qx/datahub/daily_reference.hpp"
#include "qx/datahub/history.hpp"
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
  // Whether the source serving the symbol has failed every request for a while
  // (`source_failing`): the one word a pane, the plan feeds and the watchlist rows of
  // the symbol take for a failed source.
  bool source_failing(const SymbolId& symbol, std::int64_t now) const;

  // ---- history (history.hpp) -----------------------------------------------------------
  // Pages, chart and plan histories, backfills, tail refreshes, corporate actions,
  // volume repairs and daily references.
  HistoryService& history() { return history_; }
  const HistoryService& history() const { return history_; }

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

  // ---- symbol catalog (catalog.hpp) -------------------------------------------------------
  // The sources' instrument directories and the searches over them.
  SymbolCatalog& catalog() { return catalog_; }
  const SymbolCatalog& catalog() const { return catalog_; }

 private:
  MarketResult<void> apply_provider_settings_locked(const ProviderSettingsChange& change);
  // The steps of a settings change that reach past the registry (provider_changes.cpp).
  void forget_provider_traffic(const std::string& provider_id, const std::string& source_key,
                               const std::vector<SymbolId>& quoted);

  std::shared_ptr<const HubClock> clock_;

  std::shared_ptr<storage::MarketCache> market_cache_;
  ProviderConfig providers_;

  LiveStreamTable live_streams_;
  HistoryService history_;

  std::function<rt::TaskHandle(rt::Task<void>)> spawn_;
  // After everything its daily-reference lookup reads, so that it goes first.
  QuoteService quotes_;
  ConnectionChecks connection_checks_;
  SymbolCatalog catalog_;
};

}  // namespace qx
