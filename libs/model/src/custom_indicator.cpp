/*
 * Carries custom indicators, the indicator catalog and formula check results to and from JSON,
 * mostly by forwarding to the record codec. The part with its own logic is RefusalCodec, which
 * turns a refusal into an object with a code and named arguments and reads it back, following
 * refusals nested inside arguments.
 */
#include "qx/model/custom_indicator.hpp"
#include "qx/model/refusals.hpp"

#include "qx/model/indicator_catalog.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::model::CustomIndicatorRecord)
QX_JSON_INSTANTIATE_RECORD(qx::model::SavedCustomIndicator)
QX_JSON_INSTANTIATE_RECORD(qx::model::FormulaError)
QX_JSON_INSTANTIATE_RECORD(qx::model::FormulaValidation)

namespace qx::model {

void write_indicator_meta_json(const IndicatorDefinition& def, std::string& out) { json::write_record(out, def); }

std::string encode_indicator_catalog_json(const std::vector<IndicatorDefinition>& defs) {
  return json::to_json(defs);
}

Refusal FormulaError::refusal() const {
  // Prefers the coded reason, and falls back to the plain message when why has no code.
  return refusals::formula_at(std::to_string(line), std::to_string(column),
                              why.coded() ? RefusalValue(why) : RefusalValue(message));
}

// A refusal without a code is written as null, and read turns null back into an empty refusal.
void RefusalCodec::write(std::string& out, const Refusal& r) {
  if (r.coded())
    write_refusal_json(out, r);
  else
    json::write_null(out);
}

json::JsonValue RefusalCodec::to_value(const Refusal& r) {
  auto v = json::parse_json(refusal_json(r));
  return v ? std::move(*v) : json::JsonValue();
}

json::ReadResult<Refusal> RefusalCodec::read(json::TextReader& r) {
  auto v = json::read_value_json(r);
  if (!v) return json::fail(std::move(v.error()));
  // The text is parsed to a tree first, so both readers share one set of rules.
  return read(*v);
}

json::ReadResult<Refusal> RefusalCodec::read(const json::JsonValue& v) {
  if (v.is_null()) return Refusal{};
  const json::JsonValue* code = v.get("code");
  const json::JsonValue* args = v.get("args");
  if (!code || !code->is_string() || !args || !args->is_object())
    return json::fail(json::invalid_type(json::Unexpected::of(v), "a refusal {code, args}"));
  Refusal out;
  out.code = code->as_string();
  // A string becomes a plain argument, and anything else must itself read as a refusal. With args
  // {"a":"x","b":{"code":"c","args":{}}}, a is plain and b is nested; a number there fails the
  // whole read.
  for (const auto& [name, value] : args->as_object().members()) {
    if (value.is_string()) {
      out.args.push_back(arg(name, value.as_string()));
      continue;
    }
    // Recurses once per nesting level; a null argument comes back as a nested empty refusal.
    auto inner = read(value);
    if (!inner) return json::fail(std::move(inner.error()));
    out.args.push_back(nested(name, *inner));
  }
  return out;
}

json::ReadResult<CustomIndicatorRecord> read_custom_indicator_record_value(const json::JsonValue& v) {
  return json::from_value<CustomIndicatorRecord>(v);
}

void write_custom_indicator_record_json(const CustomIndicatorRecord& r, std::string& out) { json::write_record(out, r); }

std::string encode_custom_indicator_list_json(const std::vector<CustomIndicatorRecord>& list) {
  return json::to_json(list);
}

std::string encode_saved_custom_indicator_json(const SavedCustomIndicator& saved) { return json::to_json(saved); }

std::string encode_formula_validation_json(const FormulaValidation& v) { return json::to_json(v); }

void write_formula_error_json(const FormulaError& e, std::string& out) { json::write_record(out, e); }

}  // namespace qx::model
