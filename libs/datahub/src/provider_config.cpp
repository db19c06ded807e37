/*
 * Keeps each provider's settings, rate limiter and recent activity beside the adapter registry,
 * and carries out changes to them. The constructor starts from defaults, lays the stored rows over
 * them and hands the finished registry to the member last. A settings change is planned from the
 * current state, saved to the store, applied to the registry and then copied into the settings and
 * limiter tables; its result names the routes, symbols and upstream key whose old data the hub
 * must drop. The tables have separate mutexes, and where two are nested the registry's is taken
 * before the settings'. A change spans several lock periods, so the hub serialises changes with
 * begin_change.
 */
#include "qx/datahub/provider_config.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "qx/math/time_arith.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx {

namespace {

// An empty string counts as blank. The unsigned char matters, since isspace is undefined for the
// negative values a plain char can hold in UTF-8 text.
bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// A key of nothing but white space is treated as not given, so chosen_key goes on to the stored
// key instead of overwriting it with blanks.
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
    // The pick may be empty. It is stored all the same, so that going from no pick to some pick
    // also counts as a change.
    out[route] = registry.choose_route_provider(route, candidates);
  }
  return out;
}

// The view borrows from the argument, which must outlive it; a temporary would leave it dangling.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// A settings change worked out before anything is changed.
struct ProviderChange {
  std::string id;
  bool enabled = false;
  // The adapter registered when the change was planned. Its source and upstream keys are the ones
  // the old data was filed under.
  AdapterPtr current;
  // The previous pair serves twice: noop() compares against it, and save_provider_change puts it
  // back when the store refuses.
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
    // A given endpoint wins even when it normalises to nothing, so a blank one clears the stored
    // address and does not fall back to it.
    chosen = normalise_endpoint(*endpoint);
  } else if (enabled) {
    chosen = previous ? previous : descriptor.preset_endpoint;
  } else {
    // Switching off keeps the stored address, so that switching on again later returns to it.
    chosen = previous;
  }
  // Refused only when switching on would leave a configurable provider with no address at all;
  // with a preset, or when switching off, an empty endpoint is accepted.
  if (descriptor.supports_endpoint_config && !descriptor.preset_endpoint && enabled && !chosen) {
    return tl::unexpected(MarketError::invalid_config(refusals::enter_endpoint_first()));
  }
  return chosen;
}

// The key given (trimmed); else the stored one while the endpoint stays, or the one saved
// with the new endpoint; none when the change clears it.
MarketResult<std::optional<std::string>> chosen_key(storage::MarketCache* cache, const ProviderChange& change,
                                                    const std::optional<std::string>& api_key, bool clear_api_key) {
  std::optional<std::string> key;
  // Clearing wins even when the same change also carries a key.
  if (clear_api_key) return key;
  key = trimmed_key(api_key);
  if (key) return key;
  // A key belongs to its endpoint. Carrying the old key over to a different address would send it
  // to the wrong server, so a new endpoint gets only the key saved with it, or none.
  if (change.endpoint == change.previous_endpoint) return change.previous_key;
  if (change.endpoint && cache) {
    auto saved = cache->saved_endpoint_key(change.id, *change.endpoint);
    if (!saved) return tl::unexpected(hub_storage_error(saved.error()));
    key = *saved;
  }
  return key;
}

// The endpoint must be settled before the key, because chosen_key compares the new endpoint with
// the previous one. Both can refuse, so they come before with_settings touches the adapter.
MarketResult<ProviderChange> plan_provider_change(const ProviderConfig& providers, storage::MarketCache* store,
                                                  const ProviderSettingsChange& asked) {
  ProviderChange change;
  change.id = asked.provider_id;
  change.enabled = asked.enabled;
  auto found =
      providers.read_registry([&](const SourceRegistry& registry) { return registry.adapter_by_id(change.id); });
  if (!found) return tl::unexpected(found.error());
  change.current = *found;
  const ProviderDescriptor descriptor = change.current->descriptor();
  const std::optional<ProviderSettings> previous = providers.settings(change.id);
  change.previous_endpoint = previous ? previous->endpoint_url : std::nullopt;
  change.previous_key = previous ? previous->api_key : std::nullopt;

  auto new_endpoint = chosen_endpoint(descriptor, asked.endpoint, asked.enabled, change.previous_endpoint);
  if (!new_endpoint) return tl::unexpected(new_endpoint.error());
  change.endpoint = std::move(*new_endpoint);
  auto new_key = chosen_key(store, change, asked.api_key, asked.clear_api_key);
  if (!new_key) return tl::unexpected(new_key.error());
  change.key = std::move(*new_key);

  // The rebuilt adapter; nothing has changed yet.
  auto rebuilt = change.current->with_settings(as_view(change.key), as_view(change.endpoint));
  if (!rebuilt) return tl::unexpected(rebuilt.error());
  change.fresh = std::move(*rebuilt);
  return change;
}

