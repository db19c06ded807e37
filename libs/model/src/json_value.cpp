#include "qx/model/json_value.hpp"

#include <algorithm>
#include <cmath>

namespace qx::json {

namespace {
bool key_less(const JsonObject::Member& a, const JsonObject::Member& b) { return a.first < b.first; }
}  // namespace

JsonObject JsonObject::from_members(std::vector<Member> members) {
  JsonObject o;
  bool sorted = true;
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!(members[i - 1].first < members[i].first)) {
      sorted = false;
      break;
    }
  }
  if (!sorted) {
    // Stable, so that among equal keys the later member stays last and wins.
    std::stable_sort(members.begin(), members.end(), key_less);
    std::vector<Member> unique;
    unique.reserve(members.size());
    for (auto& m : members) {
      if (!unique.empty() && unique.back().first == m.first) unique.back().second = std::move(m.second);
      else unique.push_back(std::move(m));
    }
    members.swap(unique);
  }
  o.members_ = std::move(members);
  return o;
}

bool JsonObject::key_order(const Member* first, std::size_t n, std::vector<std::uint32_t>& order) {
  order.resize(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  auto less = [first](std::uint32_t a, std::uint32_t b) {
    return std::string_view(first[a].first) < std::string_view(first[b].first);
  };
  if (n <= 64) {
    for (std::size_t i = 1; i < n; ++i) {
      std::uint32_t v = order[i];
      std::size_t j = i;
      while (j > 0 && less(v, order[j - 1])) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = v;
    }
  } else {
    std::stable_sort(order.begin(), order.end(), less);
  }
  for (std::size_t i = 1; i < n; ++i)
    if (first[order[i - 1]].first == first[order[i]].first) return false;
  return true;
}

JsonObject JsonObject::from_order(Member* first, const std::vector<std::uint32_t>& order) {
  JsonObject o;
  o.members_.reserve(order.size());
  for (std::uint32_t i : order) {
    Member& m = first[i];
    if (!o.members_.empty() && o.members_.back().first == m.first) o.members_.back().second = std::move(m.second);
    else o.members_.push_back(std::move(m));
  }
  return o;
}

JsonObject JsonObject::from_unique_order(Member* first, const std::vector<std::uint32_t>& order) {
  JsonObject o;
  o.members_.reserve(order.size());
  for (std::uint32_t i : order) o.members_.push_back(std::move(first[i]));
  return o;
}

JsonObject JsonObject::from_range(Member* first, std::size_t n) {
  std::vector<std::uint32_t> order;
  key_order(first, n, order);
  return from_order(first, order);
}

const JsonValue* JsonObject::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it != members_.end() && it->first == key) return &it->second;
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->find(key));
}

void JsonObject::insert_or_assign(std::string key, JsonValue value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != members_.end() && it->first == key) it->second = std::move(value);
  else members_.insert(it, Member(std::move(key), std::move(value)));
}

bool JsonObject::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

bool JsonObject::operator==(const JsonObject& other) const { return members_ == other.members_; }

JsonValue JsonValue::from_i64(std::int64_t i) {
  JsonValue v;
  if (i >= 0) v.v_ = static_cast<std::uint64_t>(i);
  else v.v_ = i;
  return v;
}

JsonValue JsonValue::from_f64(double d) {
  JsonValue v;
  if (std::isfinite(d)) v.v_ = d;
  return v;
}

double JsonValue::number_as_f64() const {
  switch (kind()) {
    case JsonKind::Unsigned: return static_cast<double>(as_u64());
    case JsonKind::Negative: return static_cast<double>(as_i64());
    case JsonKind::Float: return as_float();
    default: return 0.0;
  }
}

const JsonValue* JsonValue::get(std::string_view key) const {
  if (!is_object()) return nullptr;
  return as_object().find(key);
}

}  // namespace qx::json
