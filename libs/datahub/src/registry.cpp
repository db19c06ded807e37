/*
 * Keeps the known provider adapters by id and picks the one that answers for a symbol. A route, a
 * market and exchange pair, holds an ordered list of candidate ids: registration puts an id at the
 * front, add_route at the end. To resolve a symbol, its route's candidates are weighed against the
 * stored preference and the disabled ids, and the picked id is then looked up among the adapters.
 * Routes, preferences and the disabled set hold plain ids, so they can be set before the adapter
 * itself is registered.
 */
#include "qx/datahub/registry.hpp"

#include <algorithm>

namespace qx {

// Both halves must match exactly; an empty route list matches no symbol.
bool route_matches(const std::vector<RouteKey>& routes, const SymbolId& s) {
  return std::any_of(routes.begin(), routes.end(),
                     [&](const RouteKey& r) { return r.first == s.market && r.second == s.exchange; });
}

namespace {

constexpr TimeUnit kProbeUnits[] = {TimeUnit::Second, TimeUnit::Minute, TimeUnit::Hour,
                                    TimeUnit::Day,    TimeUnit::Week,   TimeUnit::Month};

bool serves_market(const ProviderDescriptor& d, std::optional<Market> market) {
  if (!market) return true;
  return std::find(d.markets.begin(), d.markets.end(), *market) != d.markets.end();
}

}  // namespace

// Asks the adapter about counts 1 to 999 of each unit and folds neighbouring hits into one range.
// If minutes 1, 2, 3 and 5 are accepted, the minute ranges are 1 to 3 and 5 to 5.
std::vector<TimeframeRange> probe_timeframe_ranges(const MarketAdapter& adapter) {
  std::vector<TimeframeRange> out;
  for (TimeUnit unit : kProbeUnits) {
    const std::string letter(time_unit_letter(unit));
    for (std::uint32_t count = 1; count <= 999; ++count) {
      // The canonical form is asked: 60 seconds are a minute to the adapter.
      auto tf = Timeframe::from_count_unit(count, unit);
      if (!tf || !adapters::check_timeframe(adapter, *tf)) continue;
      // The unit is compared too, so a range never runs on from one unit into the next.
      if (!out.empty() && out.back().unit == letter && out.back().max == count - 1) {
        out.back().max = count;
      } else {
        out.push_back(TimeframeRange{letter, count, count});
      }
    }
  }
  return out;
}

// Registering an id again replaces its adapter and probed ranges but keeps its place in order_. On
// the given routes the id moves to the front, so the latest registration is tried first.
void SourceRegistry::register_adapter(AdapterPtr adapter, const std::vector<RouteKey>& routes) {
  if (!adapter) return;
  std::string id(adapter->id());
  if (adapters_.find(id) == adapters_.end() &&
      std::find(order_.begin(), order_.end(), id) == order_.end()) {
    order_.push_back(id);
  }
  for (const auto& route : routes) {
    auto& candidates = routes_[route];
    // Erasing first keeps the id from standing twice in the list.
    std::erase(candidates, id);
    candidates.insert(candidates.begin(), id);
  }
  // The probe must come before the next line, which moves the adapter away.
  timeframe_ranges_[id] = probe_timeframe_ranges(*adapter);
  adapters_[id] = std::move(adapter);
}

void SourceRegistry::add_route(Market market, const std::vector<std::string>& exchanges,
                               std::string_view provider_id) {
  for (const auto& exchange : exchanges) {
    auto& candidates = routes_[RouteKey{market, exchange}];
    // An id already on the route keeps its position; a new one goes behind the existing
    // candidates.
    if (std::find(candidates.begin(), candidates.end(), provider_id) == candidates.end()) {
      candidates.emplace_back(provider_id);
    }
  }
}

void SourceRegistry::set_enabled(std::string_view provider_id, bool enabled) {
  if (enabled) {
    if (auto it = disabled_.find(provider_id); it != disabled_.end()) disabled_.erase(it);
  } else {
    disabled_.emplace(provider_id);
  }
}

void SourceRegistry::set_preference(Market market, std::string_view exchange, std::string_view provider_id) {
  preferences_[RouteKey{market, std::string(exchange)}] = std::string(provider_id);
}

MarketResult<AdapterPtr> SourceRegistry::adapter_by_id(std::string_view provider_id) const {
  auto it = adapters_.find(provider_id);
  if (it == adapters_.end()) return tl::unexpected(MarketError::adapter_not_found(std::string(provider_id)));
  return it->second;
}

// The preference wins only while it is enabled and still a candidate of this route; otherwise the
// first enabled candidate is taken. With candidates A, B, C, a preference for C and C disabled,
// the answer is A.
std::optional<std::string> SourceRegistry::choose_route_provider(const RouteKey& route,
                                                                 const std::vector<std::string>& candidates) const {
  if (candidates.empty()) return std::nullopt;
  if (auto pref = preferences_.find(route); pref != preferences_.end()) {
    const std::string& id = pref->second;
    if (!is_disabled(id) && std::find(candidates.begin(), candidates.end(), id) != candidates.end()) return id;
  }
  for (const auto& id : candidates) {
    if (!is_disabled(id)) return id;
  }
  // Every candidate is off: answer the first, so the caller reports it as switched off.
  return candidates.front();
}

MarketResult<AdapterPtr> SourceRegistry::resolve_route_adapter(const SymbolId& symbol) const {
  RouteKey key{symbol.market, symbol.exchange};
  auto it = routes_.find(key);
  if (it != routes_.end()) {
    // The picked id may come from add_route without a registered adapter; adapter_by_id then
    // reports that provider id, while a missing route reports the symbol.
    if (auto picked = choose_route_provider(key, it->second)) return adapter_by_id(*picked);
  }
  return tl::unexpected(MarketError::adapter_not_found(symbol.to_string()));
}

// Follows registration order, which the two adapter lists below inherit.
std::vector<ProviderDescriptor> SourceRegistry::descriptors() const {
  std::vector<ProviderDescriptor> out;
  out.reserve(order_.size());
  for (const auto& id : order_) {
    if (auto it = adapters_.find(id); it != adapters_.end()) out.push_back(it->second->descriptor());
  }
  return out;
}

std::vector<AdapterPtr> SourceRegistry::enabled_adapters() const {
  std::vector<AdapterPtr> out;
  for (const auto& d : descriptors()) {
    if (is_disabled(d.id)) continue;
    if (auto it = adapters_.find(d.id); it != adapters_.end()) out.push_back(it->second);
  }
  return out;
}

// Disabled providers are included here, unlike in enabled_adapters; no market means no market
// filter.
std::vector<AdapterPtr> SourceRegistry::market_adapters(std::optional<Market> market) const {
  std::vector<AdapterPtr> out;
  for (const auto& d : descriptors()) {
    if (!serves_market(d, market)) continue;
    if (auto it = adapters_.find(d.id); it != adapters_.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<std::string> SourceRegistry::candidates(Market market, std::string_view exchange) const {
  auto it = routes_.find(RouteKey{market, std::string(exchange)});
  return it == routes_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<TimeframeRange> SourceRegistry::timeframe_ranges(std::string_view provider_id) const {
  auto it = timeframe_ranges_.find(provider_id);
  return it == timeframe_ranges_.end() ? std::vector<TimeframeRange>{} : it->second;
}

std::optional<std::string> SourceRegistry::preference(Market market, std::string_view exchange) const {
  auto it = preferences_.find(RouteKey{market, std::string(exchange)});
  if (it == preferences_.end()) return std::nullopt;
  return it->second;
}

bool SourceRegistry::is_disabled(std::string_view provider_id) const {
  return disabled_.find(provider_id) != disabled_.end();
}

}  // namespace qx
