// Formula indicators against the built-in engines that compute the same lines: a
// MACD-like formula against MACD, and a Bollinger-plus-KDJ formula against BOLL and KDJ
// together, over 100k random-walk bars. Before timing, each pair's values are checked
// equal (past a settling stretch, since the built-in averages seed differently); the
// counters report bars per second of both sides and the formula's cost ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "qx/math/formula_service.hpp"
#include "qx/math/indicator_engine.hpp"
#include "qx/math/indicator_factory.hpp"

namespace {

using namespace qx;

constexpr std::size_t kBars = 100'000;
// Seeds decay geometrically: after this many bars both sides agree to rounding.
constexpr std::size_t kSettle = 2'000;

// Built once, on the first call, from a fixed seed, so both sides of a pair and every benchmark
// here read the same series.
const std::vector<Bar>& bars() {
  static const std::vector<Bar> b = [] {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0, 0.5);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Bar> out;
    out.reserve(kBars);
    double price = 100;
    std::int64_t t = 1'704'067'200'000;
    for (std::size_t i = 0; i < kBars; ++i) {
      t += 60'000;
      const double open = price;
      price = std::max(1.0, price + step(rng));
      // The 0.01 margins keep high above low by at least 0.02 even when the price stands still, so
      // the RSV division in kBollKdjFormula never meets a zero range. Braces also fix the order of
      // the random draws from left to right.
      out.push_back(Bar{t, open, std::max(open, price) + u(rng) * 0.3 + 0.01,
                        std::min(open, price) - u(rng) * 0.3 - 0.01, price, 1000 + 1000 * u(rng)});
    }
    return out;
  }();
  return b;
}

// The order of the output lines sets the indices used in the Pairing lists: DIF is 0, DEA 1, HIST
// 2. In the formula below, RSV takes no index, so K follows DN as 3.
const char* kMacdFormula = "DIF : EMA(C, 12) - EMA(C, 26); DEA : EMA(DIF, 9); HIST : DIF - DEA";
const char* kBollKdjFormula =
    "MID : MA(C, 20); UP : MID + 2 * STDP(C, 20); DN : MID - 2 * STDP(C, 20)\n"
    "RSV := (C - LLV(L, 9)) / (HHV(H, 9) - LLV(L, 9)) * 100\n"
    "K : SMA(RSV, 3, 1); D : SMA(K, 3, 1); J : 3 * K - 2 * D";

// No parameters are passed, so the periods written in the formulas must match those the engine
// uses by itself, or check_equal reports a difference.
std::unique_ptr<IndicatorEngine> builtin(BuiltinKind k) {
  return create_indicator_engine_continuous(*IndicatorSpec::from_request(IndicatorSpecRequest{k, {}}));
}

// Returns null when the source can't be built, which run_pair turns into a skipped benchmark.
std::unique_ptr<IndicatorEngine> formula(const char* src) {
  auto built = formula::create_formula_engine("bench", src, {});
  if (!built) return nullptr;
  return std::move(built->engine);
}

// Formula output i against built-in (engine e, output j), value by value.
struct Pairing {
  std::size_t formula_output;
  // Position in the kinds list given to run_pair: with {BOLL, KDJ}, the pairing {3, 1, 0} sets K
  // against KDJ's first output.
  std::size_t engine;
  std::size_t engine_output;
};

