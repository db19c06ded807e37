// Spec requests, spec keys and their error texts, held to the fixture table that the
// front end reads as well.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "qx/math/indicator_spec.hpp"
#include "qx/model/json_read.hpp"

#include "fixture_file.hpp"

namespace qx {
namespace {

// Loaded on first use and kept for the rest of the run, so the tests can hold references into it.
const json::JsonValue& fixtures() {
  static const json::JsonValue v = test::load_json_fixture("indicator_key_fixtures.json");
  return v;
}

// The request path as chart sessions run it: kind text, then the params.
std::string request_outcome(const json::JsonValue& c) {
  // The kind is judged before any parameter, so a row with a bad kind reports that error whatever
  // its parameters are.
  auto kind = IndicatorKind::parse(c.get("kind")->as_string());
  if (!kind) return "error: " + kind.error().message();
  IndicatorSpecRequest req{*kind, {}};
  for (const auto& [k, v] : c.get("params")->as_object()) req.params.emplace(k, v);
  // Parameter errors surface here, and a good request is reduced to its key; the prefixes keep a
  // key from being mistaken for an error text.
  auto spec = IndicatorSpec::from_request(req);
  if (!spec) return "error: " + spec.error().message();
  return "key: " + spec->hash();
}

// An "error" entry takes precedence; a row without one must carry "key", which is dereferenced
// unchecked.
std::string expected_outcome(const json::JsonValue& c) {
  if (const auto* e = c.get("error")) return "error: " + e->as_string();
  return "key: " + c.get("key")->as_string();
}

TEST(IndicatorSpecRequest, MatchesFixtureKeysAndErrorTexts) {
  const auto& cases = fixtures().get("requests")->as_array();
  // Keeps the test from passing on an empty or truncated table, where the loop would check little
  // or nothing.
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    SCOPED_TRACE(json::to_json_text(c));
    EXPECT_EQ(request_outcome(c), expected_outcome(c));
  }
}

TEST(IndicatorSpecKey, ParsesFixtureKeysToCanonicalKeysOrErrors) {
  const auto& cases = fixtures().get("keys")->as_array();
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    const std::string& text = c.get("text")->as_string();
    SCOPED_TRACE(text);
    // The text is parsed and written out again, so a row may hold a spelling that differs from its
    // canonical key.
    auto spec = IndicatorSpec::parse_hash(text);
    const std::string got = spec ? "key: " + spec->hash() : "error: " + spec.error().message();
    EXPECT_EQ(got, expected_outcome(c));
  }
}

TEST(IndicatorSpecKey, CustomKeysFoldTrimAndSortParameters) {
  for (const auto& c : fixtures().get("custom")->as_array()) {
    SCOPED_TRACE(json::to_json_text(c));
    std::vector<std::pair<std::string, double>> params;
    // Parameters are passed on in the order of the fixture's array rather than sorted here, so the
    // ordering is left to the code under test.
    for (const auto& p : c.get("params")->as_array())
      params.emplace_back(p.as_array()[0].as_string(), p.as_array()[1].number_as_f64());
    const std::string key = custom_spec_hash(c.get("id")->as_string(), c.get("formulaHash")->as_string(), params);
    EXPECT_EQ(key, c.get("key")->as_string());
    // Builds the same key by the second route, through a CustomSpec. The 500 is the warm-up count
    // and must leave no trace in the key.
    IndicatorSpec spec(CustomSpec{c.get("id")->as_string(), c.get("formulaHash")->as_string(), params, 500});
    EXPECT_EQ(spec.hash(), key) << "warmupBars is not part of the key";
    // Custom keys go one way only: parsing one back is refused with the whole key in the error.
    EXPECT_EQ(IndicatorSpec::parse_hash(key).error(), IndicatorError::invalid_spec_hash(key));
  }
}

