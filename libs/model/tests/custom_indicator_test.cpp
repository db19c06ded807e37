/*
 * Checks how custom indicator records are read from parsed JSON and written back, and how catalog
 * definitions are written. Records are read as objects or as arrays, with defaults for the last
 * two fields. The catalog checks separate a hint that is absent, whose key is left out, from one
 * that is present but not finite, which is written as null.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qx/model/custom_indicator.hpp"
#include "qx/model/indicator_catalog.hpp"
#include "qx/model/json_read.hpp"

namespace qx::model {
namespace {

// Gives the message of a record that must be refused. It uses EXPECT because the ASSERT macros
// need a function returning void. If the record is read after all, the empty result also fails the
// caller's comparison.
std::string read_error(const std::string& text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto r = read_custom_indicator_record_value(*v);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message;
}

TEST(CustomIndicatorRecord, ReadsObjectAndArrayForms) {
  // The last two values are the defaults, as none of the texts below gives a description or an
  // update time.
  const CustomIndicatorRecord want{"id1", "Name", "N", "MAIN", "X : C", "", 0};
  // In the third text "Source" differs from "source" in letter case, so it counts as an unknown
  // key and its "y" is dropped.
  for (const std::string text : {R"j({"id":"id1","name":"Name","shortName":"N","placement":"MAIN","source":"X : C"})j",
                                 R"j(["id1","Name","N","MAIN","X : C"])j",
                                 R"j({"id":"id1","Source":"y","name":"Name","shortName":"N","placement":"MAIN","source":"X : C","extra":[1]})j"}) {
    auto v = json::parse_json(text);
    auto r = read_custom_indicator_record_value(*v);
    ASSERT_TRUE(r.has_value()) << text << " " << r.error().message;
    EXPECT_EQ(*r, want);
  }
  // Writing gives all seven keys, including the two that were left at their defaults.
  std::string out;
  write_custom_indicator_record_json(want, out);
  EXPECT_EQ(out,
            R"j({"id":"id1","name":"Name","shortName":"N","placement":"MAIN","source":"X : C","description":"","updatedAtMs":0})j");
}

// A description may be left out but must not be null. With several fields missing, the first in
// record order is named: the row without name and source reports `name`. An array needs its first
// five elements, although the message speaks of seven.
TEST(CustomIndicatorRecord, RefusesMalformedRecords) {
  const std::pair<std::string, std::string> cases[] = {
      {R"j({"id":"a","name":"n","shortName":"s","placement":"MAIN","source":"x","description":null})j",
       "invalid type: null, expected a string"},
      {R"j({"id":"a","name":"n","shortName":"s","placement":"MAIN","source":"x","updatedAtMs":1.5})j",
       "invalid type: floating point `1.5`, expected i64"},
      {R"j({"id":"a","name":"n","shortName":"s","placement":"MAIN"})j", "missing field `source`"},
      {R"j({"id":"a","shortName":"s","placement":"MAIN"})j", "missing field `name`"},
      {R"j({"Source":"x"})j", "missing field `id`"},
      {R"j(["a","n","s","MAIN"])j", "invalid length 4, expected struct CustomIndicatorRecord with 7 elements"},
      {R"j(["a","n","s","MAIN","x","",0,1])j", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

TEST(IndicatorCatalog, WritesOnlyPresentHints) {
  IndicatorDefinition d;
  d.kind = "SMA";
  d.name = "Simple";
  d.short_name = "SMA";
  d.category = IndicatorCategory::Trend;
  // The three empty optionals leave no key in the expected text, while the options that are set do
  // appear.
  d.params.push_back(IndicatorParamDef{"period", "Period", ParamType::Float, json::JsonValue::from_f64(2.5),
                                       std::nullopt, std::nullopt, std::nullopt,
                                       std::vector<SelectOption>{{"a", "A"}}});
  // A line width of NaN is present, so its key stays with a null value; the NaN inside the dash
  // list likewise keeps its place.
  d.outputs.push_back(IndicatorOutputDef{"v", "V", PlotType::MarkerBelow, "#fff", NAN, std::vector<float>{1, NAN}});
  std::string out;
  write_indicator_meta_json(d, out);
  EXPECT_EQ(out,
            R"j({"kind":"SMA","name":"Simple","shortName":"SMA","category":"TREND","placement":"MAIN","params":[{"key":"period",)j"
            R"j("label":"Period","paramType":"float","defaultValue":2.5,"options":[{"value":"a","label":"A"}]}],)j"
            R"j("outputs":[{"key":"v","label":"V","plotType":"MARKER_BELOW","defaultColor":"#fff","lineWidth":null,)j"
            R"j("lineDash":[1.0,null]}]})j");
  EXPECT_EQ(json::to_json(ScaleHint{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2}),
            R"j({"precision":2})j");
  EXPECT_EQ(json::to_json(ScaleHint{}), "{}");
  EXPECT_EQ(json::to_json(ReferenceLine{NAN, "#000", std::nullopt}), R"j({"value":null,"color":"#000"})j");
}

}  // namespace
}  // namespace qx::model
