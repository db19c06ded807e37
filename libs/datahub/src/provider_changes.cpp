// The hub's side of provider configuration: a change reaches past the configuration into
// the quote cache, the live streams and the connection checks, and a provider's status
// gathers readings from all of them.

#include <algorithm>

#include "qx/datahub/hub.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/model/refusals.hpp"

namespace qx {

namespace {

// What the registry knows of one provider, copied under its lock.
struct ProviderFacts {
  // These are owned copies, so a status can be put together after the registry lock is gone.
  // source_key finds the activity and the catalogue size, upstream_key finds the connection
  // health, and the other readings go by the descriptor's id.
  ProviderDescriptor descriptor;
  std::string source_key;
  std::string upstream_key;
  // Filled only for an adapter whose directory is in Directory mode. Empty means that no size
  // applies, which is not the same as a size of 0.
  std::optional<std::uint64_t> catalog_size;
  std::vector<ChartRoute> routes;
  std::vector<TimeframeRange> ranges;
};

// The routes that list the provider, by exchange.
std::vector<ChartRoute> chart_routes_of(const SourceRegistry& registry, const std::string& provider_id) {
  std::vector<ChartRoute> routes;
  for (const auto& [route, candidates] : registry.routes()) {
    if (std::find(candidates.begin(), candidates.end(), provider_id) == candidates.end()) continue;
    ChartRoute r;
    r.market = route.first;
    r.exchange = route.second;
    // A route may have no pick at all; the empty result compares unequal to every id, so the route
    // is then not marked as selected.
    r.selected = registry.choose_route_provider(route, candidates) == provider_id;
    // With a single candidate there is nothing to choose, and ProviderConfig::prefer_chart_source
    // skips such routes too.
    r.selectable = candidates.size() > 1;
    routes.push_back(std::move(r));
  }
  // Only the exchange is compared. The stable sort keeps routes with the same exchange name but
  // different markets in the order the registry listed them.
  std::stable_sort(routes.begin(), routes.end(),
                   [](const ChartRoute& a, const ChartRoute& b) { return a.exchange < b.exchange; });
  return routes;
}

// Runs inside read_registry, so everything a status needs from an adapter is copied here and no
// adapter pointer leaves with the result. A descriptor whose adapter cannot be looked up is left
// out.
std::vector<ProviderFacts> registered_providers(const SourceRegistry& registry, const SymbolCatalog& catalogs) {
  std::vector<ProviderFacts> found;
  for (const auto& d : registry.descriptors()) {
    auto adapter = registry.adapter_by_id(d.id);
    if (!adapter) continue;
    ProviderFacts f;
    f.descriptor = (*adapter)->descriptor();
    f.source_key = std::string((*adapter)->source_key());
    f.upstream_key = std::string((*adapter)->upstream_key());
    const adapters::SymbolDirectory* directory = (*adapter)->directory();
    if (directory && directory->catalog_mode() == adapters::CatalogMode::Directory) {
      f.catalog_size = catalogs.directory_size(f.source_key);
    }
    f.routes = chart_routes_of(registry, d.id);
    f.ranges = registry.timeframe_ranges(d.id);
    found.push_back(std::move(f));
  }
  return found;
}

// Saved endpoints are an extra in the status: with no cache, or when the listing fails, the map is
// empty and the statuses are still built.
std::map<std::string, std::vector<SavedEndpoint>> saved_endpoints_by_provider(storage::MarketCache* cache) {
  std::map<std::string, std::vector<SavedEndpoint>> saved;
  if (!cache) return saved;
  if (auto rows = cache->list_saved_endpoints()) {
    for (const auto& row : *rows) saved[row.provider_id].push_back(SavedEndpoint{row.endpoint_url, row.has_key});
  }
  return saved;
}

// The hub's readings a status shows besides the registry's facts.
struct ProviderReadings {
  std::map<std::string, std::vector<SavedEndpoint>> saved;
  std::map<std::string, ProviderSettings> settings;
  std::map<std::string, std::pair<double, double>> limits;
  std::map<std::string, ProviderActivity> activity;
  std::map<std::string, std::uint64_t> live_streams;
  std::map<std::string, ConnectionHealth> health;
};

// Takes the facts by value and moves the routes and ranges out of them; d refers to the
// descriptor, which is not moved from and stays readable to the end. A lookup that finds nothing
// is normal and leaves the field empty or at its fallback.
ProviderStatus provider_status(ProviderFacts f, const ProviderReadings& readings, std::uint64_t watchlist_streams) {
  const auto& d = f.descriptor;
  ProviderStatus s;
  s.chartRoutes = std::move(f.routes);
  s.timeframeRanges = std::move(f.ranges);
  s.id = d.id;
  s.displayName = d.display_name;
  s.markets = d.markets;
  s.supportsWebsocket = d.supports_websocket;
  s.requiresApiKey = d.requires_api_key;
  s.supportsEndpointConfig = d.supports_endpoint_config;
  auto st = readings.settings.find(d.id);
  const ProviderSettings* ps = st == readings.settings.end() ? nullptr : &st->second;
  // Built-in providers are never on by default: only a stored configuration
  // switches one on.
  s.enabled = ps ? ps->enabled : false;
  // A stored row may have no endpoint, for instance after forget_saved_endpoint cleared it; the
  // preset is shown then.
  s.endpointUrl = ps && ps->endpoint_url ? ps->endpoint_url : d.preset_endpoint;
  // Only the presence of a key goes into the status, not the key itself. A stored empty string
  // counts as no key.
  s.hasApiKey = ps && ps->api_key && !ps->api_key->empty();
  if (auto it = readings.saved.find(d.id); it != readings.saved.end()) s.savedEndpoints = it->second;
  s.presetEndpoint = d.preset_endpoint;
  // A reading may remain from when the provider was on, or belong to another provider with the
  // same upstream key, so a disabled provider shows none.
  if (s.enabled) {
    if (auto h = readings.health.find(f.upstream_key); h != readings.health.end()) s.connection = h->second;
  }
  const auto live = readings.live_streams.find(d.id);
  // Two sources are added up: 2 live chart streams and 3 watchlist streams are shown as 5.
  s.activeUpstreamStreams = (live == readings.live_streams.end() ? 0 : live->second) + watchlist_streams;
  if (auto l = readings.limits.find(d.id); l != readings.limits.end()) {
    s.rateLimitRemaining = l->second.first;
    s.rateLimitCapacity = l->second.second;
  }
  if (auto a = readings.activity.find(f.source_key); a != readings.activity.end()) {
    s.lastError = a->second.last_error;
    s.lastSyncMs = a->second.last_sync_ms;
  }
  s.catalogSize = f.catalog_size;
  return s;
}

}  // namespace

// ---- changes ---------------------------------------------------------------------------

MarketResult<ProviderStatus> DataHub::update_provider_config(std::string_view provider_id, bool enabled,
                                                             std::optional<std::string> api_key, bool clear_api_key,
                                                             std::optional<std::string> endpoint) {
  // The change has ended when this returns, so the statuses below are read outside it and show
  // whatever settings hold at that moment.
  auto applied = apply_provider_settings(provider_id, enabled, std::move(api_key), clear_api_key, std::move(endpoint));
  if (!applied) return tl::unexpected(applied.error());
  for (auto& status : provider_statuses()) {
    if (status.id == provider_id) return std::move(status);
  }
  return tl::unexpected(MarketError::adapter_not_found(std::string(provider_id)));
}

MarketResult<void> DataHub::apply_provider_settings(std::string_view provider_id, bool enabled,
                                                    std::optional<std::string> api_key, bool clear_api_key,
                                                    std::optional<std::string> endpoint) {
  // Held until the return, so changes run one after another. A method that already holds a change
  // calls the _locked form instead of beginning a second one inside the first.
  auto serial = providers_.begin_change();
  return apply_provider_settings_locked(ProviderSettingsChange{std::string(provider_id), enabled, std::move(api_key),
                                                               clear_api_key, std::move(endpoint)});
}

// The configuration switches first; then what the old configuration left in the hub's
// tables goes, still inside the change, so that a second change never sees it half done.
MarketResult<void> DataHub::apply_provider_settings_locked(const ProviderSettingsChange& change) {
  // The quoted symbols are passed as a function because apply_settings asks for them only after
  // the settings are saved, and not at all for a no-op.
  auto switched = providers_.apply_settings(change, [&] { return quotes_.quoted_symbols(); });
  if (!switched) return tl::unexpected(switched.error());
  // Routes can change even on a no-op: switching a provider on with its old key and endpoint may
  // alter which provider a route picks.
  if (!switched->changed_routes.empty()) invalidate_routes(switched->changed_routes);
  if (switched->reset_upstream) connection_checks_.drop(*switched->reset_upstream);
  if (!switched->noop) forget_provider_traffic(change.provider_id, switched->source_key, switched->forget);
  quotes_.wake_stream_loop();
  return {};
}

// The limiter is looked up after the switch, so it is the one now in use. The streams taken out
// stay in a local until the function ends, which keeps their teardown out of the calls made here.
void DataHub::forget_provider_traffic(const std::string& provider_id, const std::string& source_key,
                                      const std::vector<SymbolId>& quoted) {
  if (auto limiter = providers_.rate_limiter(provider_id)) limiter->clear_backoff();
  live_streams_.drop_if([&](const LiveConnectKey& key) { return key.provider_id == provider_id; });
  quotes_.forget_quotes(quoted);
  ProviderQuoteStreams stopped = quotes_.take_quote_streams(provider_id);  // released after the locks
  providers_.forget_activity(source_key);
}

MarketResult<void> DataHub::forget_saved_endpoint(std::string_view provider_id, std::string_view endpoint) {
  auto serial = providers_.begin_change();
  auto settings = providers_.settings(provider_id);
  // The endpoint in use cannot go while the provider is on. When it is off, the change clears the
  // key and passes a blank endpoint, which normalise_endpoint turns into none; leaving the
  // endpoint out would keep the stored one.
  if (settings && settings->endpoint_url && *settings->endpoint_url == endpoint) {
    if (settings->enabled) return tl::unexpected(MarketError::invalid_config(refusals::disable_before_removing()));
    return apply_provider_settings_locked(
        ProviderSettingsChange{std::string(provider_id), false, std::nullopt, true, std::string()});
  }
  if (market_cache_) {
    if (auto done = market_cache_->forget_saved_endpoint(provider_id, endpoint); !done) {
      return tl::unexpected(hub_storage_error(done.error()));
    }
  }
  return {};
}

MarketResult<void> DataHub::prefer_chart_source(Market market, std::string_view provider_id) {
  auto serial = providers_.begin_change();
  // Returns only once the preference is stored and set in the registry, so streams reopened after
  // the invalidation already follow the new pick.
  auto routes = providers_.prefer_chart_source(market, provider_id);
  if (!routes) return tl::unexpected(routes.error());
  invalidate_routes(*routes);
  return {};
}

// Both loops are woken because quotes may arrive by stream or by refresh, and the dropped ones
// must now come from the route's new provider.
void DataHub::invalidate_routes(const std::vector<RouteKey>& routes) {
  quotes_.forget_route_quotes(routes);
  live_streams_.drop_if([&](const LiveConnectKey& key) { return route_matches(routes, key.symbol); });
  quotes_.wake_stream_loop();
  quotes_.wake_refresh_loop();
}

// ---- reading -----------------------------------------------------------------------------

std::vector<ProviderStatus> DataHub::provider_statuses() const {
  // The snapshots are taken one after another and not at a single instant, so a change in between
  // can show in one reading and not in another.
  ProviderReadings readings;
  readings.saved = saved_endpoints_by_provider(market_cache_.get());
  std::vector<ProviderFacts> found = providers_.read_registry(
      [&](const SourceRegistry& registry) { return registered_providers(registry, catalog_); });
  readings.settings = providers_.settings_snapshot();
  readings.limits = providers_.rate_limit_snapshot();
  readings.activity = providers_.activity_snapshot();
  readings.live_streams = live_streams_.count_by_provider();
  readings.health = connection_checks_.health_snapshot();

  std::vector<ProviderStatus> out;
  out.reserve(found.size());
  for (auto& f : found) {
    // Asked in its own statement because the next one moves f away; as an argument of the same
    // call, the id might be read after the move.
    const std::uint64_t watchlist_streams = quotes_.watchlist_stream_count(f.descriptor.id);
    out.push_back(provider_status(std::move(f), readings, watchlist_streams));
  }
  return out;
}

// The adapter's own wait comes first, and the provider's bucket is asked only when it has none. An
// empty result means that no wait is known.
std::optional<adapters::Duration> DataHub::retry_after(const SymbolId& symbol) const {
  auto adapter = resolve_adapter(symbol);
  if (!adapter) return std::nullopt;
  if (auto wait = (*adapter)->rate_limit_wait()) return wait;
  auto limiter = providers_.rate_limiter((*adapter)->id());
  if (!limiter) return std::nullopt;
  return limiter->remaining_at(clock_->steady());
}

}  // namespace qx
