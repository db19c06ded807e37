#pragma once
// Building the engine of a spec, the benchmark prices that RS engines share, and the
// resolution of a plan's indicator value reference into an engine and an output.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qx/math/indicator_engine.hpp"
#include "qx/math/indicator_spec.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/value_ref.hpp"

namespace qx {

// ---- benchmark prices of RS ----------------------------------------------------------

struct BenchmarkPoint {
  std::int64_t time = 0;
  double price = 0.0;
  bool operator==(const BenchmarkPoint&) const = default;
};

// Ascending by time, each time at most once, every price finite and above 0. Built once
// and then only read, by any number of engines on any threads.
struct BenchmarkSeries {
  std::vector<BenchmarkPoint> points;
};

// The benchmark's latest live price. Chart sessions write it, RS engines read it.
class BenchmarkQuote {
 public:
  // Keeps only a finite price above 0; anything else leaves the cell as it was.
  void set(std::int64_t time, double price);
  std::optional<BenchmarkPoint> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<BenchmarkPoint> point_;
};

// What an RS engine takes at creation.
struct IndicatorBenchmark {
  std::shared_ptr<const BenchmarkSeries> series;
  std::shared_ptr<BenchmarkQuote> quote;  // may be null
};

// The benchmark instrument's bars priced by `source`; bars without a finite positive
// price are skipped, a repeated time keeps the later price, and out-of-order input is
// sorted with the first point of every equal-time run kept.
std::shared_ptr<const BenchmarkSeries> benchmark_series(std::span<const Bar> bars, PriceSource source);
std::shared_ptr<const BenchmarkSeries> empty_benchmark_series();
// The benchmark argument of `create_indicator_engine`; drops the caller's extra hold
// on the series that it took while building the argument.
IndicatorBenchmark release_benchmark_guard(std::shared_ptr<const BenchmarkSeries> series,
                                           std::shared_ptr<const BenchmarkSeries> extra_reference,
                                           std::shared_ptr<BenchmarkQuote> quote);

// ---- creation ----------------------------------------------------------------------------

// Never fails: each engine normalises its own parameters. `market` selects the exchange
// day of VWAP and SESSION_HL; `benchmark` is kept by RS only (without one, RS has an
// empty series and no quote, and every value is NaN).
std::unique_ptr<IndicatorEngine> create_indicator_engine(const IndicatorSpec& spec, Market market,
                                                         const VwapAnchor& anchor,
                                                         std::optional<IndicatorBenchmark> benchmark);
std::unique_ptr<IndicatorEngine> create_indicator_engine_plain(const IndicatorSpec& spec, Market market,
                                                               const VwapAnchor& anchor);
// UTC days, no anchor, no benchmark.
std::unique_ptr<IndicatorEngine> create_indicator_engine_continuous(const IndicatorSpec& spec);

// ---- value references ---------------------------------------------------------------------

struct ResolvedIndicator {
  std::unique_ptr<IndicatorEngine> engine;
  std::size_t index = 0;
  std::string output_key;
};

// indicator:<spec key>:<output key> → an engine and the index of the output. Fails with
// NotIndicatorRef, the errors of `IndicatorSpec::parse_hash`, UnknownOutputKey, and -
// for RS when no benchmark is given - BenchmarkUnavailable, because an RS engine without
// benchmark prices can never produce a value and a condition on it would never fire.
IndicatorResult<ResolvedIndicator> resolve_indicator_ref(const ValueRef& value_ref, Market market,
                                                         std::optional<IndicatorBenchmark> benchmark = std::nullopt);

}  // namespace qx
