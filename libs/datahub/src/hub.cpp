#include "qx/datahub/hub.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

// Providers that cannot run on a preset address alone once the user has touched their
// settings: a stored row without an address leaves them switched off.
constexpr std::array<std::string_view, 4> kEndpointRequired = {"okx", "bitget", "us-equities", "cn-equities"};

bool blank(const std::optional<std::string>& s) {
  if (!s) return true;
  return std::all_of(s->begin(), s->end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// What a stored row asks of the adapter: reconfigure with (key, endpoint), or skip.
struct Reconfigure {
  std::optional<std::string_view> api_key;
  std::optional<std::string_view> endpoint;
};

std::optional<Reconfigure> reconfiguration_for(const ProviderDescriptor& d, const ProviderSettings& row) {
  if (!d.supports_endpoint_config) return Reconfigure{view(row.api_key), view(row.endpoint_url)};
  if (!row.api_key && !row.enabled) return Reconfigure{std::nullopt, view(row.endpoint_url)};
  const bool needs_endpoint =
      std::find(kEndpointRequired.begin(), kEndpointRequired.end(), row.provider_id) != kEndpointRequired.end() ||
      !d.preset_endpoint;
  if (needs_endpoint && blank(row.endpoint_url)) return std::nullopt;
  return Reconfigure{view(row.api_key), view(row.endpoint_url)};
}

}  // namespace

// ---- keys and flights -------------------------------------------------------------

std::size_t HistoryFlightKeyHash::operator()(const HistoryFlightKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.source_key);
  h = hash_combine(h, std::hash<SymbolId>{}(k.symbol));
  h = hash_combine(h, std::hash<Timeframe>{}(k.timeframe));
  h = hash_combine(h, k.start ? std::hash<std::int64_t>{}(*k.start) : 0x51ed27);
  h = hash_combine(h, k.end ? std::hash<std::int64_t>{}(*k.end) : 0x2f0b3a);
  return h;
}

std::size_t LiveConnectKeyHash::operator()(const LiveConnectKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.source_key);
  h = hash_combine(h, std::hash<SymbolId>{}(k.symbol));
  return hash_combine(h, std::hash<Timeframe>{}(k.timeframe));
}

std::size_t GapRepairKeyHash::operator()(const GapRepairKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.source_key);
  h = hash_combine(h, std::hash<SymbolId>{}(k.symbol));
  h = hash_combine(h, std::hash<Timeframe>{}(k.timeframe));
  h = hash_combine(h, std::hash<std::int64_t>{}(k.start));
  h = hash_combine(h, std::hash<std::int64_t>{}(k.end));
  return hash_combine(h, k.accept_open_start ? 1 : 0);
}

std::size_t PlanBarFlightKeyHash::operator()(const PlanBarFlightKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.source_key);
  h = hash_combine(h, std::hash<SymbolId>{}(k.symbol));
  h = hash_combine(h, std::hash<Timeframe>{}(k.timeframe));
  return hash_combine(h, std::hash<std::int64_t>{}(k.since));
}

std::uint64_t HistoryFlight::limit() const {
  std::lock_guard lock(m_);
  return limit_;
}
std::uint8_t HistoryFlight::priority() const {
  std::lock_guard lock(m_);
  return priority_;
}
bool HistoryFlight::started() const {
  std::lock_guard lock(m_);
  return started_;
}
std::pair<std::uint64_t, std::uint8_t> HistoryFlight::start() {
  std::lock_guard lock(m_);
  started_ = true;
  return {limit_, priority_};
}
void HistoryFlight::set_result(adapters::MarketResult<std::vector<Bar>> result) {
  {
    std::lock_guard lock(m_);
    if (result_) return;
    result_ = std::move(result);
  }
  gate_.close();
}
std::optional<adapters::MarketResult<std::vector<Bar>>> HistoryFlight::result() const {
  std::lock_guard lock(m_);
  return result_;
}

// ---- construction -----------------------------------------------------------------

std::shared_ptr<DataHub> DataHub::create(SourceRegistry registry, std::shared_ptr<storage::MarketCache> market_cache,
                                         HubEnvironment env) {
  return std::make_shared<DataHub>(Token{}, std::move(registry), std::move(market_cache), std::move(env));
}

