/*
 * Keeps reference values in a constant map behind a shared pointer, so snapshots can share one map
 * without seeing later changes.
 */
#include "qx/rules/series/value_map.hpp"

#include <cmath>

namespace qx::rules {

namespace {

// One empty map serves every default-constructed ValueMap, which spares an allocation and gives
// map_ something to point to.
const std::shared_ptr<const ValueMap::Map>& empty_map() {
  static const auto empty = std::make_shared<const ValueMap::Map>();
  return empty;
}

}  // namespace

ValueMap::ValueMap() : map_(empty_map()) {}

ValueMap::ValueMap(Map values) : map_(std::make_shared<const Map>(std::move(values))) {}

std::optional<double> ValueMap::get(const ValueRef& ref) const {
  auto it = map_->find(ref);
  if (it == map_->end()) return std::nullopt;
  return it->second;
}

// Treats a stored NaN or infinity like a missing value; get returns it as it is.
std::optional<double> ValueMap::finite(const ValueRef& ref) const {
  auto v = get(ref);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::map<std::string, double> ValueMap::values_of(std::span<const ValueRef> refs) const {
  std::map<std::string, double> out;
  for (const ValueRef& r : refs)
    if (auto v = get(r)) out.emplace(r.to_string(), *v);
  return out;
}

// With equal sizes, finding each key of one map in the other is enough. NaN counts as equal to NaN
// here, unlike under plain comparison.
bool ValueMap::same_values(const ValueMap& other) const {
  if (size() != other.size()) return false;
  for (const auto& [ref, v] : *map_) {
    auto o = other.get(ref);
    if (!o) return false;
    if (!(*o == v) && !(std::isnan(*o) && std::isnan(v))) return false;
  }
  return true;
}

}  // namespace qx::rules
