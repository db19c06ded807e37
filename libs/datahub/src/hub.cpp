/*
 * Puts the hub's services together around one clock, one market cache and one provider table, and
 * answers questions about a symbol by finding its adapter and asking it. The services get handles
 * to themselves only after construction, as these need the finished shared pointer to the hub.
 * Questions about history go through history_adapter with the adjustment mode, the rest through
 * resolve_adapter. When no adapter is found, the key lookups pass the error on, while the others
 * answer false or nothing.
 */
#include "qx/datahub/hub.hpp"

#include <algorithm>
#include <chrono>

#include "qx/runtime/spawn.hpp"

namespace qx {

// ---- construction -----------------------------------------------------------------

std::shared_ptr<DataHub> DataHub::create(SourceRegistry registry, std::shared_ptr<storage::MarketCache> market_cache,
                                         HubEnvironment env) {
  // The attach calls must follow this line: their handles point at a member but share the hub's
  // reference count, which exists only once make_shared has returned.
  auto hub = std::make_shared<DataHub>(Token{}, std::move(registry), std::move(market_cache), std::move(env));
  // The services' tasks hold them through handles that share the hub's life.
  hub->quotes_.attach(std::shared_ptr<QuoteService>(hub, &hub->quotes_));
  hub->history_.attach(std::shared_ptr<HistoryService>(hub, &hub->history_));
  hub->catalog_.attach(std::shared_ptr<SymbolCatalog>(hub, &hub->catalog_));
  return hub;
}

// Members are initialised in the order the class declares them, not as listed here. The clock, the
// cache, the providers and the spawner are read by later initialisers, so they must stay declared
// ahead of the services built from them.
DataHub::DataHub(Token, SourceRegistry registry, std::shared_ptr<storage::MarketCache> market_cache, HubEnvironment env)
    : clock_(env.clock ? std::move(env.clock) : system_hub_clock()),
      market_cache_(std::move(market_cache)),
      providers_(std::move(registry), market_cache_, clock_),
      // Store work of the history paths must not stall runtime workers.
      history_(providers_, live_streams_, market_cache_, clock_,
               env.blocking ? std::move(env.blocking) : std::make_shared<rt::BlockingPool>(2),
               HistoryTimings{env.daily_reference_capacity, env.tail_refresh_cooldown}),
      spawn_(std::move(env.spawn)),
      quotes_(providers_, market_cache_, clock_, env.timings, spawn_,
              [this](const MarketAdapter& adapter, const SymbolId& symbol) {
                // This lets the quote service fetch a daily reference without knowing the history
                // service. The capture is a bare pointer to the hub, so the callback must not run
                // once the hub is gone.
                return history_.daily_reference_for(adapter, symbol);
              }),
      connection_checks_(spawn_, env.connection_timings, clock_),
      catalog_(providers_, market_cache_, clock_) {}

DataHub::~DataHub() = default;

// ---- routing ------------------------------------------------------------------------

MarketResult<std::string> DataHub::source_key(const SymbolId& symbol) const {
  auto adapter = resolve_adapter(symbol);
  if (!adapter) return tl::unexpected(adapter.error());
  return std::string((*adapter)->source_key());
}

// A symbol without a route answers false, so false does not prove that a working source exists.
bool DataHub::source_failing(const SymbolId& symbol, std::int64_t now) const {
  auto key = source_key(symbol);
  return key && providers_.source_failing(*key, now);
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
  // An adapter may have no history source at all; that gives no notice rather than an error.
  if (!history) return std::nullopt;
  auto notice = history->history_edge_notice(symbol, tf, time);
  if (!notice) return std::nullopt;
  return std::string(*notice);
}

}  // namespace qx
