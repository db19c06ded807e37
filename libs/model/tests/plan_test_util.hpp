#pragma once
// Helpers shared by the plan record tests: read a text or a parsed value, and show
// either the record written back or the error text.

#include <string>
#include <string_view>

#include "qx/model/json_codec.hpp"

namespace qx::plan_test {

// The message without its " at line L column C".
inline std::string without_position(const json::ReadError& e) { return e.message; }

// From text: the record written back, or the error with its position.
template <class T, class C = json::JsonCodec<T>>
std::string via_text(std::string_view text) {
  auto v = json::from_json<T, C>(text);
  return v ? json::to_json<T, C>(*v) : v.error().text();
}

// From a parsed value: the record written back, or the error (no position).
template <class T, class C = json::JsonCodec<T>>
std::string via_value(std::string_view text) {
  auto parsed = json::parse_json(text);
  if (!parsed) return "unparsable: " + parsed.error().text();
  auto v = json::from_value<T, C>(*parsed);
  return v ? json::to_json<T, C>(*v) : v.error().text();
}

// The message of a text read, position stripped.
template <class T, class C = json::JsonCodec<T>>
std::string text_message(std::string_view text) {
  auto v = json::from_json<T, C>(text);
  return v ? "ok: " + json::to_json<T, C>(*v) : v.error().message;
}

}  // namespace qx::plan_test