DataHub::DataHub(Token, SourceRegistry registry, std::shared_ptr<storage::MarketCache> market_cache,
                 HubEnvironment env)
    : clock_(env.clock ? std::move(env.clock) : system_hub_clock()),
      timings_(env.timings),
      market_cache_(std::move(market_cache)),
      daily_references_(env.daily_reference_capacity),
      connection_permits_(std::make_shared<rt::Semaphore>(kConnectionProbePermits)),
      spawn_(std::move(env.spawn)),
      connection_timings_(env.connection_timings) {
  // Store work of the history paths must not stall runtime workers.
  blocking_ = env.blocking ? std::move(env.blocking) : std::make_shared<rt::BlockingPool>(2);
  tail_refresh_cooldown_ = env.tail_refresh_cooldown;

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
  if (market_cache_) {
    if (auto rows = market_cache_->load_provider_configs()) {
      for (const auto& row : *rows) {
        auto adapter = registry.adapter_by_id(row.provider_id);
        if (!adapter) continue;
        auto how = reconfiguration_for((*adapter)->descriptor(), row);
        if (!how) continue;
        auto rebuilt = (*adapter)->with_settings(how->api_key, how->endpoint);
        if (!rebuilt) continue;
        if (*rebuilt) registry.register_adapter(std::move(*rebuilt), {});
        settings[row.provider_id] = row;
      }
    }
  }

  // One bucket per provider; an adapter's own limiter is shared with its requests.
  for (const auto& d : registry.descriptors()) {
    auto adapter = registry.adapter_by_id(d.id);
    if (!adapter) continue;
    std::shared_ptr<adapters::RateLimiter> limiter = (*adapter)->rate_limiter();
    if (!limiter) {
      limiter = std::make_shared<adapters::RateLimiter>(std::max(d.rate_capacity, 5.0),
                                                        std::max(d.rate_per_second, 1.0), clock_->steady());
    }
    rate_limiters_[d.id] = std::move(limiter);
  }

  for (const auto& [id, s] : settings) registry.set_enabled(id, s.enabled);

  if (market_cache_) {
    if (auto prefs = market_cache_->load_chart_source_preferences()) {
      for (const auto& p : *prefs) registry.set_preference(p.market, p.exchange, p.provider_id);
    }
  }

  provider_settings_ = std::move(settings);
  registry_ = std::move(registry);
}

DataHub::~DataHub() {
  // The quote refresh task holds the hub weakly and sleeps on this wake-up; waking it
  // lets it see the hub gone and end, instead of staying parked until the process exits.
  if (refresh_wakeup_) refresh_wakeup_->notify_one();
}

// ---- routing ------------------------------------------------------------------------

MarketResult<AdapterPtr> DataHub::resolve_adapter(const SymbolId& symbol) const {
  std::shared_lock lock(registry_mutex_);
  auto adapter = registry_.resolve_route_adapter(symbol);
  if (!adapter) return adapter;
  if (!provider_enabled((*adapter)->id())) {
    return tl::unexpected(MarketError::provider_disabled(std::string((*adapter)->id())));
  }
  return adapter;
}

bool DataHub::provider_enabled(std::string_view provider_id) const {
  std::shared_lock lock(provider_settings_mutex_);
  auto it = provider_settings_.find(std::string(provider_id));
  return it == provider_settings_.end() || it->second.enabled;
}

MarketResult<ConstAdapterPtr> DataHub::history_adapter(const SymbolId& symbol, AdjustmentMode adjustment) const {
  auto adapter = resolve_adapter(symbol);
  if (!adapter) return tl::unexpected(adapter.error());
  if (auto variant = adapters::adjusted_variant(**adapter, adjustment)) return variant;
  return ConstAdapterPtr(*adapter);
}

MarketResult<std::string> DataHub::source_key(const SymbolId& symbol) const {
  auto adapter = resolve_adapter(symbol);
  if (!adapter) return tl::unexpected(adapter.error());
  return std::string((*adapter)->source_key());
}

MarketResult<std::string> DataHub::history_source_key(const SymbolId& symbol, AdjustmentMode adjustment) const {
  auto adapter = history_adapter(symbol, adjustment);
  if (!adapter) return tl::unexpected(adapter.error());
  return std::string((*adapter)->source_key());
}

