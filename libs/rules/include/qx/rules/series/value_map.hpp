#pragma once
// The values of one evaluation point: each referenced value that exists at that moment.
// A map is frozen once built and shared by reference count, so an update record can keep
// the maps of earlier updates alive while the series moves on.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "qx/model/value_ref.hpp"

namespace qx::rules {

class ValueMap {
 public:
  using Map = std::unordered_map<ValueRef, double>;

  // The empty map.
  ValueMap();
  explicit ValueMap(Map values);

  // The stored value, finite or not; nothing when the reference has no entry.
  std::optional<double> get(const ValueRef& ref) const;
  // The stored value when it is present and finite.
  std::optional<double> finite(const ValueRef& ref) const;
  bool contains(const ValueRef& ref) const { return map_->contains(ref); }
  std::size_t size() const { return map_->size(); }
  bool empty() const { return map_->empty(); }
  Map::const_iterator begin() const { return map_->begin(); }
  Map::const_iterator end() const { return map_->end(); }

  // The text form and value of every entry whose reference is one of `refs`, by text.
  std::map<std::string, double> values_of(std::span<const ValueRef> refs) const;

  // Same entries with the same values (NaN entries compare by being NaN on both sides).
  bool same_values(const ValueMap& other) const;
  // The very same published map.
  bool shares(const ValueMap& other) const { return map_ == other.map_; }

 private:
  std::shared_ptr<const Map> map_;
};

}  // namespace qx::rules
