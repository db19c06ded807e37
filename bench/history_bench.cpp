// Serving a chart from the market cache: a FULL adjusted history of 50,000 cached
// one-minute bars (the largest answer), reported per call as median and p99 over
// repeated single calls.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/gate.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/storage/store.hpp"

namespace {

using namespace qx;
using adapters::AsyncMarketResult;
using adapters::RequestPriority;

// The same count fills the cache, goes into the request as the limit and is checked against the
// answer, so a change here keeps all three in step.
constexpr std::size_t kBars = 50000;
constexpr std::int64_t kMinute = 60000;

// Serves nothing upstream: every answer in this benchmark comes from the cache.
class CacheOnlyAdapter final : public MarketAdapter,
                               public adapters::HistorySource,
                               public adapters::LiveBarSource,
                               public adapters::SymbolDirectory {
 public:
  // One object implements the adapter and its three capability interfaces, so the pointers handed
  // out here live exactly as long as the adapter.
  const adapters::HistorySource* history() const override { return this; }
  const adapters::LiveBarSource* live_bars() const override { return this; }
  const adapters::SymbolDirectory* directory() const override { return this; }
  std::string_view id() const override { return "binance"; }
  adapters::ProviderDescriptor descriptor() const override {
    adapters::ProviderDescriptor d;
    d.id = "binance";
    d.display_name = "Binance";
    d.markets = {Market::CRYPTO};
    d.max_bars_per_request = 1000;
    d.rate_capacity = 20;
    d.rate_per_second = 10;
    return d;
  }
  std::string_view source_key() const override { return "binance"; }
  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string, std::optional<Market>,
                                                         RequestPriority) const override {
    co_return std::vector<SymbolInfo>{};
  }
  std::optional<adapters::Duration> rate_limit_wait() const override { return std::nullopt; }
  MarketResult<AdapterPtr> with_settings(std::optional<std::string_view>, std::optional<std::string_view>) const override {
    return AdapterPtr{};
  }
  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest, RequestPriority) const override {
    co_return std::vector<Bar>{};
  }
  std::uint64_t max_bars_per_request(const Timeframe&) const override { return 1000; }
  AsyncMarketResult<adapters::StreamHandle> stream_bars(adapters::StreamRequest, adapters::EventSink) const override {
    co_return adapters::StreamHandle{};
  }
};

template <class T>
T run_task(rt::Task<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T v) { out.emplace(std::move(v)); });
  // Returns once the task and its completion handler have finished, which is why out can be
  // dereferenced on the next line.
  io.run();
  // The explicit move matters: returning *out alone would copy the value out of the optional.
  return std::move(*out);
}

struct CachedChart {
  std::filesystem::path dir;
  std::shared_ptr<DataHub> hub;
  SymbolId symbol;

  CachedChart() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable string
    // and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto store = storage::Store::open(dir / "orvex.sqlite");
    symbol.market = Market::CRYPTO;
    symbol.exchange = "BINANCE";
    symbol.code = "BTCUSDT";
    storage::ProviderSettings on;
    on.provider_id = "binance";
    on.enabled = true;
    (void)(*store)->save_provider_config(on);
    // Fresh: the newest cached minute is the one forming now.
    const std::int64_t newest = math::floor_to_step(system_hub_clock()->wall_ms(), kMinute);
    std::vector<Bar> bars;
    bars.reserve(kBars);
    for (std::size_t i = 0; i < kBars; ++i) {
      // Closes cycle from 100 to 196 and start over every 97 bars; high and low sit one above and
      // one below, so each bar is consistent.
      const double c = 100.0 + static_cast<double>(i % 97);
      // Times ascend one minute apart and end at newest: i = 0 lies 49,999 minutes before it, and
      // i = 49,999 lands on it.
      bars.push_back(Bar{newest - static_cast<std::int64_t>(kBars - 1 - i) * kMinute, c, c + 1, c - 1, c, 5});
    }
    (void)(*store)->store_bars_closed_before("binance", symbol, Timeframe::M1, bars, math::kTimeMax);
    SourceRegistry registry;
    // The market and exchange given here match those of symbol, and the adapter's id matches the
    // provider id under which the bars were stored.
    registry.register_adapter(std::make_shared<CacheOnlyAdapter>(), {{Market::CRYPTO, "BINANCE"}});
    hub = DataHub::create(std::move(registry), std::move(*store));
  }
  ~CachedChart() {
    // Members are destroyed only after this body, so without the reset the hub would still be held
    // while its database directory is being deleted.
    hub.reset();
    std::error_code ec;
    // The error_code overload reports a failed removal through ec; the throwing one could end the
    // program from inside a destructor.
    std::filesystem::remove_all(dir, ec);
  }
};

double p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  // Nearest-rank percentile, turned into a zero-based index. With 30 samples, 0.99 * 30 = 29.7
  // rounds up to 30, giving index 29, so the p99 of this run is its slowest call.
  const auto at = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(s.size()))) - 1;
  return s[std::min(at, s.size() - 1)];
}

void BM_CachedFullAdjustedHistory50k(benchmark::State& state) {
  // Static, so the 50,000 bars are written once on first entry and shared by the repetitions,
  // outside the timed loop.
  static CachedChart chart;
  for (auto _ : state) {
    auto answer = run_task(chart.hub->history().adjusted_history(
        chart.symbol, Timeframe::M1, kBars, AdjustmentMode::NONE, HistoryLoadMode::FULL, false, RequestPriority::High));
    // An error, an answer not marked as cached and a wrong bar count each end the run, so no time
    // is reported for a different kind of work.
    if (!answer || !answer->from_cache || answer->bars.size() != kBars) {
      state.SkipWithError("the cached answer was not served from the cache");
      break;
    }
    benchmark::DoNotOptimize(answer->bars.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBars));
}
// One iteration per repetition makes each sample a single call. With more, a sample would be an
// average and the p99 would hide slow calls.
BENCHMARK(BM_CachedFullAdjustedHistory50k)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
