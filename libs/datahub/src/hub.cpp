#include "qx/datahub/hub.hpp"

#include <algorithm>
#include <chrono>

#include "qx/runtime/spawn.hpp"

namespace qx {

// ---- keys and flights -------------------------------------------------------------

std::size_t HistoryFlightKeyHash::operator()(const HistoryFlightKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.source_key);
  h = hash_combine(h, std::hash<SymbolId>{}(k.symbol));
  h = hash_combine(h, std::hash<Timeframe>{}(k.timeframe));
  h = hash_combine(h, k.start ? std::hash<std::int64_t>{}(*k.start) : 0x51ed27);
  h = hash_combine(h, k.end ? std::hash<std::int64_t>{}(*k.end) : 0x2f0b3a);
  return h;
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
  auto hub = std::make_shared<DataHub>(Token{}, std::move(registry), std::move(market_cache), std::move(env));
  // The quote service's tasks hold it through a handle that shares the hub's life.
  hub->quotes_.attach(std::shared_ptr<QuoteService>(hub, &hub->quotes_));
  return hub;
}

DataHub::DataHub(Token, SourceRegistry registry, std::shared_ptr<storage::MarketCache> market_cache, HubEnvironment env)
    : clock_(env.clock ? std::move(env.clock) : system_hub_clock()),
      market_cache_(std::move(market_cache)),
      providers_(std::move(registry), market_cache_, clock_),
      daily_references_(env.daily_reference_capacity),
      spawn_(std::move(env.spawn)),
      quotes_(providers_, market_cache_, clock_, env.timings, spawn_,
              [this](const MarketAdapter& adapter, const SymbolId& symbol) {
                return daily_reference_for(adapter, symbol);
              }),
      connection_checks_(spawn_, env.connection_timings, clock_) {
  // Store work of the history paths must not stall runtime workers.
  blocking_ = env.blocking ? std::move(env.blocking) : std::make_shared<rt::BlockingPool>(2);
  tail_refresh_cooldown_ = env.tail_refresh_cooldown;
}

DataHub::~DataHub() = default;

// ---- routing ------------------------------------------------------------------------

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

}  // namespace qx
