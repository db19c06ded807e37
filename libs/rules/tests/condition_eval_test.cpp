/*
 * Tests how conditions are evaluated against current and previous values, and when the inputs for
 * that evaluation count as ready. Most cases call evaluate_condition_tree, whose result is empty
 * for no match and otherwise lists the references that took part. Sequences keep their progress
 * between calls in a SequenceSteps map keyed by the path of the group, so those tests hold on to
 * one map over several calls. The last tests cover the readiness of whole plans and the collection
 * of their references.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qx/rules/condition_eval.hpp"
#include "rules_fixtures.hpp"

namespace qx::rules {
namespace {

using namespace fixtures;

const char* const kLine = "indicator:sma_20_close:value";
const char* const kLine2 = "indicator:ema_10_close:value";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Starts with empty sequence progress on each call, so it suits conditions that settle in one
// evaluation. Tests of a SEQUENCE call evaluate_condition_tree directly with a map they keep.
std::optional<std::vector<ValueRef>> eval(const Condition& c, const ValueMap& now, const ValueMap& prev,
                                          double low = 0, double high = 0) {
  SequenceSteps steps;
  return evaluate_condition_tree(c, now, prev, low, high, steps, "0");
}

// Each row is one evaluation. The cross rows show that the previous sample may be equal but the
// current one must be strictly past: 10 against 10 and then 11 against 10 crosses up, while 9 and
// then 10 against 10 does not. In the percentage rows the band is the larger of the two
// tolerances: 1% of 50 is 0.5, which beats 0.1, so the edge is 50.5 and 50.5001 misses.
TEST(ConditionEval, ComparisonTable) {
  struct Case {
    const char* what;
    Condition c;
    ValueMap now;
    // Left empty where the comparison needs no earlier sample, or where its absence is the point
    // of the row, as for CROSS_DOWN without a previous left value.
    ValueMap prev;
    // The range the price has covered, which matters to TOUCH of the last price against a number.
    // Rows that do not depend on it pass zeros, and two rows give a range that spans the level to
    // show that it is ignored.
    double low, high;
    bool match;
  } cases[] = {
      {"GT equal", cmp(Comparison::GT, ref("bar:close"), num(10)), values({{"bar:close", 10}}), {}, 0, 0, false},
      {"GT above", cmp(Comparison::GT, ref("bar:close"), num(10)), values({{"bar:close", 10.5}}), {}, 0, 0, true},
      {"LT below", cmp(Comparison::LT, ref("bar:close"), num(10)), values({{"bar:close", 9}}), {}, 0, 0, true},
      {"GT missing ref", cmp(Comparison::GT, ref("bar:close"), num(10)), {}, {}, 0, 0, false},
      {"GT NaN ref", cmp(Comparison::GT, ref("bar:close"), num(10)), values({{"bar:close", kNaN}}), {}, 0, 0, false},
      {"LT infinite ref", cmp(Comparison::LT, ref("bar:close"), num(10)),
       values({{"bar:close", -std::numeric_limits<double>::infinity()}}), {}, 0, 0, false},
      {"BETWEEN lower bound", between(ref("bar:close"), num(5), num(10)), values({{"bar:close", 5}}), {}, 0, 0, true},
      {"BETWEEN upper bound", between(ref("bar:close"), num(5), num(10)), values({{"bar:close", 10}}), {}, 0, 0, true},
      {"BETWEEN reversed bounds", between(ref("bar:close"), num(10), num(5)), values({{"bar:close", 7}}), {}, 0, 0, true},
      {"BETWEEN outside", between(ref("bar:close"), num(10), num(5)), values({{"bar:close", 10.01}}), {}, 0, 0, false},
      {"CROSS_UP from equal", cmp(Comparison::CROSS_UP, ref(kLine), ref(kLine2)), values({{kLine, 11}, {kLine2, 10}}),
       values({{kLine, 10}, {kLine2, 10}}), 0, 0, true},
      {"CROSS_UP now equal", cmp(Comparison::CROSS_UP, ref(kLine), ref(kLine2)), values({{kLine, 10}, {kLine2, 10}}),
       values({{kLine, 9}, {kLine2, 10}}), 0, 0, false},
      {"CROSS_UP already above", cmp(Comparison::CROSS_UP, ref(kLine), ref(kLine2)),
       values({{kLine, 12}, {kLine2, 10}}), values({{kLine, 11}, {kLine2, 10}}), 0, 0, false},
      {"CROSS_DOWN from equal", cmp(Comparison::CROSS_DOWN, ref(kLine), num(50)), values({{kLine, 49}}),
       values({{kLine, 50}}), 0, 0, true},
      {"CROSS_DOWN without previous left", cmp(Comparison::CROSS_DOWN, ref(kLine), num(50)), values({{kLine, 49}}),
       {}, 0, 0, false},
      // TOUCH of the last price tests the traversed range against the band.
      {"TOUCH range reaches band", cmp(Comparison::TOUCH, ref("price:last"), num(100), 0.5), values({{"price:last", 101}}),
       {}, 100.4, 101, true},
      {"TOUCH range misses band", cmp(Comparison::TOUCH, ref("price:last"), num(100), 0.5),
       values({{"price:last", 101}}), {}, 100.51, 101, false},
      {"TOUCH band from percentage", cmp(Comparison::TOUCH, ref("price:last"), num(50), 0.1, 0.01),
       values({{"price:last", 51}}), {}, 50.5, 51, true},
      {"TOUCH band from percentage, just outside", cmp(Comparison::TOUCH, ref("price:last"), num(50), 0.1, 0.01),
       values({{"price:last", 51}}), {}, 50.5001, 51, false},
      {"TOUCH range from below", cmp(Comparison::TOUCH, ref("price:last"), num(100)), values({{"price:last", 99}}), {},
       98, 100, true},
      // Against an indicator the range is not used; a cross between samples counts.
      {"TOUCH indicator ignores range", cmp(Comparison::TOUCH, ref("price:last"), ref(kLine), 0.5),
       values({{"price:last", 101}, {kLine, 100}}), values({{"price:last", 101.5}, {kLine, 100}}), 99, 102, false},
      {"TOUCH indicator crossed", cmp(Comparison::TOUCH, ref("price:last"), ref(kLine), 0.5),
       values({{"price:last", 103}, {kLine, 100}}), values({{"price:last", 97}, {kLine, 100}}), 0, 0, true},
      {"TOUCH indicator within band", cmp(Comparison::TOUCH, ref(kLine), num(100), 0, 0.01), values({{kLine, 100.9}}),
       {}, 0, 0, true},
      {"TOUCH indicator crossed a number", cmp(Comparison::TOUCH, ref(kLine), num(100)), values({{kLine, 90}}),
       values({{kLine, 110}}), 0, 0, true},
      // A bar field is neither the last price nor an indicator: only the band counts.
      {"TOUCH bar field jumped", cmp(Comparison::TOUCH, ref("bar:close"), num(100)), values({{"bar:close", 90}}),
       values({{"bar:close", 110}}), 0, 200, false},
  };
  // The row's label is printed on failure, since the line number is the same for every row.
  for (const auto& c : cases) EXPECT_EQ(eval(c.c, c.now, c.prev, c.low, c.high).has_value(), c.match) << c.what;
}

// Both members match with 5 above 1 and 5 below 6. The first reference occurs in both yet is
// listed once, at the place where it was first seen.
TEST(ConditionEval, MatchedReferencesInFirstSeenOrder) {
  const char* a = kLine;
  const char* b = kLine2;
  auto c = group(Logic::AND, {cmp(Comparison::GT, ref(a), num(1)), cmp(Comparison::LT, ref(a), ref(b))});
  auto r = eval(c, values({{a, 5}, {b, 6}}), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<ValueRef>{vr(a), vr(b)}));

  // BETWEEN reports left, right and upper; numbers report nothing; a match may be empty.
  auto bw = eval(between(ref("bar:close"), ref("bar:low"), ref("bar:high")),
                 values({{"bar:close", 5}, {"bar:low", 4}, {"bar:high", 6}}), {});
  ASSERT_TRUE(bw);
  // The values 5, 4 and 6 lie in range, and the order follows the operands, not the size of the
  // values.
  EXPECT_EQ(*bw, (std::vector<ValueRef>{vr("bar:close"), vr("bar:low"), vr("bar:high")}));
  auto numbers = eval(cmp(Comparison::GT, num(2), num(1)), {}, {});
  // The result must be tested for presence, not for emptiness: 2 above 1 is a match although it
  // involves no reference.
  ASSERT_TRUE(numbers);
  EXPECT_TRUE(numbers->empty());

  // OR keeps only the members that matched.
  auto any = eval(group(Logic::OR, {cmp(Comparison::GT, ref(a), num(100)), cmp(Comparison::GT, ref(b), num(1))}),
                  values({{a, 5}, {b, 6}}), {});
  ASSERT_TRUE(any);
  // The first reference is 5 and fails the test above 100, so it is missing from the list even
  // though it was evaluated.
  EXPECT_EQ(*any, (std::vector<ValueRef>{vr(b)}));
}

// The same values satisfy all three members at once, so any delay before the match comes from the
// rule of one step per evaluation, not from the data.
TEST(ConditionEval, SequenceAdvancesOneMemberPerEvaluation) {
  auto seq = group(Logic::SEQUENCE, {cmp(Comparison::GT, ref("bar:close"), num(1)),
                                     cmp(Comparison::GT, ref("bar:high"), num(1)),
                                     cmp(Comparison::GT, ref("bar:low"), num(1))});
  ValueMap now = values({{"bar:close", 5}, {"bar:high", 6}, {"bar:low", 4}});
  SequenceSteps steps;
  std::vector<bool> matches;
  // Six evaluations make two full passes over three members, which shows that a completed sequence
  // starts again from the first.
  for (int i = 0; i < 6; ++i) {
    matches.push_back(evaluate_condition_tree(seq, now, {}, 0, 0, steps, "0").has_value());
    if (i == 0) {
      ASSERT_EQ(steps.size(), 1u);
      // Progress holds the index of the member awaited next and the references matched so far.
      EXPECT_EQ(steps.at("0"), (SequenceProgress{1, {vr("bar:close")}}));
    }
    if (i == 1) {
      EXPECT_EQ(steps.at("0"), (SequenceProgress{2, {vr("bar:close"), vr("bar:high")}}));
    }
    if (i == 2) {
      // Completion removes the entry instead of resetting it to zero, so an empty map means that
      // no sequence is under way.
      EXPECT_TRUE(steps.empty());
    }
  }
  EXPECT_EQ(matches, (std::vector<bool>{false, false, true, false, false, true}));

  // The completed sequence reports every member's references.
  SequenceSteps fresh;
  std::optional<std::vector<ValueRef>> last;
  // Only the result of the third call is kept, the one that completes the sequence; the first two
  // are empty.
  for (int i = 0; i < 3; ++i) last = evaluate_condition_tree(seq, now, {}, 0, 0, fresh, "0");
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (std::vector<ValueRef>{vr("bar:close"), vr("bar:high"), vr("bar:low")}));
}

// Follows one sequence, close above 10 and then close below 5, through closes that fit the awaited
// member, the wrong member or neither.
TEST(ConditionEval, SequenceWaitsOnItsMemberAndSurvivesMisses) {
  auto seq = group(Logic::SEQUENCE,
                   {cmp(Comparison::GT, ref("bar:close"), num(10)), cmp(Comparison::LT, ref("bar:close"), num(5))});
  SequenceSteps steps;
  // All calls share one progress map and one path. The path is just the key under which progress
  // is stored, so the checks below look it up by the same text.
  auto step = [&](double close) {
    return evaluate_condition_tree(seq, values({{"bar:close", close}}), {}, 0, 0, steps, "add.2").has_value();
  };
  EXPECT_FALSE(step(3));  // the second member is not looked at before the first
  EXPECT_TRUE(steps.empty());
  // 11 is above 10, so the first member is met and the second becomes the one awaited.
  EXPECT_FALSE(step(11));
  EXPECT_EQ(steps.at("add.2").next, 1u);
  EXPECT_FALSE(step(7));  // a miss keeps the progress
  // 12 would satisfy the first member again, but the sequence now waits for a close below 5, so
  // nothing moves.
  EXPECT_FALSE(step(12));
  EXPECT_EQ(steps.at("add.2").next, 1u);
  // 4 is below 5, which meets the last member; the sequence matches and its entry goes.
  EXPECT_TRUE(step(4));
  EXPECT_TRUE(steps.empty());

  // An entry past the end (a plan edited to fewer members) never matches and is kept.
  steps["add.2"] = SequenceProgress{2, {}};
  // 4 would satisfy the second member, but index 2 lies past both members, so no member is tested.
  EXPECT_FALSE(step(4));
  EXPECT_EQ(steps.at("add.2").next, 2u);
}

// Guards against short-circuit evaluation: skipping a member whose result no longer matters would
// keep the sequences inside it from advancing.
TEST(ConditionEval, GroupsEvaluateEveryMemberWithPositionalPaths) {
  // OR whose first member matches still advances the SEQUENCE in its second member, and
  // AND whose first member fails does too. Nested sequences are keyed by their path.
  auto inner = group(Logic::SEQUENCE,
                     {cmp(Comparison::GT, ref("bar:close"), num(1)), cmp(Comparison::GT, ref("bar:close"), num(2))});
  ValueMap now = values({{"bar:close", 5}});

  SequenceSteps steps;
  auto any = group(Logic::OR, {cmp(Comparison::GT, ref("bar:close"), num(1)), inner});
  EXPECT_TRUE(evaluate_condition_tree(any, now, {}, 0, 0, steps, "0"));
  // The key is the path of the root followed by the position of the member, counted from zero, so
  // "0.1" is the second member of the root group.
  EXPECT_EQ(steps.at("0.1").next, 1u);

  // Progress from the OR case must go first, or the size check below would count it as well.
  steps.clear();
  auto all = group(Logic::AND, {cmp(Comparison::GT, ref("bar:close"), num(100)),
                                group(Logic::AND, {cmp(Comparison::GT, num(1), num(0)), inner})});
  EXPECT_FALSE(evaluate_condition_tree(all, now, {}, 0, 0, steps, "add.0"));
  // AND and OR groups store no progress; the one entry belongs to the sequence two levels down.
  EXPECT_EQ(steps.size(), 1u);
  // The root's second member is the inner AND, and that group's second member is the sequence,
  // hence two steps of ".1" after "add.0".
  EXPECT_EQ(steps.at("add.0.1.1").next, 1u);

  // A SEQUENCE of SEQUENCEs: the outer one moves on only when an inner one completes.
  SequenceSteps nested;
  auto outer = group(Logic::SEQUENCE, {inner, cmp(Comparison::GT, ref("bar:close"), num(0))});
  std::vector<bool> m;
  // The first call moves the inner sequence to its second member, the second call completes it and
  // moves the outer one on, and the third meets the outer's last member with 5 above 0.
  for (int i = 0; i < 3; ++i) m.push_back(evaluate_condition_tree(outer, now, {}, 0, 0, nested, "0").has_value());
  EXPECT_EQ(m, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(nested.empty());
}

// Readiness asks whether the needed values are there, not whether the condition holds. The OR row
// shows the difference: its first member would match with 10 above 1, yet the missing bar:open
// makes the whole group unready.
TEST(ConditionEval, InputsReadyOfConditions) {
  SeriesUpdate u;
  // The high and the open are left out on purpose, and the close is present but NaN, which counts
  // as not ready in a condition.
  u.values = values({{kLine, 10}, {"bar:close", kNaN}, {"price:last", 11}});
  // Holds only the second line, so a cross on the first one lacks its previous value.
  ValueMap prev = values({{kLine2, 9}});
  struct Case {
    const char* what;
    Condition c;
    // Initialising the array with braces makes the temporary empty maps bound to this reference
    // live as long as the array; building the rows through a constructor would leave them
    // dangling.
    const ValueMap& prev;
    bool ready;
  } cases[] = {
      {"CROSS_DOWN lacking previous left", cmp(Comparison::CROSS_DOWN, ref(kLine), num(50)), prev, false},
      {"TOUCH needs no previous", cmp(Comparison::TOUCH, ref(kLine), num(50)), prev, true},
      {"NaN reference", cmp(Comparison::GT, ref("bar:close"), num(1)), prev, false},
      {"missing upper", between(ref(kLine), num(1), ref("bar:high")), prev, false},
      {"numbers with empty previous", cmp(Comparison::CROSS_UP, num(2), num(1)), ValueMap{}, true},
      {"refs with empty previous", cmp(Comparison::CROSS_UP, ref("price:last"), num(1)), ValueMap{}, false},
      {"empty group", group(Logic::AND, {}), prev, true},
      {"group with one unready member",
       group(Logic::OR, {cmp(Comparison::GT, ref(kLine), num(1)), cmp(Comparison::GT, ref("bar:open"), num(1))}), prev,
       false},
  };
  // Each row brings its own previous map, while the current values come from the shared update.
  for (const auto& c : cases) EXPECT_EQ(inputs_ready(c.c, u, c.prev), c.ready) << c.what;
}

// Walks one plan through states that add or remove needed inputs. Stop, target and scale-in all
// use references, so each can make the plan unready by itself.
TEST(ConditionEval, InputsReadyOfManagedPlans) {
  TradePlan plan = base_plan();
  plan.stopLoss = ref("bar:low");
  plan.takeProfits = {TakeProfitLeg{"t1", ref("indicator:boll_20_2_close:upper"), TakeProfitSizeMode::REMAINING, 0, {}}};
  plan.scaleIns = {ScaleInLeg{"a1", cmp(Comparison::CROSS_UP, ref("price:last"), ref(kLine)), 1, {}, {}}};
  // On bar close, the scale-in's cross takes its earlier sample from prev_bar_values, which is
  // filled below; prev_tick_values stays empty.
  plan.evaluationMode = EvaluationMode::ON_BAR_CLOSE;

  SeriesUpdate u;
  // Exit levels only need to be present, even as NaN.
  u.values = values({{"bar:low", kNaN}, {"indicator:boll_20_2_close:upper", 120}, {"price:last", 101}, {kLine, 100}});
  u.prev_bar_values = values({{"price:last", 99}, {kLine, 100}});
  PlanState state;
  EXPECT_TRUE(inputs_ready(state, plan, u));

  // ON_TICK reads the tick map, which lacks the line.
  plan.evaluationMode = EvaluationMode::ON_TICK;
  EXPECT_FALSE(inputs_ready(state, plan, u));
  // A scale-in that has triggered needs no further inputs, so the gap in the tick map stops
  // mattering.
  state.triggeredScaleIns.insert("a1");
  EXPECT_TRUE(inputs_ready(state, plan, u));

  SeriesUpdate without_target = u;
  // Keeps the stop's reference and drops the target's, so the next check fails because of the
  // target.
  without_target.values = values({{"bar:low", 90}});
  EXPECT_FALSE(inputs_ready(state, plan, without_target));
  // Once the target is resolved its level is no longer required, and the stop's value alone is
  // enough.
  state.resolvedTakeProfits.insert("t1");
  EXPECT_TRUE(inputs_ready(state, plan, without_target));
  without_target.values = {};
  EXPECT_FALSE(inputs_ready(state, plan, without_target));  // the stop reference is missing
}

// References are collected from the entry logic with its nested groups, the scale-ins, the stop
// and the targets. The fixed target at 200 adds none.
TEST(ConditionEval, ReferencesOfAPlan) {
  TradePlan plan = base_plan();
  plan.logic = group(Logic::AND, {between(ref("bar:close"), ref(kLine), num(5)),
                                  group(Logic::SEQUENCE, {cmp(Comparison::GT, ref("price:last"), ref(kLine2))})});
  plan.scaleIns = {ScaleInLeg{"a", cmp(Comparison::GT, ref("drawing:d1:main"), ref("bar:close")), 1, {}, {}}};
  plan.stopLoss = ref("bar:low");
  plan.takeProfits = {TakeProfitLeg{"t1", num(200), TakeProfitSizeMode::REMAINING, 0, {}},
                      TakeProfitLeg{"t2", ref("indicator:boll_20_2_close:upper"), TakeProfitSizeMode::REMAINING, 0, {}}};
  // bar:close occurs in both the logic and the scale-in but counts once. The comparison is between
  // sets, so the order of collection does not matter.
  std::unordered_set<ValueRef> expected{vr("bar:close"),     vr(kLine),    vr("price:last"),
                                        vr(kLine2),          vr("drawing:d1:main"), vr("bar:low"),
                                        vr("indicator:boll_20_2_close:upper")};
  EXPECT_EQ(references(plan), expected);
}

}  // namespace
}  // namespace qx::rules
