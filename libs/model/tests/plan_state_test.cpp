/*
 * Pins down the JSON form of PlanState by feeding literal texts through the readers and comparing
 * the written result byte for byte. The fixtures hold a fresh state, a filled state as an object,
 * and the same filled state as a positional array. The tests turn them into PlanState and back,
 * both straight from text and by way of a parsed value. Because the comparisons are exact, key
 * order, number format and error wording are part of what is checked. The last test covers the
 * checked writer, which returns an error for a number the reader would refuse.
 */
#include <gtest/gtest.h>

#include <limits>

#include "plan_test_util.hpp"
#include "qx/model/plan_state.hpp"

namespace qx {
namespace {

using plan_test::text_message;
using plan_test::via_text;
using plan_test::via_value;

// Key order here is the order the writer must keep. Absent optional members appear as null instead
// of being dropped, and whole doubles keep their `.0`.
constexpr const char* kFreshState =
    R"({"stage":"WAITING","triggeredScaleIns":[],"resolvedTakeProfits":[],"openQty":0.0,"totalEnteredQty":0.0,)"
    R"("avgEntryPrice":null,"realizedPnl":0.0,"fills":[],"holdingHigh":null,"holdingLow":null,"steps":{},)"
    R"("lastEntryBar":null,"lastEntryMs":null,"checkpoint":null})";

// Used as both input and expected output, so it must already be in the writer's normal form: ids
// sorted, step keys in byte order, whole doubles with `.0`. A value changed here has to change in
// the array twin below too.
constexpr const char* kManagingState =
    R"({"stage":"MANAGING","triggeredScaleIns":["a","b"],"resolvedTakeProfits":["t1"],"openQty":3.0,"totalEnteredQty":4.0,)"
    R"("avgEntryPrice":101.25,"realizedPnl":-12.5,)"
    R"("fills":[{"legId":"entry","kind":"ENTRY","price":100.0,"qty":2.0,"atMs":1700000000123,"barTime":1700000000000},)"
    R"({"legId":"t1","kind":"TAKE_PROFIT","price":110.0,"qty":1.0,"atMs":1700000360000,"barTime":1700000360000}],)"
    R"("holdingHigh":112.0,"holdingLow":99.5,)"
    R"("steps":{"0":{"next":1,"refs":["bar:close"]},"0.10":{"next":0,"refs":[]},"0.2":{"next":2,"refs":["price:last","drawing:d1:top"]}},)"
    R"("lastEntryBar":1700000000000,"lastEntryMs":1700000000123,)"
    R"("checkpoint":[{"time":1700000360000,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0},true]})";

// Same state in another shape. The ids b, a, a must collapse to a, b, the number 3 must come out
// as 3.0, and the step keys arrive in reverse order. The second fill and step `0.10` are objects
// inside the outer array, so nested records choose their form independently.
constexpr const char* kManagingStateArray =
    R"(["MANAGING",["b","a","a"],["t1"],3,4,101.25,-12.5,)"
    R"([["entry","ENTRY",100,2,1700000000123,1700000000000],{"barTime":1700000360000,"atMs":1700000360000,"qty":1,"price":110,"kind":"TAKE_PROFIT","legId":"t1"}],)"
    R"(112,99.5,{"0.2":[2,["price:last","drawing:d1:top"]],"0.10":{"refs":[],"next":0},"0":[1,["bar:close"]]},)"
    R"(1700000000000,1700000000123,[[1700000360000,1,2,0.5,1.5,10],true]])";

TEST(PlanState, FreshStateWritesAllFourteenKeys) {
  EXPECT_EQ(json::to_json(PlanState{}), kFreshState);
  // `stage` alone is enough; the other thirteen members fall back to the values of a default
  // PlanState.
  EXPECT_EQ(via_text<PlanState>(R"({"stage":"WAITING"})"), kFreshState);
  EXPECT_EQ(via_text<PlanState>(kFreshState), kFreshState);
}

TEST(PlanState, RoundTripsInEveryForm) {
  EXPECT_EQ(via_text<PlanState>(kManagingState), kManagingState);
  EXPECT_EQ(via_value<PlanState>(kManagingState), kManagingState);
  EXPECT_EQ(via_text<PlanState>(kManagingStateArray), kManagingState);
  EXPECT_EQ(via_value<PlanState>(kManagingStateArray), kManagingState);
  // Whitespace before and after the document is accepted; other trailing text is not, as a later
  // test shows.
  auto s = json::read_plan_state_json(std::string(" \n") + kManagingState + "\t");
  ASSERT_TRUE(s);
  // Sets and step keys come out in byte order: "0.10" before "0.2".
  EXPECT_EQ(s->steps.begin()->first, "0");
  // Needs at least two steps in the fixture. Keys compare as text, so `0.10` precedes `0.2`
  // although 10 is larger than 2.
  EXPECT_EQ(std::next(s->steps.begin())->first, "0.10");
  EXPECT_EQ(s->checkpoint->second, true);
}

// In the array form the reported length is the position of the first value that has no fallback,
// not the number of values given. `["WAITING",[],[]]` has three values but reports 11: positions 3
// to 10, `openQty` through `steps`, are filled in, and `lastEntryBar` at 11 is not. An empty array
// already stops at `stage`, position 0.
TEST(PlanState, ReadingRules) {
  struct Case {
    const char* input;
    const char* want;  // written back, or the message
  } cases[] = {
      {R"({})", "missing field `stage`"},
      {R"({"stage":"WAITING","openQty":1,"openQty":1})", "duplicate field `openQty`"},
      {R"({"stage":null})", "expected value"},
      {R"({"stage":"waiting"})", "unknown variant `waiting`, expected one of `WAITING`, `MANAGING`, `COMPLETED`"},
      {R"({"stage":"WAITING","triggeredScaleIns":null})", "invalid type: null, expected a sequence"},
      {R"({"stage":"WAITING","openQty":null})", "invalid type: null, expected f64"},
      {R"({"stage":"WAITING","lastEntryBar":1700000000000.0})", "invalid type: floating point `1700000000000.0`, expected i64"},
      {R"({"stage":"WAITING","steps":[]})", "invalid type: sequence, expected a map"},
      {R"({"stage":"WAITING","steps":{"0":{"next":1}}})", "missing field `refs`"},
      {R"({"stage":"WAITING","steps":{"0":{"next":-1,"refs":[]}}})", "invalid value: integer `-1`, expected usize"},
      {R"({"stage":"WAITING","steps":{"0":{"next":0,"refs":["bar:bogus"]}}})", "invalid ValueRef 'bar:bogus'"},
      {R"({"stage":"WAITING","fills":[{"legId":"a","kind":"ENTRY","price":1,"qty":1,"atMs":1}]})", "missing field `barTime`"},
      {R"({"stage":"WAITING","fills":[["a","ENTRY",1,1,1]]})", "invalid length 5, expected struct PlanPositionFill with 6 elements"},
      {R"({"stage":"WAITING","checkpoint":[{"time":1,"open":1,"high":1,"low":1,"close":1,"volume":1}]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"stage":"WAITING","checkpoint":[[1,1,1,1,1,1],true,1]})", "trailing characters"},
      {R"({"stage":"WAITING","checkpoint":{}})", "invalid type: map, expected a tuple of size 2"},
      {R"(["WAITING",[],[]])", "invalid length 11, expected struct PlanState with 14 elements"},
      {R"([])", "invalid length 0, expected struct PlanState with 14 elements"},
      {R"(["WAITING",[],[],0,0,null,0,[],null,null,{},null,null,null,1])", "trailing characters"},
      {R"(null)", "invalid type: null, expected struct PlanState"},
  };
  // A missing `openQty` or `triggeredScaleIns` takes its default, but an explicit null for either
  // is an error. Integers are accepted for doubles, while `lastEntryBar` refuses a floating point
  // value even when it is whole.
  for (const auto& c : cases) EXPECT_EQ(text_message<PlanState>(c.input), c.want) << c.input;
  // Ignored keys and defaults; a key of "steps" met twice keeps the last value.
  EXPECT_EQ(via_text<PlanState>(
                R"({"note":[[[{"x":1}]]],"stage":"COMPLETED","note":2,"triggeredScaleIns":["b","a","a"],"openQty":2,"steps":{"0":{"next":1,"refs":[]},"0":{"next":5,"refs":[]}}})"),
            R"({"stage":"COMPLETED","triggeredScaleIns":["a","b"],"resolvedTakeProfits":[],"openQty":2.0,"totalEnteredQty":0.0,)"
            R"("avgEntryPrice":null,"realizedPnl":0.0,"fills":[],"holdingHigh":null,"holdingLow":null,"steps":{"0":{"next":5,"refs":[]}},)"
            R"("lastEntryBar":null,"lastEntryMs":null,"checkpoint":null})");
  // The object ends at column 19 and a space follows, so the second `{` is at column 21.
  EXPECT_EQ(via_text<PlanState>(R"({"stage":"WAITING"} {})"), "trailing characters at line 1 column 21");
  EXPECT_EQ(via_text<PlanState>(""), "EOF while parsing a value at line 1 column 0");
}

TEST(PlanState, CheckedWriterRefusesNumbersThatWouldNotReadBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PlanState ok;
  ok.holdingHigh = nan;  // optional: written as null, reads back as absent
  auto text = json::write_plan_state_json_checked(ok);
  ASSERT_TRUE(text);
  EXPECT_TRUE(json::read_plan_state_json(*text));

  // `spoil` is a plain function pointer, which only a lambda without captures converts to. That is
  // why the cases spell out `std::numeric_limits` and do not use the local `nan` and `inf`.
  struct Case {
    void (*spoil)(PlanState&);
    const char* field;
  } cases[] = {
      {[](PlanState& s) { s.openQty = std::numeric_limits<double>::infinity(); }, "openQty"},
      {[](PlanState& s) { s.totalEnteredQty = -std::numeric_limits<double>::infinity(); }, "totalEnteredQty"},
      {[](PlanState& s) { s.realizedPnl = std::numeric_limits<double>::quiet_NaN(); }, "realizedPnl"},
      {[](PlanState& s) { s.fills = {{}, {"t", SignalKind::TAKE_PROFIT, 1.0, std::numeric_limits<double>::quiet_NaN(), 0, 0}}; },
       "fills[1].qty"},
      {[](PlanState& s) { s.checkpoint = PlanCheckpoint{Bar{0, 1, std::numeric_limits<double>::infinity(), 1, 1, 1}, false}; },
       "checkpoint.high"},
  };
  for (const auto& c : cases) {
    // A new state per case leaves a single bad number, so the reported field can only be the
    // spoiled one.
    PlanState s;
    c.spoil(s);
    // The plain writer writes null, which the reader refuses.
    EXPECT_FALSE(json::read_plan_state_json(json::to_json(s))) << c.field;
    auto checked = json::write_plan_state_json_checked(s);
    // Fatal on purpose of the next line: `error()` is read only once the write is known to have
    // failed.
    ASSERT_FALSE(checked) << c.field;
    // Nested members are named by a path with zero-based indexes. `fills[1].qty` is the second
    // fill; the default one before it passes.
    EXPECT_EQ(checked.error().field, c.field);
  }
  PlanState s;
  s.openQty = inf;
  EXPECT_EQ(json::write_plan_state_json_checked(s).error().message(),
            "cannot write plan state: `openQty` is not a finite number");
}

}  // namespace
}  // namespace qx
