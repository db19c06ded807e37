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

JsonObject JsonObject::from_range(Member* first, std::size_t n) {
  JsonObject o;
  o.members_.reserve(n);
  bool sorted = true;
  for (std::size_t i = 1; i < n; ++i) {
    if (!(first[i - 1].first < first[i].first)) {
      sorted = false;
      break;
    }
  }
  if (sorted) {
    for (std::size_t i = 0; i < n; ++i) o.members_.push_back(std::move(first[i]));
    return o;
  }
  // Sort positions rather than members, so each member moves once; stable, so that
  // among equal keys the last one ends up last and wins.
  std::uint32_t small[64];
  std::vector<std::uint32_t> big;
  std::uint32_t* idx = small;
  if (n > 64) {
    big.resize(n);
    idx = big.data();
  }
  for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<std::uint32_t>(i);
  if (n <= 64) {
    for (std::size_t i = 1; i < n; ++i) {
      std::uint32_t v = idx[i];
      std::size_t j = i;
      while (j > 0 && first[v].first < first[idx[j - 1]].first) {
        idx[j] = idx[j - 1];
        --j;
      }
      idx[j] = v;
    }
  } else {
    std::stable_sort(idx, idx + n, [&](std::uint32_t a, std::uint32_t b) { return first[a].first < first[b].first; });
  }
  for (std::size_t i = 0; i < n; ++i) {
    Member& m = first[idx[i]];
    if (!o.members_.empty() && o.members_.back().first == m.first) o.members_.back().second = std::move(m.second);
    else o.members_.push_back(std::move(m));
  }
  return o;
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
