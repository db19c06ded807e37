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
  const std::string id(provider_id);
  AdapterPtr current;
  {
    std::shared_lock lock(registry_mutex_);
    auto found = registry_.adapter_by_id(id);
    if (!found) return tl::unexpected(found.error());
    current = *found;
  }
  const ProviderDescriptor descriptor = current->descriptor();
  const std::optional<ProviderSettings> previous = provider_settings(id);
  const std::optional<std::string> previous_endpoint = previous ? previous->endpoint_url : std::nullopt;
  const std::optional<std::string> previous_key = previous ? previous->api_key : std::nullopt;

  // The endpoint.
  std::optional<std::string> new_endpoint;
  if (endpoint) {
    new_endpoint = normalise_endpoint(*endpoint);
  } else if (enabled) {
    new_endpoint = previous_endpoint ? previous_endpoint : descriptor.preset_endpoint;
  } else {
    new_endpoint = previous_endpoint;
  }
  if (descriptor.supports_endpoint_config && !descriptor.preset_endpoint && enabled && !new_endpoint) {
    return tl::unexpected(MarketError::invalid_config(std::string(kEnterEndpointFirst)));
  }
  const bool endpoint_unchanged = new_endpoint == previous_endpoint;

  // The key.
  std::optional<std::string> new_key;
  if (!clear_api_key) {
    new_key = trimmed_key(api_key);
    if (!new_key) {
      if (endpoint_unchanged) {
        new_key = previous_key;
      } else if (new_endpoint && market_cache_) {
        auto saved = market_cache_->saved_endpoint_key(id, *new_endpoint);
        if (!saved) return tl::unexpected(hub_storage_error(saved.error()));
        new_key = *saved;
      }
    }
  }
  const bool key_unchanged = new_key == previous_key;

  // The rebuilt adapter; nothing has changed yet.
  auto rebuilt = current->with_settings(new_key ? std::optional<std::string_view>(*new_key) : std::nullopt,
                                        new_endpoint ? std::optional<std::string_view>(*new_endpoint) : std::nullopt);
  if (!rebuilt) return tl::unexpected(rebuilt.error());
  AdapterPtr fresh = std::move(*rebuilt);

  ProviderSettings settings;
  settings.provider_id = id;
  settings.api_key = new_key;
  settings.endpoint_url = new_endpoint;
  settings.updated_at_ms = clock_->wall_ms();
  settings.enabled = enabled;
  if (market_cache_) {
    if (auto saved = market_cache_->save_provider_config(settings); !saved) {
      if (!fresh) {
        (void)current->update_settings(previous_key ? std::optional<std::string_view>(*previous_key) : std::nullopt,
                                       previous_endpoint ? std::optional<std::string_view>(*previous_endpoint)
                                                         : std::nullopt);
      }
      return tl::unexpected(hub_storage_error(saved.error()));
    }
  }

  std::shared_ptr<adapters::RateLimiter> fresh_limiter = fresh ? fresh->rate_limiter() : nullptr;
  const bool noop = enabled && key_unchanged && endpoint_unchanged;

  std::vector<SymbolId> cached_symbols;
  if (!noop) {
    std::lock_guard lock(quote_cache_->m);
    for (const auto& [symbol, _] : quote_cache_->map) cached_symbols.push_back(symbol);
  }

  std::vector<RouteKey> changed_routes;
  std::optional<std::string> reset_upstream;
  std::vector<SymbolId> forget;
  {
    std::unique_lock lock(registry_mutex_);
    if (fresh) registry_.register_adapter(fresh, {});
    auto before = picks_of(registry_, id);
    registry_.set_enabled(id, enabled);
    for (const auto& [route, pick] : before) {
      auto it = registry_.routes().find(route);
      std::optional<std::string> now =
          it == registry_.routes().end() ? std::nullopt : registry_.choose_route_provider(route, it->second);
      if (now != pick) changed_routes.push_back(route);
    }
    if (!noop) {
      reset_upstream = unshared_upstream_key(registry_, *current);
      for (const auto& symbol : cached_symbols) {
        auto routed = registry_.resolve_route_adapter(symbol);
        if (routed && (*routed)->id() == id) forget.push_back(symbol);
      }
    }
  }
  {
    std::unique_lock lock(provider_settings_mutex_);
    provider_settings_[id] = settings;
  }
  if (fresh_limiter) {
    std::unique_lock lock(rate_limiters_mutex_);
    rate_limiters_[id] = fresh_limiter;
  }
  if (!changed_routes.empty()) invalidate_routes(changed_routes);
  if (reset_upstream) {
    ConnectionSlot dropped;
    {
      std::lock_guard lock(connection_checks_mutex_);
      auto it = connection_checks_.find(*reset_upstream);
      if (it != connection_checks_.end()) {
        dropped = std::move(it->second);
        connection_checks_.erase(it);
      }
    }
  }
  if (!noop) {
    if (auto limiter = rate_limiter(id)) limiter->clear_backoff();
    drop_provider_streams(id);
    {
      std::lock_guard lock(quote_cache_->m);
      for (const auto& symbol : forget) quote_cache_->map.erase(symbol);
    }
    ProviderQuoteStreams stopped;
    {
      std::lock_guard lock(quote_streams_mutex_);
      auto it = quote_streams_.find(id);
      if (it != quote_streams_.end()) {
        stopped = std::move(it->second);
        quote_streams_.erase(it);
      }
    }
    {
      std::lock_guard lock(provider_activity_mutex_);
      provider_activity_.erase(std::string(current->source_key()));
    }
  }
  viewport_changed_.send(std::monostate{});
  return {};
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
  std::map<std::string, std::vector<SavedEndpoint>> saved;
  if (market_cache_) {
    if (auto rows = market_cache_->list_saved_endpoints()) {
      for (const auto& row : *rows) saved[row.provider_id].push_back(SavedEndpoint{row.endpoint_url, row.has_key});
    }
  }

  struct Found {
    ProviderDescriptor descriptor;
    std::string source_key;
    std::string upstream_key;
    std::optional<std::uint64_t> catalog_size;
    std::vector<ChartRoute> routes;
    std::vector<TimeframeRange> ranges;
  };
  std::vector<Found> found;
  {
    std::shared_lock lock(registry_mutex_);
    for (const auto& d : registry_.descriptors()) {
      auto adapter = registry_.adapter_by_id(d.id);
      if (!adapter) continue;
      Found f;
      f.descriptor = (*adapter)->descriptor();
      f.source_key = std::string((*adapter)->source_key());
      f.upstream_key = std::string((*adapter)->upstream_key());
      const adapters::SymbolDirectory* directory = (*adapter)->directory();
      if (directory && directory->catalog_mode() == adapters::CatalogMode::Directory) {
        f.catalog_size = symbol_catalogs_.directory_size(f.source_key);
      }
      for (const auto& [route, candidates] : registry_.routes()) {
        if (std::find(candidates.begin(), candidates.end(), d.id) == candidates.end()) continue;
        ChartRoute r;
        r.market = route.first;
        r.exchange = route.second;
        r.selected = registry_.choose_route_provider(route, candidates) == d.id;
        r.selectable = candidates.size() > 1;
        f.routes.push_back(std::move(r));
      }
      std::stable_sort(f.routes.begin(), f.routes.end(),
                       [](const ChartRoute& a, const ChartRoute& b) { return a.exchange < b.exchange; });
      f.ranges = registry_.timeframe_ranges(d.id);
      found.push_back(std::move(f));
    }
  }
  const auto settings = provider_settings_snapshot();
  const auto limits = rate_limit_snapshot();
  const auto activity = provider_activity_snapshot();
  std::map<std::string, std::uint64_t> live_streams;
  {
    std::lock_guard lock(upstream_streams_mutex_);
    for (const auto& [key, _] : upstream_streams_) ++live_streams[key.provider_id];
  }
  const auto health = provider_health_snapshot();

  std::vector<ProviderStatus> out;
  out.reserve(found.size());
  for (auto& f : found) {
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
    auto st = settings.find(d.id);
    const ProviderSettings* ps = st == settings.end() ? nullptr : &st->second;
    // Built-in providers are never on by default: only a stored configuration
    // switches one on.
    s.enabled = ps ? ps->enabled : false;
    s.endpointUrl = ps && ps->endpoint_url ? ps->endpoint_url : d.preset_endpoint;
    s.hasApiKey = ps && ps->api_key && !ps->api_key->empty();
    if (auto it = saved.find(d.id); it != saved.end()) s.savedEndpoints = it->second;
    s.presetEndpoint = d.preset_endpoint;
    if (s.enabled) {
      if (auto h = health.find(f.upstream_key); h != health.end()) s.connection = h->second;
    }
    s.activeUpstreamStreams = live_streams[d.id] + watchlist_stream_count(d.id);
    if (auto l = limits.find(d.id); l != limits.end()) {
      s.rateLimitRemaining = l->second.first;
      s.rateLimitCapacity = l->second.second;
    }
    if (auto a = activity.find(f.source_key); a != activity.end()) {
      s.lastError = a->second.last_error;
      s.lastSyncMs = a->second.last_sync_ms;
    }
    s.catalogSize = f.catalog_size;
    out.push_back(std::move(s));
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
