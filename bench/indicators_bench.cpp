// Built-in indicator engines: full-history compute over one million random-walk bars,
// push and preview on a warmed engine, per-bar cost at period 20 against period 2000,
// heap allocations per push, and plain reference loops as the floor.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "qx/math/indicator_engine.hpp"
#include "qx/math/indicator_factory.hpp"
#include "qx/math/sliding_window.hpp"

// ---- allocation counter ------------------------------------------------------------------

namespace {
// Constant-initialised, so allocations made by other static initialisers before main can already
// be counted.
std::atomic<std::uint64_t> g_allocations{0};
}

// Replaces the global allocator for the whole program, so the count covers the libraries' use of
// new as well as the engines'. Benchmarks therefore compare two readings and never use the
// absolute value.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, but operator new must return a usable pointer even for size 0, so
  // one byte is requested instead.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Counts for itself and calls malloc directly; forwarding to the scalar form would count each
// array twice.
void* operator new[](std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The deletes must be replaced along with the news, because memory from malloc has to go back
// through free. The sized forms below ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qx;

constexpr std::size_t kBars = 1'000'000;

// Builds the series on first use and shares it afterwards. The fixed seed gives the benchmarks in
// one program the same data. Callers fetch it before their timed loop, so generation is not
// measured.
const std::vector<Bar>& bars() {
  static const std::vector<Bar> b = [] {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0, 0.5);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Bar> out;
    out.reserve(kBars);
    double price = 100;
    std::int64_t t = 1'704'067'200'000;  // 2024-01-01T00:00Z, one-minute bars
    for (std::size_t i = 0; i < kBars; ++i) {
      // The step comes before the bar is stored, so the first bar is stamped one minute after the
      // starting time.
      t += 60'000;
      const double open = price;
      // The floor at 1.0 keeps the walk positive: from 1.2, a step of -0.5 gives 1.0 and not 0.7.
      price = std::max(1.0, price + step(rng));
      // High and low start from the larger and smaller of open and close, so the body stays inside
      // the range. Braced initialisers are evaluated left to right, which fixes the order of the
      // three random draws.
      out.push_back(Bar{t, open, std::max(open, price) + u(rng) * 0.3, std::min(open, price) - u(rng) * 0.3, price,
                        1000 + 1000 * u(rng)});
    }
    return out;
  }();
  return b;
}

// Dereferenced without a check, so from_request has to accept an empty parameter list for each
// kind passed in.
IndicatorSpec default_spec(BuiltinKind k) { return *IndicatorSpec::from_request(IndicatorSpecRequest{k, {}}); }

std::unique_ptr<IndicatorEngine> make_engine(const IndicatorSpec& spec) {
  // The comparison series is made from the same bars as the input and built once, so engines after
  // the first do not pay for it again.
  static const auto self = benchmark_series(bars(), PriceSource::Close);
  return create_indicator_engine(spec, Market::US, VwapAnchor{}, IndicatorBenchmark{self, nullptr});
}

// ---- full history ------------------------------------------------------------------------

