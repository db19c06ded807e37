#pragma once
// What the argument types share in reading a value: by its codec, from a value tree and
// from the call's text alike, and the walks over a list's text that count or visit its
// elements before any of them is read. The reasons are the JSON readers' own ("invalid
// type: string \"x\", expected usize"); the bounds of what a page may send are each
// type's own, in the files of the argument types.

#include <cstddef>
#include <optional>
#include <string_view>

#include "commands/command_table.hpp"
#include "qx/model/command_args.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/json_read.hpp"

namespace qx::app::arg_detail {

template <class T, class C = json::JsonCodec<T>>
std::optional<Refusal> check_with(const json::JsonValue& v) {
  auto r = C::read(v);
  if (!r) return r.error().refusal();
  return std::nullopt;
}

template <class T, class C = json::JsonCodec<T>>
bool reads_text(std::string_view text) {
  return read_whole_text<T, C>(text).has_value();
}

// The reason the text does not read, as the value reader words it: the message
// without the position the text reader adds.
template <class T, class C = json::JsonCodec<T>>
std::optional<Refusal> reason_in_text(std::string_view text) {
  json::TextReader r(text);
  auto read = C::read(r);
  if (!read) return read.error().reason();
  return std::nullopt;
}

// A text argument reads when it is a JSON string: the arguments were checked whole when
// the call came, so it is told without a copy of what may be a long text.
bool reads_as_text(std::string_view text);

// A type its codec reads, from a value and from text alike.
template <class T, class C = json::JsonCodec<T>>
constexpr ArgType read_by_codec(std::string_view name) {
  return ArgType{name, check_with<T, C>, false, reads_text<T, C>, reason_in_text<T, C>};
}

// The list's elements counted from its text before any of it is read; none when the
// text is no list.
std::optional<std::size_t> list_elements(std::string_view text);

// The list's elements, each as its text, until `visit` says stop; false when the text
// is no list or an element does not skip.
template <class Visit>
bool for_each_element(std::string_view text, Visit&& visit) {
  json::TextReader r(text);
  if (r.skip_ws() != '[' || !r.enter()) return false;
  r.eat();
  json::SeqAccess seq;
  for (;;) {
    auto more = seq.has_next(r);
    if (!more) return false;
    if (!*more) return true;
    if (r.skip_ws() < 0) return false;
    const std::size_t at = r.index();
    if (!r.skip_value()) return false;
    if (!visit(text.substr(at, r.index() - at))) return true;
  }
}

}  // namespace qx::app::arg_detail
