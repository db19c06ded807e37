#include "qx/model/custom_indicator.hpp"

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

std::string FormulaError::display() const {
  return "Line " + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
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