std::vector<AdapterPtr> DataHub::directory_adapters(const SourceRegistry& registry,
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

bool DataHub::provides_adjusted_prices(const SymbolId& symbol, AdjustmentMode adjustment) const {
  auto adapter = resolve_adapter(symbol);
  return adapter && adapters::adjusted_variant(**adapter, adjustment) != nullptr;
}

bool DataHub::supports_websocket(const SymbolId& symbol) const {
  auto adapter = resolve_adapter(symbol);
  return adapter && adapters::supports_websocket(**adapter);
}

bool DataHub::supports_extended_hours(const SymbolId& symbol) const {
  auto adapter = resolve_adapter(symbol);
  return adapter && adapters::calendar_of(**adapter).supports_extended_hours();
}

bool DataHub::has_session_calendar(const SymbolId& symbol) const {
  auto adapter = resolve_adapter(symbol);
  return adapter && adapters::calendar_of(**adapter).has_session_calendar();
}

bool DataHub::extended_volume_incomplete(const SymbolId& symbol, const Timeframe& tf) const {
  if (tf != Timeframe::M1) return false;
  auto adapter = resolve_adapter(symbol);
  return adapter && adapters::calendar_of(**adapter).extended_volume_incomplete();
}

std::optional<std::string> DataHub::history_edge_notice(const SymbolId& symbol, const Timeframe& tf,
                                                        std::int64_t time, AdjustmentMode adjustment) const {
  auto adapter = history_adapter(symbol, adjustment);
  if (!adapter) return std::nullopt;
  const adapters::HistorySource* history = (*adapter)->history();
  if (!history) return std::nullopt;
  auto notice = history->history_edge_notice(symbol, tf, time);
  if (!notice) return std::nullopt;
  return std::string(*notice);
}

// ---- settings and activity -----------------------------------------------------------

std::optional<ProviderSettings> DataHub::provider_settings(std::string_view provider_id) const {
  std::shared_lock lock(provider_settings_mutex_);
  auto it = provider_settings_.find(std::string(provider_id));
  if (it == provider_settings_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, ProviderSettings> DataHub::provider_settings_snapshot() const {
  std::shared_lock lock(provider_settings_mutex_);
  return {provider_settings_.begin(), provider_settings_.end()};
}

void DataHub::record_provider_success(std::string_view source_key) {
  const std::int64_t now = clock_->wall_ms();
  std::lock_guard lock(provider_activity_mutex_);
  auto& a = provider_activity_[std::string(source_key)];
  a.last_sync_ms = now;
  a.last_error.reset();
}

void DataHub::record_provider_error(std::string_view source_key, std::string_view message) {
  std::lock_guard lock(provider_activity_mutex_);
  provider_activity_[std::string(source_key)].last_error = std::string(message);
}

std::map<std::string, ProviderActivity> DataHub::provider_activity_snapshot() const {
  std::lock_guard lock(provider_activity_mutex_);
  return {provider_activity_.begin(), provider_activity_.end()};
}

std::map<std::string, std::pair<double, double>> DataHub::rate_limit_snapshot() const {
  const auto now = clock_->steady();
  std::map<std::string, std::pair<double, double>> out;
  std::shared_lock lock(rate_limiters_mutex_);
  for (const auto& [id, limiter] : rate_limiters_) {
    out[id] = {limiter->tokens_at(now), limiter->capacity()};
  }
  return out;
}

std::shared_ptr<adapters::RateLimiter> DataHub::rate_limiter(std::string_view provider_id) const {
  std::shared_lock lock(rate_limiters_mutex_);
  auto it = rate_limiters_.find(std::string(provider_id));
  return it == rate_limiters_.end() ? nullptr : it->second;
}

// ---- single flights and gates ----------------------------------------------------------

std::shared_ptr<HistoryFlight> DataHub::history_request_lock(const MarketAdapter& adapter,
                                                             const HistoryRequest& request, std::uint8_t priority) {
  HistoryFlightKey key{std::string(adapter.source_key()), request.symbol, request.timeframe, request.start,
                       request.end};
  return history_flights_.with_map([&](auto& map) {
    auto& slot = map[key];
    if (auto live = slot.lock()) {
      std::lock_guard state(live->m_);
      // A fetch already under way for fewer bars cannot serve this request.
      if (!(live->started_ && live->limit_ < request.limit)) {
        live->limit_ = std::max(live->limit_, request.limit);
        live->priority_ = std::max(live->priority_, priority);
        return live;
      }
    }
    auto fresh = std::make_shared<HistoryFlight>(request.limit, priority);
    slot = fresh;
    return fresh;
  });
}

std::shared_ptr<rt::Semaphore> DataHub::live_connect_lock(const LiveConnectKey& key) {
  return live_connect_locks_.get_or_insert(key, [] { return std::make_shared<rt::Semaphore>(1); });
}

std::shared_ptr<rt::Semaphore> DataHub::action_gate(std::string_view source_key, const SymbolId& symbol) {
  return action_gates_.get_or_insert(SourceSymbol{std::string(source_key), symbol},
                                     [] { return std::make_shared<rt::Semaphore>(1); });
}

std::shared_ptr<rt::Semaphore> DataHub::drawing_history_gate(std::string_view source_key, const SymbolId& symbol) {
  return drawing_history_gates_.get_or_insert(SourceSymbol{std::string(source_key), symbol},
                                              [] { return std::make_shared<rt::Semaphore>(1); });
}

std::shared_ptr<GapRepairFlight> DataHub::gap_repair_flight(const GapRepairKey& key) {
  return gap_repair_flights_.get_or_insert(key, [] { return std::make_shared<GapRepairFlight>(); });
}

std::shared_ptr<PlanBarFlight> DataHub::plan_bar_flight(const PlanBarFlightKey& key) {
  return plan_bar_flights_.get_or_insert(key, [] { return std::make_shared<PlanBarFlight>(); });
}

std::size_t DataHub::active_upstream_streams() const {
  std::lock_guard lock(upstream_streams_mutex_);
  return upstream_streams_.size();
}

}  // namespace qx
