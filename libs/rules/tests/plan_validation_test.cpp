/*
 * Checks plan validation, operand units and price-level lookup in the rules library against fixed
 * inputs and expected results. The first test starts from one valid plan, breaks or varies one
 * part per table row, and compares the validator's message text with the expected one. The other
 * two tests build operands and conditions from short texts and compare the returned optionals,
 * where an empty result means that no unit or price level was found.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qx/rules/plan_validation.hpp"

namespace qx::rules {
namespace {

// A valid LONG plan; each case patches one part of it.
TradePlan base_plan() {
  // The adjacent literals join into one JSON text. The rows below depend on its values: the crypto
  // symbol makes the regular-session row fail, and LONG sets the order expected of stop and
  // take-profit prices. It has no stop, legs or account, so a row adds just the part it tests.
  auto p = json::read_trade_plan_json(
      R"({"id":"p","name":"n","enabled":true,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","adjustment":"NONE"},)"
      R"("side":"LONG","evaluationMode":"ON_BAR_CLOSE","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":100}}})");
  EXPECT_TRUE(p) << p.error().text();
  return *p;
}

// Going through the JSON reader lets a row carry a shape such as GT with an upper bound, which has
// to parse so that validation is what rejects it.
Condition test_of(std::string_view json) {
  auto c = json::from_json<Condition>(json);
  // The streamed error text is evaluated just when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(c) << json << ": " << c.error().text();
  return *c;
}

// The text must parse, because the result is dereferenced directly. References that are expected
// to have no unit must therefore still be well formed.
Operand ref(std::string_view text) { return Operand::reference(*ValueRef::parse(text)); }

std::string message(const TradePlan& p) {
  auto m = validate_plan(p);
  // An empty result means the plan passed, so "ok" stands for validity and lets valid and invalid
  // rows share one string comparison.
  return m ? m->text : "ok";
}

// Expected texts are exact, so rewording a message in the validator breaks rows here. The order of
// checks matters when a plan has two faults: the row with a NaN operand and tolerance -1 must
// report the operand, not the tolerance.
TEST(PlanValidation, MessagesInCheckOrder) {
  // Rows come in pairs around a limit: risk 100 passes while 0 and 100.0001 fail, and a cooldown
  // of 1 passes while 0 fails. An ID made only of spaces, including the wide U+3000, counts as
  // blank, yet "a " is accepted and "x" and "x " are distinct IDs.
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas capture nothing; each edits the plan
    // in place.
    void (*patch)(TradePlan&);
    const char* message;
  } cases[] = {
      {"valid", [](TradePlan&) {}, "ok"},
      {"blank id", [](TradePlan& p) { p.id = " \u3000"; }, "A plan needs an ID and a name"},
      {"id with trailing space", [](TradePlan& p) { p.id = "a "; }, "ok"},
      {"zero qty", [](TradePlan& p) { p.initialQty = 0; }, "Initial quantity must be a positive number"},
      {"equity", [](TradePlan& p) { p.account = PlanAccount{0, "USD", std::nullopt}; }, "Account equity must be a positive number"},
      {"risk 100", [](TradePlan& p) { p.account = PlanAccount{1000, "USD", 100.0}; }, "ok"},
      {"risk 0", [](TradePlan& p) { p.account = PlanAccount{1000, "USD", 0.0}; }, "Max risk percentage must be between 0 and 100"},
      {"risk above", [](TradePlan& p) { p.account = PlanAccount{1000, "USD", 100.0001}; },
       "Max risk percentage must be between 0 and 100"},
      {"cooldown 0", [](TradePlan& p) { p.triggerPolicy = TriggerPolicy::cooldown_seconds(0); }, "Cooldown must be at least one second"},
      {"cooldown 1", [](TradePlan& p) { p.triggerPolicy = TriggerPolicy::cooldown_seconds(1); }, "ok"},
      {"session on crypto", [](TradePlan& p) { p.scope.session = SessionKind::REGULAR; }, "This source has no regular-session filter"},
      {"empty group", [](TradePlan& p) { p.logic = Condition::group(Logic::AND, {}); }, "Empty condition group"},
      {"GT with upper",
       [](TradePlan& p) { p.logic = test_of(R"({"type":"GT","left":{"ref":"bar:close"},"right":{"value":1},"upper":{"value":2}})"); },
       "BETWEEN requires two bounds"},
      {"negative zero tolerance",
       [](TradePlan& p) { p.logic.node = ConditionTest{Comparison::GT, ref("bar:close"), Operand::number(1), {}, -0.0, 0}; }, "ok"},
      {"negative tolerance",
       [](TradePlan& p) { p.logic.node = ConditionTest{Comparison::GT, ref("bar:close"), Operand::number(1), {}, -0.0001, 0}; },
       "Tolerance must be finite and non-negative"},
      {"nan operand before tolerance",
       [](TradePlan& p) { p.logic.node = ConditionTest{Comparison::GT, ref("bar:close"), Operand::number(NAN), {}, -1, 0}; },
       "Invalid numeric operand"},
      {"duplicate scale-in ids",
       [](TradePlan& p) { p.scaleIns = {{"x", p.logic, 1, {}, {}}, {"x", p.logic, 1, {}, {}}}; }, "Each scale-in leg needs a unique ID"},
      {"scale-in ids differ untrimmed",
       [](TradePlan& p) { p.scaleIns = {{"x", p.logic, 1, {}, {}}, {"x ", p.logic, 1, {}, {}}}; }, "ok"},
      {"scale-in qty", [](TradePlan& p) { p.scaleIns = {{"x", p.logic, 0, {}, {}}}; }, "Each scale-in leg needs a positive quantity"},
      {"stop number", [](TradePlan& p) { p.stopLoss = Operand::number(-1); }, "Invalid stop-loss price"},
      {"stop reference", [](TradePlan& p) { p.stopLoss = ref("bar:low"); }, "ok"},
      {"stop rsi", [](TradePlan& p) { p.stopLoss = ref("indicator:rsi_14:value"); },
       "Compare values in the same units. Exit levels must be prices."},
      {"tp shares id shared with scale-in",
       [](TradePlan& p) {
         // IDs need to be unique only within their own list, so a scale-in leg and a take-profit
         // leg may both be "x".
         p.scaleIns = {{"x", p.logic, 1, {}, {}}};
         p.takeProfits = {{"x", Operand::number(120), TakeProfitSizeMode::SHARES, 1, {}}};
       },
       "ok"},
      {"tp duplicate", [](TradePlan& p) {
         // The prices differ, 120 and 130, so the repeated ID is the only clash. Size 0 is
         // acceptable for REMAINING, whereas SHARES and PERCENT need a positive size.
         p.takeProfits = {{"t", Operand::number(120), TakeProfitSizeMode::REMAINING, 0, {}},
                          {"t", Operand::number(130), TakeProfitSizeMode::REMAINING, 0, {}}};
       }, "Each take-profit leg needs a unique ID"},
      {"tp price", [](TradePlan& p) { p.takeProfits = {{"t", Operand::number(0), TakeProfitSizeMode::REMAINING, 0, {}}}; },
       "Invalid take-profit price"},
      {"tp percent 0", [](TradePlan& p) { p.takeProfits = {{"t", Operand::number(120), TakeProfitSizeMode::PERCENT, 0, {}}}; },
       "Take-profit percentage must be between 0 and 100"},
      {"tp shares", [](TradePlan& p) { p.takeProfits = {{"t", Operand::number(120), TakeProfitSizeMode::SHARES, -1, {}}}; },
       "Take-profit shares must be positive"},
      {"tp remaining -1", [](TradePlan& p) { p.takeProfits = {{"t", Operand::number(120), TakeProfitSizeMode::REMAINING, -1, {}}}; },
       "Invalid take-profit size"},
      {"long tp at stop",
       [](TradePlan& p) {
         // Equality is already the wrong order: a LONG target at 100 with a stop at 100 is
         // rejected, so the target has to lie strictly above the stop.
         p.stopLoss = Operand::number(100);
         p.takeProfits = {{"t", Operand::number(100), TakeProfitSizeMode::REMAINING, 0, {}}};
       },
       "SL and TP prices are in the wrong order for this direction"},
      {"short tp below stop",
       [](TradePlan& p) {
         // The side must change along with the prices, since the base plan is LONG. For a SHORT
         // the order reverses, so a target of 99 under a stop of 100 is valid.
         p.side = Side::SHORT;
         p.stopLoss = Operand::number(100);
         p.takeProfits = {{"t", Operand::number(99), TakeProfitSizeMode::REMAINING, 0, {}}};
       },
       "ok"},
      {"rsi against price",
       [](TradePlan& p) { p.logic = test_of(R"({"type":"GT","left":{"ref":"indicator:rsi_14:value"},"right":{"ref":"price:last"}})"); },
       "Compare values in the same units. Exit levels must be prices."},
      {"rsi against number",
       [](TradePlan& p) { p.logic = test_of(R"({"type":"GT","left":{"ref":"indicator:rsi_14:value"},"right":{"value":70}})"); }, "ok"},
  };
  for (const auto& c : cases) {
    // A fresh plan per row keeps one patch from leaking into the next.
    TradePlan p = base_plan();
    c.patch(p);
    // The label identifies the failing row, and the loop carries on to the remaining rows.
    EXPECT_EQ(message(p), c.message) << c.what;
  }
}

// Number suffixes are parsed, not matched as text: fib_1e-1 is a price but fib_inf and an empty
// suffix are not. Slots 7, +7 and 007 are accepted, while 24 and -1 are out of range. Names are
// case-sensitive, so tp has a unit and TP has none.
TEST(PlanValidation, OperandUnits) {
  struct Case {
    const char* ref;
    std::optional<OperandUnit> unit;
  } cases[] = {
      {"bar:volume", OperandUnit::Volume},
      {"indicator:macd_12_26_9:dif", OperandUnit::Macd},
      {"indicator:macd_12_26_9:signal", std::nullopt},
      {"indicator:not_a_key:value", std::nullopt},
      {"drawing:d:fib_1e-1", OperandUnit::Price},
      {"drawing:d:fib_0.618", OperandUnit::Price},
      {"drawing:d:slot_7", OperandUnit::Price},
      {"drawing:d:slot_+7", OperandUnit::Price},
      {"drawing:d:slot_007", OperandUnit::Price},
      {"drawing:d:fib_inf", std::nullopt},
      {"drawing:d:fib_", std::nullopt},
      {"drawing:d:slot_24", std::nullopt},
      {"drawing:d:slot_-1", std::nullopt},
      {"drawing:d:slot_+", std::nullopt},
      {"drawing:d:upper", OperandUnit::Price},
      // The lines of position, range and extension tools are prices as well.
      {"drawing:d:tp", OperandUnit::Price},
      {"drawing:d:sl", OperandUnit::Price},
      {"drawing:d:entry", OperandUnit::Price},
      {"drawing:d:start", OperandUnit::Price},
      {"drawing:d:end", OperandUnit::Price},
      {"drawing:d:ext_1.618", OperandUnit::Price},
      {"drawing:d:ext_", std::nullopt},
      {"drawing:d:ext_nan", std::nullopt},
      {"drawing:d:TP", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(operand_unit(ref(c.ref)), c.unit) << c.ref;
  // Two outputs of the same indicator share the Macd unit, so they may be compared with each other
  // although neither is a price.
  EXPECT_TRUE(units_consistent(test_of(
      R"({"type":"CROSS_UP","left":{"ref":"indicator:macd_12_26_9:dif"},"right":{"ref":"indicator:macd_12_26_9:dea"}})")));
}

TEST(PlanValidation, PriceLevelOfConditions) {
  // The search goes into groups and skips numbers not compared with a price: 5 belongs to the RSI
  // test, so the result is 101.5 from the second member.
  EXPECT_EQ(has_price_level(test_of(
                R"({"op":"AND","conditions":[{"type":"GT","left":{"ref":"indicator:rsi_14:value"},"right":{"value":5}},)"
                R"({"type":"LT","left":{"ref":"bar:close"},"right":{"value":101.5}}]})")),
            101.5);
  // Being compared with a price is not enough; -3 is not positive, so it gives no level.
  EXPECT_EQ(has_price_level(test_of(R"({"type":"GT","left":{"ref":"price:last"},"right":{"value":-3}})")), std::nullopt);
  // The number may stand on either side of the comparison: here 2500 is the left operand.
  EXPECT_EQ(has_price_level(test_of(R"({"type":"TOUCH","left":{"value":2500},"right":{"ref":"price:last"}})")), 2500.0);
}

}  // namespace
}  // namespace qx::rules
