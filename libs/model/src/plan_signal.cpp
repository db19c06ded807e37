/*
 * Writes signals as JSON text or value trees and reads them back, mostly through the generic
 * record templates. The codec for the value map drops entries that are not finite, while the
 * checked writer refuses a bad price or condition and names the field.
 */
#include "qx/model/plan_signal.hpp"

#include <cmath>

#include "qx/model/utf8_check.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::Signal)

namespace qx::json {

// JSON has no NaN or infinity, so {a: 1.5, b: NaN} is written as {"a":1.5}. The test stands before
// w.member so that no key is started without a value.
void SignalValuesCodec::write(std::string& out, const std::map<std::string, double>& m) {
  out.push_back('{');
  ObjectWriter w(out);
  for (const auto& [k, v] : m)
    if (std::isfinite(v)) write_f64(w.member(k), v);
  out.push_back('}');
}

JsonValue SignalValuesCodec::to_value(const std::map<std::string, double>& m) {
  JsonObject o;
  for (const auto& [k, v] : m)
    if (std::isfinite(v)) o.insert_or_assign(k, JsonValue::from_f64(v));
  return JsonValue(std::move(o));
}

// False for an empty map as well as for one whose entries write would all drop.
bool SignalValuesCodec::has_finite_entry(const std::map<std::string, double>& m) {
  for (const auto& [k, v] : m)
    if (std::isfinite(v)) return true;
  return false;
}

void write_signal_json(std::string& out, const Signal& v) { write_record(out, v); }
void write_json_field_signal(ObjectWriter& w, std::string_view key, const Signal& v) { write_record(w.member(key), v); }
JsonValue write_signal_json_value(const Signal& v) { return record_to_value(v); }
void write_json_value_field_signal(ObjectBuilder& b, std::string_view key, const Signal& v) {
  b.set(key, record_to_value(v));
}

tl::expected<std::string, PlanWriteError> write_signal_json_checked(const Signal& v) {
  if (!std::isfinite(v.price)) return tl::unexpected(PlanWriteError{"signal", "price"});
  std::string where;
  // condition_is_finite supplies the path inside the condition, and the prefix makes it relative
  // to the signal. An absent condition passes.
  if (v.condition && !condition_is_finite(*v.condition, &where))
    return tl::unexpected(PlanWriteError{"signal", "condition." + where});
  auto text = to_json_utf8_checked(v);
  if (!text)
    return tl::unexpected(PlanWriteError{"signal", std::move(text.error().field), PlanWriteError::Problem::NotUtf8});
  return std::move(*text);
}

ReadResult<Signal> read_signal_json(std::string_view text) { return from_json<Signal>(text); }
ReadResult<Signal> read_signal_value(const JsonValue& v) { return read_record_value<Signal>(v); }

}  // namespace qx::json
