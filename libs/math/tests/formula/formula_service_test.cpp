/*
 * Checks the layer that turns formula source into answers for callers: a validation result as
 * JSON, an engine built with user parameters, and a catalog entry. JSON is compared as whole
 * strings, so key order, number format and the absence of optional keys are part of what is fixed.
 * A source error comes back inside the validation answer, whereas create_formula_engine returns it
 * in place of an engine. The source hash links the three, since it appears in the answer, the
 * engine's spec and the entry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qx/math/formula_service.hpp"

namespace qx::formula {
namespace {

TEST(FormulaService, ValidatesIntoJson) {
  const std::string src =
      "N := INPUT(20, 5, 200); MID : MA(C, N); UP : MID + 1, COLORRED; DN : MID - 1; FILL(UP, DN); HLINE(0)";
  // The raw strings need the delimiter j because the JSON contains a parenthesis followed by a
  // quote, as in the rgba colors, which would end a plain raw string. The recommended warmup of 30
  // is the default period 20 plus 10. The fill joins two lines that are already drawn, so no
  // further output is listed.
  const std::string want =
      R"j({"valid":true,"params":[{"key":"n","label":"N","paramType":"int","defaultValue":20,"min":5.0,"max":200.0,)j"
      R"j("step":1.0}],"outputs":[{"key":"mid","label":"MID","plotType":"LINE","defaultColor":"#38bdf8","lineWidth":1.5},)j"
      R"j({"key":"up","label":"UP","plotType":"LINE","defaultColor":"#ef5350","lineWidth":1.5},)j"
      R"j({"key":"dn","label":"DN","plotType":"LINE","defaultColor":"#ec4899","lineWidth":1.5}],)j"
      R"j("bandFill":{"upperKey":"up","lowerKey":"dn","color":"rgba(56, 189, 248, 0.08)"},)j"
      R"j("referenceLines":[{"value":0.0,"color":"rgba(148, 163, 184, 0.4)","dashed":true}],"recommendedWarmup":30,)j"
      R"j("formulaHash":")j" +
      formula_source_hash(src) + R"j("})j";
  EXPECT_EQ(model::encode_formula_validation_json(validate_formula(src)), want);

  // Without a fill the bandFill key is left out, while params and referenceLines stay as empty
  // arrays. LINETHICK2 gives a width of 1.6 against the usual 1.5.
  EXPECT_EQ(model::encode_formula_validation_json(validate_formula("X : C, DASHED, LINETHICK2")),
            R"j({"valid":true,"params":[],"outputs":[{"key":"x","label":"X","plotType":"LINE","defaultColor":"#38bdf8",)j"
            R"j("lineWidth":1.6,"lineDash":[5.0,3.0]}],"referenceLines":[],"recommendedWarmup":20,"formulaHash":")j" +
                formula_source_hash("X : C, DASHED, LINETHICK2") + R"j("})j");
  // Only the first 132 characters are compared, which end after the parameter list. A fractional
  // default without bounds makes the parameter a float with limits of one million either way and a
  // step of 0.1.
  EXPECT_EQ(model::encode_formula_validation_json(validate_formula("K := INPUT(0.5); X : C * K")).substr(0, 132),
            R"j({"valid":true,"params":[{"key":"k","label":"K","paramType":"float","defaultValue":0.5,"min":-1000000.0,)j"
            R"j("max":1000000.0,"step":0.1}],)j");
}

TEST(FormulaService, ReportsErrorsInsideTheAnswer) {
  // Even a failed validation carries the list keys and the hash; the lists are empty and the
  // warmup is 0.
  EXPECT_EQ(model::encode_formula_validation_json(validate_formula("")),
            R"j({"valid":false,"error":{"message":"Formula source cannot be empty","line":1,"column":1,)j"
            R"j("refusal":{"code":"formulaEmpty","args":{}}},"params":[],)j"
            R"j("outputs":[],"referenceLines":[],"recommendedWarmup":0,"formulaHash":"811c9dc5"})j");
  const auto v = validate_formula("N := INPUT(5)\nX : \xE5\x9D\x87\xE7\xBA\xBF & N");
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(v.error->message, "Unexpected character '&'");
  EXPECT_EQ(v.error->line, 2u);
  // Columns count characters: the two ideographs take columns 5 and 6, so the '&' is in column 8,
  // where a byte count would give 12.
  EXPECT_EQ(v.error->column, 8u);
  // The editor words it by the code, the character as its value.
  EXPECT_EQ(refusal_json(v.error->why), R"({"code":"formulaUnexpectedCharacter","args":{"character":"&"}})");
  // The INPUT on the first line is valid by itself, but a failed source reports no parameters.
  EXPECT_TRUE(v.params.empty());
  EXPECT_EQ(v.formula_hash, formula_source_hash("N := INPUT(5)\nX : \xE5\x9D\x87\xE7\xBA\xBF & N"));
  // The hash covers the text as written, so a trailing blank is enough to change it.
  EXPECT_NE(validate_formula("X : C").formula_hash, validate_formula("X : C ").formula_hash);
}

TEST(FormulaService, LimitsAndRoundsParameterValues) {
  const std::string src = "LEN := INPUT(14, 2, 100); K := INPUT(0.5, 0, 2e300); X : MA(C, LEN) * K";
  struct Case {
    IndicatorParamMap params;
    double len;
    double k;
  };
  // LEN takes whole numbers from 2 to 100, so 2.5 rounds to 3, 1000 becomes 100 and -4 becomes 2.
  // A string, a NaN or the key in upper case counts as not given and leaves the default 14. K is
  // rounded to six decimals.
  const Case cases[] = {
      {{}, 14, 0.5},
      {{{"len", json::JsonValue::from_f64(2.5)}}, 3, 0.5},
      {{{"len", json::JsonValue::from_u64(1000)}}, 100, 0.5},
      {{{"len", json::JsonValue::from_i64(-4)}}, 2, 0.5},
      {{{"len", json::JsonValue("20")}}, 14, 0.5},
      {{{"len", json::JsonValue::from_f64(NAN)}}, 14, 0.5},
      {{{"LEN", json::JsonValue::from_u64(20)}}, 14, 0.5},
      {{{"k", json::JsonValue::from_f64(0.12345678)}}, 14, 0.123457},
      // The six-decimal rounding would overflow here; the value is kept as given.
      {{{"k", json::JsonValue::from_f64(1.7e300)}}, 14, 1.7e300},
  };
  for (const auto& c : cases) {
    auto built = create_formula_engine("my-ind", src, c.params);
    ASSERT_TRUE(built.has_value());
    const auto* cs = built->spec.get<CustomSpec>();
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->id, "my-ind");
    EXPECT_EQ(cs->formula_hash, formula_source_hash(src));
    // The warmup follows the value in effect and not the default: 14 gives 24 and 100 gives 110,
    // while 3 would give 13 and is raised to 20.
    EXPECT_EQ(cs->warmup_bars, std::max<std::uint64_t>(20, static_cast<std::uint64_t>(c.len) + 10));
    ASSERT_EQ(cs->params.size(), 2u);
    // Parameters keep the order in which the source declares them, and the first two operations of
    // the program hold their values in that order.
    EXPECT_EQ(cs->params[0], (std::pair<std::string, double>("len", c.len)));
    EXPECT_EQ(cs->params[1].first, "k");
    EXPECT_DOUBLE_EQ(cs->params[1].second, c.k);
    // The engine's program holds the recorded values.
    const auto& prog = built->engine->program();
    EXPECT_EQ(prog.ops[0].number, c.len);
    EXPECT_DOUBLE_EQ(prog.ops[1].number, c.k);
    EXPECT_EQ(built->engine->spec_hash(), built->spec.hash());
  }
  auto a = create_formula_engine("id", src, {{"len", json::JsonValue::from_u64(10)}});
  auto b = create_formula_engine("id", src, {{"len", json::JsonValue::from_u64(11)}});
  // Same id and same source, so the differing parameter value alone must separate the two hashes.
  EXPECT_NE(a->spec.hash(), b->spec.hash());

  auto plain = create_formula_engine("id", "X : C", {{"len", json::JsonValue::from_u64(3)}});
  ASSERT_TRUE(plain.has_value());
  // A parameter the source does not declare is dropped without an error and does not enter the
  // spec.
  EXPECT_TRUE(plain->spec.get<CustomSpec>()->params.empty());
  const Bar bar{5, 1, 2, 0.5, 1.5, 10};
  EXPECT_EQ(plain->engine->push(bar).values[0], 1.5);

  auto bad = create_formula_engine("id", "X : ZIG(C)", {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().line, 1u);
}

TEST(FormulaService, BuildsCatalogEntries) {
  const auto line = *compile_formula("X : C; HLINE(50)");
  // The name has 13 characters of three bytes each. With a blank short name, the entry takes the
  // first 12 characters of the name, cut between characters and not inside one. A blank
  // description counts as none.
  auto meta = custom_indicator_meta("abc", "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94\xE5\x85\xAD"
                                    "\xE4\xB8\x83\xE5\x85\xAB\xE4\xB9\x9D\xE5\x8D\x81\xE7\x94\xB2\xE4\xB9\x99\xE4\xB8\x99",
                                    "  ", model::PanePlacement::SubPane, std::string("  "), line);
  EXPECT_EQ(meta.short_name, "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94\xE5\x85\xAD"
                             "\xE4\xB8\x83\xE5\x85\xAB\xE4\xB9\x9D\xE5\x8D\x81\xE7\x94\xB2\xE4\xB9\x99");
  EXPECT_FALSE(meta.description.has_value());
  std::string json;
  // Here the short name is trimmed to "ML", but a description that is not blank keeps its outer
  // blanks.
  model::write_indicator_meta_json(custom_indicator_meta("abc", "My Line", " ML ", model::PanePlacement::SubPane,
                                                         std::string(" note "), line),
                                   json);
  EXPECT_EQ(json,
            R"j({"kind":"CUSTOM:abc","name":"My Line","shortName":"ML","category":"CUSTOM","placement":"SUB_PANE",)j"
            R"j("params":[],"outputs":[{"key":"x","label":"X","plotType":"LINE","defaultColor":"#38bdf8","lineWidth":1.5}],)j"
            R"j("referenceLines":[{"value":50.0,"color":"rgba(148, 163, 184, 0.4)","dashed":true}],)j"
            R"j("scaleHint":{"precision":4},"custom":true,"formulaId":"abc","formulaHash":")j" +
                line.formula_hash + R"j(","description":" note "})j");
  const auto main = custom_indicator_meta("abc", "Short", "", model::PanePlacement::Main, std::nullopt, line);
  EXPECT_EQ(main.short_name, "Short");
  // Only the sub-pane entries here carry a scale hint; on the main pane there is none, even though
  // the same formula draws a reference line.
  EXPECT_FALSE(main.scale_hint.has_value());
  // Without an HLINE the field is absent and not an empty list, unlike in the validation answer.
  EXPECT_FALSE(custom_indicator_meta("a", "n", "s", model::PanePlacement::Main, std::nullopt,
                                     *compile_formula("X : C"))
                   .reference_lines.has_value());

  struct Hint {
    std::string src;
    model::ScaleHint want;
  };
  // A STICK or VOLSTICK output sets the first flag, and VOLSTICK sets the fifth as well. The
  // second is set only for the source whose sole output is a VOLSTICK; adding the STICK line
  // clears it. DOT sets none of them, and the last field, the precision, is 4 throughout.
  const Hint hints[] = {
      {"X : C, STICK", {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4}},
      {"X : C, STICK; Y : V, VOLSTICK", {true, std::nullopt, std::nullopt, std::nullopt, true, 4}},
      {"Y : V, VOLSTICK", {true, true, std::nullopt, std::nullopt, true, 4}},
      {"X : C, DOT", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4}},
  };
  for (const auto& h : hints) {
    const auto m = custom_indicator_meta("a", "n", "s", model::PanePlacement::SubPane, std::nullopt,
                                         *compile_formula(h.src));
    EXPECT_EQ(m.scale_hint, h.want) << h.src;
  }
}

}  // namespace
}  // namespace qx::formula
