#pragma once
// Provider configuration: which providers are registered, which are switched on and with
// what key and address, which provider each route picks, and what each provider's
// traffic has met (its token bucket, its last success and error).
//
//   ProviderConfig providers(std::move(registry), store, clock);   // applies the stored settings
//   auto adapter = providers.resolve_adapter(symbol);              // ProviderDisabled when off
//   {
//     auto change = providers.begin_change();                      // one change at a time
//     auto done = providers.apply_settings(change_request, quoted_symbols);
//     // ... the caller forgets what `done` names (quotes, streams, checks)
//   }
//
// The data hub owns one and is the front through which the rest of the system reaches
// it. A settings change here only switches configuration; what the old configuration left
// behind elsewhere (cached quotes, live streams, connection checks) is the caller's to
// forget, still inside the change, which is why changes take an explicit lock.
//
// Lock order: registry before provider settings. No lock is held across a wait.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qx/adapters/market_error.hpp"
#include "qx/adapters/transport/rate_limiter.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/storage/error.hpp"
#include "qx/storage/market_cache.hpp"

namespace qx {

using storage::ProviderSettings;

// Trimmed at both ends, trailing "/" removed; none when nothing is left.
std::optional<std::string> normalise_endpoint(std::string_view endpoint);

// The adapter's upstream key, unless another switched-on provider talks to the same
// upstream (its check is then kept).
std::optional<std::string> unshared_upstream_key(const SourceRegistry& registry, const MarketAdapter& adapter);

MarketError hub_storage_error(const storage::StorageError& e);

// Last success and last error of one upstream source (keyed by source key), and the run
// of its market-data requests that failed since it last answered any.
struct ProviderActivity {
  std::optional<std::int64_t> last_sync_ms;
  std::optional<std::string> last_error;
  // When the run's first failure happened (0: no run) and how many failures it holds.
  std::int64_t failing_since_ms = 0;
  std::uint32_t failures = 0;
  bool operator==(const ProviderActivity&) const = default;
};

// The one rule by which every view of a source's data (a pane's feed, the plan feeds,
// the watchlist rows) calls the source failed: at least two failures in a row, the first
// `kSourceFailingAfterMs` or more before `now`, and no answer since. One lost poll or one
// reconnection is not a failed source; a source that refuses every request is.
inline constexpr std::int64_t kSourceFailingAfterMs = 15000;
bool source_failing(const ProviderActivity& activity, std::int64_t now);

// Whether a failed request counts against its source: refused, timed out, broken off or
// answered with something that is not data (a status outside 2xx, a body that does not
// read). A request the source was never asked, or that asked for what it does not serve
// (a timeframe, a history it lacks, a symbol it answered 404 for), does not.
bool counts_against_source(const MarketError& error);

// A settings change as the user asked for it.
struct ProviderSettingsChange {
  std::string provider_id;
  bool enabled = false;
  std::optional<std::string> api_key;  // none: keep (or take the one saved with the address)
  bool clear_api_key = false;
  std::optional<std::string> endpoint;  // none: keep; empty: clear
};

// What a settings change leaves for the rest of the hub to forget.
struct ProviderSwitch {
  // Switched on with the key and address it already had: nothing to forget.
  bool noop = false;
  // The provider's source key before the change (its activity is keyed by it).
  std::string source_key;
  // Routes that now pick another provider.
  std::vector<RouteKey> changed_routes;
  // An upstream no other switched-on provider shares: its connection check goes.
  std::optional<std::string> reset_upstream;
  // Cached quotes the provider served.
  std::vector<SymbolId> forget;
};

class ProviderConfig {
 public:
  // Every provider starts switched off on its preset address; only a stored settings
  // row switches one on. An unreadable store leaves the defaults.
  ProviderConfig(SourceRegistry registry, std::shared_ptr<storage::MarketCache> store,
                 std::shared_ptr<const HubClock> clock);
  ProviderConfig(const ProviderConfig&) = delete;
  ProviderConfig& operator=(const ProviderConfig&) = delete;

  // The registry under its read lock for as long as the view lives.
  class RegistryView {
   public:
    const SourceRegistry& operator*() const { return *registry_; }
    const SourceRegistry* operator->() const { return registry_; }

   private:
    friend class ProviderConfig;
    RegistryView(std::shared_mutex& m, const SourceRegistry& registry) : lock_(m), registry_(&registry) {}
    std::shared_lock<std::shared_mutex> lock_;
    const SourceRegistry* registry_;
  };
  RegistryView registry() const { return RegistryView(registry_mutex_, registry_); }

