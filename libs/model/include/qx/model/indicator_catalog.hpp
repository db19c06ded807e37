/*
 * Holds the data of an indicator's catalog entry as plain structs and, beside them, fixes how each
 * one is spelled in JSON. A filled IndicatorDefinition goes through the generic record writer,
 * which walks its `fields` tuple in order and descends into parameters, outputs and hints through
 * their own descriptions. The structs check nothing, so whoever fills an entry keeps its parts
 * consistent. Enumerations become text by indexing a name table with their value. Each record's
 * functions are only declared here and need one instantiation in a source file.
 */
#pragma once
// Catalog entries of indicators: what the front end needs to draw and configure one
// indicator (parameters, output lines, drawing hints). Only written, never read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/json_codec.hpp"

namespace qx::model {

// Enumerator order is tied to the `names` table in EnumTraits further down, because the value is
// the index: Volatility is 1 and names[1] is "VOLATILITY". Insert, move or remove an enumerator in
// both places together.
enum class IndicatorCategory : std::uint8_t { Trend, Volatility, Momentum, Volume, Structure, Custom };
enum class PlotType : std::uint8_t { Line, Histogram, VolumeBar, Structure, Dot, MarkerAbove, MarkerBelow, Hidden };
enum class ParamType : std::uint8_t { Int, Float, Source, Symbol, Bool, Select };
enum class PanePlacement : std::uint8_t { Main, SubPane };

struct SelectOption {
  std::string value;
  std::string label;
  bool operator==(const SelectOption&) const = default;
};

struct IndicatorParamDef {
  std::string key;
  std::string label;
  ParamType param_type = ParamType::Int;
  // A free JSON value, since its type varies with `param_type`; nothing ties the two together. Its
  // key has no omit rule, so a value left unset still goes out, as null.
  json::JsonValue default_value;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  // Unset leaves the key out, while a present but empty list is written as [].
  std::optional<std::vector<SelectOption>> options;
  bool operator==(const IndicatorParamDef&) const = default;
};

struct IndicatorOutputDef {
  std::string key;
  std::string label;
  PlotType plot_type = PlotType::Line;
  std::string default_color;
  // Written directly, a 32-bit float keeps its own short spelling; `write_tree_text` widens it to
  // 64 bits first. 1.5 is exact and unaffected, but 1.1f would show as about 1.10000002 there.
  float line_width = 1.5f;
  std::optional<std::vector<float>> line_dash;
  bool operator==(const IndicatorOutputDef&) const = default;
};

struct BandFill {
  std::string upper_key;
  std::string lower_key;
  std::string color;
  bool operator==(const BandFill&) const = default;
};

struct ReferenceLine {
  double value = 0;
  std::string color;
  std::optional<bool> dashed;
  bool operator==(const ReferenceLine&) const = default;
};

struct ReferenceBand {
  double low = 0;
  double high = 0;
  std::string color;
  bool operator==(const ReferenceBand&) const = default;
};

// Every member is optional, so a hint with nothing set is written as {}, which differs from an
// unset `scale_hint`, whose key is missing altogether.
struct ScaleHint {
  std::optional<bool> include_zero;
  std::optional<bool> pin_bottom_zero;
  std::optional<double> soft_min;
  std::optional<double> soft_max;
  std::optional<bool> compact_axis;
  // Goes through the integer codec, so 2 is written as the number 2 and not as a character.
  std::optional<std::uint8_t> precision;
  bool operator==(const ScaleHint&) const = default;
};

// `kind` is the indicator kind text: a built-in code or "CUSTOM:" and an id.
struct IndicatorDefinition {
  std::string kind;
  std::string name;
  std::string short_name;
  IndicatorCategory category = IndicatorCategory::Custom;
  PanePlacement placement = PanePlacement::Main;
  std::vector<IndicatorParamDef> params;
  std::vector<IndicatorOutputDef> outputs;
  std::optional<BandFill> band_fill;
  std::optional<std::vector<ReferenceLine>> reference_lines;
  std::optional<ReferenceBand> reference_band;
  std::optional<ScaleHint> scale_hint;
  // Three states: true and false are both written, and only unset drops the key. It is independent
  // of `category`, whose default is Custom.
  std::optional<bool> custom;
  std::optional<std::string> formula_id;
  std::optional<std::string> formula_hash;
  std::optional<std::string> description;
  // Compares member by member, so every nested type needs its own ==. An entry holding a NaN, for
  // example in a parameter's `min`, is not equal even to itself.
  bool operator==(const IndicatorDefinition&) const = default;
};

void write_indicator_meta_json(const IndicatorDefinition& def, std::string& out);
// The whole catalog answer: one array of entries.
std::string encode_indicator_catalog_json(const std::vector<IndicatorDefinition>& defs);

}  // namespace qx::model

