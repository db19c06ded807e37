#pragma once
// A user's stored formula indicator, the answer of saving one, and the answer of
// checking a formula source without storing it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qx/model/indicator_catalog.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/refusal.hpp"

namespace qx::model {

struct CustomIndicatorRecord {
  std::string id;
  std::string name;
  std::string short_name;
  std::string placement;
  std::string source;
  std::string description;
  std::int64_t updated_at_ms = 0;
  bool operator==(const CustomIndicatorRecord&) const = default;
};

struct SavedCustomIndicator {
  CustomIndicatorRecord record;
  IndicatorDefinition metadata;
};

// Why a formula did not compile; shown as "Line {line}:{column}: {message}". `why` is
// the message's sentence, sent beside it so that the editor words it in its language.
struct FormulaError {
  std::string message;
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  Refusal why;
  std::string display() const { return refusal().text; }
  // "Line {line}:{column}: {detail}", the detail being `why`.
  Refusal refusal() const;
  bool operator==(const FormulaError&) const = default;
};

// A refusal as the member of a record: {"code":…,"args":{…}}, as the page is told it
// beside an error. Read back, the English texts are not there to read.
struct RefusalCodec {
  static void write(std::string& out, const Refusal& r);
  static json::JsonValue to_value(const Refusal& r);
  static json::ReadResult<Refusal> read(json::TextReader& r);
  static json::ReadResult<Refusal> read(const json::JsonValue& v);
};

struct FormulaValidation {
  bool valid = false;
  std::optional<FormulaError> error;
  std::vector<IndicatorParamDef> params;
  std::vector<IndicatorOutputDef> outputs;
  std::optional<BandFill> band_fill;
  std::vector<ReferenceLine> reference_lines;
  std::uint64_t recommended_warmup = 0;
  std::string formula_hash;
};

json::ReadResult<CustomIndicatorRecord> read_custom_indicator_record_value(const json::JsonValue& v);
void write_custom_indicator_record_json(const CustomIndicatorRecord& r, std::string& out);
std::string encode_custom_indicator_list_json(const std::vector<CustomIndicatorRecord>& list);
std::string encode_saved_custom_indicator_json(const SavedCustomIndicator& saved);
std::string encode_formula_validation_json(const FormulaValidation& v);
void write_formula_error_json(const FormulaError& e, std::string& out);

}  // namespace qx::model

namespace qx::json {

template <>
struct RecordTraits<model::CustomIndicatorRecord> {
  using T = model::CustomIndicatorRecord;
  static constexpr std::string_view name = "CustomIndicatorRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("shortName", &T::short_name),
      field("placement", &T::placement), field("source", &T::source), field("description", &T::description).or_default(),
      field("updatedAtMs", &T::updated_at_ms).or_default());
};
QX_JSON_EXTERN_RECORD(model::CustomIndicatorRecord)

template <>
struct RecordTraits<model::SavedCustomIndicator> {
  using T = model::SavedCustomIndicator;
  static constexpr std::string_view name = "SavedCustomIndicator";
  static constexpr auto fields = std::make_tuple(field("record", &T::record), field("metadata", &T::metadata));
};
QX_JSON_EXTERN_RECORD(model::SavedCustomIndicator)

template <>
struct RecordTraits<model::FormulaError> {
  using T = model::FormulaError;
  static constexpr std::string_view name = "FormulaError";
  static constexpr auto fields =
      std::make_tuple(field("message", &T::message), field("line", &T::line), field("column", &T::column),
                      field("refusal", &T::why).codec<model::RefusalCodec>().or_default().omit_if([](const Refusal& r) {
                        return !r.coded();
                      }));
};
QX_JSON_EXTERN_RECORD(model::FormulaError)

template <>
struct RecordTraits<model::FormulaValidation> {
  using T = model::FormulaValidation;
  static constexpr std::string_view name = "FormulaValidation";
  static constexpr auto fields = std::make_tuple(
      field("valid", &T::valid), field("error", &T::error).omit_if_absent(), field("params", &T::params),
      field("outputs", &T::outputs), field("bandFill", &T::band_fill).omit_if_absent(),
      field("referenceLines", &T::reference_lines), field("recommendedWarmup", &T::recommended_warmup),
      field("formulaHash", &T::formula_hash));
};
QX_JSON_EXTERN_RECORD(model::FormulaValidation)

}  // namespace qx::json