// The row holds the values chosen and not just those asked for: a provider switched on with no
// stored endpoint has its preset written into the row.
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
  // Without a store the change still succeeds, but lives only in memory.
  if (!cache) return {};
  auto saved = cache->save_provider_config(settings);
  if (saved) return {};
  if (!change.fresh)
    (void)change.current->update_settings(as_view(change.previous_key), as_view(change.previous_endpoint));
  return tl::unexpected(hub_storage_error(saved.error()));
}

ProviderSwitch switch_registry(SourceRegistry& registry, const ProviderChange& change, bool noop,
                               const std::vector<SymbolId>& cached_symbols) {
  ProviderSwitch done;
  done.noop = noop;
  done.source_key = std::string(change.current->source_key());
  // The fresh adapter goes in first, so that the picks and the symbol lookups below work with the
  // new one.
  if (change.fresh) registry.register_adapter(change.fresh, {});
  // Taken before set_enabled and compared after it. If a route's pick goes from A to B because A
  // was switched off, the route is reported; if A was only a candidate and B stays the pick, it is
  // not.
  auto before = picks_of(registry, change.id);
  registry.set_enabled(change.id, change.enabled);
  for (const auto& [route, pick] : before) {
    auto it = registry.routes().find(route);
    // A route that is no longer listed counts as having no pick.
    std::optional<std::string> now =
        it == registry.routes().end() ? std::nullopt : registry.choose_route_provider(route, it->second);
    if (now != pick) done.changed_routes.push_back(route);
  }
  if (!noop) {
    // Asked after set_enabled, so the registry already shows the new state. It uses the old
    // adapter, because the health reading to drop is filed under the old upstream key.
    done.reset_upstream = unshared_upstream_key(registry, *change.current);
    // A new key or endpoint need not change any pick, so changed_routes can be empty while the
    // cached quotes still come from the old configuration. The symbols routed to this provider are
    // listed for that case.
    for (const auto& symbol : cached_symbols) {
      auto routed = registry.resolve_route_adapter(symbol);
      if (routed && (*routed)->id() == change.id) done.forget.push_back(symbol);
    }
  }
  return done;
}

// Providers that cannot run on a preset address alone once the user has touched their
// settings: a stored row without an address leaves them switched off.
constexpr std::array<std::string_view, 4> kEndpointRequired = {"okx", "bitget", "us-equities", "cn-equities"};

// What a stored row asks of the adapter: reconfigure with (key, endpoint), or skip.
struct Reconfigure {
  // Both are views into the stored row and hold only as long as that row does.
  std::optional<std::string_view> api_key;
  std::optional<std::string_view> endpoint;
};

// An empty result tells the constructor to skip the row, which leaves the provider off on its
// preset. For example, an enabled row with a key but no address is skipped for a provider in
// kEndpointRequired, even if it has a preset.
std::optional<Reconfigure> reconfiguration_for(const ProviderDescriptor& d, const ProviderSettings& row) {
  if (!d.supports_endpoint_config) return Reconfigure{as_view(row.api_key), as_view(row.endpoint_url)};
  // A row that is off and has no key is accepted without an address, since nothing will connect
  // with it.
  if (!row.api_key && !row.enabled) return Reconfigure{std::nullopt, as_view(row.endpoint_url)};
  const bool needs_endpoint =
      std::find(kEndpointRequired.begin(), kEndpointRequired.end(), row.provider_id) != kEndpointRequired.end() ||
      !d.preset_endpoint;
  if (needs_endpoint && (!row.endpoint_url || is_blank(*row.endpoint_url))) return std::nullopt;
  return Reconfigure{as_view(row.api_key), as_view(row.endpoint_url)};
}

}  // namespace