TEST(IndicatorSpecKey, FormatsFloatTokens) {
  for (const auto& c : fixtures().get("numbers")->as_array()) {
    const double v = c.as_array()[0].number_as_f64();
    EXPECT_EQ(format_key_number(v), c.as_array()[1].as_string()) << v;
  }
  // NaN and infinity have no usable token, so both are written as zero.
  EXPECT_EQ(format_key_number(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(format_key_number(std::numeric_limits<double>::infinity()), "0");
  // At most six decimals are kept, so the repeating threes stop after the sixth.
  EXPECT_EQ(format_key_number(1.0 / 3.0), "0.333333");
}

TEST(IndicatorSpecKey, EveryDefaultSpecRoundTrips) {
  // Casting the index relies on the enumerators running from 0 to kBuiltinKindCount - 1 without
  // gaps; a new kind inside that range is covered without editing the test.
  for (std::size_t i = 0; i < kBuiltinKindCount; ++i) {
    const auto kind = static_cast<BuiltinKind>(i);
    // No parameters are given, so each one takes its default and the defaults themselves must pass
    // validation.
    auto spec = IndicatorSpec::from_request(IndicatorSpecRequest{kind, {}});
    ASSERT_TRUE(spec) << builtin_kind_code(kind);
    EXPECT_EQ(spec->kind(), IndicatorKind(kind));
    auto back = IndicatorSpec::parse_hash(spec->hash());
    ASSERT_TRUE(back) << spec->hash();
    // Holds for the defaults because none of them loses digits in the key; the next test shows a
    // value that does.
    EXPECT_EQ(*back, *spec) << spec->hash();
  }
}

TEST(IndicatorSpecKey, FloatParametersComeBackRoundedToSixDecimals) {
  auto back = IndicatorSpec::parse_hash(IndicatorSpec(BollSpec{20, 2.1234567, PriceSource::Close}).hash());
  ASSERT_TRUE(back);
  // The key holds 2.123457, as the seventh decimal rounds the sixth up from 6 to 7. A spec rebuilt
  // from its key can therefore differ from the one that wrote it.
  EXPECT_EQ(back->get<BollSpec>()->std_dev, 2.123457);
}

// Each value arrives in a form that needs converting: "CLOSE" in capitals names the close
// mitigation, the number 0 reads as false, and 99.5 zones become 100.
TEST(IndicatorSpecRequest, ReadsTypedValuesOfEveryRule) {
  IndicatorSpecRequest req{BuiltinKind::FVG, {}};
  req.params.emplace("mitigation", json::JsonValue("CLOSE"));
  req.params.emplace("minGapPct", json::JsonValue::from_f64(0.3));
  req.params.emplace("showMitigated", json::JsonValue(true));
  req.params.emplace("showMidline", json::JsonValue::from_u64(0));
  req.params.emplace("maxZones", json::JsonValue::from_f64(99.5));
  auto spec = IndicatorSpec::from_request(req);
  ASSERT_TRUE(spec);
  EXPECT_EQ(*spec->get<FvgSpec>(), (FvgSpec{0.3, FvgMitigation::Close, true, false, 100}));
}

TEST(IndicatorKindText, WritesCodesAndCustomIds) {
  EXPECT_EQ(IndicatorKind(BuiltinKind::EMA_RIBBON).code(), "EMA_RIBBON");
  EXPECT_EQ(IndicatorKind::custom("cf_1").code(), "CUSTOM:cf_1");
  for (std::size_t i = 0; i < kBuiltinKindCount; ++i) {
    const auto k = static_cast<BuiltinKind>(i);
    EXPECT_EQ(IndicatorKind::parse(builtin_kind_code(k)), IndicatorKind(k));
  }
  EXPECT_EQ(IndicatorKind::parse("\u3000CUSTOM:x-1\u00a0").value(), IndicatorKind::custom("x-1"));
  // The texts are checked with the key fixtures; here, that a refusal keeps its kind.
  EXPECT_EQ(IndicatorKind::parse(" sma ").error(), IndicatorError::unknown_kind("sma"));
  // The dot is not allowed in an id, and the error carries the id without its CUSTOM: prefix.
  EXPECT_EQ(IndicatorKind::parse("CUSTOM:a.b").error(), IndicatorError::invalid_custom_id("a.b"));
}

TEST(IndicatorErrorText, WritesEveryDisplayText) {
  EXPECT_EQ(IndicatorError::invalid_spec_hash("x").message(), "invalid indicator spec hash 'x'");
  EXPECT_EQ(IndicatorError::unsupported_kind("K").message(), "unsupported indicator kind 'K'");
  EXPECT_EQ(IndicatorError::invalid_parameter("period", "m").message(), "invalid indicator parameter 'period': m");
  // Both arguments are strings, so swapping them would still compile: the spec key comes first in
  // the call, but the output key comes first in the text.
  EXPECT_EQ(IndicatorError::unknown_output_key("sma_20_close", "Value").message(),
            "unknown output key 'Value' for indicator 'sma_20_close'");
  EXPECT_EQ(IndicatorError::not_indicator_ref("price:last").message(),
            "ValueRef 'price:last' is not an indicator reference");
  EXPECT_EQ(IndicatorError::wire("bar count exceeds u32").message(), "QXI1 binary wire error: bar count exceeds u32");
}

}  // namespace
}  // namespace qx
