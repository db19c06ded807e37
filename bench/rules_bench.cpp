// The plan monitor's per-bar work: one series update for the union of a feed's
// references, then one plan step per plan on a copy of its state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "plan_fixtures.hpp"
#include "qx/rules/condition_eval.hpp"
#include "qx/rules/plan_step.hpp"
#include "qx/rules/series/plan_series.hpp"

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;

// The parse result is dereferenced without a test, so pass only literals known to parse.
qx::ValueRef ref(const char* text) { return *qx::ValueRef::parse(text); }

// Covers the references used in managed_plan(), whose steps read updates from a series built on
// this set. A reference added to that plan belongs here too. The EMA and the drawn line are extra
// load that the plan does not use.
std::unordered_set<qx::ValueRef> feed_refs() {
  return {ref("price:last"), ref("bar:close"), ref("indicator:sma_20_close:value"), ref("indicator:ema_50_close:value"),
          ref("indicator:rsi_14_close:value"), ref("indicator:macd_12_26_9_close:dif"),
          ref("indicator:macd_12_26_9_close:dea"), ref("indicator:boll_20_2_close:upper"),
          ref("indicator:boll_20_2_close:lower"), ref("drawing:tl:main")};
}

void BM_PlanSeriesUpdate(benchmark::State& state) {
  // The walk is 2000 bars longer than the history, and those extra bars are the ones fed as live
  // updates.
  const auto bars = qx::bench::random_walk(static_cast<std::size_t>(state.range(0)) + 2000, kStart, 7);
  const std::span<const qx::Bar> history(bars.data(), static_cast<std::size_t>(state.range(0)));
  // The second anchor is bar 200, so the argument must be above 200 for both anchors to lie inside
  // the history; 500 and 5000 do.
  const auto drawings = qx::bench::trend_line(bars, 10, 200);
  auto series = *qx::rules::PlanSeries::build(feed_refs(), drawings, qx::Timeframe::M1, std::nullopt, history, {},
                                              qx::Market::CRYPTO, qx::VwapAnchor{});
  std::size_t next = history.size();
  bool forming = true;
  for (auto _ : state) {
    // The extra bars last for 4000 iterations, two per bar. The series is then rebuilt from the
    // original history with the timer paused, so that the walk can be fed again from its first
    // extra bar.
    if (next == bars.size()) {
      state.PauseTiming();
      series = *qx::rules::PlanSeries::build(feed_refs(), drawings, qx::Timeframe::M1, std::nullopt, history, {},
                                             qx::Market::CRYPTO, qx::VwapAnchor{});
      next = history.size();
      state.ResumeTiming();
    }
    // Each bar is seen forming once and then finished.
    benchmark::DoNotOptimize(series.update(bars[next], !forming));
    // With a history of 500, the first iteration passes bar 500 as unfinished, the second passes
    // it as finished, and only then does `next` become 501.
    if (!forming) ++next;
    forming = !forming;
  }
}
BENCHMARK(BM_PlanSeriesUpdate)->Arg(500)->Arg(5000);

qx::TradePlan managed_plan() {
  using namespace qx;
  TradePlan p;
  p.id = std::string(1, 'p');
  p.name = std::string(5, 'b');
  p.enabled = true;
  p.exitMode = ExitMode::TOUCH;
  // Both sides are references, so the tests built here compare two series values and never a
  // constant.
  auto test = [](Comparison c, const char* l, const char* r) {
    ConditionTest t;
    t.type = c;
    t.left = Operand::reference(ref(l));
    t.right = Operand::reference(ref(r));
    return Condition::test(t);
  };
  p.logic = test(Comparison::CROSS_UP, "price:last", "indicator:sma_20_close:value");
  p.scaleIns = {
      ScaleInLeg{"a1", Condition::group(Logic::SEQUENCE, {test(Comparison::LT, "indicator:rsi_14_close:value", "bar:close"),
                                                          test(Comparison::CROSS_UP, "indicator:macd_12_26_9_close:dif",
                                                               "indicator:macd_12_26_9_close:dea")}),
                 1, {}, {}},
      ScaleInLeg{"a2", test(Comparison::TOUCH, "price:last", "indicator:boll_20_2_close:lower"), 1, {}, {}}};
  // The stop at 1 and the first target at 1000 lie far from the walk's starting price of 100,
  // while the second target follows the upper band.
  p.stopLoss = Operand::number(1);
  p.takeProfits = {TakeProfitLeg{"t1", Operand::number(1000), TakeProfitSizeMode::PERCENT, 50, {}},
                   TakeProfitLeg{"t2", Operand::reference(ref("indicator:boll_20_2_close:upper")),
                                 TakeProfitSizeMode::REMAINING, 0, {}}};
  return p;
}

void BM_PlanStepManaging(benchmark::State& state) {
  const auto bars = qx::bench::random_walk(3000, kStart, 7);
  const auto drawings = qx::bench::trend_line(bars, 10, 200);
  auto series = *qx::rules::PlanSeries::build(feed_refs(), drawings, qx::Timeframe::M1, std::nullopt,
                                              std::span<const qx::Bar>(bars).first(1000), {}, qx::Market::CRYPTO,
                                              qx::VwapAnchor{});
  std::vector<qx::rules::SeriesUpdate> updates;
  // The 2000 updates are computed before the loop, so the series work is not part of the measured
  // step. All of them are for finished bars.
  for (std::size_t i = 1000; i < bars.size(); ++i) updates.push_back(*series.update(bars[i], true));
  const qx::TradePlan plan = managed_plan();
  qx::PlanState start;
  // A position of one unit entered at 100, so the steps start in the managing stage and not at the
  // entry.
  start.stage = qx::PlanStage::MANAGING;
  start.openQty = start.totalEnteredQty = 1;
  start.avgEntryPrice = 100;
  std::size_t i = 0;
  for (auto _ : state) {
    qx::PlanState s = start;  // the monitor steps a copy of the stored state
    // Wraps around after 2000 updates. As the state is copied afresh each time, the jump from the
    // last update to the first carries no plan state with it.
    const auto& u = updates[i++ % updates.size()];
    benchmark::DoNotOptimize(qx::rules::inputs_ready(s, plan, u));
    benchmark::DoNotOptimize(qx::rules::plan_step(s, plan, u, u.bar.time + 1000));
  }
}
BENCHMARK(BM_PlanStepManaging);

}  // namespace

BENCHMARK_MAIN();
