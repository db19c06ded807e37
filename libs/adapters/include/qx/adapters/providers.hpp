#pragma once
// The built-in providers: their ids, the fixed parts of their descriptors, and the
// order and routes with which start-up registers them. A route is a (market,
// exchange) pair; the candidates of a route are tried first to last.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/model/symbol.hpp"

namespace qx::adapters {

// What a built-in provider's descriptor always says; the flags that depend on the
// instance's address and key (WebSocket support) and the preset addresses of
// outside services belong to the adapters themselves.
struct BuiltinProvider {
  std::string_view id;
  std::string_view display_name;
  std::vector<Market> markets;
  std::uint64_t max_bars_per_request;
  double rate_capacity;
  double rate_per_second;
  bool requires_api_key;
  bool supports_endpoint_config;
};

// Every built-in provider in registration order, then "localhost-bridge" (never
// registered).
std::span<const BuiltinProvider> builtin_providers();
const BuiltinProvider* find_builtin_provider(std::string_view id);

struct Route {
  Market market;
  std::string exchange;
  bool operator==(const Route&) const = default;
};

struct RegistrationStep {
  std::string_view id;
  std::vector<Route> routes;        // brought at registration: the id goes first
  std::vector<Route> added_routes;  // added afterwards: the id goes last
};

std::vector<RegistrationStep> builtin_registration_plan();

// Candidates per route under the registration rules.
class RouteTable {
 public:
  // The id becomes the first candidate of each route it brings (registering it again
  // moves it there, never duplicates it).
  void register_provider(std::string_view id, std::span<const Route> routes);
  // The id becomes the last candidate of the route, unless it already is one.
  void add_route(std::string_view id, const Route& route);
  std::vector<std::string> candidates(Market market, std::string_view exchange) const;
  void apply(const RegistrationStep& step);

 private:
  std::map<std::pair<Market, std::string>, std::vector<std::string>> routes_;
};

}  // namespace qx::adapters
