/*
 * Checks how bars, price points, quote facts and corporate actions are validated, derived, written
 * as JSON and read back. Reading goes two ways, straight from text or from an already parsed
 * value, and bars and corporate actions may come as an object or as an array in field order.
 * Errors found in text end with a line and column, errors found in a parsed value do not. The
 * tables pair an input with its expected outcome, and their loops print the input so that a
 * failing row can be told apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qx/model/bar.hpp"
#include "qx/model/quote_facts.hpp"

namespace qx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The columns are time, open, high, low, close and volume. Prices and volume must be finite, low
// and high must enclose open and close, and the volume must not be negative. Low 10.5 fails
// because open is 10, and high 10.9 fails because close is 11. A flat bar passes, and so does a
// volume of -0.0, because it compares equal to zero.
TEST(Bar, Validity) {
  struct Case {
    Bar bar;
    bool valid;
  } cases[] = {
      {{0, 10, 12, 9, 11, 0}, true},
      {{-5, 10, 12, 9, 11, 0}, true},  // the time is not examined
      {{0, 10, 10, 10, 10, 5}, true},
      {{0, 10, 12, 9, 11, -0.0}, true},
      {{0, 10, 12, 9, 11, -1}, false},
      {{0, 10, 12, 10.5, 11, 0}, false},
      {{0, 10, 10.9, 9, 11, 0}, false},
      {{0, 10, 12, 9, 11, kNaN}, false},
      {{0, 10, kInf, 9, 11, 0}, false},
      {{0, kNaN, 12, 9, 11, 0}, false},
      {{0, 10, 12, -kInf, 11, 0}, false},
      {{0, 10, 12, 9, kNaN, 0}, false},
  };
  // The volume is printed a second time because JSON writes NaN as null, which would hide what the
  // row held.
  for (const auto& c : cases)
    EXPECT_EQ(c.bar.is_valid(), c.valid) << json::to_json(c.bar) << " volume " << c.bar.volume;
}

TEST(PricePoint, CheckedKeepsOnlyPositiveFinitePrices) {
  EXPECT_FALSE(PricePoint::checked(0.0, 1));
  EXPECT_FALSE(PricePoint::checked(-1.0, 1));
  EXPECT_FALSE(PricePoint::checked(kNaN, 1));
  EXPECT_FALSE(PricePoint::checked(kInf, 1));
  EXPECT_FALSE(PricePoint::checked(std::nullopt, 1));
  // There is no cut-off above zero, so even 1e-300 is kept, and a missing time does not discard a
  // good price.
  EXPECT_EQ(PricePoint::checked(1e-300, 7), (PricePoint{1e-300, 7}));
  EXPECT_EQ(PricePoint::checked(5.0, std::nullopt), (PricePoint{5.0, std::nullopt}));
}

// The arguments are the rolling price with its time, then the day price with its time. The rolling
// time is kept as given, but the day time is floored to midnight UTC: 1700000000123 holds 19675
// whole days of 86400000 ms, which gives 1699920000000.
TEST(QuoteFacts, CryptoFacts) {
  auto f = QuoteFacts::crypto(99.5, 1700000000000, 100.0, 1700000000123);
  EXPECT_EQ(f.dayBase, (PricePoint{100.0, 1699920000000}));
  EXPECT_EQ(f.rollingBase, (PricePoint{99.5, 1700000000000}));
  EXPECT_EQ(f.session, SessionKind::CONTINUOUS);
  EXPECT_FALSE(f.marketClosed);
  EXPECT_EQ(f.provider, "");
  EXPECT_EQ(json::to_json(f),
            R"({"provider":"","session":"CONTINUOUS","marketClosed":false,"regular":null,)"
            R"("dayBase":{"price":100.0,"time":1699920000000},"extendedBase":null,)"
            R"("rollingBase":{"price":99.5,"time":1700000000000},"volume24h":null,"dayLots":null,)"
            R"("delayMinutes":null,"requestMs":null,"error":null})");

  // The start of the day is derived from the time, so without a time there is no day base. A
  // rolling base can do without one, as the row with price 1.0 shows.
  EXPECT_FALSE(QuoteFacts::crypto(std::nullopt, std::nullopt, 100.0, std::nullopt).dayBase);
  EXPECT_FALSE(QuoteFacts::crypto(std::nullopt, std::nullopt, 0.0, 5).dayBase);
  EXPECT_FALSE(QuoteFacts::crypto(-1.0, 5, std::nullopt, std::nullopt).rollingBase);
  EXPECT_EQ(QuoteFacts::crypto(1.0, std::nullopt, std::nullopt, std::nullopt).rollingBase, (PricePoint{1.0, std::nullopt}));
  // Before 1970 the day floors towards the past.
  EXPECT_EQ(QuoteFacts::crypto(std::nullopt, std::nullopt, 1.0, -1).dayBase->time, -86400000);
  // A time exactly on a day boundary stays where it is, while -1 above moves back to the same
  // boundary; division that truncates would have put -1 at 0.
  EXPECT_EQ(QuoteFacts::crypto(std::nullopt, std::nullopt, 1.0, -86400000).dayBase->time, -86400000);
  // The first day of the time range starts before the range: the time saturates.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(QuoteFacts::crypto(std::nullopt, std::nullopt, 1.0, kMin).dayBase->time, kMin);
  // At the upper end flooring moves towards zero and cannot overflow, so the plain quotient times
  // the day length is the expected value.
  EXPECT_EQ(QuoteFacts::crypto(std::nullopt, std::nullopt, 1.0, std::numeric_limits<std::int64_t>::max()).dayBase->time,
            std::numeric_limits<std::int64_t>::max() / 86400000 * 86400000);
}

TEST(BarJson, WritesAndReadsBothForms) {
  Bar b{1700000000000, 1.5, 2.0, 1.25, 1.75, 1000.0};
  std::string text;
  json::write_bar_json(text, b);
  EXPECT_EQ(text, R"({"time":1700000000000,"open":1.5,"high":2.0,"low":1.25,"close":1.75,"volume":1000.0})");
  json::TextReader r(text);
  // Equality with the original bar covers all six fields, so a swapped pair in any reader or in
  // the array order would show here.
  EXPECT_EQ(*json::read_bar_json(r), b);
  EXPECT_EQ(*json::from_json<Bar>("[1700000000000,1.5,2,1.25,1.75,1000]"), b);
  EXPECT_EQ(*json::read_bar_value(json::to_value(b)), b);
  EXPECT_EQ(*json::read_bar_value(*json::parse_json("[1700000000000,1.5,2,1.25,1.75,1000]")), b);

  // NaN has no JSON form and becomes null. The check compares text because a NaN volume is not
  // equal even to itself.
  Bar nan_volume{1, 1, 1, 1, 1, kNaN};
  EXPECT_EQ(json::to_json(nan_volume), R"({"time":1,"open":1.0,"high":1.0,"low":1.0,"close":1.0,"volume":null})");
  // The caller supplies both braces; the writer only appends members to the string it was given.
  std::string member = "{";
  json::ObjectWriter w(member);
  json::write_json_field_bar(w, "bar", Bar{-2, 0, 0, 0, 0, 0});
  member += "}";
  EXPECT_EQ(member, R"({"bar":{"time":-2,"open":0.0,"high":0.0,"low":0.0,"close":0.0,"volume":0.0}})");
}

// The second column is the rewritten JSON when the text reads, otherwise the error. Keys may come
// in any order and unknown ones are skipped with their whole value. A time must be spelled as an
// integer, so 1e3 is refused although its value is whole. The column points at the last character
// read: `{"time":1.5` is 11 characters long.
TEST(BarJson, ReadingRules) {
  struct Case {
    std::string_view text;
    std::string_view result;
  } cases[] = {
      {R"({"time":1700000000000,"open":1,"high":2,"low":1,"close":2,"volume":3})",
       R"({"time":1700000000000,"open":1.0,"high":2.0,"low":1.0,"close":2.0,"volume":3.0})"},
      {R"({"vwap":{"x":[1]},"volume":3,"close":2,"low":1,"high":2,"open":1,"time":-1})",
       R"({"time":-1,"open":1.0,"high":2.0,"low":1.0,"close":2.0,"volume":3.0})"},
      {R"({"time":1.5,"open":1,"high":2,"low":1,"close":2,"volume":3})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 11"},
      {R"({"time":1e3,"open":1,"high":2,"low":1,"close":2,"volume":3})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 11"},
      {R"({"time":9223372036854775808,"open":1})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
      {R"([1700000000000,1,2,1,2])", "invalid length 5, expected struct Bar with 6 elements at line 1 column 23"},
      {R"([1,1,2,1,2,3,4])", "trailing characters at line 1 column 14"},
      {R"({"open":1})", "missing field `time` at line 1 column 10"},
      {R"({"time":1,"open":1,"high":2,"low":1,"volume":3})", "missing field `close` at line 1 column 47"},
      {R"({"time":1,"time":2})", "duplicate field `time` at line 1 column 16"},
      {R"({"time":1,"open":null})", "invalid type: null, expected f64 at line 1 column 21"},
      {R"({"time":1,"open":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 20"},
      {R"("bar")", "invalid type: string \"bar\", expected struct Bar at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto v = json::from_json<Bar>(c.text);
    EXPECT_EQ(v ? json::to_json(*v) : v.error().text(), c.result) << c.text;
  }
  // The parsed array knows its length and reports all 7 elements, where the text reader stops at
  // the first extra one.
  EXPECT_EQ(json::read_bar_value(*json::parse_json("[1,1,2,1,2,3,4]")).error().text(),
            "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(json::read_bar_value(json::JsonValue(true)).error().text(), "invalid type: boolean `true`, expected struct Bar");
}

// The object form spells the exchange in lower case and still equals the parsed symbol, so reading
// brings the id to one canonical form. The unknown key "note" is ignored.
TEST(CorporateActionJson, ReadsBothForms) {
  CorporateAction want{*SymbolId::parse("US:NASDAQ:AAPL"), 1700000000000, 0.24, 4.0, 1.0};
  json::TextReader r(
      R"({"symbolId":"US:nasdaq:aapl","exDateUtcMs":1700000000000,"dividendPerShare":0.24,"splitNumerator":4,"splitDenominator":1,"note":null})");
  EXPECT_EQ(*json::read_corporate_action_json(r), want);
  EXPECT_EQ(*json::from_json<CorporateAction>(R"(["US:NASDAQ:AAPL",1700000000000,0.24,4,1])"), want);
  EXPECT_EQ(*json::read_corporate_action_value(json::to_value(want)), want);
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"(["US:NASDAQ:AAPL",1,0.24,4])",
       "invalid length 4, expected struct CorporateAction with 5 elements at line 1 column 27"},
      {R"({"symbolId":"AAPL","exDateUtcMs":1,"dividendPerShare":0,"splitNumerator":1,"splitDenominator":1})",
       "invalid canonical SymbolId 'AAPL', expected MARKET:EXCHANGE:CODE at line 1 column 18"},
      {R"({"exDateUtcMs":1,"dividendPerShare":0,"splitNumerator":1})", "missing field `symbolId` at line 1 column 57"},
      {R"({"symbolId":"US:A:B","exDateUtcMs":1,"exDateUtcMs":1})", "duplicate field `exDateUtcMs` at line 1 column 50"},
      {R"({"symbolId":"US:A:B","exDateUtcMs":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 38"},
  };
  for (const auto& c : cases) {
    auto v = json::from_json<CorporateAction>(c.text);
    // A text that reads by mistake yields "ok", which matches no expected error and so fails the
    // row.
    EXPECT_EQ(v ? "ok" : v.error().text(), c.error) << c.text;
  }
}

TEST(PricePointJson, TimeIsNullWhenAbsent) {
  std::string out;
  json::write_price_point_json(out, PricePoint{2.5, std::nullopt});
  EXPECT_EQ(out, R"({"price":2.5,"time":null})");
  std::string obj = "{";
  json::ObjectWriter w(obj);
  json::write_json_field_opt_price_point(w, "a", std::nullopt);
  // Writing does not apply the rule of PricePoint::checked: a NaN price is still written as an
  // object with a null price, whereas an absent point is null as a whole.
  json::write_json_field_opt_price_point(w, "b", PricePoint{kNaN, -3});
  obj += "}";
  EXPECT_EQ(obj, R"({"a":null,"b":{"price":null,"time":-3}})");
}

}  // namespace
}  // namespace qx
