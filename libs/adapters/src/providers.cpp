/*
 * Holds the built-in providers and decides which of them serve each pair of market and exchange,
 * and in what order. The registration plan lists one step per provider, and `RouteTable::apply`
 * carries out a step: its `routes` put the provider at the front of a candidate list, its
 * `added_routes` at the back. The order of the steps therefore shapes the lists that `candidates`
 * returns.
 */
#include "qx/adapters/providers.hpp"

#include <algorithm>

namespace qx::adapters {

namespace {

// Built on first use and never changed afterwards, so the span and pointers handed out below stay
// valid until static objects are destroyed at exit.
const std::vector<BuiltinProvider>& table() {
  static const std::vector<BuiltinProvider> t = {
      {"binance", "Binance Public (Spot)", {Market::CRYPTO}, 1000, 20, 10, false, true},
      {"binance-usdm", "Binance · USDⓈ-M", {Market::CRYPTO}, 200, 4, 7, false, true},
      {"binance-coinm", "Binance · COIN-M", {Market::CRYPTO}, 200, 4, 7, false, true},
      {"okx", "OKX · Spot", {Market::CRYPTO}, 300, 4, 7, false, true},
      {"okx-swap", "OKX · Perpetual", {Market::CRYPTO}, 300, 4, 7, false, true},
      {"okx-futures", "OKX · Expiry", {Market::CRYPTO}, 300, 4, 7, false, true},
      {"bitget", "Bitget · Spot", {Market::CRYPTO}, 200, 4, 7, false, true},
      {"bitget-usdt", "Bitget · USDT futures", {Market::CRYPTO}, 200, 4, 7, false, true},
      {"bitget-usdc", "Bitget · USDC futures", {Market::CRYPTO}, 200, 4, 7, false, true},
      {"bitget-coin", "Bitget · Coin futures", {Market::CRYPTO}, 200, 4, 7, false, true},
      {"us-equities", "US equities · Yahoo Finance", {Market::US}, 5000, 15, 5, false, true},
      {"us-finnhub", "Finnhub · Real-Time US WebSocket", {Market::US}, 5000, 15, 1, true, true},
      {"us-alpaca", "Alpaca · Real-Time US WebSocket (IEX)", {Market::US}, 5000, 20, 3, true, true},
      {"us-eastmoney", "EastMoney · Fast US Direct (CN)", {Market::US}, 5000, 18, 8, false, true},
      {"cn-equities", "A shares · Custom API", {Market::CN}, 5000, 15, 6, false, true},
      {"bridge-crypto", "Localhost Bridge (Python / AkShare / Custom)", {Market::CRYPTO}, 10000, 30, 15, false, true},
      {"bridge-us", "Localhost Bridge (Python / AkShare / Custom)", {Market::US}, 10000, 30, 15, false, true},
      {"bridge-cn", "Localhost Bridge (Python / AkShare / Custom)", {Market::CN}, 10000, 30, 15, false, true},
      {"localhost-bridge",
       "Localhost Bridge (Python / AkShare / Custom)",
       {Market::CN, Market::US, Market::CRYPTO},
       10000,
       30,
       15,
       false,
       true},
  };
  return t;
}

std::vector<Route> us_exchanges() {
  return {{Market::US, "NASDAQ"}, {Market::US, "NYSE"}, {Market::US, "ARCA"}, {Market::US, "AMEX"}};
}
std::vector<Route> cn_exchanges() { return {{Market::CN, "SSE"}, {Market::CN, "SZSE"}, {Market::CN, "BSE"}}; }

}  // namespace

std::span<const BuiltinProvider> builtin_providers() { return table(); }

// Returns null for an unknown id. The match is exact, including case.
const BuiltinProvider* find_builtin_provider(std::string_view id) {
  for (const auto& p : table())
    if (p.id == id) return &p;
  return nullptr;
}

// Applied in order to an empty table, the plan gives NASDAQ the candidates us-equities,
// us-finnhub, us-alpaca, us-eastmoney, bridge-us. The id "localhost-bridge" is in the provider
// table but has no step here, so the plan gives it no routes.
std::vector<RegistrationStep> builtin_registration_plan() {
  std::vector<RegistrationStep> plan;
  plan.push_back({"binance", {{Market::CRYPTO, "BINANCE"}}, {}});
  // Only the first pair names its type and the bare braces after it take theirs from it, so a new
  // first entry must name it too. The exchange codes are written out because they are not always
  // the id in capitals: bitget-usdt goes with BITGET-USDT-FUTURES.
  for (auto [id, code] : {std::pair{"binance-usdm", "BINANCE-USDM"}, {"binance-coinm", "BINANCE-COINM"}, {"okx", "OKX"},
                          {"okx-swap", "OKX-SWAP"}, {"okx-futures", "OKX-FUTURES"}, {"bitget", "BITGET"},
                          {"bitget-usdt", "BITGET-USDT-FUTURES"}, {"bitget-usdc", "BITGET-USDC-FUTURES"},
                          {"bitget-coin", "BITGET-COIN-FUTURES"}})
    plan.push_back({id, {{Market::CRYPTO, code}}, {}});
  plan.push_back({"us-equities", us_exchanges(), {}});
  plan.push_back({"us-finnhub", {}, us_exchanges()});
  plan.push_back({"us-alpaca", {}, us_exchanges()});
  plan.push_back({"us-eastmoney", {}, us_exchanges()});
  plan.push_back({"cn-equities", cn_exchanges(), {}});
  plan.push_back({"bridge-crypto", {{Market::CRYPTO, "BRIDGE"}}, {}});
  plan.push_back({"bridge-us", {{Market::US, "BRIDGE"}}, us_exchanges()});
  plan.push_back({"bridge-cn", {{Market::CN, "BRIDGE"}}, cn_exchanges()});
  return plan;
}

// The latest registration goes first. Erasing the id beforehand moves an existing entry instead of
// doubling it: registering b on the list a, b gives b, a.
void RouteTable::register_provider(std::string_view id, std::span<const Route> routes) {
  for (const auto& r : routes) {
    auto& c = routes_[{r.market, r.exchange}];
    std::erase(c, std::string(id));
    c.insert(c.begin(), std::string(id));
  }
}

// Appends at the back, or does nothing if the id is already listed, so an earlier and better place
// is kept.
void RouteTable::add_route(std::string_view id, const Route& route) {
  auto& c = routes_[{route.market, route.exchange}];
  if (std::find(c.begin(), c.end(), id) == c.end()) c.emplace_back(id);
}

// Returns a copy, which later registrations do not change. An unknown pair gives an empty list and
// is not added to the table.
std::vector<std::string> RouteTable::candidates(Market market, std::string_view exchange) const {
  auto it = routes_.find({market, std::string(exchange)});
  return it == routes_.end() ? std::vector<std::string>{} : it->second;
}

void RouteTable::apply(const RegistrationStep& step) {
  // Registering comes first, so a route named in both lists keeps its place at the front.
  register_provider(step.id, step.routes);
  for (const auto& r : step.added_routes) add_route(step.id, r);
}

}  // namespace qx::adapters
