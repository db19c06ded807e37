#pragma once
// A JSON value held whole before the form of an untagged or tagged plan value is
// decided. Unlike the value tree it keeps an object's members in input order with
// repeated keys, because a repeated key must make a form fail rather than overwrite.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qx/model/json_read.hpp"
#include "qx/model/json_value.hpp"

namespace qx::plan_detail {

class Content;
using ContentSeq = std::vector<Content>;
using ContentMap = std::vector<std::pair<std::string, Content>>;

class Content {
 public:
  Content() = default;
  explicit Content(bool b) : v_(b) {}
  explicit Content(std::string s) : v_(std::move(s)) {}
  explicit Content(ContentSeq s) : v_(std::move(s)) {}
  explicit Content(ContentMap m) : v_(std::move(m)) {}
  // A number as the parser produced it (unsigned, negative or float kind).
  static Content number(const json::JsonValue& n);

  bool is_null() const { return v_.index() == 0; }
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* as_negative() const { return std::get_if<std::int64_t>(&v_); }
  const double* as_float() const { return std::get_if<double>(&v_); }
  bool is_number() const { return as_unsigned() || as_negative() || as_float(); }
  // Any number as the nearest 64-bit float (call only when is_number()).
  double number_as_f64() const;
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const ContentSeq* as_seq() const { return std::get_if<ContentSeq>(&v_); }
  const ContentMap* as_map() const { return std::get_if<ContentMap>(&v_); }

  // What was found, for the invalid-type and invalid-value texts.
  json::Unexpected describe() const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, ContentSeq, ContentMap> v_;
};

// One complete value from text; every array and object takes a nesting level while it
// is read. Syntax errors carry their position.
json::ReadResult<Content> read_content_json(json::TextReader& r);
// A copy of a parsed value (its objects already unique and in key order).
Content content_of(const json::JsonValue& v);

// An unsigned 32-bit integer with the expected text "u32".
json::ReadResult<std::uint32_t> read_u32_content(const Content& c);

}  // namespace qx::plan_detail