// NaN matches only NaN. The tolerance is relative above magnitude 1 and absolute below it: values
// near 100 may differ by 1e-7, values near 0.001 by 1e-9.
bool close_enough(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

// Returns an empty string when all pairs agree, else a description of the first mismatch.
std::string check_equal(IndicatorEngine& f, std::vector<std::unique_ptr<IndicatorEngine>>& engines,
                        const std::vector<Pairing>& pairs) {
  const auto fv = f.compute(bars());
  std::vector<std::vector<IndicatorValues>> ev;
  for (auto& e : engines) ev.push_back(e->compute(bars()));
  // The slowest average is the 26-bar EMA, which keeps 25/27 of its seed per bar; after 2,000 bars
  // about 1e-67 of it is left, far below the tolerance.
  for (std::size_t i = kSettle; i < kBars; ++i) {
    for (const auto& p : pairs) {
      const double a = fv[i].values[p.formula_output];
      const double b = ev[p.engine][i].values[p.engine_output];
      if (!close_enough(a, b)) {
        return "bar " + std::to_string(i) + " output " + std::to_string(p.formula_output) + ": formula " +
               std::to_string(a) + " built-in " + std::to_string(b);
      }
    }
  }
  return {};
}

void run_pair(benchmark::State& state, const char* src, std::vector<BuiltinKind> kinds, std::vector<Pairing> pairs) {
  auto f = formula(src);
  if (!f) {
    state.SkipWithError("formula did not compile");
    return;
  }
  std::vector<std::unique_ptr<IndicatorEngine>> engines;
  for (auto k : kinds) engines.push_back(builtin(k));
  if (auto diff = check_equal(*f, engines, pairs); !diff.empty()) {
    state.SkipWithError(("values differ: " + diff).c_str());
    return;
  }
  using clock = std::chrono::steady_clock;
  double formula_s = 0, builtin_s = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    auto a = f->compute(bars());
    benchmark::DoNotOptimize(a.data());
    const auto t1 = clock::now();
    for (auto& e : engines) {
      auto b = e->compute(bars());
      benchmark::DoNotOptimize(b.data());
    }
    const auto t2 = clock::now();
    const double fs = std::chrono::duration<double>(t1 - t0).count();
    formula_s += fs;
    builtin_s += std::chrono::duration<double>(t2 - t1).count();
    // Only the formula's time becomes the reported time; the built-in side shows up just in the
    // counters. This takes effect only if the benchmark is registered with UseManualTime.
    state.SetIterationTime(fs);
  }
  const double total = static_cast<double>(kBars) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
  state.counters["formula_bars_per_s"] = total / formula_s;
  state.counters["builtin_bars_per_s"] = total / builtin_s;
  // Above 1 the formula is slower: 3 s against 2 s gives 1.5.
  state.counters["ratio"] = formula_s / builtin_s;
}

void BM_MacdFormulaVsBuiltin(benchmark::State& state) {
  run_pair(state, kMacdFormula, {BuiltinKind::MACD}, {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}});
}
BENCHMARK(BM_MacdFormulaVsBuiltin)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BollKdjFormulaVsBuiltin(benchmark::State& state) {
  // BOLL's outputs come in another order than the formula's: MID pairs with its output 1, UP with
  // 0 and DN with 2.
  run_pair(state, kBollKdjFormula, {BuiltinKind::BOLL, BuiltinKind::KDJ},
           {{0, 0, 1}, {1, 0, 0}, {2, 0, 2}, {3, 1, 0}, {4, 1, 1}, {5, 1, 2}});
}
BENCHMARK(BM_BollKdjFormulaVsBuiltin)->UseManualTime()->Unit(benchmark::kMillisecond);

// Live use: one finished bar and one forming bar on a warmed engine.
void BM_FormulaPushPreview(benchmark::State& state) {
  auto f = formula(kBollKdjFormula);
  const auto& b = bars();
  // Only the state left in the engine matters here, so the values are dropped; the loop goes on
  // from bar 50,000.
  f->compute(std::span<const Bar>(b.data(), 50'000));
  std::size_t i = 50'000;
  for (auto _ : state) {
    // When the bars run out, the engine is warmed again on the first half with the clock stopped,
    // so pushes continue from bar 50,000 and the warm-up isn't counted.
    if (i == b.size()) {
      state.PauseTiming();
      f->compute(std::span<const Bar>(b.data(), 50'000));
      i = 50'000;
      state.ResumeTiming();
    }
    // The same bar serves first as the forming one, then as the finished one; preview has to come
    // before push takes the bar in.
    benchmark::DoNotOptimize(f->preview(b[i]));
    benchmark::DoNotOptimize(f->push(b[i]));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormulaPushPreview);

// Times compilation alone, with no engine built and no bars read.
void BM_CompileFormula(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(formula::compile_formula(kBollKdjFormula));
}
BENCHMARK(BM_CompileFormula);

}  // namespace

BENCHMARK_MAIN();
