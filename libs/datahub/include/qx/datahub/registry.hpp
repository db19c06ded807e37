#pragma once
// The market adapters of the data hub and the routing of a symbol to one of them.
//
//   SourceRegistry reg;                                   // set-up owns it alone
//   reg.register_adapter(binance, {{Market::CRYPTO, "BINANCE"}});
//   reg.add_route(Market::CRYPTO, {"BINANCE"}, "okx");    // a fallback candidate
//   auto hub = DataHub::create(std::move(reg), store);    // the hub owns it from here
//
// A route is a (market, exchange) pair with an ordered list of candidate provider ids.
// The adapter registered last with a route comes first; `add_route` appends. The user
// may prefer one provider per route, and providers may be switched off; a route whose
// candidates are all switched off still answers its first candidate, so the caller
// reports "disabled in settings" rather than "adapter not found".
//
// The registry has no lock: inside the hub it lives behind the hub's registry lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/adapters/market_error.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/model/provider_status.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

using adapters::MarketError;
using adapters::MarketResult;
using adapters::MarketAdapter;
using adapters::ProviderDescriptor;

using AdapterPtr = std::shared_ptr<MarketAdapter>;
using ConstAdapterPtr = std::shared_ptr<const MarketAdapter>;

// (market, exchange): the key of a route and of a chart-source preference.
using RouteKey = std::pair<Market, std::string>;

// True when the symbol's market and exchange are one of the routes.
bool route_matches(const std::vector<RouteKey>& routes, const SymbolId& symbol);

// `TimeframeRange` (every count from `min` to `max` of one unit) is the provider
// status record's own.

// Asks the adapter about every count 1..999 of every unit, in canonical form ("60s" is
// asked as 1m), and folds the accepted counts into ranges ordered by unit and count.
std::vector<TimeframeRange> probe_timeframe_ranges(const MarketAdapter& adapter);

class SourceRegistry {
 public:
  SourceRegistry() = default;

  // Registers the adapter under its id, or replaces the adapter of that id. The id goes
  // to the front of each route given; with no routes every route stays as it was.
  void register_adapter(AdapterPtr adapter, const std::vector<RouteKey>& routes = {});
  // Appends the id to each (market, exchange) route unless it is already a candidate.
  // The id need not have an adapter.
  void add_route(Market market, const std::vector<std::string>& exchanges, std::string_view provider_id);
  void set_enabled(std::string_view provider_id, bool enabled);
  // Replaces the route's preference; nothing is checked.
  void set_preference(Market market, std::string_view exchange, std::string_view provider_id);

  // AdapterNotFound carrying the id.
  MarketResult<AdapterPtr> adapter_by_id(std::string_view provider_id) const;
  std::optional<std::string> choose_route_provider(const RouteKey& route,
                                                   const std::vector<std::string>& candidates) const;
  // AdapterNotFound carrying the symbol's text form when there is no candidate, or the
  // picked id when it has no adapter.
  MarketResult<AdapterPtr> resolve_route_adapter(const SymbolId& symbol) const;

  // The descriptor of every registered id, in first-registration order.
  std::vector<ProviderDescriptor> descriptors() const;
  // Registered, switched on, in registration order.
  std::vector<AdapterPtr> enabled_adapters() const;
  // Every provider serving the market (all providers when none), switched off or not.
  std::vector<AdapterPtr> market_adapters(std::optional<Market> market) const;

  const std::vector<std::string>& order() const { return order_; }
  // Every route with its candidates.
  const std::map<RouteKey, std::vector<std::string>>& routes() const { return routes_; }
  // The candidates of a route, empty when the route does not exist.
  std::vector<std::string> candidates(Market market, std::string_view exchange) const;
  std::vector<TimeframeRange> timeframe_ranges(std::string_view provider_id) const;
  std::optional<std::string> preference(Market market, std::string_view exchange) const;
  bool is_disabled(std::string_view provider_id) const;
  const std::set<std::string, std::less<>>& disabled() const { return disabled_; }

 private:
  std::vector<std::string> order_;
  std::map<std::string, AdapterPtr, std::less<>> adapters_;
  std::map<RouteKey, std::vector<std::string>> routes_;
  std::map<std::string, std::vector<TimeframeRange>, std::less<>> timeframe_ranges_;
  std::map<RouteKey, std::string> preferences_;
  std::set<std::string, std::less<>> disabled_;
};

}  // namespace qx