  // Runs `f(const SourceRegistry&)` under the registry's read lock.
  template <class F>
  decltype(auto) read_registry(F&& f) const {
    std::shared_lock lock(registry_mutex_);
    return f(static_cast<const SourceRegistry&>(registry_));
  }
  // Runs `f(SourceRegistry&)` under the registry's write lock.
  template <class F>
  decltype(auto) write_registry(F&& f) {
    std::unique_lock lock(registry_mutex_);
    return f(registry_);
  }

  // ---- routing ----------------------------------------------------------------------
  // The route's adapter; ProviderDisabled when its provider is switched off.
  MarketResult<AdapterPtr> resolve_adapter(const SymbolId& symbol) const;
  // True when the id has no settings.
  bool provider_enabled(std::string_view provider_id) const;
  // The resolved adapter, or its variant serving prices adjusted for the mode.
  MarketResult<ConstAdapterPtr> history_adapter(const SymbolId& symbol, AdjustmentMode adjustment) const;
  // Switched-on providers with a symbol directory matching the filters, in registration
  // order. The caller holds the registry's read lock and passes the registry.
  std::vector<AdapterPtr> directory_adapters(const SourceRegistry& registry,
                                             std::optional<std::string_view> provider_id,
                                             std::optional<Market> market) const;

  // ---- settings -----------------------------------------------------------------------
  std::optional<ProviderSettings> settings(std::string_view provider_id) const;
  std::map<std::string, ProviderSettings> settings_snapshot() const;

  // ---- traffic --------------------------------------------------------------------------
  // The source answered: its last error and its run of failures end.
  void record_success(std::string_view source_key);
  // A failed request whose text becomes the source's last error; it does not count in
  // the run (a side request, or a failure that says nothing of the source).
  void record_error(std::string_view source_key, std::string_view message);
  // A failed market-data request: its text becomes the last error, and it counts in the
  // run when it counts against the source (`counts_against_source`). The source's word
  // that it does not serve the symbol or the timeframe records nothing.
  void record_failure(std::string_view source_key, const MarketError& error);
  // A live stream's poll or connection that failed at `at` (Unix ms, the hub's clock):
  // counts in the run, without a text.
  void record_unavailable(std::string_view source_key, std::int64_t at);
  // `source_failing` of the source's activity at `now`; false without any.
  bool source_failing(std::string_view source_key, std::int64_t now) const;
  void forget_activity(std::string_view source_key);
  std::optional<std::string> last_error(std::string_view source_key) const;
  std::map<std::string, ProviderActivity> activity_snapshot() const;
  // provider id -> (tokens, capacity), refilling each bucket to now.
  std::map<std::string, std::pair<double, double>> rate_limit_snapshot() const;
  std::shared_ptr<adapters::RateLimiter> rate_limiter(std::string_view provider_id) const;
  // One token of the provider's bucket; at once when the provider has no limiter.
  rt::Task<void> acquire_permit(std::string provider_id, adapters::RequestPriority priority) const;

  // ---- changes --------------------------------------------------------------------------
  // Two changes interleaving step by step could leave the store with one and the registry
  // with the other: every change runs while its caller holds this lock.
  [[nodiscard]] std::unique_lock<std::mutex> begin_change() { return std::unique_lock(change_mutex_); }
  // Stores the settings, then switches the registry over. `quoted_symbols` names the
  // symbols with a cached quote (asked only when something changes).
  MarketResult<ProviderSwitch> apply_settings(const ProviderSettingsChange& change,
                                              const std::function<std::vector<SymbolId>()>& quoted_symbols);
  // Stores the preference for every exchange of the market the provider shares with
  // another, then sets it; answers the routes it changed.
  MarketResult<std::vector<RouteKey>> prefer_chart_source(Market market, std::string_view provider_id);

 private:
  std::shared_ptr<storage::MarketCache> store_;
  std::shared_ptr<const HubClock> clock_;

  mutable std::shared_mutex registry_mutex_;
  SourceRegistry registry_;  // guarded by registry_mutex_
  mutable std::shared_mutex settings_mutex_;
  std::unordered_map<std::string, ProviderSettings> settings_;  // guarded by settings_mutex_
  mutable std::shared_mutex rate_limiters_mutex_;
  std::unordered_map<std::string, std::shared_ptr<adapters::RateLimiter>> rate_limiters_;  // guarded by it
  mutable std::mutex activity_mutex_;
  std::unordered_map<std::string, ProviderActivity> activity_;  // guarded by activity_mutex_
  std::mutex change_mutex_;
};

}  // namespace qx
