// Bar aggregation and QXB1 encoding throughput. Each benchmark also reports its time as
// a multiple of a plain memcpy of the same bytes (the memory-bandwidth floor), measured
// in the same process right before it ("x_memcpy").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "qx/math/aggregator.hpp"
#include "qx/model/bar_payload.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kAggregateBars = 1'000'000;
// Must not exceed kAggregateBars, because the encoding benchmark copies its input from the front
// of the million-bar vector.
constexpr std::size_t kEncodeBars = 100'000;
constexpr std::int64_t kMinute = 60000;

// The bar depends on nothing but `t` and `i`, so runs see identical data. For i = 1000, 1000 % 977
// = 23 gives an open of 100.23, a high of 100.73, a low of 99.73 and a close of 100.33; 1000 % 13
// = 12 gives a volume of 22.
qx::Bar make_bar(std::int64_t t, std::size_t i) {
  const double p = 100.0 + static_cast<double>(i % 977) * 0.01;
  return qx::Bar{t, p, p + 0.5, p - 0.5, p + 0.1, 10.0 + static_cast<double>(i % 13)};
}

// Continuous UTC minutes, as a crypto venue reports them.
const std::vector<qx::Bar>& utc_minutes() {
  // Built on the first call and shared afterwards. Callers fetch it before their timed loop, so
  // the construction is not measured.
  static const std::vector<qx::Bar> bars = [] {
    std::vector<qx::Bar> v;
    v.reserve(kAggregateBars);
    const std::int64_t start = 1704067200000;  // 2024-01-01 00:00 UTC
    for (std::size_t i = 0; i < kAggregateBars; ++i) v.push_back(make_bar(start + static_cast<std::int64_t>(i) * kMinute, i));
    return v;
  }();
  return bars;
}

// US regular-session minutes, 09:30-15:59 New York on weekdays (about ten years).
const std::vector<qx::Bar>& session_minutes() {
  static const std::vector<qx::Bar> bars = [] {
    std::vector<qx::Bar> v;
    v.reserve(kAggregateBars);
    // 2014-01-02 09:30 EST; the hour is adjusted below with a rough daylight-time rule,
    // which is enough to keep every bar inside its session for the benchmark.
    std::int64_t day = 1388673000000 - 34200000;  // 2014-01-02 00:00 EST as a UTC instant
    std::int64_t weekday = 4;                     // Thursday
    // Whole days are added until the vector is full, and the last session may be cut short: 2564
    // sessions of 390 bars make 999,960, so the final one holds 40.
    while (v.size() < kAggregateBars) {
      if (weekday != 0 && weekday != 6) {
        // Days since 1970 modulo 365, with leap days left in, so 2014-01-02 gives 12.
        const std::int64_t doy = ((day / 86400000) % 365 + 365) % 365;
        // `day` is midnight EST, or 05:00 UTC. Adding nine and a half hours opens the session at
        // 14:30 UTC, or at 13:30 UTC for day numbers 71 to 307.
        const std::int64_t open = day + 34200000 - ((doy > 70 && doy < 308) ? 3600000 : 0);
        // The running size serves as the bar index, so the price pattern carries on from one day
        // to the next.
        for (int m = 0; m < 390 && v.size() < kAggregateBars; ++m) v.push_back(make_bar(open + m * kMinute, v.size()));
      }
      day += 86400000;
      weekday = (weekday + 1) % 7;
    }
    return v;
  }();
  return bars;
}

double memcpy_seconds(const void* src, std::size_t bytes) {
  static std::vector<unsigned char> dst;
  // Sizing the buffer before the clock starts keeps allocation and the filling of new bytes out of
  // the measured copies.
  dst.resize(bytes);
  double best = 1e9;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), src, bytes);
    benchmark::ClobberMemory();
    // The fastest of five copies counts, so one interrupted pass does not raise the floor.
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  benchmark::DoNotOptimize(dst.data());
  return best;
}

// The floor is measured before the benchmark loop starts and so stays out of its reported time.
// `src` and `bytes` only describe the copy to compare with; the body brings its own input.
template <class Body>
void run_with_floor(benchmark::State& state, const void* src, std::size_t bytes, std::size_t bars, Body body) {
  const double floor_s = memcpy_seconds(src, bytes);
  const auto t0 = Clock::now();
  for (auto _ : state) body();
  const double per_iter = std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["bars/s"] = benchmark::Counter(static_cast<double>(bars), benchmark::Counter::kIsIterationInvariantRate);
  // A body taking 20 ms against a 5 ms copy reports 4.
  state.counters["x_memcpy"] = per_iter / floor_s;
}

void BM_AggregateUtc(benchmark::State& state, qx::Timeframe target) {
  const auto& bars = utc_minutes();
  // Taken from the data and not from the wall clock, so repeated runs pass the same instant: one
  // minute after the last bar opens.
  const std::int64_t now = bars.back().time + kMinute;
  run_with_floor(state, bars.data(), bars.size() * sizeof(qx::Bar), bars.size(), [&] {
    auto out = qx::math::aggregate_bars_utc(bars, qx::Timeframe::M1, target, now);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_AggregateSession(benchmark::State& state, qx::Timeframe target) {
  const auto& bars = session_minutes();
  run_with_floor(state, bars.data(), bars.size() * sizeof(qx::Bar), bars.size(), [&] {
    auto out = qx::math::aggregate_bars_session(bars, target, qx::Market::US);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_EncodeBarsPayload(benchmark::State& state) {
  const std::vector<qx::Bar> bars(utc_minutes().begin(), utc_minutes().begin() + kEncodeBars);
  // Encoded once up front to learn the payload's size: the floor here copies the encoded bytes,
  // not the vector of bars.
  const auto sample = qx::encode_bars_payload(bars);
  run_with_floor(state, sample->data(), sample->size(), bars.size(), [&] {
    auto out = qx::encode_bars_payload(bars);
    benchmark::DoNotOptimize(out->data());
  });
}

void BM_MemcpyFloor(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

// The captured argument becomes `target`, and the label is appended to the benchmark's name.
BENCHMARK_CAPTURE(BM_AggregateUtc, 1m_to_1h, qx::Timeframe::H1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AggregateUtc, 1m_to_1d, qx::Timeframe::D1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AggregateSession, US_1m_to_1h, qx::Timeframe::H1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AggregateSession, US_1m_to_1d, qx::Timeframe::D1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBarsPayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFloor)->Arg(48'000'000)->Arg(4'800'016)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