namespace qx::json {

template <>
struct EnumTraits<model::IndicatorCategory> {
  static constexpr std::array<std::string_view, 6> names{"TREND", "VOLATILITY", "MOMENTUM", "VOLUME", "STRUCTURE",
                                                         "CUSTOM"};
};
template <>
struct EnumTraits<model::PlotType> {
  // `enum_name` indexes this array without a range check, so a PlotType must hold one of its eight
  // enumerators. A ninth name without a larger size does not compile, but a forgotten one leaves
  // an empty text at the end.
  static constexpr std::array<std::string_view, 8> names{"LINE",         "HISTOGRAM",    "VOLUME_BAR", "STRUCTURE",
                                                         "DOT",          "MARKER_ABOVE", "MARKER_BELOW", "HIDDEN"};
};
template <>
struct EnumTraits<model::ParamType> {
  // Lower case, unlike the other tables. `enum_from_name` matches exactly: "int" is found, "Int"
  // is not.
  static constexpr std::array<std::string_view, 6> names{"int", "float", "source", "symbol", "bool", "select"};
};
template <>
struct EnumTraits<model::PanePlacement> {
  static constexpr std::array<std::string_view, 2> names{"MAIN", "SUB_PANE"};
};

// Stands before the description of IndicatorParamDef, whose `options` reach this record's codec
// through an optional list.
template <>
struct RecordTraits<model::SelectOption> {
  static constexpr std::string_view name = "SelectOption";
  static constexpr auto fields =
      std::make_tuple(field("value", &model::SelectOption::value), field("label", &model::SelectOption::label));
};
// Stops each including file from compiling these functions again. Without the matching
// QX_JSON_INSTANTIATE_RECORD in one source file, calls to them do not link.
QX_JSON_EXTERN_RECORD(model::SelectOption)

template <>
struct RecordTraits<model::IndicatorParamDef> {
  using T = model::IndicatorParamDef;
  static constexpr std::string_view name = "IndicatorParamDef";
  // Tuple order is the order of the written keys and of the array form. A Bool parameter with key
  // "k", label "L", default true and no limits gives
  // {"key":"k","label":"L","paramType":"bool","defaultValue":true}.
  static constexpr auto fields = std::make_tuple(
      field("key", &T::key), field("label", &T::label), field("paramType", &T::param_type),
      field("defaultValue", &T::default_value), field("min", &T::min).omit_if_absent(),
      field("max", &T::max).omit_if_absent(), field("step", &T::step).omit_if_absent(),
      field("options", &T::options).omit_if_absent());
};
QX_JSON_EXTERN_RECORD(model::IndicatorParamDef)

template <>
struct RecordTraits<model::IndicatorOutputDef> {
  using T = model::IndicatorOutputDef;
  static constexpr std::string_view name = "IndicatorOutputDef";
  // `omit_if_absent` affects writing only. The generic reader sets a missing `lineDash` to empty,
  // but refuses an object without `lineWidth`: the member's 1.5 is no fallback, as the field has
  // no `or_default`.
  static constexpr auto fields = std::make_tuple(
      field("key", &T::key), field("label", &T::label), field("plotType", &T::plot_type),
      field("defaultColor", &T::default_color), field("lineWidth", &T::line_width),
      field("lineDash", &T::line_dash).omit_if_absent());
};
QX_JSON_EXTERN_RECORD(model::IndicatorOutputDef)

template <>
struct RecordTraits<model::BandFill> {
  using T = model::BandFill;
  static constexpr std::string_view name = "BandFill";
  static constexpr auto fields =
      std::make_tuple(field("upperKey", &T::upper_key), field("lowerKey", &T::lower_key), field("color", &T::color));
};
QX_JSON_EXTERN_RECORD(model::BandFill)

template <>
struct RecordTraits<model::ReferenceLine> {
  using T = model::ReferenceLine;
  static constexpr std::string_view name = "ReferenceLine";
  static constexpr auto fields = std::make_tuple(field("value", &T::value), field("color", &T::color),
                                                 field("dashed", &T::dashed).omit_if_absent());
};
QX_JSON_EXTERN_RECORD(model::ReferenceLine)

template <>
struct RecordTraits<model::ReferenceBand> {
  using T = model::ReferenceBand;
  static constexpr std::string_view name = "ReferenceBand";
  static constexpr auto fields =
      std::make_tuple(field("low", &T::low), field("high", &T::high), field("color", &T::color));
};
QX_JSON_EXTERN_RECORD(model::ReferenceBand)

template <>
struct RecordTraits<model::ScaleHint> {
  using T = model::ScaleHint;
  static constexpr std::string_view name = "ScaleHint";
  static constexpr auto fields = std::make_tuple(
      field("includeZero", &T::include_zero).omit_if_absent(),
      field("pinBottomZero", &T::pin_bottom_zero).omit_if_absent(),
      field("softMin", &T::soft_min).omit_if_absent(), field("softMax", &T::soft_max).omit_if_absent(),
      field("compactAxis", &T::compact_axis).omit_if_absent(), field("precision", &T::precision).omit_if_absent());
};
QX_JSON_EXTERN_RECORD(model::ScaleHint)

template <>
struct RecordTraits<model::IndicatorDefinition> {
  using T = model::IndicatorDefinition;
  static constexpr std::string_view name = "IndicatorDefinition";
  // With no optional set, the output runs from `kind` to `outputs`, and empty `params` still
  // appear as []. `write_tree_text` sorts the keys instead, so the same entry would there begin
  // with `category`.
  static constexpr auto fields = std::make_tuple(
      field("kind", &T::kind), field("name", &T::name), field("shortName", &T::short_name),
      field("category", &T::category), field("placement", &T::placement), field("params", &T::params),
      field("outputs", &T::outputs), field("bandFill", &T::band_fill).omit_if_absent(),
      field("referenceLines", &T::reference_lines).omit_if_absent(),
      field("referenceBand", &T::reference_band).omit_if_absent(),
      field("scaleHint", &T::scale_hint).omit_if_absent(), field("custom", &T::custom).omit_if_absent(),
      field("formulaId", &T::formula_id).omit_if_absent(), field("formulaHash", &T::formula_hash).omit_if_absent(),
      field("description", &T::description).omit_if_absent());
};
QX_JSON_EXTERN_RECORD(model::IndicatorDefinition)

}  // namespace qx::json
