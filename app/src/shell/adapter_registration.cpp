#include "shell/adapter_registration.hpp"

#include <map>

#include "qx/adapters/bridge.hpp"
#include "qx/adapters/providers.hpp"
#include "qx/adapters/yahoo.hpp"
#include "qx/datahub/registry.hpp"

namespace qx::app {

BuiltinAdapterFactory default_adapter_factory() {
  return [](std::string_view id) -> std::shared_ptr<adapters::MarketAdapter> {
    for (Market m : {Market::CRYPTO, Market::US, Market::CN})
      if (id == adapters::bridge_provider_id(m)) return adapters::BridgeAdapter::create(m);
    if (id == adapters::kYahooProviderId) return adapters::YahooAdapter::create();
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

}  // namespace qx::app
