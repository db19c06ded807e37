// The plan monitor evaluates every referenced drawing once per processed bar: one
// bar_index_at_time per anchor over the series' times and one drawing_price_at.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qx/math/drawing_geometry.hpp"

namespace {

// Gives n rising times in ms with uneven gaps: bar 239 lies 14,340,000 ms after the first, bar 240
// already 75,540,000 ms after it, so dividing by a minute can't find an index. BM_BarIndexAtTime
// needs n of at least 2, or its span is zero.
std::vector<std::int64_t> minute_bars_with_breaks(std::size_t n) {
  std::vector<std::int64_t> t;
  t.reserve(n);
  std::int64_t now = 1'700'000'000'000;
  for (std::size_t i = 0; i < n; ++i) {
    t.push_back(now);
    now += (i % 240 == 239) ? 17 * 3'600'000 : 60'000;  // an overnight break every session
  }
  return t;
}

// Anchors keep time 0, since BM_DrawingPriceAt passes their bar positions separately.
qx::DrawingObject drawing(qx::DrawingKind kind, std::vector<double> prices) {
  qx::DrawingObject d;
  d.id = "bench";
  d.kind = kind;
  d.style.color = "#fff";
  d.style.line_width = 1.0f;
  for (double p : prices) d.anchors.push_back({0, p, std::nullopt});
  return d;
}

void BM_BarIndexAtTime(benchmark::State& state) {
  const auto times = minute_bars_with_breaks(static_cast<std::size_t>(state.range(0)));
  std::int64_t target = times.front();
  const std::int64_t span = times.back() - times.front();
  for (auto _ : state) {
    // Scatters the lookups, wrapping before the last bar: the first target falls 7 ms before bar
    // 132, the second inside the first break.
    target = times.front() + (target - times.front() + 7'919'993) % span;
    benchmark::DoNotOptimize(qx::bar_index_at_time(times, target, 0));
  }
}
BENCHMARK(BM_BarIndexAtTime)->Arg(500)->Arg(20000);

void BM_DrawingPriceAt(benchmark::State& state) {
  const auto kind = static_cast<qx::DrawingKind>(state.range(0));
  const auto d = drawing(kind, {100, 200, 150});
  // One bar index per anchor, in the order of the prices: 200 sits at bar 100.
  const std::vector<double> idx{0, 100, 150};
  double x = 0;
  for (auto _ : state) {
    // Sweeps in half bars to 300, well past the last anchor, then restarts at 0.
    x = x < 300 ? x + 0.5 : 0;
    benchmark::DoNotOptimize(qx::drawing_price_at(d, x, idx, 1.0));
  }
  state.SetLabel(std::string(qx::drawing_kind_name(kind)));
}
BENCHMARK(BM_DrawingPriceAt)
    ->Arg(static_cast<int>(qx::DrawingKind::TrendLine))
    ->Arg(static_cast<int>(qx::DrawingKind::Pitchfork))
    ->Arg(static_cast<int>(qx::DrawingKind::Fib))
    ->Arg(static_cast<int>(qx::DrawingKind::LongPosition));

}  // namespace

BENCHMARK_MAIN();
