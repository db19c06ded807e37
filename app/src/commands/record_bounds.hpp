#pragma once
// What one record a page saves may hold: the longest text a member of it may hold, by
// the member's key at any depth (a list's elements count under the list's key); the
// empty key stands for every text the others leave. A name or id is bounded as one given
// as its own argument is, so that no command refuses to read or delete what another
// stored. Only what a page sends is bounded: records stored before a bound still read,
// list and delete.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/arg_reading.hpp"
#include "qx/model/symbol.hpp"

namespace qx::app::arg_detail {

enum class Holds { Name, Text, Layout, ChannelSettings };

struct TextBound {
  std::string_view key;
  std::size_t most;
  Holds holds = Holds::Name;  // what the member holds, as the refusal words it
};

// Why the member under `field` is past its bound.
Refusal field_too_long(std::string_view field, const TextBound& bound);

// Every text a record holds, at any depth, with the key it is held under; `visit` says
// false to stop. Members of other kinds (numbers, flags, choices) hold none.
struct Texts {
  template <class Visit>
  static bool walk(std::string_view key, const std::string& text, Visit& visit) {
    return visit(key, text.size());
  }
  template <class Visit>
  static bool walk(std::string_view key, const SymbolId& symbol, Visit& visit) {
    return visit(key, symbol.to_string().size());
  }
  template <class T, class Visit>
  static bool walk(std::string_view key, const std::optional<T>& value, Visit& visit) {
    return !value || walk(key, *value, visit);
  }
  template <class T, class Visit>
  static bool walk(std::string_view key, const std::vector<T>& list, Visit& visit) {
    for (const auto& e : list)
      if (!walk(key, e, visit)) return false;
    return true;
  }
  template <json::Record T, class Visit>
  static bool walk(std::string_view, const T& record, Visit& visit) {
    bool more = true;
    json::detail::for_each_field(json::RecordTraits<T>::fields, [&](const auto& fd, std::size_t) {
      more = more && walk(fd.key, record.*(fd.member), visit);
    });
    return more;
  }
  template <class T, class Visit>
  static bool walk(std::string_view, const T&, Visit&) {
    return true;
  }
};

// Why the record holds more than its bounds let it; none when it does not.
template <class T>
std::optional<Refusal> past_bounds(const T& record, std::span<const TextBound> bounds) {
  std::optional<Refusal> why;
  auto visit = [&](std::string_view key, std::size_t size) {
    const TextBound* bound = nullptr;
    for (const auto& b : bounds)
      if (b.key == key || (b.key.empty() && !bound)) bound = &b;
    if (bound && size > bound->most) why = field_too_long(key, *bound);
    return !why;
  };
  (void)Texts::walk({}, record, visit);
  return why;
}

// A record the page saves: read as its type reads it, then held to its bounds.
template <class T, const auto& Bounds>
std::optional<Refusal> check_bounded_record(const json::JsonValue& v) {
  auto r = json::JsonCodec<T>::read(v);
  if (!r) return r.error().text();
  return past_bounds(*r, Bounds);
}

template <class T, const auto& Bounds>
std::optional<Refusal> bounded_record_text_reason(std::string_view text) {
  json::TextReader r(text);
  auto read = json::JsonCodec<T>::read(r);
  if (!read) return read.error().reason();
  return past_bounds(*read, Bounds);
}

template <class T, const auto& Bounds>
bool bounded_record_reads_text(std::string_view text) {
  auto read = read_whole_text<T>(text);
  return read && !past_bounds(*read, Bounds);
}

template <class T, const auto& Bounds>
constexpr ArgType bounded_record(std::string_view name) {
  return ArgType{name, check_bounded_record<T, Bounds>, false, bounded_record_reads_text<T, Bounds>,
                 bounded_record_text_reason<T, Bounds>};
}

}  // namespace qx::app::arg_detail
