// One plan feed of 50 plans over a full history of 51,000 bars: the rebuild of its
// series (done at start, on plan changes, drawing notices and gaps) and the CPU work of
// one live bar (the history upsert, the series update and one plan step per plan on a
// copy of its state), reported per bar as median and 99th percentile. Storage is not
// part of it: a bar that changes no plan costs no storage work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "plan_fixtures.hpp"
#include "plans/plan_history.hpp"
#include "qx/model/json_read.hpp"
#include "qx/rules/condition_eval.hpp"
#include "qx/rules/plan_step.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/testing/block_on.hpp"

namespace {

constexpr std::int64_t kStart = 1'600'000'020'000;
constexpr std::size_t kBars = 51000;
constexpr int kPlans = 50;

// Fifty plans over a few shared indicators and one drawn line, as a busy feed has them.
qx::app::PlanList feed_plans() {
  const char* rights[] = {R"({"ref":"indicator:sma_20_close:value"})", R"({"ref":"indicator:ema_50_close:value"})",
                          R"({"ref":"drawing:tl:main"})", R"({"ref":"indicator:boll_20_2_close:upper"})",
                          R"({"value":1000})"};
  const char* modes[] = {"ON_TICK", "ON_BAR_CLOSE"};
  qx::app::PlanList plans;
  for (int i = 0; i < kPlans; ++i) {
    auto plan = qx::json::read_trade_plan_json(
        std::string(R"({"id":"p)") + std::to_string(i) +
        R"(","name":"Feed","enabled":true,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1m",)"
        R"("adjustment":"NONE"},"side":"LONG","evaluationMode":")" +
        modes[i % 2] + R"(","triggerPolicy":{"repeat":"ONCE"},"logic":{"type":"CROSS_UP","left":{"ref":"bar:close"},)"
                       R"("right":)" +
        rights[i % 5] + R"(},"stopLoss":{"value":1}})");
    qx::app::StoredPlan p;
    p.plan = *plan;
    p.revision = i + 1;
    plans.push_back(std::move(p));
  }
  return plans;
}

qx::app::MarketHistory feed_history(std::vector<qx::Bar> bars) {
  qx::app::MarketHistory h;
  h.bars = std::move(bars);
  h.symbol = *qx::SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  h.timeframe = qx::Timeframe::M1;
  return h;
}

void BM_FeedRebuild(benchmark::State& state) {
  auto all = qx::bench::random_walk(kBars, kStart, 11);
  const auto history = feed_history(all);
  const auto plans = feed_plans();
  const auto drawings = qx::bench::trend_line(all, 100, 40000);
  qx::rt::BlockingPool pool(1);
  for (auto _ : state) {
    auto series = qx::test::block_on(qx::app::evaluate_plan_over_history(drawings, plans, history, pool));
    benchmark::DoNotOptimize(series);
  }
}
BENCHMARK(BM_FeedRebuild)->Unit(benchmark::kMillisecond);

void BM_FeedPerBar(benchmark::State& state) {
  auto all = qx::bench::random_walk(kBars + 4000, kStart, 11);
  auto history = feed_history(std::vector<qx::Bar>(all.begin(), all.begin() + kBars));
  const auto plans = feed_plans();
  const auto drawings = qx::bench::trend_line(all, 100, 40000);
  qx::rt::BlockingPool pool(1);
  auto series = *qx::test::block_on(qx::app::evaluate_plan_over_history(drawings, plans, history, pool));
  std::vector<double> per_bar_ns;
  std::size_t next = kBars;
  bool forming = true;
  for (auto _ : state) {
    if (next == all.size()) {
      state.PauseTiming();
      history.bars.assign(all.begin(), all.begin() + kBars);
      series = *qx::test::block_on(qx::app::evaluate_plan_over_history(drawings, plans, history, pool));
      next = kBars;
      state.ResumeTiming();
    }
    const auto began = std::chrono::steady_clock::now();
    const qx::Bar& bar = all[next];
    benchmark::DoNotOptimize(qx::app::upsert_history_bar(history.bars, bar));
    if (auto update = qx::app::feed_bar_to_series(history, series, bar, !forming)) {
      for (const auto& p : plans) {
        qx::PlanState s = p.state;
        benchmark::DoNotOptimize(qx::rules::inputs_ready(p.plan.logic, *update, update->prev_tick_values));
        benchmark::DoNotOptimize(qx::rules::plan_step(s, p.plan, *update, bar.time + 1000));
        benchmark::DoNotOptimize(s == p.state);
      }
    }
    per_bar_ns.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count());
    if (!forming) ++next;
    forming = !forming;
  }
  if (!per_bar_ns.empty()) {
    std::sort(per_bar_ns.begin(), per_bar_ns.end());
    state.counters["median_ns"] = per_bar_ns[per_bar_ns.size() / 2];
    state.counters["p99_ns"] = per_bar_ns[std::min(per_bar_ns.size() - 1, per_bar_ns.size() * 99 / 100)];
  }
}
BENCHMARK(BM_FeedPerBar);

}  // namespace

BENCHMARK_MAIN();
