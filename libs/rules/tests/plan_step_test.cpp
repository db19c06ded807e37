/*
 * Feeds hand-built SeriesUpdate values to plan_step and compares both the signals returned and the
 * PlanState it leaves. The state is the only memory between calls: a plan waits, enters, is
 * managed through scale-ins and exits, then completes or waits again. An update first has to pass
 * the checks on the plan, the bar and the checkpoint; after that its stage decides whether entries
 * or exits are looked at. Many expectations compare whole structs, so a field set by mistake fails
 * as surely as a missing one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qx/rules/plan_step.hpp"
#include "rules_fixtures.hpp"

namespace qx::rules {
namespace {

using namespace fixtures;

constexpr std::int64_t kHour = 3600000;
constexpr std::int64_t kT1 = 1700000000000;
// Three bars in a row; using kT2 after a position entered at kT1 makes it a later bar than the
// entry.
constexpr std::int64_t kT2 = kT1 + kHour;
constexpr std::int64_t kT3 = kT2 + kHour;
// The caller's clock, separate from bar times. It ends up in atMs, in fills and in the cooldown,
// and may lie before the bar being processed.
constexpr std::int64_t kNow = kT1 + 5000;

// The fields every signal copies from the plan and the update.
Signal expected(const TradePlan& p, SignalKind kind, const char* leg, const Bar& b, std::int64_t now = kNow) {
  Signal s;
  s.planId = p.id;
  s.name = p.name;
  s.scope = p.scope;
  s.side = p.side;
  s.sound = p.sound;
  s.kind = kind;
  s.legId = leg;
  s.price = b.close;
  s.barTime = b.time;
  s.atMs = now;
  // Entries and scale-ins leave the exit mode unset; the other kinds copy it from the plan.
  if (kind != SignalKind::ENTRY && kind != SignalKind::SCALE_IN) s.exitMode = p.exitMode;
  return s;
}

// A position entered at `avg` with `qty`, as an entry on bar kT1 leaves it.
PlanState holding(double avg, double qty) {
  PlanState s;
  s.stage = PlanStage::MANAGING;
  s.openQty = s.totalEnteredQty = qty;
  s.avgEntryPrice = avg;
  s.holdingHigh = s.holdingLow = avg;
  s.fills = {PlanPositionFill{"E1", SignalKind::ENTRY, avg, qty, kNow - 1000, kT1}};
  s.lastEntryBar = kT1;
  s.lastEntryMs = kNow - 1000;
  return s;
}

// size is a percentage or a quantity depending on mode; callers pass 0 with REMAINING.
TakeProfitLeg target(const char* id, Operand level, TakeProfitSizeMode mode, double size) {
  return TakeProfitLeg{id, std::move(level), mode, size, {}};
}

// Quantities keep 4 decimals and money 2. For example 0.125 x 100 = 12.5 becomes 13 and gives
// 0.13, while as a quantity it needs no rounding.
TEST(PlanStep, Rounding) {
  // Halves go away from zero, on the scaled value as the machine computes it.
  struct Case {
    // The first column is the input. The row with -0.0 passes for either zero, since EXPECT_EQ
    // treats them as equal. For 1e305, multiplying by 10000 would overflow.
    double in, qty, money;
  } cases[] = {
      {0.123456, 0.1235, 0.12},
      {0.125, 0.125, 0.13},
      {-7.125, -7.125, -7.13},
      {-0.00005, -0.0001, -0.0},
      {2.00004999, 2.0, 2.0},
      {1e-10, 0.0, 0.0},
      // Too large to scale: kept as it is instead of turning infinite.
      {1e305, 1e305, 1e305},
      {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
      {-1e306, -1e306, -1e306},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_qty(c.in), c.qty) << c.in;
    EXPECT_EQ(round_money(c.in), c.money) << c.in;
  }
  // Checked apart from the table because NaN never equals an expected value.
  EXPECT_TRUE(std::isnan(round_qty(std::numeric_limits<double>::quiet_NaN())));
}

// Each row breaks just one condition, and the entry logic is constantly true, so a signal or any
// moved field would show that the update got through.
TEST(PlanStep, IgnoredUpdatesLeaveTheStateUntouched) {
  TradePlan plan = base_plan();
  plan.logic = cmp(Comparison::GT, num(2), num(1));  // always true
  plan.stopLoss = num(50);
  struct Case {
    const char* what;
    bool enabled;
    PlanStage stage;
    Bar b;
    bool on_bar_close;
  } cases[] = {
      {"disabled", false, PlanStage::WAITING, bar(kT2, 100, 101, 99, 100), false},
      {"completed", true, PlanStage::COMPLETED, bar(kT2, 100, 101, 99, 100), false},
      {"high below close", true, PlanStage::WAITING, bar(kT2, 100, 101, 99, 102), false},
      {"low above open", true, PlanStage::MANAGING, bar(kT2, 100, 101, 100.5, 100.7), false},
      {"NaN price", true, PlanStage::WAITING, bar(kT2, 100, std::nan(""), 99, 100), false},
      {"negative volume", true, PlanStage::MANAGING, bar(kT2, 100, 101, 99, 100, -1), false},
      {"infinite volume", true, PlanStage::WAITING, bar(kT2, 100, 101, 99, 100, INFINITY), false},
      {"bar not closed", true, PlanStage::WAITING, bar(kT2, 100, 101, 99, 100), true},
  };
  for (const auto& c : cases) {
    plan.enabled = c.enabled;
    plan.evaluationMode = c.on_bar_close ? EvaluationMode::ON_BAR_CLOSE : EvaluationMode::ON_TICK;
    // Rows in the managing stage need an open position; the stage is then set again so that the
    // completed row gets its own.
    PlanState state = c.stage == PlanStage::MANAGING ? holding(100, 1) : PlanState{};
    state.stage = c.stage;
    const PlanState before = state;
    // tick leaves the bar unfinished, which is all the last row needs to be held back under
    // ON_BAR_CLOSE.
    EXPECT_TRUE(plan_step(state, plan, tick(c.b), kNow).empty()) << c.what;
    EXPECT_EQ(state, before) << c.what;
  }

  // A NaN volume is a sound bar.
  plan.enabled = true;
  plan.evaluationMode = EvaluationMode::ON_TICK;
  PlanState state;
  // Unlike a negative or infinite volume, NaN only says that none is known, so the entry fires.
  EXPECT_EQ(plan_step(state, plan, tick(bar(kT2, 100, 101, 99, 100, std::nan(""))), kNow).size(), 1u);
}

// The checkpoint stores the last bar evaluated and whether it was finished, and so keeps a bar
// from being evaluated twice after a restart or a repeat.
TEST(PlanStep, CheckpointGuard) {
  // An entry that always matches shows whether the update was evaluated.
  TradePlan plan = base_plan();
  plan.logic = cmp(Comparison::GT, num(2), num(1));
  plan.triggerPolicy = TriggerPolicy::once_per_bar();
  // c is the stored bar; other has the same time with a higher high and close, as a later tick
  // would.
  const Bar c = bar(kT2, 100, 101, 99, 100);
  const Bar other = bar(kT2, 100, 101.5, 99, 101);
  // Time decides first: earlier is refused, later is taken. At the same time a finished checkpoint
  // refuses everything. A different bar is taken, and an equal one only if it is marked changed
  // and is not the first update after a build.
  struct Case {
    const char* what;
    bool checkpoint_closed;
    Bar b;
    bool fresh, changed;
    bool evaluated;
  } cases[] = {
      {"earlier bar", false, bar(kT1, 100, 101, 99, 100), false, true, false},
      {"later bar", true, bar(kT3, 100, 101, 99, 100), true, true, true},
      {"same bar already finished", true, other, false, true, false},
      {"same time, different bar", false, other, true, true, true},
      {"same bar replayed after a rebuild", false, c, true, true, false},
      {"same bar marked changed", false, c, false, true, true},
      {"same bar, unchanged", false, c, false, false, false},
  };
  for (const auto& k : cases) {
    // A blank state with only a checkpoint, so neither the trigger policy nor an earlier entry can
    // explain a missing signal.
    PlanState state;
    state.checkpoint = PlanCheckpoint{c, k.checkpoint_closed};
    SeriesUpdate u = tick(k.b);
    u.fresh = k.fresh;
    u.changed = k.changed;
    auto signals = plan_step(state, plan, u, kNow);
    EXPECT_EQ(signals.size(), k.evaluated ? 1u : 0u) << k.what;
    if (k.evaluated) {
      // The new checkpoint replaces the old one and is marked unfinished, as the bar was.
      EXPECT_EQ(state.checkpoint, (PlanCheckpoint{k.b, false})) << k.what;
    }
  }
}

TEST(PlanStep, ABarWithoutVolumeLeavesACheckpointThatStoresAndKnowsTheBarAgain) {
  TradePlan plan = base_plan();
  plan.logic = cmp(Comparison::GT, num(2), num(1));
  plan.triggerPolicy = TriggerPolicy::once_per_bar();
  const Bar quiet = bar(kT2, 100, 101, 99, 100, std::nan(""));
  PlanState first;
  ASSERT_EQ(plan_step(first, plan, tick(quiet), kNow).size(), 1u);
  ASSERT_TRUE(first.checkpoint);
  // NaN is stored as 0. JSON has no NaN, and a NaN volume would make the stored bar unequal to
  // itself, so the guard could not recognise it.
  EXPECT_EQ(first.checkpoint->first, bar(kT2, 100, 101, 99, 100, 0));
  auto stored = json::write_plan_state_json_checked(first);
  ASSERT_TRUE(stored);
  auto read = json::read_plan_state_json(*stored);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, first);

  // Only the checkpoint carries over, so an evaluation would fire again: the same
  // volume-less bar, replayed after a rebuild or sent again unchanged, is not one.
  for (bool fresh : {true, false}) {
    // The incoming bar still has a NaN volume, so it must be compared in its stored form with
    // volume 0.
    PlanState again;
    again.checkpoint = first.checkpoint;
    SeriesUpdate u = tick(quiet);
    u.fresh = fresh;
    // Gives two cases: the first update after a build, marked changed, and a plain repeat marked
    // unchanged.
    u.changed = fresh;
    EXPECT_TRUE(plan_step(again, plan, u, kNow).empty()) << fresh;
  }
}

TEST(PlanStep, EntryOnBarCloseFillsAtTheLevelTheBarReached) {
  TradePlan plan = base_plan();
  plan.evaluationMode = EvaluationMode::ON_BAR_CLOSE;
  plan.logic = cmp(Comparison::CROSS_UP, ref("price:last"), num(100));
  plan.initialQty = 0.123456;
  plan.stopLoss = num(95);

  // The bar opens at 99.9 below the level and closes at 100.2 above it, so 100 was traded inside
  // it and becomes the fill price.
  const Bar crossing = bar(kT2, 99.9, 100.3, 99.8, 100.2);
  SeriesUpdate u = tick(crossing, values({{"price:last", 100.2}}), values({{"price:last", 99.9}}));
  u.prev_tick_values = {};  // ON_BAR_CLOSE reads the previous bar's values

  PlanState state;
  u.closed = false;
  EXPECT_TRUE(plan_step(state, plan, u, kNow).empty());  // gated until the bar closes
  // A held-back update must not store a checkpoint, or the finished bar that follows could be
  // taken for a repeat.
  EXPECT_EQ(state, PlanState{});

  u.closed = true;
  auto signals = plan_step(state, plan, u, kNow);
  Signal want = expected(plan, SignalKind::ENTRY, "E1", crossing);
  want.condition = plan.logic;
  // For an entry this field carries the fill price, 100 here and not the close 100.2.
  want.exitThreshold = 100;
  // The signal and the fill keep the plan's exact quantity; only the position is rounded, 0.123456
  // to 0.1235.
  want.qty = 0.123456;
  want.positionQtyAfter = 0.1235;
  want.avgEntryAfter = 100;
  // Extremes start from the fill and the close. The bar's high of 100.3 and low of 99.8 are left
  // out because they may come from before the entry.
  want.holdingHigh = 100.2;
  want.holdingLow = 100;
  want.references = {vr("price:last")};
  want.values = {{"price:last", 100.2}};
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0], want);

  PlanState after;
  after.stage = PlanStage::MANAGING;
  after.openQty = after.totalEnteredQty = 0.1235;
  after.avgEntryPrice = 100;
  after.holdingHigh = 100.2;
  after.holdingLow = 100;
  after.fills = {PlanPositionFill{"E1", SignalKind::ENTRY, 100, 0.123456, kNow, kT2}};
  after.lastEntryBar = kT2;
  after.lastEntryMs = kNow;
  after.checkpoint = PlanCheckpoint{crossing, true};
  EXPECT_EQ(state, after);

  // A bar that opened above the level never traded at it: the close is the price.
  const Bar gapped = bar(kT2, 100.3, 100.6, 100.2, 100.5);
  SeriesUpdate g = tick(gapped, values({{"price:last", 100.5}}), values({{"price:last", 99.9}}));
  g.closed = true;
  PlanState fresh;
  signals = plan_step(fresh, plan, g, kNow);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].exitThreshold, 100.5);
  EXPECT_EQ(fresh.avgEntryPrice, 100.5);
  EXPECT_EQ(fresh.holdingLow, 100.5);
}

TEST(PlanStep, TriggerPolicies) {
  TradePlan plan = base_plan();
  // The price is above 99 in every call, so only the trigger policy can hold an entry back.
  plan.logic = cmp(Comparison::GT, ref("price:last"), num(99));
  auto at = [](const Bar& b) { return tick(b, values({{"price:last", b.close}})); };

  // Without legs an entry finishes at once; ONCE completes, the others re-arm.
  {
    // base_plan fires once, and with no stop, target or scale-in there is nothing to manage after
    // the entry.
    PlanState state;
    EXPECT_EQ(plan_step(state, plan, at(bar(kT1, 100, 100, 100, 100)), kNow).size(), 1u);
    EXPECT_EQ(state.stage, PlanStage::COMPLETED);
    EXPECT_TRUE(plan_step(state, plan, at(bar(kT2, 100, 100, 100, 100)), kNow).empty());
  }
  {
    plan.triggerPolicy = TriggerPolicy::once_per_bar();
    PlanState state;
    std::vector<std::size_t> counts;
    // The second bar has the time of the first and is blocked by lastEntryBar, although its values
    // changed; the third has a new time.
    for (const Bar& b : {bar(kT1, 100, 100, 100, 100), bar(kT1, 100, 101, 100, 101), bar(kT2, 101, 102, 101, 102)})
      counts.push_back(plan_step(state, plan, at(b), kNow).size());
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 0, 1}));
    EXPECT_EQ(state.stage, PlanStage::WAITING);
    EXPECT_EQ(state.lastEntryBar, kT2);
  }
  {
    plan.triggerPolicy = TriggerPolicy::cooldown_seconds(60);
    PlanState state;
    std::vector<std::size_t> counts;
    // The limit is inclusive: 59999 ms is too early and 60000 ms is enough. That entry restarts
    // the wait, so one millisecond later is refused again.
    const std::int64_t times[] = {kNow, kNow + 59999, kNow + 60000, kNow + 60001};
    double close = 100;
    for (std::int64_t now : times) {
      close += 0.5;  // each tick differs from the checkpoint
      counts.push_back(plan_step(state, plan, at(bar(kT1, 100, close, 100, close)), now).size());
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 0, 1, 0}));
    EXPECT_EQ(state.lastEntryMs, kNow + 60000);
  }
}

TEST(PlanStep, SequenceProgressAcrossUpdatesMovesTheCheckpoint) {
  TradePlan plan = base_plan();
  // Both members have to match in order, on separate updates.
  plan.logic = group(Logic::SEQUENCE, {cmp(Comparison::GT, ref("bar:close"), num(100)),
                                       cmp(Comparison::GT, ref("bar:close"), num(101))});
  plan.stopLoss = num(90);
  PlanState state;

  const Bar first = bar(kT1, 100, 102, 100, 102);
  EXPECT_TRUE(plan_step(state, plan, tick(first, values({{"bar:close", 102}})), kNow).empty());
  // The close 102 satisfies both members, yet only the first is counted: one update moves a
  // sequence by one step at most. The key 0 belongs to the entry logic, and the references matched
  // so far are kept for the final signal.
  EXPECT_EQ(state.steps.at("0"), (SequenceProgress{1, {vr("bar:close")}}));
  EXPECT_EQ(state.checkpoint, (PlanCheckpoint{first, false}));

  // The same bar again without a change is not a new evaluation point.
  SeriesUpdate repeat = tick(first, values({{"bar:close", 102}}));
  // Without the guard the second member would match now and the plan would enter on a bar it has
  // already used.
  repeat.changed = false;
  EXPECT_TRUE(plan_step(state, plan, repeat, kNow).empty());
  EXPECT_EQ(state.steps.at("0").next, 1u);

  const Bar second = bar(kT2, 102, 103, 101.5, 102.5);
  auto signals = plan_step(state, plan, tick(second, values({{"bar:close", 102.5}})), kNow + 1);
  ASSERT_EQ(signals.size(), 1u);
  // Both members read bar:close, and the reference is listed once.
  EXPECT_EQ(signals[0].references, (std::vector<ValueRef>{vr("bar:close")}));
  // The first member's level 100 was not inside this bar; the fill is the close.
  EXPECT_EQ(signals[0].exitThreshold, 102.5);
  // Progress is dropped after the entry, so a later one has to start from the first member.
  EXPECT_TRUE(state.steps.empty());
  EXPECT_EQ(state.stage, PlanStage::MANAGING);
}

TEST(PlanStep, TakeProfitLadderFillsNearestTargetFirst) {
  TradePlan plan = base_plan();
  plan.exitMode = ExitMode::TOUCH;
  plan.stopLoss = num(90);
  // Listed farthest first on purpose, so plan order and fill order differ.
  plan.takeProfits = {target("t110", num(110), TakeProfitSizeMode::PERCENT, 50),
                      target("t105", num(105), TakeProfitSizeMode::SHARES, 1)};
  PlanState state = holding(100, 3);
  const Bar b = bar(kT2, 101, 112, 100.5, 108);
  auto signals = plan_step(state, plan, tick(b), kNow);

  Signal first = expected(plan, SignalKind::TAKE_PROFIT, "t105", b);
  // The bar's high of 112 passes both targets, and under TOUCH each fills at its own level: (105 -
  // 100) x 1 = 5.
  first.exitThreshold = 105;
  first.qty = 1;
  first.positionQtyAfter = 2;
  first.avgEntryAfter = 100;
  first.realizedPnlDelta = 5;
  // The high follows the bar to 112; the low stays at the entry price because the bar's low of
  // 100.5 is above it.
  first.holdingHigh = 112;
  first.holdingLow = 100;
  Signal second = first;
  second.legId = "t110";
  second.exitThreshold = 110;
  // 50 percent is taken of the 3 held before this update, not of the 2 left after the first
  // target. At 110 that gives (110 - 100) x 1.5 = 15.
  second.qty = 1.5;
  second.positionQtyAfter = 0.5;
  second.realizedPnlDelta = 15;
  EXPECT_EQ(signals, (std::vector<Signal>{first, second}));

  EXPECT_EQ(state.stage, PlanStage::MANAGING);  // the stop loss still guards the rest
  EXPECT_EQ(state.openQty, 0.5);
  EXPECT_EQ(state.realizedPnl, 20);
  EXPECT_EQ(state.resolvedTakeProfits, (std::set<std::string>{"t105", "t110"}));
  ASSERT_EQ(state.fills.size(), 3u);
  EXPECT_EQ(state.fills[1], (PlanPositionFill{"t105", SignalKind::TAKE_PROFIT, 105, 1, kNow, kT2}));
  EXPECT_EQ(state.fills[2], (PlanPositionFill{"t110", SignalKind::TAKE_PROFIT, 110, 1.5, kNow, kT2}));

  // Under SAMPLED_PRICE the fill is the close, and a SHORT plan takes the lower target first.
  TradePlan short_plan = plan;
  short_plan.side = Side::SHORT;
  short_plan.exitMode = ExitMode::SAMPLED_PRICE;
  short_plan.stopLoss = num(120);
  // For a short position the nearest target is the highest one, so 95 goes before 90 against the
  // list order.
  short_plan.takeProfits = {target("t90", num(90), TakeProfitSizeMode::SHARES, 1),
                            target("t95", num(95), TakeProfitSizeMode::SHARES, 1)};
  PlanState s2 = holding(100, 3);
  auto sh = plan_step(s2, short_plan, tick(bar(kT2, 96, 96, 89, 89.5)), kNow);
  ASSERT_EQ(sh.size(), 2u);
  EXPECT_EQ(sh[0].legId, "t95");
  EXPECT_EQ(sh[1].legId, "t90");
  EXPECT_EQ(sh[0].realizedPnlDelta, 10.5);  // (89.5 - 100) x -1 x 1 at the close
  // The close 89.5 is beyond both targets, and it is the price of the fill, not 95.
  EXPECT_EQ(s2.fills[1].price, 89.5);

  // Equal levels keep plan order; -0 sorts before +0 (reference levels may be either).
  TradePlan zeros = base_plan();
  // The two zeros compare as equal with ordinary operators, so the order of pos and neg shows that
  // the sign is looked at as well.
  zeros.takeProfits = {target("pos", ref("indicator:sma_5_close:value"), TakeProfitSizeMode::SHARES, 1),
                       target("eq1", num(1), TakeProfitSizeMode::SHARES, 1),
                       target("neg", ref("indicator:sma_9_close:value"), TakeProfitSizeMode::SHARES, 1),
                       target("eq2", num(1), TakeProfitSizeMode::SHARES, 1)};
  PlanState s3 = holding(1, 10);
  auto z = plan_step(
      s3, zeros,
      tick(bar(kT2, 1, 1, 1, 1), values({{"indicator:sma_5_close:value", 0.0}, {"indicator:sma_9_close:value", -0.0}})),
      kNow);
  std::vector<std::string> order;
  for (const auto& sig : z) order.push_back(*sig.legId);
  EXPECT_EQ(order, (std::vector<std::string>{"neg", "pos", "eq1", "eq2"}));
}

TEST(PlanStep, TargetsOfHalfThePositionFinishIt) {
  TradePlan plan = base_plan();
  plan.triggerPolicy = TriggerPolicy::once_per_bar();
  plan.takeProfits = {target("a", num(105), TakeProfitSizeMode::PERCENT, 25),
                      target("b", num(110), TakeProfitSizeMode::PERCENT, 25)};
  PlanState state = holding(100, 2);
  // The close 110 reaches both targets, and each takes 25 percent of 2, which is 0.5.
  auto signals = plan_step(state, plan, tick(bar(kT2, 104, 111, 104, 110)), kNow);
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(state.openQty, 1);
  // Stage depends on what is left to watch, not on the quantity: 1 is still open, but there is no
  // stop and no unresolved target, so the plan waits for its next entry.
  EXPECT_EQ(state.stage, PlanStage::WAITING);  // nothing left to manage
  EXPECT_EQ(state.avgEntryPrice, 100);         // kept until the next entry

  // A target whose share rounds to nothing is resolved without a signal.
  PlanState tiny = holding(100, 0.0003);
  plan.takeProfits = {target("a", num(105), TakeProfitSizeMode::PERCENT, 10),
                      target("b", num(200), TakeProfitSizeMode::REMAINING, 0)};
  EXPECT_TRUE(plan_step(tiny, plan, tick(bar(kT2, 104, 111, 104, 110)), kNow).empty());
  EXPECT_EQ(tiny.resolvedTakeProfits, (std::set<std::string>{"a"}));
  // Target b at 200 has not been reached and keeps the position managed.
  EXPECT_EQ(tiny.stage, PlanStage::MANAGING);
}

// One gap row. fill_prices leaves out the entry fill, and is empty when the exit price can't be
// known; qtys has one item per signal.
struct GapCase {
  const char* what;
  Bar b;
  bool new_bar;
  std::vector<SignalKind> kinds;
  std::vector<double> fill_prices;
  std::vector<double> qtys;
};

// Each bar spans both the stop at 95 and the target at 105, so which came first has to be worked
// out. Only the open of a new bar can tell.
TEST(PlanStep, GapThroughStopDecidesTheOrderByTheOpen) {
  TradePlan plan = base_plan();
  plan.exitMode = ExitMode::TOUCH;
  plan.stopLoss = num(95);
  plan.takeProfits = {target("t1", num(105), TakeProfitSizeMode::PERCENT, 50)};
  using K = SignalKind;
  // Opening at 93 is already through the stop, which takes all 2 at that price. Opening at 106 is
  // past the target, so half goes at 105 and the stop takes the other 1 at 95. An open in between
  // proves nothing, and the position is closed without a price.
  const GapCase cases[] = {
      {"open below the stop", bar(kT2, 93, 106, 92, 104), true, {K::STOP_LOSS}, {93}, {2}},
      {"open above the target", bar(kT2, 106, 107, 94, 96), true, {K::TAKE_PROFIT, K::STOP_LOSS}, {105, 95}, {1, 1}},
      {"open between", bar(kT2, 100, 106, 94, 96), true, {K::EXIT_INDETERMINATE}, {}, {2}},
      {"later tick of the bar", bar(kT2, 106, 107, 94, 96), false, {K::EXIT_INDETERMINATE}, {}, {2}},
  };
  for (const auto& c : cases) {
    PlanState state = holding(100, 2);
    SeriesUpdate u = tick(c.b);
    // On a later tick the open is old news: the position may have seen other prices since, so it
    // no longer tells which level came first.
    u.new_bar = c.new_bar;
    auto signals = plan_step(state, plan, u, kNow);
    std::vector<K> kinds;
    std::vector<double> qtys;
    for (const auto& s : signals) {
      kinds.push_back(s.kind);
      qtys.push_back(*s.qty);
    }
    EXPECT_EQ(kinds, c.kinds) << c.what;
    EXPECT_EQ(qtys, c.qtys) << c.what;
    std::vector<double> prices;
    // Starts at 1 to skip the entry that holding puts in.
    for (std::size_t i = 1; i < state.fills.size(); ++i) prices.push_back(state.fills[i].price);
    EXPECT_EQ(prices, c.fill_prices) << c.what;
    // Holds for the undecided rows as well: the position is closed even when no price can be
    // given.
    EXPECT_EQ(state.openQty, 0) << c.what;
    EXPECT_EQ(state.stage, PlanStage::COMPLETED) << c.what;
  }

  // Exact fields of the stop at the open and of the undecidable exit.
  PlanState state = holding(100, 2);
  const Bar down = bar(kT2, 93, 106, 92, 104);
  Signal stop = expected(plan, SignalKind::STOP_LOSS, "SL", down);
  // The threshold is the stop's level, while the fill is the open at 93, so the result is (93 -
  // 100) x 2 = -14.
  stop.exitThreshold = 95;
  stop.qty = 2;
  stop.positionQtyAfter = 0;
  stop.avgEntryAfter = 100;
  stop.realizedPnlDelta = -14;
  stop.holdingHigh = 106;
  stop.holdingLow = 92;
  EXPECT_EQ(plan_step(state, plan, tick(down), kNow), std::vector<Signal>{stop});
  EXPECT_EQ(state.realizedPnl, -14);

  state = holding(100, 2);
  const Bar between_levels = bar(kT2, 100, 106, 94, 96);
  // No threshold and no profit are set, since either would claim to know which level was hit
  // first.
  Signal exit = expected(plan, SignalKind::EXIT_INDETERMINATE, "EXIT", between_levels);
  exit.qty = 2;
  exit.positionQtyAfter = 0;
  exit.avgEntryAfter = 100;
  exit.holdingHigh = 106;
  exit.holdingLow = 94;
  EXPECT_EQ(plan_step(state, plan, tick(between_levels), kNow), std::vector<Signal>{exit});
  EXPECT_EQ(state.fills.size(), 1u);  // no fill for an undecidable exit
  EXPECT_EQ(state.realizedPnl, 0);
  // The target was inside the bar, but nobody can say it was filled, so it isn't marked.
  EXPECT_TRUE(state.resolvedTakeProfits.empty());

  // A short position gapping up through its stop fills at the open.
  TradePlan short_plan = plan;
  short_plan.side = Side::SHORT;
  short_plan.stopLoss = num(105);
  short_plan.takeProfits = {target("t1", num(95), TakeProfitSizeMode::PERCENT, 50)};
  state = holding(100, 2);
  // Mirror image of the first row: the open at 107 is above the short's stop at 105, and (107 -
  // 100) x -1 x 2 = -14.
  auto up = plan_step(state, short_plan, tick(bar(kT2, 107, 108, 94, 100)), kNow);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(state.fills.back().price, 107);
  EXPECT_EQ(up[0].realizedPnlDelta, -14);

  // In the gap case a target whose share rounds to nothing stays unresolved.
  plan.takeProfits = {target("t1", num(105), TakeProfitSizeMode::PERCENT, 10)};
  state = holding(100, 0.0003);
  auto gap = plan_step(state, plan, tick(bar(kT2, 106, 107, 94, 96)), kNow);
  ASSERT_EQ(gap.size(), 1u);
  EXPECT_EQ(gap[0].kind, SignalKind::STOP_LOSS);
  EXPECT_EQ(gap[0].qty, 0.0003);
  EXPECT_TRUE(state.resolvedTakeProfits.empty());
}

TEST(PlanStep, SampledStopFillsAtTheCloseUnlessATargetIsHitToo) {
  TradePlan plan = base_plan();
  plan.stopLoss = num(95);
  // The level comes from an indicator so that the same bar can be run with the target out of reach
  // and then reached.
  plan.takeProfits = {target("t1", ref("indicator:sma_5_close:value"), TakeProfitSizeMode::REMAINING, 0)};
  const Bar b = bar(kT2, 96, 96, 93.5, 94);

  PlanState state = holding(100, 1);
  auto only_stop = plan_step(state, plan, tick(b, values({{"indicator:sma_5_close:value", 120}})), kNow);
  ASSERT_EQ(only_stop.size(), 1u);
  EXPECT_EQ(only_stop[0].exitThreshold, 95);
  // The close 94 is the fill under the sampled mode: (94 - 100) x 1 = -6, though the signal names
  // the stop's level 95.
  EXPECT_EQ(only_stop[0].realizedPnlDelta, -6);
  EXPECT_EQ(state.fills.back(), (PlanPositionFill{"SL", SignalKind::STOP_LOSS, 94, 1, kNow, kT2}));

  state = holding(100, 1);
  // Now the target at 94 is reached by the close as well. The stop wins and fills at its own level
  // 95, so the loss is 5 and not 6.
  auto both = plan_step(state, plan, tick(b, values({{"indicator:sma_5_close:value", 94}})), kNow);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].kind, SignalKind::STOP_LOSS);
  EXPECT_EQ(both[0].realizedPnlDelta, -5);
  EXPECT_EQ(state.fills.back().price, 95);
  EXPECT_TRUE(state.resolvedTakeProfits.empty());

  // A stop given as a reference carries it, with its value, and fills at the close even
  // under TOUCH.
  plan.exitMode = ExitMode::TOUCH;
  plan.stopLoss = ref("indicator:sma_20_close:value");
  // Removed so the stop is judged alone, since a target hit as well changes the fill price.
  plan.takeProfits.clear();
  state = holding(100, 1);
  auto by_ref = plan_step(state, plan, tick(b, values({{"indicator:sma_20_close:value", 95.5}})), kNow);
  ASSERT_EQ(by_ref.size(), 1u);
  EXPECT_EQ(by_ref[0].exitThreshold, 95.5);
  EXPECT_EQ(by_ref[0].references, std::vector<ValueRef>{vr("indicator:sma_20_close:value")});
  EXPECT_EQ(by_ref[0].values, (std::map<std::string, double>{{"indicator:sma_20_close:value", 95.5}}));
  // The level 95.5 lies inside the bar, but it is an indicator value, so the fill is the close.
  EXPECT_EQ(state.fills.back().price, 94);
}

TEST(PlanStep, ScaleInsFireInListOrderOnTheUpdatedAverage) {
  TradePlan plan = base_plan();
  plan.stopLoss = num(90);
  // Both conditions hold at 96.5, so list order is what decides which leg is added first.
  plan.scaleIns = {ScaleInLeg{"a1", cmp(Comparison::LT, ref("price:last"), num(98)), 1, {}, {}},
                   ScaleInLeg{"a2", cmp(Comparison::LT, ref("price:last"), num(97)), 1.5, {}, {}}};
  PlanState state = holding(100, 1);
  const Bar b = bar(kT2, 99, 99, 96, 96.5);
  auto signals = plan_step(state, plan, tick(b, values({{"price:last", 96.5}})), kNow);

  Signal a1 = expected(plan, SignalKind::SCALE_IN, "a1", b);
  a1.condition = plan.scaleIns[0].condition;
  a1.exitThreshold = 98;
  a1.qty = 1;
  a1.positionQtyAfter = 2;
  // The first leg fills at its level 98, inside the bar: (100 + 98) / 2 = 99, which is the average
  // the second leg starts from.
  a1.avgEntryAfter = 99;
  // The bar's high of 99 is below the entry, so 100 stays; the low drops to 96 before either
  // signal is written.
  a1.holdingHigh = 100;
  a1.holdingLow = 96;
  a1.references = {vr("price:last")};
  a1.values = {{"price:last", 96.5}};
  Signal a2 = a1;
  a2.legId = "a2";
  a2.condition = plan.scaleIns[1].condition;
  a2.exitThreshold = 97;
  a2.qty = 1.5;
  a2.positionQtyAfter = 3.5;
  a2.avgEntryAfter = 98.1429;  // (99 x 2 + 97 x 1.5) / 3.5, to 4 places
  EXPECT_EQ(signals, (std::vector<Signal>{a1, a2}));
  EXPECT_EQ(state.totalEnteredQty, 3.5);
  // A leg listed here has been used for this position, which is also how the plan knows when none
  // is left.
  EXPECT_EQ(state.triggeredScaleIns, (std::set<std::string>{"a1", "a2"}));
  EXPECT_EQ(state.stage, PlanStage::MANAGING);

  // Without a stop and targets, the last scale-in leaves nothing to manage.
  plan.stopLoss.reset();
  state = holding(100, 1);
  EXPECT_EQ(plan_step(state, plan, tick(b, values({{"price:last", 96.5}})), kNow).size(), 2u);
  EXPECT_EQ(state.stage, PlanStage::COMPLETED);
}

TEST(PlanStep, ExitsWatchEveryUpdateWhileScaleInsWaitForTheGate) {
  TradePlan plan = base_plan();
  plan.evaluationMode = EvaluationMode::ON_BAR_CLOSE;
  plan.stopLoss = num(90);
  // A sequence is used because its progress shows whether the scale-in was evaluated, even when no
  // signal results.
  plan.scaleIns = {ScaleInLeg{"s", group(Logic::SEQUENCE, {cmp(Comparison::LT, ref("bar:close"), num(99)),
                                                           cmp(Comparison::LT, ref("bar:close"), num(98))}),
                              1, {}, {}}};
  PlanState state = holding(100, 1);

  // A forming bar: the extremes move, the scale-in is not evaluated.
  const Bar forming = bar(kT2, 99, 99, 97, 97.5);
  SeriesUpdate u = tick(forming, values({{"bar:close", 97.5}}));
  // The plan works on bar close and this bar is forming, yet exits are still checked and the
  // extremes kept up to date.
  EXPECT_TRUE(plan_step(state, plan, u, kNow).empty());
  EXPECT_EQ(state.holdingLow, 97);
  EXPECT_TRUE(state.steps.empty());
  // No checkpoint is written for the gated part, so the same bar can still be evaluated when it
  // closes.
  EXPECT_FALSE(state.checkpoint);

  // The closed bar advances the sequence: no signal, but the checkpoint moves.
  const Bar closed = bar(kT2, 99, 99, 97, 97.6);
  u = tick(closed, values({{"bar:close", 97.6}}));
  u.closed = true;
  EXPECT_TRUE(plan_step(state, plan, u, kNow).empty());
  // Scale-in progress is stored under add. and the leg's position in the list, apart from the
  // entry's key 0. The close 97.6 satisfies both members but moves the sequence by one.
  EXPECT_EQ(state.steps.at("add.0"), (SequenceProgress{1, {vr("bar:close")}}));
  EXPECT_EQ(state.checkpoint, (PlanCheckpoint{closed, true}));

  // A forming bar through the stop exits at once, without waiting for the close.
  const Bar crash = bar(kT3, 97, 97, 89, 89.5);
  auto signals = plan_step(state, plan, tick(crash, values({{"bar:close", 89.5}})), kNow);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].kind, SignalKind::STOP_LOSS);
  EXPECT_EQ(state.stage, PlanStage::COMPLETED);
  EXPECT_EQ(state.steps.at("add.0").next, 1u);  // scale-ins were not looked at
}

// Walks one plan through entry, stop and a second entry. What must outlive the stop is the entry
// bar, and what must not outlive the second entry is the old fills and result.
TEST(PlanStep, StoppedOutPlanRearmsAndKeepsItsEntryBar) {
  TradePlan plan = base_plan();
  plan.triggerPolicy = TriggerPolicy::once_per_bar();
  plan.logic = cmp(Comparison::GT, ref("price:last"), num(99));
  plan.stopLoss = num(95);
  PlanState state;
  // The path is passed in because ticks of one bar cover different parts of its range: the bar's
  // extremes include prices from before the tick.
  auto at = [](const Bar& b, double path_low, double path_high) {
    SeriesUpdate u = tick(b, values({{"price:last", b.close}}));
    u.path_low = path_low;
    u.path_high = path_high;
    return u;
  };

  auto entry = plan_step(state, plan, at(bar(kT1, 100, 100, 100, 100), 100, 100), kNow);
  ASSERT_EQ(entry.size(), 1u);
  EXPECT_EQ(entry[0].exitThreshold, 100);  // the level 99 was not traded; the close was

  SeriesUpdate drop = at(bar(kT1, 100, 100, 94, 94), 94, 100);
  // A later tick of the entry bar, so its open says nothing about the stop.
  drop.new_bar = false;
  auto stop = plan_step(state, plan, drop, kNow + 1);
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].kind, SignalKind::STOP_LOSS);
  // The fill is the close at 94, not the stop at 95: (94 - 100) x 1 = -6.
  EXPECT_EQ(stop[0].realizedPnlDelta, -6);
  EXPECT_EQ(stop[0].holdingLow, 94);
  // The once-per-bar policy sends the plan back to waiting, where ONCE would have completed it.
  EXPECT_EQ(state.stage, PlanStage::WAITING);

  // 99.5 is above 99 again, so the logic matches; the stored entry bar kT1 is what blocks a second
  // entry.
  SeriesUpdate rebound = at(bar(kT1, 100, 100, 94, 99.5), 94, 99.5);
  rebound.new_bar = false;
  EXPECT_TRUE(plan_step(state, plan, rebound, kNow + 2).empty());  // same bar as the entry
  // The result of the closed position can be read until the next entry replaces it.
  EXPECT_EQ(state.realizedPnl, -6);

  auto again = plan_step(state, plan, at(bar(kT2, 99.5, 100, 99.5, 100), 99.5, 100), kNow + 3);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].exitThreshold, 100);  // the level 99 lies below this bar: the close
  EXPECT_EQ(state.realizedPnl, 0);
  // Just the new entry: fills and realized profit describe the current position and start over
  // with it.
  EXPECT_EQ(state.fills.size(), 1u);
  EXPECT_EQ(state.stage, PlanStage::MANAGING);
}

}  // namespace
}  // namespace qx::rules
