// The named drawing prices, bar indexes and rebased anchors that the front end must
// give too: both sides read drawing_price_fixtures.json. The expected values in the
// file are the core's own; after a deliberate change to the evaluator or the rebasing,
// regenerate them with
//   QX_WRITE_DRAWING_PRICE_FIXTURES=<path> qx_math_tests --gtest_filter='DrawingPriceFixtures.*'
// and review the difference before checking the file in.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "qx/math/drawing_geometry.hpp"
#include "qx/math/rebase.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"

#include "fixture_file.hpp"

namespace qx {
namespace {

const json::JsonValue& fixtures() {
  static const json::JsonValue v = test::load_json_fixture("drawing_price_fixtures.json");
  return v;
}

// The base drawing with the case's members laid over it, its style members over the
// base style, and one anchor at time 0 per listed price.
DrawingObject drawing_of(const json::JsonValue& c) {
  json::JsonObject d = fixtures().get("baseDrawing")->as_object();
  json::JsonObject style = d.find("style")->as_object();
  for (const auto& [k, v] : c.get("drawing")->as_object()) {
    if (k == "style") {
      for (const auto& [sk, sv] : v.as_object()) style.insert_or_assign(sk, sv);
    } else {
      d.insert_or_assign(k, v);
    }
  }
  d.insert_or_assign("style", json::JsonValue(std::move(style)));
  json::JsonArray anchors;
  for (const auto& p : c.get("prices")->as_array()) {
    json::JsonObject a;
    a.insert_or_assign("utcMs", json::JsonValue::from_i64(0));
    a.insert_or_assign("price", p);
    anchors.emplace_back(std::move(a));
  }
  d.insert_or_assign("anchors", json::JsonValue(std::move(anchors)));
  auto drawing = read_drawing_object_value(json::JsonValue(std::move(d)));
  EXPECT_TRUE(drawing.has_value()) << (drawing ? "" : drawing.error().text());
  return drawing ? *drawing : DrawingObject{};
}

// null stands for an index that is not a number.
std::vector<double> indices_of(const json::JsonValue& c) {
  std::vector<double> out;
  for (const auto& v : c.get("anchorIndices")->as_array())
    out.push_back(v.is_null() ? std::numeric_limits<double>::quiet_NaN() : v.number_as_f64());
  return out;
}

DrawingLinePrices evaluate(const json::JsonValue& c) {
  return drawing_price_at(drawing_of(c), c.get("targetIndex")->number_as_f64(), indices_of(c),
                          c.get("adjRatio")->number_as_f64());
}

std::optional<double> bar_index_of(const json::JsonValue& c) {
  std::vector<std::int64_t> times;
  for (const auto& t : c.get("times")->as_array()) times.push_back(static_cast<std::int64_t>(t.number_as_f64()));
  return bar_index_at_time(times, static_cast<std::int64_t>(c.get("target")->number_as_f64()),
                           static_cast<std::int64_t>(c.get("intervalMs")->number_as_f64()));
}

// One anchor rebased through a history as chart loading does: the history's members,
// with `basis` (null or absent: none) as the chart's target basis.
LogicalAnchor rebased_anchor(const json::JsonValue& c) {
  json::JsonObject h = c.get("history")->as_object();
  std::optional<DrawingPriceBasis> basis;
  if (const auto* b = h.find("basis"); b != nullptr && !b->is_null()) {
    auto read = json::from_value<DrawingPriceBasis>(*b);
    EXPECT_TRUE(read.has_value());
    if (read) basis = *read;
  }
  h.erase("basis");
  auto history = json::from_value<DrawingBasisHistory>(json::JsonValue(std::move(h)));
  EXPECT_TRUE(history.has_value()) << (history ? "" : history.error().text());
  auto anchor = json::from_value<LogicalAnchor>(*c.get("anchor"));
  EXPECT_TRUE(anchor.has_value()) << (anchor ? "" : anchor.error().text());
  if (!history || !anchor) return {};
  DrawingObject d;
  d.id = "d1";
  d.anchors = {*anchor};
  if (const auto* n = c.get("nativeBasis"); n != nullptr && !n->is_null()) {
    auto read = json::from_value<DrawingPriceBasis>(*n);
    EXPECT_TRUE(read.has_value());
    if (read) d.native_basis = *read;
  }
  math::rebase_anchors(d, TargetedDrawingBasisHistory::of(*history, basis));
  return d.anchors.front();
}

json::JsonValue prices_value(const DrawingLinePrices& lines) {
  json::JsonObject o;
  for (const auto& [k, v] : lines) o.insert_or_assign(k, json::JsonValue::from_f64(v));
  return json::JsonValue(std::move(o));
}

// Writes the whole fixture file with the core's answers as expected values, one case
// per line so that a review shows which cases moved.
void write_fixtures(const std::string& path) {
  const auto& f = fixtures();
  std::string out = "{\n  \"about\": " + json::to_json_text(*f.get("about")) + ",\n";
  out += "  \"baseDrawing\": " + json::to_json_text(*f.get("baseDrawing")) + ",\n";
  const auto section = [&](const char* name, auto&& expected_of, bool last) {
    out += std::string("  \"") + name + "\": [\n";
    const auto& cases = f.get(name)->as_array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      json::JsonObject c = cases[i].as_object();
      c.insert_or_assign("expected", expected_of(cases[i]));
      c.erase("what");
      // The case's name first, for the reader; the rest in key order.
      const std::string rest = json::to_json_text(json::JsonValue(std::move(c)));
      out += "    {\"what\":" + json::to_json_text(*cases[i].get("what")) + "," + rest.substr(1) +
             (i + 1 < cases.size() ? ",\n" : "\n");
    }
    out += last ? "  ]\n" : "  ],\n";
  };
  section(
      "prices", [](const json::JsonValue& c) { return prices_value(evaluate(c)); }, false);
  section(
      "barIndex",
      [](const json::JsonValue& c) {
        const auto v = bar_index_of(c);
        return v ? json::JsonValue::from_f64(*v) : json::JsonValue();
      },
      false);
  section(
      "rebase", [](const json::JsonValue& c) { return json::to_value(rebased_anchor(c)); }, true);
  out += "}\n";
  std::ofstream(path, std::ios::binary) << out;
}

TEST(DrawingPriceFixtures, CoreGivesTheSharedNamedPrices) {
  if (const char* path = std::getenv("QX_WRITE_DRAWING_PRICE_FIXTURES")) write_fixtures(path);
  const auto& cases = fixtures().get("prices")->as_array();
  ASSERT_GT(cases.size(), 40u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.get("what")->as_string());
    const auto* want = c.get("expected");
    ASSERT_NE(want, nullptr);
    // Exact: the file holds the shortest text of each double, which reads back exactly.
    EXPECT_EQ(json::to_json_text(prices_value(evaluate(c))), json::to_json_text(*want));
  }
}

TEST(DrawingPriceFixtures, CoreGivesTheSharedBarIndexes) {
  const auto& cases = fixtures().get("barIndex")->as_array();
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.get("what")->as_string());
    const auto got = bar_index_of(c);
    const auto* want = c.get("expected");
    ASSERT_NE(want, nullptr);
    if (want->is_null()) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, want->number_as_f64());
    }
  }
}

TEST(DrawingPriceFixtures, CoreGivesTheSharedRebasedAnchors) {
  const auto& cases = fixtures().get("rebase")->as_array();
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.get("what")->as_string());
    const auto* want = c.get("expected");
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(json::to_json_text(json::to_value(rebased_anchor(c))), json::to_json_text(*want));
  }
}

}  // namespace
}  // namespace qx
