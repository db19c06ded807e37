// Members of a stored drawing payload that the drawing record does not declare: told
// from the payload's text by a walk over the record's description, and carried over from
// the stored value tree into an update's.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "drawings_internal.hpp"
#include "qx/model/json_codec.hpp"

namespace qx::storage {

using json::JsonValue;

// Walks three trees in step and changes only `fresh`. A member found in `raw` but not in
// `canonical` counts as undeclared and is copied over: raw {a:1,x:5}, canonical {a:1} and fresh
// {a:2} give {a:2,x:5}. Where the three kinds differ, or are scalars, `fresh` stays as it is.
void preserve_undeclared_members(const JsonValue& raw, const JsonValue& canonical, JsonValue& fresh) {
  if (raw.is_object() && canonical.is_object() && fresh.is_object()) {
    const auto& canon = canonical.as_object();
    auto& out = fresh.as_object();
    for (const auto& [key, value] : raw.as_object()) {
      if (const JsonValue* c = canon.find(key)) {
        // A declared member that the update left out is not brought back.
        if (JsonValue* n = out.find(key)) preserve_undeclared_members(value, *c, *n);
        continue;
      }
      if (value.is_null() || out.find(key)) continue;
      out.insert_or_assign(key, value);
    }
    return;
  }
  if (raw.is_array() && canonical.is_array() && fresh.is_array()) {
    const auto& r = raw.as_array();
    const auto& c = canonical.as_array();
    auto& n = fresh.as_array();
    for (std::size_t j = 0; j < n.size(); ++j) {
      JsonValue& x = n[j];
      std::optional<std::size_t> paired;
      // List elements may have moved, so one with a \"key\" member is matched by its value: with
      // canonical keys A, B and fresh B, A, the first fresh element pairs with index 1. Elements
      // without one pair by position, and only if raw and canonical are equally long.
      const JsonValue* key = x.is_object() ? x.as_object().find("key") : nullptr;
      if (key) {
        for (std::size_t i = 0; i < c.size(); ++i) {
          const JsonValue* other = c[i].is_object() ? c[i].as_object().find("key") : nullptr;
          if (other && *other == *key) {
            paired = i;
            break;
          }
        }
      } else if (r.size() == c.size()) {
        paired = j;
      }
      if (paired && *paired < r.size() && *paired < c.size()) preserve_undeclared_members(r[*paired], c[*paired], x);
    }
  }
}

namespace {

// Declared ahead because the record walk and this function call each other.
template <class M>
bool may_hold_undeclared(json::TextReader& r);

// Answers true in doubt, malformed text included; false means that the whole object was walked and
// no undeclared value was met.
template <class M>
bool may_hold_undeclared_record(json::TextReader& r) {
  if (r.skip_ws() != '{' || !r.enter()) return true;
  r.eat();
  json::MapAccess map;
  std::string key;  // one buffer for every key: the reader appends to it
  for (;;) {
    key.clear();
    auto more = map.next_key_into(r, key);
    if (!more) return true;
    if (!*more) break;
    if (!json::MapAccess::colon(r)) return true;
    const int idx = json::detail::find_field<M>(key);
    bool may = false;
    // An undeclared null does not count, as preserve_undeclared_members would not copy it either.
    if (idx < 0) {
      auto null = json::read_null_if_present(r);
      may = !null || !*null;
    } else {
      json::detail::visit_field(json::RecordTraits<M>::fields, static_cast<std::size_t>(idx), [&](const auto& fd) {
        using F = std::decay_t<decltype(fd)>;
        // A member with the default codec is walked by its type. The form of one with its own
        // codec is not known here, so an object or a list there counts as possibly undeclared.
        if constexpr (std::is_same_v<typename F::codec_type, json::JsonCodec<typename F::member_type>>) {
          may = may_hold_undeclared<typename F::member_type>(r);
        } else {
          const int c = r.skip_ws();
          may = c == '{' || c == '[' || !r.skip_value();
        }
      });
    }
    if (may) return true;
  }
  r.leave();
  return !json::end_map(r);
}

template <class M>
bool may_hold_undeclared(json::TextReader& r) {
  if constexpr (json::Record<M> && requires { json::JsonCodec<M>::described; }) {
    return may_hold_undeclared_record<M>(r);
  } else if constexpr (json::is_optional<M>::value) {
    auto null = json::read_null_if_present(r);
    return !null || (!*null && may_hold_undeclared<typename M::value_type>(r));
  } else if constexpr (json::detail::is_list<M>::value) {
    if (r.skip_ws() != '[' || !r.enter()) return true;
    r.eat();
    json::SeqAccess seq;
    for (;;) {
      auto more = seq.has_next(r);
      if (!more) return true;
      if (!*more) break;
      if (may_hold_undeclared<typename M::value_type>(r)) return true;
    }
    r.leave();
    return !json::end_seq(r);
  } else {
    // A scalar member: an object or a list in its place is no form this system stores.
    const int c = r.skip_ws();
    return c == '{' || c == '[' || !r.skip_value();
  }
}

}  // namespace

// Text left over after the value also gives true.
bool payload_may_hold_undeclared(std::string_view payload) {
  json::TextReader r(payload);
  return may_hold_undeclared<DrawingObject>(r) || !r.end();
}

}  // namespace qx::storage
