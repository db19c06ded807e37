#pragma once
// Compact JSON text and value-tree writers. Every record is written by opening an
// object, handing each field in declaration order to one member writer, and closing it.
// Writing into memory cannot fail, so the writers return nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qx/model/json_value.hpp"

namespace qx::json {

// ---- scalar text forms ------------------------------------------------------

// Quoted and escaped: \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx;
// everything else (slash, 0x7F, UTF-8) is copied as it is.
void write_string(std::string& out, std::string_view s);
// The bytes write_string writes for `s`, its quotes and escapes counted: room for a large
// text taken at once rather than grown by doubling.
std::size_t written_string_size(std::string_view s);
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);
// Shortest round-trip digits; fixed notation for decimal exponents -5..15 with ".0" on
// whole numbers, exponent form ("1e+16", "1.5e-7") otherwise; null when not finite.
void write_f64(std::string& out, double v);
// As write_f64 with the 32-bit shortest digits and the fixed window -6..12.
void write_f32(std::string& out, float v);
// The number by the 64-bit rule without the null case (callers check finiteness).
std::string format_f64(double v);
void write_bool(std::string& out, bool v);
inline void write_null(std::string& out) { out.append("null"); }

// A whole value as compact text; object members in ascending key order.
void write_json_value_text(const JsonValue& value, std::string& out);
std::string to_json_text(const JsonValue& value);

// The array of the elements' texts, in one text of its exact size; each element's text is
// let go once copied. For a list of large records written one at a time: a text grown by
// doubling would hold up to three times the list while it grows.
std::string join_json_array(std::vector<std::string>& elements);

// ---- object writer ----------------------------------------------------------

// Holds the sink while an object's members are written. The record writer appends
// "{" before creating it and "}" after the last member.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) {}
  // Appends the separator when needed, the quoted key and ":"; the caller then
  // appends the value to the returned sink.
  std::string& member(std::string_view key);
  std::string& sink() { return out_; }

 private:
  std::string& out_;
  bool any_ = false;
};

// Top-level encoders start their buffer with room for 128 bytes.
inline std::string new_sink() {
  std::string s;
  s.reserve(128);
  return s;
}

// ---- text member writers ----------------------------------------------------

void write_json_field_string(ObjectWriter& w, std::string_view key, std::string_view v);
void write_json_field_str(ObjectWriter& w, std::string_view key, std::string_view v);
void write_json_field_bool(ObjectWriter& w, std::string_view key, bool v);
void write_json_field_u8(ObjectWriter& w, std::string_view key, std::uint8_t v);
void write_json_field_u16(ObjectWriter& w, std::string_view key, std::uint16_t v);
void write_json_field_u32(ObjectWriter& w, std::string_view key, std::uint32_t v);
void write_json_field_u64(ObjectWriter& w, std::string_view key, std::uint64_t v);
void write_json_field_i64(ObjectWriter& w, std::string_view key, std::int64_t v);
void write_json_field_f64(ObjectWriter& w, std::string_view key, double v);
void write_json_field_f32(ObjectWriter& w, std::string_view key, float v);
void write_json_field_opt_string(ObjectWriter& w, std::string_view key, const std::optional<std::string>& v);
void write_json_field_opt_bool(ObjectWriter& w, std::string_view key, const std::optional<bool>& v);
void write_json_field_opt_u8(ObjectWriter& w, std::string_view key, const std::optional<std::uint8_t>& v);
void write_json_field_opt_u32(ObjectWriter& w, std::string_view key, const std::optional<std::uint32_t>& v);
void write_json_field_opt_u64(ObjectWriter& w, std::string_view key, const std::optional<std::uint64_t>& v);
void write_json_field_opt_i64(ObjectWriter& w, std::string_view key, const std::optional<std::int64_t>& v);
void write_json_field_opt_f64(ObjectWriter& w, std::string_view key, const std::optional<double>& v);
void write_json_field_opt_f32(ObjectWriter& w, std::string_view key, const std::optional<float>& v);
void write_json_field_string_list(ObjectWriter& w, std::string_view key, const std::vector<std::string>& v);
void write_json_field_string_set(ObjectWriter& w, std::string_view key, const std::set<std::string>& v);
void write_json_field_number_map(ObjectWriter& w, std::string_view key, const std::map<std::string, double>& v);
void write_json_field_opt_f32_list(ObjectWriter& w, std::string_view key, const std::optional<std::vector<float>>& v);
void write_json_field_point_pair_list(ObjectWriter& w, std::string_view key,
                                      const std::vector<std::pair<double, double>>& v);
void write_json_field_time_value_pair_list(ObjectWriter& w, std::string_view key,
                                           const std::vector<std::pair<std::int64_t, double>>& v);
void write_json_field_json_value(ObjectWriter& w, std::string_view key, const JsonValue& v);
void write_json_field_opt_json_value(ObjectWriter& w, std::string_view key, const std::optional<JsonValue>& v);

// One member whose value is the number by the 64-bit rule (non-finite: null).
void write_json_map_entry_f64(ObjectWriter& w, std::string_view key, double v);

// An object in the map's own iteration order (no sorting).
void write_number_map_json(const std::unordered_map<std::string, double>& map, std::string& out);

// ---- value-tree builder -----------------------------------------------------

class ObjectBuilder {
 public:
  void set(std::string_view key, JsonValue value) { obj_.insert_or_assign(std::string(key), std::move(value)); }
  JsonObject& object() { return obj_; }
  JsonValue finish() && { return JsonValue(std::move(obj_)); }

 private:
  JsonObject obj_;
};

// A 32-bit float widened to the 64-bit float of exactly the same value; null when not finite.
JsonValue f32_to_value(float v);

void write_json_value_field_string(ObjectBuilder& b, std::string_view key, std::string_view v);
void write_json_value_field_static_str(ObjectBuilder& b, std::string_view key, std::string_view v);
void write_json_value_field_bool(ObjectBuilder& b, std::string_view key, bool v);
void write_json_value_field_u32(ObjectBuilder& b, std::string_view key, std::uint32_t v);
void write_json_value_field_u64(ObjectBuilder& b, std::string_view key, std::uint64_t v);
void write_json_value_field_i64(ObjectBuilder& b, std::string_view key, std::int64_t v);
void write_json_value_field_f64(ObjectBuilder& b, std::string_view key, double v);
void write_json_value_field_f32(ObjectBuilder& b, std::string_view key, float v);
void write_json_value_field_opt_string(ObjectBuilder& b, std::string_view key, const std::optional<std::string>& v);
void write_json_value_field_opt_bool(ObjectBuilder& b, std::string_view key, const std::optional<bool>& v);
void write_json_value_field_opt_u64(ObjectBuilder& b, std::string_view key, const std::optional<std::uint64_t>& v);
void write_json_value_field_opt_f64(ObjectBuilder& b, std::string_view key, const std::optional<double>& v);
void write_json_value_field_opt_f32(ObjectBuilder& b, std::string_view key, const std::optional<float>& v);
void write_json_value_field_number_map(ObjectBuilder& b, std::string_view key, const std::map<std::string, double>& v);
void write_json_value_field_opt_f32_list(ObjectBuilder& b, std::string_view key,
                                         const std::optional<std::vector<float>>& v);

}  // namespace qx::json
