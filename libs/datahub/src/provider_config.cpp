#include "qx/datahub/provider_config.hpp"

#include <algorithm>
#include <cctype>

#include "qx/datahub/hub.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx {

namespace {

bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::optional<std::string> trimmed_key(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  std::string_view t = unicode::trim_white_space(*key);
  if (t.empty() || is_blank(t)) return std::nullopt;
  return std::string(t);
}

// Which provider each route that lists the provider picks right now.
std::map<RouteKey, std::optional<std::string>> picks_of(const SourceRegistry& registry, std::string_view provider_id) {
  std::map<RouteKey, std::optional<std::string>> out;
  for (const auto& [route, candidates] : registry.routes()) {
    if (std::find(candidates.begin(), candidates.end(), provider_id) == candidates.end()) continue;
    out[route] = registry.choose_route_provider(route, candidates);
  }
  return out;
}

bool route_matches(const std::vector<RouteKey>& routes, const SymbolId& s) {
  return std::any_of(routes.begin(), routes.end(),
                     [&](const RouteKey& r) { return r.first == s.market && r.second == s.exchange; });
}

std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// A settings change worked out before anything is changed.
struct ProviderChange {
  std::string id;
  bool enabled = false;
  AdapterPtr current;
  std::optional<std::string> previous_key;
  std::optional<std::string> previous_endpoint;
  std::optional<std::string> key;
  std::optional<std::string> endpoint;
  AdapterPtr fresh;  // null when `current` took the settings in place

