#include "shell/adapter_registration.hpp"

#include <map>

#include "qx/adapters/alpaca/alpaca.hpp"
#include "qx/adapters/binance/binance.hpp"
#include "qx/adapters/bridge/bridge.hpp"
#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/adapters/eastmoney/eastmoney_us.hpp"
#include "qx/adapters/exchange_venues/exchange_streams.hpp"
#include "qx/adapters/exchange_venues/exchange_venue.hpp"
#include "qx/adapters/exchange_venues/venues.hpp"
#include "qx/adapters/finnhub/finnhub.hpp"
#include "qx/adapters/providers.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/datahub/catalog.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/datahub/stream_driver.hpp"

namespace qx::app {

BuiltinAdapterFactory default_adapter_factory(std::function<rt::TaskHandle(rt::Task<void>)> spawn) {
  adapters::StreamDriver driver;
  // One context for every exchange WebSocket stream; it also names the probes' endpoints.
  auto streams = std::make_shared<adapters::ExchangeStreamContext>();
  streams->spawn = spawn;
  if (spawn) driver = polling_stream_driver(spawn);
  adapters::SymbolRanker rank = [](std::span<const SymbolInfo> entries, std::string_view query) {
    return rank_symbol_matches(entries, query);
  };
  return [driver, rank, streams, spawn](std::string_view id) -> std::shared_ptr<adapters::MarketAdapter> {
    for (Market m : {Market::CRYPTO, Market::US, Market::CN})
      if (id == adapters::bridge_provider_id(m)) return adapters::BridgeAdapter::create(m, driver);
    if (id == adapters::kYahooProviderId) {
      adapters::YahooConfig config;
      config.poll_stream = driver;
      config.spawn = spawn;
      return adapters::YahooAdapter::create(std::move(config));
    }
    if (id == adapters::kFinnhubProviderId) {
      adapters::FinnhubConfig config;
      config.poll_stream = driver;
      config.spawn = spawn;
      return adapters::FinnhubAdapter::create(std::move(config));
    }
    if (id == adapters::kBinanceProviderId) {
      adapters::BinanceServices services;
      services.rank_symbols = rank;
      services.poll_stream = driver;
      services.streams = streams;
      if (streams->spawn) {
        services.candle_stream = adapters::binance_candle_starter(streams);
        services.quote_stream = adapters::binance_ticker_starter(streams);
      }
      return adapters::BinanceAdapter::create(std::move(services));
    }
    if (id == adapters::kEmCnProviderId) {
      adapters::EastmoneyCnConfig config;
      config.poll_stream = driver;
      return adapters::EastmoneyCnAdapter::create(std::move(config));
    }
    if (id == adapters::kAlpacaProviderId) {
      adapters::AlpacaConfig config;
      config.poll_stream = driver;
      config.spawn = spawn;
      return adapters::AlpacaAdapter::create(std::move(config));
    }
    if (id == adapters::kEmUsProviderId) {
      adapters::EastmoneyUsConfig config;
      config.poll_stream = driver;
      return adapters::EastmoneyUsAdapter::create(std::move(config));
    }
    if (auto venue = adapters::venue_from_provider_id(id)) {
      adapters::ExchangeServices services;
      services.rank_symbols = rank;
      services.poll_stream = driver;
      services.streams = streams;
      return adapters::ExchangeAdapter::create(*venue, std::move(services));
    }
    return nullptr;
  };
}

void register_builtin_adapters(SourceRegistry& registry, const BuiltinAdapterFactory& make) {
  for (const auto& step : adapters::builtin_registration_plan()) {
    auto adapter = make(step.id);
    if (!adapter) continue;
    std::vector<RouteKey> routes;
    for (const auto& r : step.routes) routes.emplace_back(r.market, r.exchange);
    registry.register_adapter(std::move(adapter), routes);
    // Routes added afterwards go last, one call per market.
    std::map<Market, std::vector<std::string>> added;
    for (const auto& r : step.added_routes) added[r.market].push_back(r.exchange);
    for (const auto& [market, exchanges] : added) registry.add_route(market, exchanges, step.id);
  }
}

std::shared_ptr<DataHub> build_data_hub(std::shared_ptr<storage::Store> store,
                                        std::function<rt::TaskHandle(rt::Task<void>)> spawn,
                                        rt::BlockingPool* store_pool) {
  // The registry is complete before the hub takes it over.
  SourceRegistry registry;
  register_builtin_adapters(registry, default_adapter_factory(spawn));
  HubEnvironment env;
  env.spawn = std::move(spawn);
  // Not the hub's to end: owned elsewhere, the hub only uses it.
  if (store_pool) env.blocking = std::shared_ptr<rt::BlockingPool>(std::shared_ptr<void>(), store_pool);
  return DataHub::create(std::move(registry), std::move(store), std::move(env));
}

}  // namespace qx::app