void BM_Compute(benchmark::State& state, IndicatorSpec spec) {
  auto e = make_engine(spec);
  const auto& b = bars();
  for (auto _ : state) {
    auto out = e->compute(b);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

// The cost of the result list alone: one allocation of a record per bar, each record
// written once. Every engine's compute pays this on top of its pushes.
void BM_RecordFloor(benchmark::State& state) {
  const auto& b = bars();
  for (auto _ : state) {
    std::vector<IndicatorValues> out;
    // Reserving up front leaves a single allocation; growing the vector would add reallocations
    // and copies to the floor.
    out.reserve(b.size());
    for (const Bar& bar : b) {
      IndicatorValues r = IndicatorValues::empty(bar.time, 1);
      r.values[0] = bar.close;
      out.push_back(r);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

// The window primitive alone: aggregate then push, as the engines use it.
template <class W, class A>
void BM_Window(benchmark::State& state) {
  const auto& b = bars();
  // The argument is the window's capacity. The registered values 19 and 1999 are one below the
  // periods 20 and 2000 used for BM_PushPeriod.
  W w = W::with_capacity(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    w.clear();
    double sink = 0;
    for (const Bar& bar : b) {
      // Read before the push, so the aggregate covers earlier bars and not the current one. Adding
      // up the counts keeps the aggregate from being optimised away.
      sink += static_cast<double>(w.aggregate().count);
      w.push(A::of(bar.close));
    }
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

// ---- one bar on a warmed engine ------------------------------------------------------------

void BM_Push(benchmark::State& state, IndicatorSpec spec) {
  auto e = make_engine(spec);
  const auto& b = bars();
  const std::size_t warm = 100'000;
  // Runs the engine over the first 100,000 bars, so the timed pushes meet a warmed state. The span
  // is a view, so no bars are copied.
  e->compute(std::span<const Bar>(b).first(warm));
  std::size_t i = warm;
  // Read after the engine is built and warmed, so those allocations stay out of the result.
  const std::uint64_t before = g_allocations.load();
  std::int64_t pushes = 0;
  for (auto _ : state) {
    // The bars run out after 900,000 pushes. The engine is then warmed again with the clock
    // paused, and pushing resumes at bar 100,000, so bar times never run backwards within a pass.
    if (i == b.size()) {
      state.PauseTiming();
      e->compute(std::span<const Bar>(b).first(warm));
      i = warm;
      state.ResumeTiming();
    }
    auto r = e->push(b[i++]);
    benchmark::DoNotOptimize(r);
    ++pushes;
  }
  // Warm-up recomputes above allocate their result lists; count only the pushes.
  const std::uint64_t recomputes = static_cast<std::uint64_t>(pushes) / (b.size() - warm);
  const std::uint64_t allocations = g_allocations.load() - before - recomputes;
  state.counters["allocs_per_push"] = pushes ? static_cast<double>(allocations) / static_cast<double>(pushes) : 0;
}

void BM_Preview(benchmark::State& state, IndicatorSpec spec) {
  auto e = make_engine(spec);
  const auto& b = bars();
  e->compute(std::span<const Bar>(b).first(100'000));
  std::size_t i = 100'000;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    auto r = e->preview(b[i]);
    benchmark::DoNotOptimize(r);
    // Unlike BM_Push, wrapping around does not warm the engine again. This relies on preview
    // leaving the engine's state as it was after the first 100,000 bars.
    if (++i == b.size()) i = 100'000;
  }
  state.counters["allocs_per_preview"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

// Average push cost over the whole history, for comparing window lengths.
void BM_PushPeriod(benchmark::State& state, BuiltinKind kind) {
  IndicatorSpecRequest req{kind, {}};
  const auto period = static_cast<std::uint64_t>(state.range(0));
  // VOL names its period parameter differently; the other kinds registered for this benchmark
  // share one key.
  const char* key = kind == BuiltinKind::VOL ? "maPeriod" : "period";
  req.params.emplace(key, json::JsonValue::from_u64(period));
  auto e = make_engine(*IndicatorSpec::from_request(req));
  const auto& b = bars();
  for (auto _ : state) {
    // Each iteration starts cold, so the average includes the warm-up. At period 2000 that is
    // about 2,000 of a million bars, or 0.2 percent.
    e->reset();
    double sum = 0;
    for (const Bar& bar : b) sum += e->push(bar).values[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

// ---- reference loops ------------------------------------------------------------------------
// The simplest loop computing the same values into a plain array: the floor for the engines.

void ref_sma(const std::vector<Bar>& b, std::vector<double>& out, std::size_t p) {
  // Slot i % p holds the close from p bars ago, or zero during warm-up, so one subtraction and one
  // addition keep the sum current. With p = 3 and closes 1, 2, 3, 4, the last step gives 6 + 4 - 1
  // = 9, an average of 3.
  std::vector<double> ring(p, 0.0);
  double sum = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const double x = b[i].close;
    sum += x - ring[i % p];
    ring[i % p] = x;
    out[i] = i + 1 >= p ? sum / static_cast<double>(p) : NAN;
  }
}

void ref_ema(const std::vector<Bar>& b, std::vector<double>& out, std::size_t p) {
  const double alpha = 2.0 / (static_cast<double>(p) + 1.0);
  double seed = 0, value = NAN;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const double x = b[i].close;
    if (i + 1 < p) {
      seed += x;
      out[i] = NAN;
    } else if (i + 1 == p) {
      out[i] = value = (seed + x) / static_cast<double>(p);
    } else {
      out[i] = value = (x - value) * alpha + value;
    }
  }
}

// Writes only the upper band, from running sums of the closes and of their squares. With p = 2 and
// closes 1 and 3, the mean is 2, the variance 10 / 2 - 4 = 1 and the band 2 + 2 * 1 = 4.
void ref_boll(const std::vector<Bar>& b, std::vector<double>& out, std::size_t p) {
  std::vector<double> ring(p, 0.0);
  double sum = 0, sq = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const double x = b[i].close, old = ring[i % p];
    sum += x - old;
    sq += x * x - old * old;
    ring[i % p] = x;
    const double mean = sum / static_cast<double>(p);
    // On nearly flat prices rounding can push the variance slightly below zero; the clamp keeps
    // sqrt from returning NaN.
    out[i] = i + 1 >= p ? mean + 2 * std::sqrt(std::max(sq / static_cast<double>(p) - mean * mean, 0.0)) : NAN;
  }
}

void ref_atr(const std::vector<Bar>& b, std::vector<double>& out, std::size_t p) {
  const double pf = static_cast<double>(p);
  double seed = 0, value = NAN, prev = NAN;
  for (std::size_t i = 0; i < b.size(); ++i) {
    double tr = b[i].high - b[i].low;
    // True range also counts a gap from the previous close, which the first bar does not have.
    // High 12, low 10 and previous close 8.5 give max(2, 3.5, 1.5) = 3.5.
    if (i > 0) tr = std::max({tr, std::fabs(b[i].high - prev), std::fabs(b[i].low - prev)});
    prev = b[i].close;
    if (i + 1 < p) {
      seed += tr;
      out[i] = NAN;
    } else if (i + 1 == p) {
      out[i] = value = (seed + tr) / pf;
    } else {
      // Wilder smoothing: with p = 14 the old value weighs 13/14 and the new true range 1/14.
      out[i] = value = ((pf - 1) * value + tr) / pf;
    }
  }
}

void ref_rsi(const std::vector<Bar>& b, std::vector<double>& out, std::size_t p) {
  const double pf = static_cast<double>(p);
  double g = 0, l = 0;
  // The first bar has no change to measure. It is written unconditionally, so the series must not
  // be empty.
  out[0] = NAN;
  for (std::size_t i = 1; i < b.size(); ++i) {
    const double d = b[i].close - b[i - 1].close;
    const double gain = d > 0 ? d : 0, loss = d < 0 ? -d : 0;
    if (i < p) {
      g += gain;
      l += loss;
      out[i] = NAN;
      continue;
    }
    // p changes need p + 1 closes, so the first value falls on index p, one bar later than in the
    // other loops. Here g and l turn from sums into averages.
    if (i == p) {
      g = (g + gain) / pf;
      l = (l + loss) / pf;
    } else {
      g = (gain + (pf - 1) * g) / pf;
      l = (loss + (pf - 1) * l) / pf;
    }
    // The zero-loss cases avoid a division by zero: no movement at all gives 50, gains only give
    // 100. Otherwise equal averages give 100 - 100 / 2 = 50.
    out[i] = l == 0 ? (g == 0 ? 50 : 100) : 100 - 100 / (g / l + 1);
  }
}

using RefLoop = void (*)(const std::vector<Bar>&, std::vector<double>&, std::size_t);

void BM_Reference(benchmark::State& state, RefLoop loop, std::size_t p) {
  const auto& b = bars();
  std::vector<double> out(b.size());
  for (auto _ : state) {
    loop(b, out, p);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

// The engine against its reference loop in one benchmark: ns per bar of each, and the
// ratios of full-history compute and of a push loop to the reference.
void BM_VsReference(benchmark::State& state, IndicatorSpec spec, RefLoop loop, std::size_t p) {
  using clock = std::chrono::steady_clock;
  const auto& b = bars();
  std::vector<double> ref_out(b.size());
  auto e = make_engine(spec);
  double ref_ns = 0, compute_ns = 0, push_ns = 0, records_ns = 0;
  for (auto _ : state) {
    // The result list alone, as every compute builds it.
    const auto tr = clock::now();
    {
      std::vector<IndicatorValues> recs;
      recs.reserve(b.size());
      for (std::size_t i = 0; i < b.size(); ++i) {
        IndicatorValues r = IndicatorValues::empty(b[i].time, 1);
        // In the first iteration ref_out still holds zeros, because the loop that fills it runs
        // later. Only the cost of writing the record matters here.
        r.values[0] = ref_out[i];
        recs.push_back(r);
      }
      benchmark::DoNotOptimize(recs.data());
    }
    records_ns += std::chrono::duration<double, std::nano>(clock::now() - tr).count();
    const auto t0 = clock::now();
    loop(b, ref_out, p);
    benchmark::DoNotOptimize(ref_out.data());
    const auto t1 = clock::now();
    auto out = e->compute(b);
    benchmark::DoNotOptimize(out.data());
    const auto t2 = clock::now();
    // Clears what compute left behind, so the push loop also starts from the first bar. The reset
    // is part of the push time.
    e->reset();
    double sum = 0;
    for (const Bar& bar : b) sum += e->push(bar).values[0];
    benchmark::DoNotOptimize(sum);
    const auto t3 = clock::now();
    ref_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    compute_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    push_ns += std::chrono::duration<double, std::nano>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(b.size());
  state.counters["ref_ns_per_bar"] = ref_ns / n;
  state.counters["compute_ns_per_bar"] = compute_ns / n;
  state.counters["push_ns_per_bar"] = push_ns / n;
  state.counters["record_list_ns_per_bar"] = records_ns / n;
  state.counters["compute_ratio"] = compute_ns / ref_ns;
  // Against the reference loop writing the same result list.
  state.counters["compute_ratio_same_output"] = compute_ns / (ref_ns + records_ns);
  state.counters["push_ratio"] = push_ns / ref_ns;
}

// Initialising this constant registers the benchmarks before main starts; the value itself only
// gives the lambda something to initialise.
const int registered = [] {
  benchmark::RegisterBenchmark("BM_RecordFloor", BM_RecordFloor)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Window/Sum", BM_Window<SumWindow, SumAgg>)
      ->Arg(19)
      ->Arg(1999)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Window/Moments", BM_Window<MomentsWindow, MomentsAgg>)
      ->Arg(19)
      ->Arg(1999)
      ->Unit(benchmark::kMillisecond);
  for (std::size_t i = 0; i < kBuiltinKindCount; ++i) {
    // The cast from an index requires the kinds to be numbered from 0 without gaps up to
    // kBuiltinKindCount.
    const auto k = static_cast<BuiltinKind>(i);
    const std::string code(builtin_kind_code(k));
    benchmark::RegisterBenchmark(("BM_Compute/" + code).c_str(), BM_Compute, default_spec(k))
        ->Unit(benchmark::kMillisecond);
  }
  for (std::size_t i = 0; i < kBuiltinKindCount; ++i) {
    const auto k = static_cast<BuiltinKind>(i);
    const std::string code(builtin_kind_code(k));
    benchmark::RegisterBenchmark(("BM_Push/" + code).c_str(), BM_Push, default_spec(k));
    benchmark::RegisterBenchmark(("BM_Preview/" + code).c_str(), BM_Preview, default_spec(k));
  }
  for (BuiltinKind k : {BuiltinKind::SMA, BuiltinKind::EMA, BuiltinKind::WMA, BuiltinKind::BOLL, BuiltinKind::VOL,
                        BuiltinKind::RSI, BuiltinKind::KDJ, BuiltinKind::ATR, BuiltinKind::ADX,
                        BuiltinKind::DONCHIAN}) {
    benchmark::RegisterBenchmark(("BM_PushPeriod/" + std::string(builtin_kind_code(k))).c_str(), BM_PushPeriod, k)
        ->Arg(20)
        ->Arg(2000)
        ->Unit(benchmark::kMillisecond);
  }
  // The period inside spec and the separate p must agree, or the engine and its reference loop
  // would compute different things and the ratios would mean nothing.
  const struct {
    const char* name;
    RefLoop loop;
    IndicatorSpec spec;
    std::size_t p;
  } refs[] = {{"SMA", ref_sma, SmaSpec{20}, 20},
              {"EMA", ref_ema, EmaSpec{20}, 20},
              {"BOLL", ref_boll, BollSpec{20}, 20},
              {"ATR", ref_atr, AtrSpec{14}, 14},
              {"RSI", ref_rsi, RsiSpec{14}, 14}};
  for (const auto& r : refs) {
    benchmark::RegisterBenchmark((std::string("BM_Reference/") + r.name).c_str(), BM_Reference, r.loop, r.p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_VsReference/") + r.name).c_str(), BM_VsReference, r.spec, r.loop,
                                 r.p)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