  // Switched on with the key and endpoint it already has: nothing to forget or restart.
  bool noop() const { return enabled && key == previous_key && endpoint == previous_endpoint; }
};

// The endpoint given (normalised); else the stored one, or the preset when switching on.
MarketResult<std::optional<std::string>> chosen_endpoint(const ProviderDescriptor& descriptor,
                                                         const std::optional<std::string>& endpoint, bool enabled,
                                                         const std::optional<std::string>& previous) {
  std::optional<std::string> chosen;
  if (endpoint) {
    chosen = normalise_endpoint(*endpoint);
  } else if (enabled) {
    chosen = previous ? previous : descriptor.preset_endpoint;
  } else {
    chosen = previous;
  }
  if (descriptor.supports_endpoint_config && !descriptor.preset_endpoint && enabled && !chosen) {
    return tl::unexpected(MarketError::invalid_config(std::string(kEnterEndpointFirst)));
  }
  return chosen;
}

// The key given (trimmed); else the stored one while the endpoint stays, or the one saved
// with the new endpoint; none when the change clears it.
MarketResult<std::optional<std::string>> chosen_key(storage::MarketCache* cache, const ProviderChange& change,
                                                    const std::optional<std::string>& api_key, bool clear_api_key) {
  std::optional<std::string> key;
  if (clear_api_key) return key;
  key = trimmed_key(api_key);
  if (key) return key;
  if (change.endpoint == change.previous_endpoint) return change.previous_key;
  if (change.endpoint && cache) {
    auto saved = cache->saved_endpoint_key(change.id, *change.endpoint);
    if (!saved) return tl::unexpected(hub_storage_error(saved.error()));
    key = *saved;
  }
  return key;
}

MarketResult<ProviderChange> plan_provider_change(const DataHub& hub, std::string_view provider_id, bool enabled,
                                                  const std::optional<std::string>& api_key, bool clear_api_key,
                                                  const std::optional<std::string>& endpoint) {
  ProviderChange change;
  change.id = std::string(provider_id);
  change.enabled = enabled;
  auto found = hub.read_registry([&](const SourceRegistry& registry) { return registry.adapter_by_id(change.id); });
  if (!found) return tl::unexpected(found.error());
  change.current = *found;
  const ProviderDescriptor descriptor = change.current->descriptor();
  const std::optional<ProviderSettings> previous = hub.provider_settings(change.id);
  change.previous_endpoint = previous ? previous->endpoint_url : std::nullopt;
  change.previous_key = previous ? previous->api_key : std::nullopt;

  auto new_endpoint = chosen_endpoint(descriptor, endpoint, enabled, change.previous_endpoint);
  if (!new_endpoint) return tl::unexpected(new_endpoint.error());
  change.endpoint = std::move(*new_endpoint);
  auto new_key = chosen_key(hub.market_cache().get(), change, api_key, clear_api_key);
  if (!new_key) return tl::unexpected(new_key.error());
  change.key = std::move(*new_key);

  // The rebuilt adapter; nothing has changed yet.
  auto rebuilt = change.current->with_settings(as_view(change.key), as_view(change.endpoint));
  if (!rebuilt) return tl::unexpected(rebuilt.error());
  change.fresh = std::move(*rebuilt);
  return change;
}

ProviderSettings settings_of(const ProviderChange& change, std::int64_t now_ms) {
  ProviderSettings settings;
  settings.provider_id = change.id;
  settings.api_key = change.key;
  settings.endpoint_url = change.endpoint;
  settings.updated_at_ms = now_ms;
  settings.enabled = change.enabled;
  return settings;
}

// Stores the settings; when the store refuses, an adapter that took them in place gets
// its old ones back.
MarketResult<void> save_provider_change(storage::MarketCache* cache, const ProviderChange& change,
                                        const ProviderSettings& settings) {
  if (!cache) return {};
  auto saved = cache->save_provider_config(settings);
  if (saved) return {};
  if (!change.fresh) (void)change.current->update_settings(as_view(change.previous_key), as_view(change.previous_endpoint));
  return tl::unexpected(hub_storage_error(saved.error()));
}

std::vector<SymbolId> quoted_symbols(QuoteCache& quotes) {
  std::vector<SymbolId> symbols;
  std::lock_guard lock(quotes.m);
  for (const auto& [symbol, _] : quotes.map) symbols.push_back(symbol);
  return symbols;
}

// What switching the registry over leaves for the steps after its lock.
struct RegistrySwitch {
  std::vector<RouteKey> changed_routes;        // routes that now pick another provider
  std::optional<std::string> reset_upstream;   // an upstream no other switched-on provider shares
  std::vector<SymbolId> forget;                // cached quotes the provider served
};

RegistrySwitch switch_registry(SourceRegistry& registry, const ProviderChange& change, bool noop,
                               const std::vector<SymbolId>& cached_symbols) {
  RegistrySwitch done;
  if (change.fresh) registry.register_adapter(change.fresh, {});
  auto before = picks_of(registry, change.id);
  registry.set_enabled(change.id, change.enabled);
  for (const auto& [route, pick] : before) {
    auto it = registry.routes().find(route);
    std::optional<std::string> now =
        it == registry.routes().end() ? std::nullopt : registry.choose_route_provider(route, it->second);
    if (now != pick) done.changed_routes.push_back(route);
  }
  if (!noop) {
    done.reset_upstream = unshared_upstream_key(registry, *change.current);
    for (const auto& symbol : cached_symbols) {
      auto routed = registry.resolve_route_adapter(symbol);
      if (routed && (*routed)->id() == change.id) done.forget.push_back(symbol);
    }
  }
  return done;
}

// What the registry knows of one provider, copied under its lock.
struct ProviderFacts {
  ProviderDescriptor descriptor;
  std::string source_key;
  std::string upstream_key;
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
    r.selected = registry.choose_route_provider(route, candidates) == provider_id;
    r.selectable = candidates.size() > 1;
    routes.push_back(std::move(r));
  }
  std::stable_sort(routes.begin(), routes.end(),
                   [](const ChartRoute& a, const ChartRoute& b) { return a.exchange < b.exchange; });
  return routes;
}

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
  s.endpointUrl = ps && ps->endpoint_url ? ps->endpoint_url : d.preset_endpoint;
  s.hasApiKey = ps && ps->api_key && !ps->api_key->empty();
  if (auto it = readings.saved.find(d.id); it != readings.saved.end()) s.savedEndpoints = it->second;
  s.presetEndpoint = d.preset_endpoint;
  if (s.enabled) {
    if (auto h = readings.health.find(f.upstream_key); h != readings.health.end()) s.connection = h->second;
  }
  const auto live = readings.live_streams.find(d.id);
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

