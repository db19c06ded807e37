#pragma once
// Reads a record from JSON text and writes it back, so a table row can say in one string
// either what the record became or the exact error a reader gives.

#include <string>
#include <string_view>

#include "qx/model/json_codec.hpp"

namespace qx::test {

template <class T>
std::string from_text(std::string_view text) {
  auto v = json::from_json<T>(text);
  return v ? json::to_json(*v) : v.error().text();
}

// The same through the parsed value tree, the path argument readers take.
template <class T>
std::string from_value(std::string_view text) {
  auto parsed = json::parse_json(text);
  if (!parsed) return "unparsable: " + parsed.error().text();
  auto v = json::from_value<T>(*parsed);
  return v ? json::to_json(*v) : v.error().text();
}

}  // namespace qx::test
