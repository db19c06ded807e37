/*
 * Pins the built-in indicator catalog in three ways: the order of its entries, the exact JSON text
 * of chosen entries, and its agreement with the engines that compute the values. The tests take a
 * fresh catalog from builtin_indicator_catalog and pick entries by position, so the order checked
 * first is what gives the numeric indexes in the later tests their meaning. The agreement test
 * sends the defaults of an entry through kind parsing, spec building and engine creation, then
 * compares output keys. Inserting or moving an entry therefore means updating the order list and
 * the indexes together.
 */
#include <gtest/gtest.h>

#include <set>

#include "qx/math/indicator_catalog.hpp"
#include "qx/math/indicator_factory.hpp"

namespace qx {
namespace {

// The writer puts its text into a string owned by the caller, so a new empty string per call keeps
// one entry's text out of the next.
std::string entry_json(const model::IndicatorDefinition& d) {
  std::string out;
  model::write_indicator_meta_json(d, out);
  return out;
}

TEST(IndicatorCatalog, ListsNineteenEntriesInDisplayOrder) {
  const auto cat = builtin_indicator_catalog();
  const std::vector<std::string> order = {"SMA",      "EMA",  "WMA",  "BOLL", "VWAP", "SUPERTREND", "EMA_RIBBON",
                                          "SESSION_HL", "DONCHIAN", "FVG", "SMC", "VOL", "MACD", "RSI", "RS",
                                          "KDJ",      "ATR",  "OBV",  "ADX"};
  // A fatal check, because the loop below indexes the catalog up to 18 and would read past the end
  // of a shorter one.
  ASSERT_EQ(cat.size(), 19u);
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(cat[i].kind, order[i]);
}

// The written form of entries whose shapes differ: float defaults stay floats, empty
// parameter lists are present, select options, decorations and the MACD output order.
TEST(IndicatorCatalog, WritesEntriesExactly) {
  const auto cat = builtin_indicator_catalog();
  // The whole text is compared, so key order and left-out keys count as well. An int default is
  // written as 20 while its limits are written as 2.0 and 500.0, and a float default of 2 is
  // written as 2.0.
  EXPECT_EQ(entry_json(cat[3]),
            R"j({"kind":"BOLL","name":"Bollinger Bands","shortName":"BOLL","category":"VOLATILITY","placement":"MAIN",)j"
            R"j("params":[{"key":"period","label":"Period","paramType":"int","defaultValue":20,"min":2.0,"max":500.0,"step":1.0},)j"
            R"j({"key":"stdDev","label":"StdDev","paramType":"float","defaultValue":2.0,"min":0.1,"max":10.0,"step":0.1},)j"
            R"j({"key":"source","label":"Source","paramType":"source","defaultValue":"close"}],)j"
            R"j("outputs":[{"key":"upper","label":"UP","plotType":"LINE","defaultColor":"#38bdf8","lineWidth":1.2},)j"
            R"j({"key":"middle","label":"MID","plotType":"LINE","defaultColor":"#f59e0b","lineWidth":1.2,"lineDash":[4.0,3.0]},)j"
            R"j({"key":"lower","label":"DN","plotType":"LINE","defaultColor":"#38bdf8","lineWidth":1.2}],)j"
            R"j("bandFill":{"upperKey":"upper","lowerKey":"lower","color":"rgba(56, 189, 248, 0.065)"}})j");
  EXPECT_EQ(entry_json(cat[4]),
            R"j({"kind":"VWAP","name":"Volume Weighted Average Price","shortName":"VWAP","category":"VOLUME",)j"
            R"j("placement":"MAIN","params":[],"outputs":[{"key":"value","label":"VWAP","plotType":"LINE",)j"
            R"j("defaultColor":"#ec4899","lineWidth":1.5}]})j");
  EXPECT_EQ(entry_json(cat[13]),
            R"j({"kind":"RSI","name":"Relative Strength Index","shortName":"RSI","category":"MOMENTUM","placement":"SUB_PANE",)j"
            R"j("params":[{"key":"period","label":"Period","paramType":"int","defaultValue":14,"min":1.0,"max":500.0,"step":1.0},)j"
            R"j({"key":"source","label":"Source","paramType":"source","defaultValue":"close"}],)j"
            R"j("outputs":[{"key":"value","label":"RSI","plotType":"LINE","defaultColor":"#a78bfa","lineWidth":1.5}],)j"
            R"j("referenceLines":[{"value":70.0,"color":"rgba(239, 83, 80, 0.45)","dashed":true},)j"
            R"j({"value":50.0,"color":"rgba(148, 163, 184, 0.22)","dashed":true},)j"
            R"j({"value":30.0,"color":"rgba(38, 166, 154, 0.45)","dashed":true}],)j"
            R"j("referenceBand":{"low":30.0,"high":70.0,"color":"rgba(167, 139, 250, 0.055)"},)j"
            R"j("scaleHint":{"softMin":15.0,"softMax":85.0,"precision":2}})j");
  // Searched for fragments instead of compared whole, so other parts of this entry can change
  // without touching the test. The full text is printed on failure.
  const std::string fvg = entry_json(cat[9]);
  EXPECT_NE(fvg.find(R"j({"key":"mitigation","label":"Mitigation","paramType":"select","defaultValue":"fill",)j"
                     R"j("options":[{"value":"fill","label":"Full Wick Fill"},{"value":"close","label":"Close Fill"},)j"
                     R"j({"value":"touch","label":"First Touch"}]})j"),
            std::string::npos)
      << fvg;
  EXPECT_NE(fvg.find(R"j("defaultValue":0.0,"min":0.0,"max":10.0,"step":0.05)j"), std::string::npos) << fvg;
  const std::string vol = entry_json(cat[11]);
  EXPECT_NE(vol.find(R"j("scaleHint":{"includeZero":true,"pinBottomZero":true,"compactAxis":true,"precision":2})j"),
            std::string::npos)
      << vol;
}

TEST(IndicatorCatalog, DefaultsAndOutputsAgreeWithTheEngines) {
  for (const auto& d : builtin_indicator_catalog()) {
    SCOPED_TRACE(d.kind);
    auto kind = IndicatorKind::parse(d.kind);
    ASSERT_TRUE(kind);
    // One request spells out the catalog defaults and the other leaves the parameters empty. Equal
    // specs mean that a default shown to the user is the one the engine falls back to.
    IndicatorSpecRequest req{*kind, {}};
    for (const auto& p : d.params) req.params.emplace(p.key, p.default_value);
    auto spec = IndicatorSpec::from_request(req);
    ASSERT_TRUE(spec) << spec.error().message();
    EXPECT_EQ(*spec, *IndicatorSpec::from_request(IndicatorSpecRequest{*kind, {}}));
    auto engine = create_indicator_engine_continuous(*spec);
    // Sets drop the order on purpose: MACD lists hist first in the catalog, while its engine gives
    // dif, dea, hist. Callers must match outputs by key, not by position.
    std::set<std::string> catalog_keys, engine_keys;
    for (const auto& o : d.outputs) catalog_keys.insert(o.key);
    for (auto k : engine->output_keys()) engine_keys.insert(std::string(k));
    EXPECT_EQ(catalog_keys, engine_keys);
    EXPECT_FALSE(d.custom || d.formula_id || d.formula_hash || d.description);
  }
  const auto cat = builtin_indicator_catalog();
  EXPECT_EQ(cat[12].outputs[0].key, "hist");
  EXPECT_EQ(cat[14].params[1].min, 0.0);
  EXPECT_EQ(cat[5].outputs[0].default_color, "rgba(148, 163, 184, 0.35)");
  EXPECT_EQ(cat[6].band_fill->color, "rgba(56, 189, 248, 0.06)");
}

}  // namespace
}  // namespace qx
