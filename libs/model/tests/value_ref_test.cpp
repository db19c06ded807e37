/*
 * Checks the colon-separated references to prices, bar fields, indicator outputs and drawing
 * lines: their parsing, printing, use as set keys and JSON forms. Parsing keeps the text exactly
 * as given, so printing a parsed reference returns the input unchanged. The JSON tests write
 * references as plain strings, then read them back from text and from a value tree, where failures
 * carry the parser's own message.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "qx/model/value_ref.hpp"

namespace qx {
namespace {

// Indicators and drawings both carry two texts, and spec_hash() and output_key() return them for
// either kind. The fixed references leave both empty. Case and spaces inside the texts are kept,
// as " d " shows.
TEST(ValueRef, ParsesAndPrintsBack) {
  struct Case {
    std::string_view text;
    ValueRef::Kind kind;
    std::string_view first;
    std::string_view second;
  } cases[] = {
      {"price:last", ValueRef::Kind::LastPrice, "", ""},
      {"bar:open", ValueRef::Kind::BarOpen, "", ""},
      {"bar:high", ValueRef::Kind::BarHigh, "", ""},
      {"bar:low", ValueRef::Kind::BarLow, "", ""},
      {"bar:close", ValueRef::Kind::BarClose, "", ""},
      {"bar:volume", ValueRef::Kind::BarVolume, "", ""},
      {"indicator:k1:out1", ValueRef::Kind::Indicator, "k1", "out1"},
      {"indicator:K1:Out1", ValueRef::Kind::Indicator, "K1", "Out1"},
      {"drawing:d1:upper", ValueRef::Kind::Drawing, "d1", "upper"},
      {"drawing: d :x y", ValueRef::Kind::Drawing, " d ", "x y"},
  };
  for (const auto& c : cases) {
    auto r = ValueRef::parse(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->kind(), c.kind) << c.text;
    EXPECT_EQ(r->spec_hash(), c.first) << c.text;
    EXPECT_EQ(r->output_key(), c.second) << c.text;
    EXPECT_EQ(r->to_string(), c.text);
    EXPECT_EQ(*ValueRef::parse(r->to_string()), *r);
  }
  // For a drawing, drawing_id() and line() give the same two texts that the table reads through
  // the other accessors.
  EXPECT_EQ(ValueRef::drawing("d1", "mid").drawing_id(), "d1");
  EXPECT_EQ(ValueRef::drawing("d1", "mid").line(), "mid");
}

// Nothing is trimmed or case-folded, so " bar:close" and "Price:last" both fail. Parts are counted
// strictly and may not be empty: the trailing colon in "bar:close:" adds an empty third part and
// is refused.
TEST(ValueRef, RefusesWithTheWholeText) {
  for (std::string_view bad :
       {"price:close", "Price:last", "bar:Close", "bar:vwap", " bar:close", "bar:close ", "bar", "price:last:x",
        "indicator:abc", "indicator::value", "indicator:abc:", "drawing:d1", "drawing::upper", "indicator:a:b:c", "",
        ":", "::", "bar:close:", "other:a:b", "drawing:a:b:"})
    EXPECT_EQ(ValueRef::parse(bad).error().message(), "invalid ValueRef '" + std::string(bad) + "'") << bad;
  EXPECT_EQ(ValueRef::parse("bar").error().kind, ModelErrorKind::InvalidValueRef);
}

TEST(ValueRef, EqualityServesAsKey) {
  // Four entries go in and three remain, because the built and the parsed bar:close must hash and
  // compare equal. The kind has to take part in equality to keep the last two apart.
  std::unordered_set<ValueRef> set{ValueRef::bar_close(), *ValueRef::parse("bar:close"),
                                   ValueRef::indicator("a", "b"), ValueRef::drawing("a", "b")};
  // An indicator and a drawing with the same texts are different references.
  EXPECT_EQ(set.size(), 3u);
  EXPECT_NE(ValueRef::indicator("a", "b"), ValueRef::drawing("a", "b"));
}

TEST(ValueRefJson, WritersAndReaders) {
  std::vector<ValueRef> refs{ValueRef::last_price(), ValueRef::indicator("k", "v")};
  std::string out = "{";
  json::ObjectWriter w(out);
  json::write_json_field_value_ref(w, "ref", ValueRef::bar_close());
  json::write_json_field_value_ref_list(w, "refs", refs);
  // An empty list is written as [], and its key is not dropped.
  json::write_json_field_value_ref_list(w, "none", {});
  out += "}";
  EXPECT_EQ(out, R"({"ref":"bar:close","refs":["price:last","indicator:k:v"],"none":[]})");

  json::ObjectBuilder b;
  json::write_json_value_field_value_ref(b, "ref", ValueRef::drawing("d", "upper"));
  json::write_json_value_field_value_ref_list(b, "refs", refs);
  // The finished tree is kept, so the reads below work on built values and no text is parsed.
  json::JsonValue tree = std::move(b).finish();
  EXPECT_EQ(json::to_json_text(tree), R"({"ref":"drawing:d:upper","refs":["price:last","indicator:k:v"]})");
  EXPECT_EQ(*json::read_value_ref_list_value_owned(*tree.get("refs")), refs);
  EXPECT_EQ(*json::read_value_ref_value_owned(*tree.get("ref")), ValueRef::drawing("d", "upper"));
  EXPECT_EQ(json::to_json_text(json::write_value_ref_list_json_value({})), "[]");

  std::string one;
  json::write_value_ref_json(one, ValueRef::bar_volume());
  EXPECT_EQ(one, R"("bar:volume")");
  // White space around the elements must be accepted when reading, although the writers emit none.
  json::TextReader r(R"([ "bar:low" , "indicator:a:b" ])");
  EXPECT_EQ(*json::collect_value_ref_list_json(r),
            (std::vector<ValueRef>{ValueRef::bar_low(), ValueRef::indicator("a", "b")}));
}

TEST(ValueRefJson, ReadingErrors) {
  EXPECT_EQ(json::read_value_ref_value_owned(json::JsonValue::from_u64(42)).error().text(),
            "invalid type: integer `42`, expected a string");
  auto list = json::parse_json(R"(["bar:close", "bar:bogus"])");
  // One bad element fails the whole list, and its message names that element alone.
  EXPECT_EQ(json::read_value_ref_list_value_owned(*list).error().text(), "invalid ValueRef 'bar:bogus'");
  EXPECT_EQ(json::read_value_ref_list_value_owned(json::JsonValue("bar:close")).error().text(),
            "invalid type: string \"bar:close\", expected a sequence");
  json::TextReader r(R"(["bar:close", "bar:bogus"])");
  // "bar:bogus" fills columns 15 to 25, and the error is reported at 26, on the closing bracket.
  // The integer in the next case fills 15 and 16 and is reported at 16, its last digit.
  EXPECT_EQ(json::collect_value_ref_list_json(r).error().text(), "invalid ValueRef 'bar:bogus' at line 1 column 26");
  json::TextReader r2(R"(["bar:close", 42])");
  EXPECT_EQ(json::collect_value_ref_list_json(r2).error().text(),
            "invalid type: integer `42`, expected a string at line 1 column 16");
  auto bad = json::from_json<ValueRef>(R"("Price:last")");
  // Read as a whole document, a bad reference gives the message with no line or column, unlike the
  // same kind of error inside a list.
  EXPECT_EQ(bad.error().text(), "invalid ValueRef 'Price:last'");
}

}  // namespace
}  // namespace qx
