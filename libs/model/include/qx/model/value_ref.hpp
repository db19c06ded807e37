#pragma once
// A reference to one value that can be read at a bar: the last price, a field of the
// current bar, one output of a configured indicator or one price line of a drawing.
// It travels as one short text ("bar:close", "indicator:<spec>:<output>").

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/json_codec.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

class ValueRef {
 public:
  enum class Kind : std::uint8_t { LastPrice, BarOpen, BarHigh, BarLow, BarClose, BarVolume, Indicator, Drawing };

  ValueRef() = default;

  static ValueRef last_price() { return ValueRef(Kind::LastPrice); }
  static ValueRef bar_open() { return ValueRef(Kind::BarOpen); }
  static ValueRef bar_high() { return ValueRef(Kind::BarHigh); }
  static ValueRef bar_low() { return ValueRef(Kind::BarLow); }
  static ValueRef bar_close() { return ValueRef(Kind::BarClose); }
  static ValueRef bar_volume() { return ValueRef(Kind::BarVolume); }
  static ValueRef indicator(std::string spec_hash, std::string output_key) {
    return ValueRef(Kind::Indicator, std::move(spec_hash), std::move(output_key));
  }
  static ValueRef drawing(std::string drawing_id, std::string line) {
    return ValueRef(Kind::Drawing, std::move(drawing_id), std::move(line));
  }

  static tl::expected<ValueRef, ModelError> parse(std::string_view text);
  std::string to_string() const;

  Kind kind() const { return kind_; }
  bool is_indicator() const { return kind_ == Kind::Indicator; }
  bool is_drawing() const { return kind_ == Kind::Drawing; }
  // Indicator: the spec key and the output key; empty for other kinds.
  const std::string& spec_hash() const { return first_; }
  const std::string& output_key() const { return second_; }
  // Drawing: the drawing id and the line name; empty for other kinds.
  const std::string& drawing_id() const { return first_; }
  const std::string& line() const { return second_; }

  bool operator==(const ValueRef&) const = default;
  auto operator<=>(const ValueRef&) const = default;

 private:
  explicit ValueRef(Kind k, std::string a = {}, std::string b = {})
      : kind_(k), first_(std::move(a)), second_(std::move(b)) {}

  Kind kind_ = Kind::LastPrice;
  std::string first_;
  std::string second_;
};

}  // namespace qx

namespace qx::json {

// A JSON string of the text form; a parse failure's message is the reading error.
template <>
struct JsonCodec<ValueRef> {
  static void write(std::string& out, const ValueRef& v);
  static JsonValue to_value(const ValueRef& v);
  static ReadResult<ValueRef> read(TextReader& r);
  static ReadResult<ValueRef> read(const JsonValue& v);
};

void write_value_ref_json(std::string& out, const ValueRef& v);
JsonValue write_value_ref_json_value(const ValueRef& v);
JsonValue write_value_ref_list_json_value(const std::vector<ValueRef>& v);
// A JSON array of references from text; errors carry the position.
ReadResult<std::vector<ValueRef>> collect_value_ref_list_json(TextReader& r);
ReadResult<ValueRef> read_value_ref_value_owned(const JsonValue& v);
ReadResult<std::vector<ValueRef>> read_value_ref_list_value_owned(const JsonValue& v);

void write_json_field_value_ref(ObjectWriter& w, std::string_view key, const ValueRef& v);
void write_json_field_value_ref_list(ObjectWriter& w, std::string_view key, const std::vector<ValueRef>& v);
void write_json_value_field_value_ref(ObjectBuilder& b, std::string_view key, const ValueRef& v);
void write_json_value_field_value_ref_list(ObjectBuilder& b, std::string_view key, const std::vector<ValueRef>& v);

}  // namespace qx::json

template <>
struct std::hash<qx::ValueRef> {
  std::size_t operator()(const qx::ValueRef& v) const noexcept;
};
