#pragma once
// The JSON value tree: parsed command arguments, and records that must be held as
// values (drawing payloads, signal events, the bar-loading error object).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qx::json {

class JsonValue;
using JsonArray = std::vector<JsonValue>;

// An object's members, unique by key and held in ascending byte order of the keys,
// whatever order they were inserted in. Inserting a present key replaces its value.
class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;

  JsonObject() = default;
  // Takes members in any order; of equal keys the last one wins.
  static JsonObject from_members(std::vector<Member> members);
  // Moves `n` members out of `first` (any order, last of equal keys wins).
  static JsonObject from_range(Member* first, std::size_t n);
  // The positions of `n` members in ascending key order (stable: equal keys keep their
  // order); true when no key repeats.
  static bool key_order(const Member* first, std::size_t n, std::vector<std::uint32_t>& order);
  // Moves the members out in the given order, keeping the last of equal keys.
  static JsonObject from_order(Member* first, const std::vector<std::uint32_t>& order);
  // As from_order for an order known to hold no equal keys (key_order returned true).
  static JsonObject from_unique_order(Member* first, const std::vector<std::uint32_t>& order);

  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  void insert_or_assign(std::string key, JsonValue value);
  bool erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  const Member* begin() const;
  const Member* end() const;
  const std::vector<Member>& members() const { return members_; }

  bool operator==(const JsonObject& other) const;

 private:
  std::vector<Member> members_;
};

enum class JsonKind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

class JsonValue {
 public:
  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(JsonArray a) : v_(std::move(a)) {}
  JsonValue(JsonObject o) : v_(std::move(o)) {}

  static JsonValue from_u64(std::uint64_t u) { JsonValue v; v.v_ = u; return v; }
  // A non-negative integer is held as the unsigned kind, only a negative one as signed.
  static JsonValue from_i64(std::int64_t i);
  // A non-finite float becomes null.
  static JsonValue from_f64(double d);

  JsonKind kind() const { return static_cast<JsonKind>(v_.index()); }
  bool is_null() const { return kind() == JsonKind::Null; }
  bool is_bool() const { return kind() == JsonKind::Bool; }
  bool is_number() const { auto k = kind(); return k == JsonKind::Unsigned || k == JsonKind::Negative || k == JsonKind::Float; }
  bool is_integer() const { auto k = kind(); return k == JsonKind::Unsigned || k == JsonKind::Negative; }
  bool is_string() const { return kind() == JsonKind::String; }
  bool is_array() const { return kind() == JsonKind::Array; }
  bool is_object() const { return kind() == JsonKind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  // Any number as the nearest 64-bit float.
  double number_as_f64() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  JsonArray& as_array() { return std::get<JsonArray>(v_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  JsonObject& as_object() { return std::get<JsonObject>(v_); }

  // Replace the value in place (the parser fills values where they will live).
  void set_bool(bool b) { v_.emplace<bool>(b); }
  void set_u64(std::uint64_t u) { v_.emplace<std::uint64_t>(u); }
  // As from_i64 and from_f64.
  void set_i64(std::int64_t i) {
    if (i >= 0) v_.emplace<std::uint64_t>(static_cast<std::uint64_t>(i));
    else v_.emplace<std::int64_t>(i);
  }
  void set_f64(double d) {
    if (d - d == 0.0) v_.emplace<double>(d);  // finite
    else v_.emplace<std::monostate>();
  }
  std::string& emplace_string() { return v_.emplace<std::string>(); }
  JsonArray& emplace_array(JsonArray a) { return v_.emplace<JsonArray>(std::move(a)); }
  JsonObject& emplace_object(JsonObject o) { return v_.emplace<JsonObject>(std::move(o)); }

  // Member of an object, or nullptr when this is not an object or has no such key.
  const JsonValue* get(std::string_view key) const;

  // 1 and 1.0 are different values.
  bool operator==(const JsonValue& other) const { return v_ == other.v_; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject> v_;
};

// Defined here, where JsonValue is complete.
inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline const JsonObject::Member* JsonObject::begin() const { return members_.data(); }
inline const JsonObject::Member* JsonObject::end() const { return members_.data() + members_.size(); }

}  // namespace qx::json