std::optional<std::string> normalise_endpoint(std::string_view endpoint) {
  std::string_view t = unicode::trim_white_space(endpoint);
  // Slashes and blanks may alternate at the end ("x/ /"): strip until neither is left.
  for (;;) {
    const std::size_t before = t.size();
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    t = unicode::trim_white_space(t);
    if (t.size() == before) break;
  }
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> unshared_upstream_key(const SourceRegistry& registry, const MarketAdapter& adapter) {
  const std::string key(adapter.upstream_key());
  const std::string id(adapter.id());
  for (const auto& d : registry.descriptors()) {
    if (d.id == id || registry.is_disabled(d.id)) continue;
    auto other = registry.adapter_by_id(d.id);
    if (!other) continue;
    if ((*other)->upstream_key() == key) return std::nullopt;
  }
  return key;
}

MarketError hub_storage_error(const storage::StorageError& e) { return MarketError::storage(e.message()); }

// ---- changes ---------------------------------------------------------------------------

MarketResult<ProviderStatus> DataHub::update_provider_config(std::string_view provider_id, bool enabled,
                                                          std::optional<std::string> api_key, bool clear_api_key,
                                                          std::optional<std::string> endpoint) {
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
  // Two changes interleaving step by step could leave the store with one and the
  // registry with the other; one change at a time keeps them equal.
  std::lock_guard serial(provider_config_mutex_);
  return apply_provider_settings_locked(provider_id, enabled, std::move(api_key), clear_api_key, std::move(endpoint));
}

MarketResult<void> DataHub::apply_provider_settings_locked(std::string_view provider_id, bool enabled,
                                                        std::optional<std::string> api_key, bool clear_api_key,
                                                        std::optional<std::string> endpoint) {
  auto planned = plan_provider_change(*this, provider_id, enabled, api_key, clear_api_key, endpoint);
  if (!planned) return tl::unexpected(planned.error());
  const ProviderChange& change = *planned;
  const ProviderSettings settings = settings_of(change, clock_->wall_ms());
  if (auto saved = save_provider_change(market_cache_.get(), change, settings); !saved) return saved;

  std::shared_ptr<adapters::RateLimiter> fresh_limiter = change.fresh ? change.fresh->rate_limiter() : nullptr;
  const bool noop = change.noop();
  const std::vector<SymbolId> cached_symbols = noop ? std::vector<SymbolId>() : quoted_symbols(*quote_cache_);
  const RegistrySwitch switched = write_registry(
      [&](SourceRegistry& registry) { return switch_registry(registry, change, noop, cached_symbols); });
  {
    std::unique_lock lock(provider_settings_mutex_);
    provider_settings_[change.id] = settings;
  }
  if (fresh_limiter) {
    std::unique_lock lock(rate_limiters_mutex_);
    rate_limiters_[change.id] = fresh_limiter;
  }
  if (!switched.changed_routes.empty()) invalidate_routes(switched.changed_routes);
  if (switched.reset_upstream) drop_connection_check(*switched.reset_upstream);
  if (!noop) forget_provider_traffic(change.id, *change.current, switched.forget);
  viewport_changed_.send(std::monostate{});
  return {};
}

void DataHub::drop_connection_check(const std::string& upstream_key) {
  ConnectionSlot dropped;  // released after the lock
  std::lock_guard lock(connection_checks_mutex_);
  auto it = connection_checks_.find(upstream_key);
  if (it != connection_checks_.end()) {
    dropped = std::move(it->second);
    connection_checks_.erase(it);
  }
}

void DataHub::forget_provider_traffic(const std::string& provider_id, const MarketAdapter& adapter,
                                      const std::vector<SymbolId>& quoted) {
  if (auto limiter = rate_limiter(provider_id)) limiter->clear_backoff();
  drop_provider_streams(provider_id);
  {
    std::lock_guard lock(quote_cache_->m);
    for (const auto& symbol : quoted) quote_cache_->map.erase(symbol);
  }
  ProviderQuoteStreams stopped;  // released after the locks
  {
    std::lock_guard lock(quote_streams_mutex_);
    auto it = quote_streams_.find(provider_id);
    if (it != quote_streams_.end()) {
      stopped = std::move(it->second);
      quote_streams_.erase(it);
    }
  }
  {
    std::lock_guard lock(provider_activity_mutex_);
    provider_activity_.erase(std::string(adapter.source_key()));
  }
}

void DataHub::drop_provider_streams(std::string_view provider_id) {
  std::vector<std::shared_ptr<LiveStreamEntry>> dropped;  // released after the lock
  std::lock_guard lock(upstream_streams_mutex_);
  for (auto it = upstream_streams_.begin(); it != upstream_streams_.end();) {
    if (it->first.provider_id == provider_id) {
      dropped.push_back(std::move(it->second));
      it = upstream_streams_.erase(it);
    } else {
      ++it;
    }
  }
}

MarketResult<void> DataHub::forget_saved_endpoint(std::string_view provider_id, std::string_view endpoint) {
  std::lock_guard serial(provider_config_mutex_);
  auto settings = provider_settings(provider_id);
  if (settings && settings->endpoint_url && *settings->endpoint_url == endpoint) {
    if (settings->enabled) return tl::unexpected(MarketError::invalid_config(std::string(kDisableBeforeRemoving)));
    return apply_provider_settings_locked(provider_id, false, std::nullopt, true, std::string());
  }
  if (market_cache_) {
    if (auto done = market_cache_->forget_saved_endpoint(provider_id, endpoint); !done) {
      return tl::unexpected(hub_storage_error(done.error()));
    }
  }
  return {};
}

MarketResult<void> DataHub::prefer_chart_source(Market market, std::string_view provider_id) {
  std::lock_guard serial(provider_config_mutex_);
  std::vector<std::string> exchanges;
  {
    std::shared_lock lock(registry_mutex_);
    auto found = registry_.adapter_by_id(provider_id);
    if (!found) return tl::unexpected(found.error());
    if (registry_.is_disabled(provider_id)) {
      return tl::unexpected(MarketError::provider_disabled(std::string(provider_id)));
    }
    for (const auto& [route, candidates] : registry_.routes()) {
      if (route.first != market || candidates.size() < 2) continue;
      if (std::find(candidates.begin(), candidates.end(), provider_id) == candidates.end()) continue;
      exchanges.push_back(route.second);
    }
  }
  if (exchanges.empty()) return tl::unexpected(MarketError::market_unsupported(market));
  if (market_cache_) {
    if (auto saved = market_cache_->save_chart_source_preference(market, exchanges, provider_id); !saved) {
      return tl::unexpected(hub_storage_error(saved.error()));
    }
  }
  std::vector<RouteKey> routes;
  {
    std::unique_lock lock(registry_mutex_);
    for (const auto& exchange : exchanges) {
      registry_.set_preference(market, exchange, provider_id);
      routes.emplace_back(market, exchange);
    }
  }
  invalidate_routes(routes);
  return {};
}

void DataHub::invalidate_routes(const std::vector<RouteKey>& routes) {
  {
    std::lock_guard lock(quote_cache_->m);
    for (auto it = quote_cache_->map.begin(); it != quote_cache_->map.end();) {
      it = route_matches(routes, it->first) ? quote_cache_->map.erase(it) : std::next(it);
    }
  }
  {
    std::vector<std::shared_ptr<LiveStreamEntry>> dropped;
    std::lock_guard lock(upstream_streams_mutex_);
    for (auto it = upstream_streams_.begin(); it != upstream_streams_.end();) {
      if (route_matches(routes, it->first.symbol)) {
        dropped.push_back(std::move(it->second));
        it = upstream_streams_.erase(it);
      } else {
        ++it;
      }
    }
  }
  viewport_changed_.send(std::monostate{});
  refresh_wakeup_->notify_one();
}

// ---- reading -----------------------------------------------------------------------------

std::vector<ProviderStatus> DataHub::provider_statuses() const {
  ProviderReadings readings;
  readings.saved = saved_endpoints_by_provider(market_cache_.get());
  std::vector<ProviderFacts> found;
  {
    std::shared_lock lock(registry_mutex_);
    found = registered_providers(registry_, symbol_catalogs_);
  }
  readings.settings = provider_settings_snapshot();
  readings.limits = rate_limit_snapshot();
  readings.activity = provider_activity_snapshot();
  {
    std::lock_guard lock(upstream_streams_mutex_);
    for (const auto& [key, _] : upstream_streams_) ++readings.live_streams[key.provider_id];
  }
  readings.health = provider_health_snapshot();

  std::vector<ProviderStatus> out;
  out.reserve(found.size());
  for (auto& f : found) {
    const std::uint64_t watchlist_streams = watchlist_stream_count(f.descriptor.id);
    out.push_back(provider_status(std::move(f), readings, watchlist_streams));
  }
  return out;
}

std::optional<adapters::Duration> DataHub::retry_after(const SymbolId& symbol) const {
  auto adapter = resolve_adapter(symbol);
  if (!adapter) return std::nullopt;
  if (auto wait = (*adapter)->rate_limit_wait()) return wait;
  auto limiter = rate_limiter((*adapter)->id());
  if (!limiter) return std::nullopt;
  return limiter->remaining_at(clock_->steady());
}

}  // namespace qx