// Gives one spelling per address, so that endpoints can be compared as plain strings in noop() and
// chosen_key. Input of only slashes and blanks gives an empty result.
std::optional<std::string> normalise_endpoint(std::string_view endpoint) {
  std::string_view t = unicode::trim_white_space(endpoint);
  // Slashes and blanks may alternate at the end ("x/ /"): strip until neither is left.
  for (;;) {
    // With "x/ /" the first pass leaves "x/" (4 characters to 2), the second "x" (2 to 1), and the
    // third removes nothing and ends the loop.
    const std::size_t before = t.size();
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    t = unicode::trim_white_space(t);
    if (t.size() == before) break;
  }
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Connection health is kept per upstream key, which several providers may share. The key is
// returned only when no other enabled provider uses it; otherwise dropping the reading would take
// it from that provider as well.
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

// ---- construction ------------------------------------------------------------------------

ProviderConfig::ProviderConfig(SourceRegistry registry, std::shared_ptr<storage::MarketCache> store,
                               std::shared_ptr<const HubClock> clock)
    : store_(std::move(store)), clock_(clock ? std::move(clock) : system_hub_clock()) {
  // The registry and settings are built up as locals and moved into the members at the end, so no
  // lock is needed here.
  const std::int64_t now = clock_->wall_ms();

  // Defaults: every provider switched off on its preset address.
  std::unordered_map<std::string, ProviderSettings> settings;
  for (const auto& d : registry.descriptors()) {
    ProviderSettings s;
    s.provider_id = d.id;
    s.endpoint_url = d.preset_endpoint;
    s.updated_at_ms = now;
    s.enabled = false;
    settings[d.id] = std::move(s);
  }

  // Stored settings; an unreadable table leaves the defaults, a row that cannot be
  // applied leaves its provider on the defaults.
  if (store_) {
    if (auto rows = store_->load_provider_configs()) {
      for (const auto& row : *rows) {
        auto adapter = registry.adapter_by_id(row.provider_id);
        // Rows for providers the registry does not know are passed over, so the settings table
        // holds registered providers only.
        if (!adapter) continue;
        auto how = reconfiguration_for((*adapter)->descriptor(), row);
        if (!how) continue;
        auto rebuilt = (*adapter)->with_settings(how->api_key, how->endpoint);
        if (!rebuilt) continue;
        // A null result means the adapter took the settings in place and is registered already.
        if (*rebuilt) registry.register_adapter(std::move(*rebuilt), {});
        // Copied only after the adapter accepted the row, so the settings table does not claim a
        // key or endpoint the adapter refused.
        settings[row.provider_id] = row;
      }
    }
  }

  // One bucket per provider; an adapter's own limiter is shared with its requests.
  for (const auto& d : registry.descriptors()) {
    // Looked up again after the stored rows were applied, because a rebuilt adapter may bring a
    // limiter of its own.
    auto adapter = registry.adapter_by_id(d.id);
    if (!adapter) continue;
    std::shared_ptr<adapters::RateLimiter> limiter = (*adapter)->rate_limiter();
    if (!limiter) {
      // The descriptor's numbers have floors: a capacity of 2 and a rate of 0.2 per second become
      // 5 and 1, so a descriptor with zeros still gets a bucket that refills.
      limiter = std::make_shared<adapters::RateLimiter>(std::max(d.rate_capacity, 5.0),
                                                        std::max(d.rate_per_second, 1.0), clock_->steady());
    }
    rate_limiters_[d.id] = std::move(limiter);
  }

  // Covers defaults and stored rows alike, so the registry's on and off states match the settings
  // table from the start.
  for (const auto& [id, s] : settings) registry.set_enabled(id, s.enabled);

  if (store_) {
    if (auto prefs = store_->load_chart_source_preferences()) {
      // Preferences go by market and exchange, so one provider can be preferred on some exchanges
      // of a market and not on others.
      for (const auto& p : *prefs) registry.set_preference(p.market, p.exchange, p.provider_id);
    }
  }

  settings_ = std::move(settings);
  registry_ = std::move(registry);
}

// ---- routing ----------------------------------------------------------------------------

MarketResult<AdapterPtr> ProviderConfig::resolve_adapter(const SymbolId& symbol) const {
  // Held while provider_enabled takes the settings lock. Code that needs both must take them in
  // this order, or two threads could block each other.
  std::shared_lock lock(registry_mutex_);
  auto adapter = registry_.resolve_route_adapter(symbol);
  if (!adapter) return adapter;
  if (!provider_enabled((*adapter)->id())) {
    return tl::unexpected(MarketError::provider_disabled(std::string((*adapter)->id())));
  }
  return adapter;
}

// A provider without a settings row counts as enabled. The constructor gives every registered
// provider a row, so this concerns only ids it did not see.
bool ProviderConfig::provider_enabled(std::string_view provider_id) const {
  std::shared_lock lock(settings_mutex_);
  auto it = settings_.find(std::string(provider_id));
  return it == settings_.end() || it->second.enabled;
}

// Uses the adapter's variant for the adjustment if there is one, otherwise the ordinary adapter. A
// disabled provider is refused in resolve_adapter before either is considered.
MarketResult<ConstAdapterPtr> ProviderConfig::history_adapter(const SymbolId& symbol, AdjustmentMode adjustment) const {
  auto adapter = resolve_adapter(symbol);
  if (!adapter) return tl::unexpected(adapter.error());
  if (auto variant = adapters::adjusted_variant(**adapter, adjustment)) return variant;
  return ConstAdapterPtr(*adapter);
}

// Works on the registry passed in and takes no registry lock itself, so the caller must keep that
// registry from changing meanwhile. An empty filter lets every provider or market through.
std::vector<AdapterPtr> ProviderConfig::directory_adapters(const SourceRegistry& registry,
                                                           std::optional<std::string_view> provider_id,
                                                           std::optional<Market> market) const {
  std::vector<AdapterPtr> out;
  for (const auto& d : registry.descriptors()) {
    if (provider_id && d.id != *provider_id) continue;
    if (market && std::find(d.markets.begin(), d.markets.end(), *market) == d.markets.end()) continue;
    if (!provider_enabled(d.id)) continue;
    auto adapter = registry.adapter_by_id(d.id);
    if (adapter && (*adapter)->directory()) out.push_back(std::move(*adapter));
  }
  return out;
}

// ---- settings and traffic -------------------------------------------------------------------

std::optional<ProviderSettings> ProviderConfig::settings(std::string_view provider_id) const {
  // Returns a copy, so the caller holds nothing that a later change could alter.
  std::shared_lock lock(settings_mutex_);
  auto it = settings_.find(std::string(provider_id));
  if (it == settings_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, ProviderSettings> ProviderConfig::settings_snapshot() const {
  std::shared_lock lock(settings_mutex_);
  return {settings_.begin(), settings_.end()};
}

// One success ends the whole run of failures: the count and the start time go back to 0, and the
// next failure starts a new run.
void ProviderConfig::record_success(std::string_view source_key) {
  const std::int64_t now = clock_->wall_ms();
  std::lock_guard lock(activity_mutex_);
  auto& a = activity_[std::string(source_key)];
  a.last_sync_ms = now;
  a.last_error.reset();
  a.failing_since_ms = 0;
  a.failures = 0;
}

// Sets the message only. The run of failures is not touched, so this alone cannot make
// source_failing true.
void ProviderConfig::record_error(std::string_view source_key, std::string_view message) {
  std::lock_guard lock(activity_mutex_);
  activity_[std::string(source_key)].last_error = std::string(message);
}

namespace {

void count_failure(ProviderActivity& a, std::int64_t now) {
  // A clock that reads 0 would look like no run at all.
  if (a.failures == 0) a.failing_since_ms = std::max<std::int64_t>(now, 1);
  // Stops at the maximum, since wrapping round to 0 would look like the start of a new run and
  // move failing_since_ms.
  if (a.failures < UINT32_MAX) ++a.failures;
}

}  // namespace

void ProviderConfig::record_failure(std::string_view source_key, const MarketError& error) {
  // The source's own word that it does not serve a symbol, or a timeframe, is neither its
  // failure nor an answer that read: the source list would otherwise show a source that
  // answered every request with an error.
  if (error.answer == adapters::SourceAnswer::NotServed || error.kind == adapters::MarketErrorKind::UnsupportedTimeframe)
    return;
  const std::int64_t now = clock_->wall_ms();
  std::lock_guard lock(activity_mutex_);
  auto& a = activity_[std::string(source_key)];
  a.last_error = error.message();
  // The message is shown for every error that gets this far, but only the kinds accepted by
  // counts_against_source lengthen the run.
  if (counts_against_source(error)) count_failure(a, now);
}

// Counts towards the run at the time the caller gives and leaves last_error as it was.
void ProviderConfig::record_unavailable(std::string_view source_key, std::int64_t at) {
  std::lock_guard lock(activity_mutex_);
  count_failure(activity_[std::string(source_key)], at);
}

bool ProviderConfig::source_failing(std::string_view source_key, std::int64_t now) const {
  std::lock_guard lock(activity_mutex_);
  auto it = activity_.find(std::string(source_key));
  // The qx:: is needed because the member function of the same name hides the free one.
  return it != activity_.end() && qx::source_failing(it->second, now);
}

// Needs two failures and enough time since the first of the run. With failures at 1000 and 5000
// the run is measured from 1000; a single failure does not count, however old it is. The
// subtraction saturates, so extreme clock values cannot overflow.
bool source_failing(const ProviderActivity& a, std::int64_t now) {
  return a.failures >= 2 && a.failing_since_ms > 0 && math::sat_sub(now, a.failing_since_ms) >= kSourceFailingAfterMs;
}

// Timeouts, network errors, rate limits and unreadable answers say something about the source
// itself. Other kinds do not count, and a new kind stays uncounted until it is added here.
bool counts_against_source(const MarketError& error) {
  if (error.answer == adapters::SourceAnswer::NotServed) return false;
  switch (error.kind) {
    case adapters::MarketErrorKind::RequestTimedOut:
    case adapters::MarketErrorKind::Network:
    case adapters::MarketErrorKind::RateLimited:
    case adapters::MarketErrorKind::Parse:
      return true;
    default:
      return false;
  }
}

// Called after a configuration change, so that errors made with the old key or endpoint are not
// held against the new one.
void ProviderConfig::forget_activity(std::string_view source_key) {
  std::lock_guard lock(activity_mutex_);
  activity_.erase(std::string(source_key));
}

std::optional<std::string> ProviderConfig::last_error(std::string_view source_key) const {
  std::lock_guard lock(activity_mutex_);
  auto it = activity_.find(std::string(source_key));
  if (it == activity_.end()) return std::nullopt;
  return it->second.last_error;
}

std::map<std::string, ProviderActivity> ProviderConfig::activity_snapshot() const {
  std::lock_guard lock(activity_mutex_);
  return {activity_.begin(), activity_.end()};
}

std::map<std::string, std::pair<double, double>> ProviderConfig::rate_limit_snapshot() const {
  // Read once, so all buckets are measured at the same instant.
  const auto now = clock_->steady();
  std::map<std::string, std::pair<double, double>> out;
  std::shared_lock lock(rate_limiters_mutex_);
  for (const auto& [id, limiter] : rate_limiters_) {
    // The order is tokens left, then capacity; provider_status reads the pair by position.
    out[id] = {limiter->tokens_at(now), limiter->capacity()};
  }
  return out;
}

// The shared pointer keeps the limiter alive for a caller even if apply_settings replaces it in
// the table meanwhile.
std::shared_ptr<adapters::RateLimiter> ProviderConfig::rate_limiter(std::string_view provider_id) const {
  std::shared_lock lock(rate_limiters_mutex_);
  auto it = rate_limiters_.find(std::string(provider_id));
  return it == rate_limiters_.end() ? nullptr : it->second;
}

// The id is taken by value because a coroutine can outlive its caller's string. The local limiter
// pointer is kept across the wait, while the table's lock was already released inside
// rate_limiter. A provider without a limiter gets its permit at once.
rt::Task<void> ProviderConfig::acquire_permit(std::string provider_id, adapters::RequestPriority priority) const {
  auto limiter = rate_limiter(provider_id);
  if (!limiter) co_return;
  co_await limiter->acquire(priority);
}

// ---- changes ------------------------------------------------------------------------------

MarketResult<ProviderSwitch> ProviderConfig::apply_settings(
    const ProviderSettingsChange& asked, const std::function<std::vector<SymbolId>()>& quoted_symbols) {
  // The order matters: planning and saving can fail and come first, so a refused change leaves the
  // registry, settings and limiters as they were.
  auto planned = plan_provider_change(*this, store_.get(), asked);
  if (!planned) return tl::unexpected(planned.error());
  const ProviderChange& change = *planned;
  const ProviderSettings settings = settings_of(change, clock_->wall_ms());
  if (auto saved = save_provider_change(store_.get(), change, settings); !saved) return tl::unexpected(saved.error());

  std::shared_ptr<adapters::RateLimiter> fresh_limiter = change.fresh ? change.fresh->rate_limiter() : nullptr;
  // A provider on its defaults already has the preset as its endpoint, so switching it on without
  // a key is a no-op here. The registry is still switched, and routes whose pick changes are still
  // reported.
  const bool noop = change.noop();
  // Gathered before the registry's write access begins, so the callback into the quote cache does
  // not run inside it.
  const std::vector<SymbolId> cached_symbols = noop ? std::vector<SymbolId>() : quoted_symbols();
  ProviderSwitch switched =
      write_registry([&](SourceRegistry& registry) { return switch_registry(registry, change, noop, cached_symbols); });
  {
    std::unique_lock lock(settings_mutex_);
    settings_[change.id] = settings;
  }
  // Only a rebuilt adapter with its own limiter replaces the bucket. Otherwise the old one stays,
  // and saving settings does not refill the allowance.
  if (fresh_limiter) {
    std::unique_lock lock(rate_limiters_mutex_);
    rate_limiters_[change.id] = fresh_limiter;
  }
  return switched;
}

MarketResult<std::vector<RouteKey>> ProviderConfig::prefer_chart_source(Market market, std::string_view provider_id) {
  std::vector<std::string> exchanges;
  {
    // Shared access is enough to collect the exchanges. It is released before the store is
    // written, so lookups need not wait for storage.
    std::shared_lock lock(registry_mutex_);
    auto found = registry_.adapter_by_id(provider_id);
    if (!found) return tl::unexpected(found.error());
    if (registry_.is_disabled(provider_id)) {
      return tl::unexpected(MarketError::provider_disabled(std::string(provider_id)));
    }
    for (const auto& [route, candidates] : registry_.routes()) {
      // Routes with fewer than two candidates leave no choice, so no preference is stored for
      // them.
      if (route.first != market || candidates.size() < 2) continue;
      if (std::find(candidates.begin(), candidates.end(), provider_id) == candidates.end()) continue;
      exchanges.push_back(route.second);
    }
  }
  // The provider exists and is enabled, but no route of this market offers it beside another
  // provider.
  if (exchanges.empty()) return tl::unexpected(MarketError::market_unsupported(market));
  if (store_) {
    // Saved before the registry changes, so a store failure leaves the picks as they were and
    // agreeing with what is stored.
    if (auto saved = store_->save_chart_source_preference(market, exchanges, provider_id); !saved) {
      return tl::unexpected(hub_storage_error(saved.error()));
    }
  }
  std::vector<RouteKey> routes;
  {
    // All exchanges are set under one exclusive lock, so a reader does not see the preference on
    // only some of them.
    std::unique_lock lock(registry_mutex_);
    for (const auto& exchange : exchanges) {
      registry_.set_preference(market, exchange, provider_id);
      // Every route set is returned, even one that already picked this provider, and the caller
      // invalidates them all.
      routes.emplace_back(market, exchange);
    }
  }
  return routes;
}

}  // namespace qx
