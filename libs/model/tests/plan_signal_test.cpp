/*
 * Pins the JSON of a signal in its object, array and value-tree forms, and what becomes of numbers
 * that are not finite. The sample texts are written exactly as the writer prints them, so a round
 * trip can be checked by comparing strings. Faulty inputs are made by editing the small entry
 * signal with replace() and are run from text and from a parsed value, which may report different
 * faults.
 */
#include <gtest/gtest.h>

#include <limits>

#include "plan_test_util.hpp"
#include "qx/model/plan_signal.hpp"

namespace qx {
namespace {

using plan_test::text_message;
using plan_test::via_text;
using plan_test::via_value;

// An entry: no leg, not recovered, none of the optional figures. Exactly 11 keys.
constexpr const char* kEntrySignal =
    R"({"planId":"p1","name":"NVDA breakout","scope":{"symbol":"US:NASDAQ:NVDA","timeframe":"1h","adjustment":"HFQ"},)"
    R"("side":"LONG","kind":"ENTRY","legId":null,"price":101.0,"barTime":1700000000000,"atMs":1700000000123,)"
    R"("references":[],"sound":"default"})";

// Holds every optional member, in the order the writer uses. Changing a member here means changing
// the array and tree versions below as well.
constexpr const char* kFullSignal =
    R"({"planId":"p1","name":"NVDA breakout","scope":{"symbol":"US:NASDAQ:NVDA","timeframe":"1h","adjustment":"HFQ","session":"REGULAR"},)"
    R"("side":"SHORT","kind":"TAKE_PROFIT","legId":"t1","price":95.5,"barTime":1700000000000,"recovered":true,)"
    R"("condition":{"type":"TOUCH","left":{"ref":"price:last"},"right":{"value":95.5},"toleranceAbs":0.0,"tolerancePct":0.1},)"
    R"("exitThreshold":95.5,"exitMode":"TOUCH","values":{"ema":1.0,"rsi":55.5},"qty":1.0,"positionQtyAfter":2.0,)"
    R"("avgEntryAfter":100.0,"realizedPnlDelta":4.5,"holdingHigh":101.0,"holdingLow":94.0,"atMs":1700000000123,)"
    R"("references":["price:last","indicator:rsi14:value"],"sound":{"custom":"Ping"}})";

// All 22 elements by position, with scope in array form too. It is loosely written on purpose of
// the check: integers stand for 1.0 and 100.0, toleranceAbs is left out and values has rsi first,
// yet reading and writing it must give kFullSignal.
constexpr const char* kFullSignalArray =
    R"(["p1","NVDA breakout",["US:NASDAQ:NVDA","1h","HFQ","REGULAR"],"SHORT","TAKE_PROFIT","t1",95.5,1700000000000,true,)"
    R"({"type":"TOUCH","left":{"ref":"price:last"},"right":{"value":95.5},"tolerancePct":0.1},95.5,"TOUCH",{"rsi":55.5,"ema":1},)"
    R"(1,2,100,4.5,101,94,1700000000123,["price:last","indicator:rsi14:value"],{"custom":"Ping"}])";

// The same signal's value tree, printed: members in byte order of their names.
constexpr const char* kFullSignalTree =
    R"({"atMs":1700000000123,"avgEntryAfter":100.0,"barTime":1700000000000,)"
    R"("condition":{"left":{"ref":"price:last"},"right":{"value":95.5},"toleranceAbs":0.0,"tolerancePct":0.1,"type":"TOUCH"},)"
    R"("exitMode":"TOUCH","exitThreshold":95.5,"holdingHigh":101.0,"holdingLow":94.0,"kind":"TAKE_PROFIT","legId":"t1",)"
    R"("name":"NVDA breakout","planId":"p1","positionQtyAfter":2.0,"price":95.5,"qty":1.0,"realizedPnlDelta":4.5,)"
    R"("recovered":true,"references":["price:last","indicator:rsi14:value"],)"
    R"("scope":{"adjustment":"HFQ","session":"REGULAR","symbol":"US:NASDAQ:NVDA","timeframe":"1h"},)"
    R"("side":"SHORT","sound":{"custom":"Ping"},"values":{"ema":1.0,"rsi":55.5}})";

// Changes the first match alone. A pattern that is not found fails the test and returns the text
// unedited, so a case cannot quietly run on the original signal after the sample changes. Members
// are added by replacing "atMs" with the new member followed by "atMs".
std::string replace(std::string s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(Signal, RoundTripsInEveryForm) {
  for (const char* text : {kEntrySignal, kFullSignal}) {
    EXPECT_EQ(via_text<Signal>(text), text);
    EXPECT_EQ(via_value<Signal>(text), text);
  }
  EXPECT_EQ(via_text<Signal>(kFullSignalArray), kFullSignal);
  EXPECT_EQ(via_value<Signal>(kFullSignalArray), kFullSignal);
  auto s = json::read_signal_json(kFullSignal);
  ASSERT_TRUE(s);
  json::JsonValue tree = json::write_signal_json_value(*s);
  EXPECT_EQ(json::to_json_text(tree), kFullSignalTree);
  auto back = json::read_signal_value(tree);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *s);
  auto entry = json::read_signal_json(kEntrySignal);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->legId);
  EXPECT_FALSE(entry->recovered);
  // legId is the one absent member that is still written, as null; the unset optional figures and
  // a false recovered leave no key.
  EXPECT_EQ(json::to_json_text(json::write_signal_json_value(*entry)),
            R"({"atMs":1700000000123,"barTime":1700000000000,"kind":"ENTRY","legId":null,"name":"NVDA breakout",)"
            R"("planId":"p1","price":101.0,"references":[],)"
            R"("scope":{"adjustment":"HFQ","symbol":"US:NASDAQ:NVDA","timeframe":"1h"},"side":"LONG","sound":"default"})");
}

TEST(Signal, ReadingRules) {
  const std::string e = kEntrySignal;
  // With several members missing, the first in declaration order is named: without planId and
  // sound, it is planId. legId may be missing from an object, but sound and references may not.
  // Times must be integers within i64, so 1.7e12 fails for its notation and 9223372036854775808
  // for being one above the largest value.
  struct Case {
    std::string input;
    std::string text;   // from text (position stripped)
    std::string value;  // from a parsed value ("" = same)
  } cases[] = {
      {replace(e, R"(,"sound":"default")", ""), "missing field `sound`", ""},
      {replace(replace(e, R"(,"sound":"default")", ""), R"("planId":"p1",)", ""), "missing field `planId`", ""},
      {replace(e, R"(,"references":[])", ""), "missing field `references`", ""},
      {replace(e, R"("legId":null,)", ""), "ok", ""},
      {replace(e, R"("legId":null)", R"("legId":7)"), "invalid type: integer `7`, expected a string", ""},
      {replace(e, R"(1700000000000)", R"(1.7e12)"), "invalid type: floating point `1700000000000.0`, expected i64", ""},
      {replace(e, R"(1700000000000)", R"(1700000000000.0)"), "invalid type: floating point `1700000000000.0`, expected i64", ""},
      {replace(e, R"(1700000000000)", R"(9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64", ""},
      {replace(e, R"("price":101.0)", R"("price":"101")"), "invalid type: string \"101\", expected f64", ""},
      {replace(e, R"("price":101.0)", R"("price":null)"), "invalid type: null, expected f64", ""},
      {replace(e, R"("atMs")", R"("values":{"rsi":null},"atMs")"), "invalid type: null, expected f64", ""},
      {replace(e, R"("atMs")", R"("values":[],"atMs")"), "invalid type: sequence, expected a map", ""},
      {replace(e, R"("atMs")", R"("recovered":null,"atMs")"), "invalid type: null, expected a boolean", ""},
      {replace(e, R"("references":[])", R"("references":["bar:close","bar:bogus"])"), "invalid ValueRef 'bar:bogus'", ""},
      {replace(e, R"("references":[])", R"("references":null)"), "invalid type: null, expected a sequence", ""},
      {replace(e, R"("atMs")", R"("condition":{"op":"AND"},"atMs")"),
       "data did not match any variant of untagged enum Condition", ""},
      {replace(e, R"("kind":"ENTRY")", R"("kind":null)"), "expected value", "invalid type: null, expected string or map"},
      // Text reports the first fault in the document, a parsed value the key first in byte order.
      {replace(replace(e, R"("kind":"ENTRY")", R"("kind":"EXIT")"), R"("atMs":1700000000123)", R"("atMs":"x")"),
       "unknown variant `EXIT`, expected one of `ENTRY`, `SCALE_IN`, `STOP_LOSS`, `TAKE_PROFIT`, `EXIT_INDETERMINATE`",
       "invalid type: string \"x\", expected i64"},
      {replace(e, R"("planId":"p1")", R"("planId":"p1","planId":"p2")"), "duplicate field `planId`", "ok"},
      {replace(e, R"("atMs")", R"("note":{"any":[1,2]},"atMs")"), "ok", ""},
      {R"("signal")", "invalid type: string \"signal\", expected struct Signal", ""},
      {"null", "invalid type: null, expected struct Signal", ""},
      {"[]", "invalid length 0, expected struct Signal with 22 elements", ""},
  };
  for (const auto& c : cases) {
    std::string t = text_message<Signal>(c.input);
    // "ok" asks just for a successful read and does not compare the output. An empty value column
    // falls back to the text column, so a case needs both when the routes differ.
    if (c.text == "ok") EXPECT_EQ(t.rfind("ok: ", 0), 0u) << c.input << " -> " << t;
    else EXPECT_EQ(t, c.text) << c.input;
    std::string want = c.value.empty() ? c.text : c.value;
    std::string v = via_value<Signal>(c.input);
    if (want == "ok") EXPECT_EQ(v.rfind("{", 0), 0u) << c.input << " -> " << v;
    else EXPECT_EQ(v, want) << c.input;
  }
  // Keys inside values follow another rule than the signal's own members: a repeated one is no
  // error even from text, and the last wins, so b is 3. A null qty reads as absent.
  auto s = json::read_signal_json(
      replace(e, R"("atMs")", R"("values":{"b":2,"a":1,"b":3},"qty":null,"atMs")"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->values, (std::map<std::string, double>{{"a", 1.0}, {"b", 3.0}}));
  EXPECT_FALSE(s->qty);
}

TEST(Signal, ArrayFormNeedsAllTwentyTwoElements) {
  json::JsonValue full = *json::parse_json(kFullSignalArray);
  // Copies the first n elements into a new array and prints it; n must not exceed the 22 that the
  // sample has.
  auto first = [&](std::size_t n) {
    json::JsonArray a(full.as_array().begin(), full.as_array().begin() + static_cast<std::ptrdiff_t>(n));
    return json::to_json_text(json::JsonValue(std::move(a)));
  };
  struct Case {
    std::size_t n;
    // The length reported is the index of the first element that may not be missing. Indexes 8 to
    // 18, recovered to holdingLow, are passed over when absent, so 8 or 10 elements both report
    // 19, where atMs belongs. legId at index 5 gets no such leave here, although an object may
    // omit it.
    std::size_t reported;
  } cases[] = {{5, 5}, {7, 7}, {8, 19}, {10, 19}, {19, 19}, {20, 20}, {21, 21}};
  for (const auto& c : cases) {
    std::string want = "invalid length " + std::to_string(c.reported) + ", expected struct Signal with 22 elements";
    EXPECT_EQ(text_message<Signal>(first(c.n)), want) << c.n;
    EXPECT_EQ(via_value<Signal>(first(c.n)), want) << c.n;
  }
  std::string longer = std::string(kFullSignalArray);
  // Puts a 23rd element before the closing bracket. The text reader stops after the 22nd and finds
  // something left over, while the value route can give the full count.
  longer.insert(longer.size() - 1, ",1");
  EXPECT_EQ(text_message<Signal>(longer), "trailing characters");
  EXPECT_EQ(via_value<Signal>(longer), "invalid length 23, expected fewer elements in array");
}

TEST(Signal, NonFiniteNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto s = *json::read_signal_json(kEntrySignal);
  // A present optional figure that is not finite is written as null and reads back as absent.
  s.exitThreshold = nan;
  // Entries of "values" that are not finite are left out; an empty result leaves the key out.
  s.values = {{"bad", nan}};
  std::string text = json::to_json(s);
  EXPECT_EQ(text, replace(kEntrySignal, R"("atMs")", R"("exitThreshold":null,"atMs")"));
  auto back = json::read_signal_json(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->exitThreshold);
  s.values = {{"bad", std::numeric_limits<double>::infinity()}, {"ok", 2.0}};
  EXPECT_NE(json::to_json(s).find(R"("values":{"ok":2.0})"), std::string::npos);
  // The value tree must drop the infinite entry in the same way as the text.
  EXPECT_EQ(json::to_json_text(*json::write_signal_json_value(s).get("values")), R"({"ok":2.0})");
  // This passes although exitThreshold is still NaN and values still has an infinite entry: both
  // are written in a way that can be read back, so the checked writer lets them through.
  ASSERT_TRUE(json::write_signal_json_checked(s));

  // A price that is not finite would be stored as null and never read back.
  auto bad_price = s;
  // price is required and does not accept null, so the plain writer's output cannot be read, and
  // the checked writer refuses it by name.
  bad_price.price = nan;
  EXPECT_FALSE(json::read_signal_json(json::to_json(bad_price)));
  EXPECT_EQ(json::write_signal_json_checked(bad_price).error().message(),
            "cannot write signal: `price` is not a finite number");
  auto bad_condition = s;
  // The last initialiser is tolerancePct. The field reported must be the path inside the signal,
  // with "condition." in front of the name found within the condition.
  Condition::Test t{Comparison::GT, Operand::reference(ValueRef::last_price()), Operand::number(1.0), std::nullopt, 0.0, nan};
  bad_condition.condition = Condition::test(t);
  EXPECT_EQ(json::write_signal_json_checked(bad_condition).error().field, "condition.tolerancePct");
}

}  // namespace
}  // namespace qx
