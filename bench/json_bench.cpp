// Parse and write throughput of a representative exchange instrument directory
// (about 5 MB: an array of objects with strings and numbers), against Boost.JSON in
// the same run.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdio>
#include <random>
#include <string>

#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"

namespace {

const std::string& instrument_directory() {
  static const std::string doc = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> price(0.0001, 70000.0);
    std::string s = "{\"timezone\":\"UTC\",\"serverTime\":1765600000000,\"symbols\":[";
    const char* quotes[] = {"USDT", "BTC", "ETH", "FDUSD", "TRY"};
    int i = 0;
    while (s.size() < 5 * 1024 * 1024) {
      if (i) s += ',';
      char base[16];
      std::snprintf(base, sizeof base, "C%05dX", i);
      const char* q = quotes[i % 5];
      double p = price(rng);
      char buf[1024];
      std::snprintf(buf, sizeof buf,
                    "{\"symbol\":\"%s%s\",\"status\":\"TRADING\",\"baseAsset\":\"%s\",\"baseAssetPrecision\":8,"
                    "\"quoteAsset\":\"%s\",\"quotePrecision\":8,\"orderTypes\":[\"LIMIT\",\"LIMIT_MAKER\",\"MARKET\"],"
                    "\"icebergAllowed\":true,\"isSpotTradingAllowed\":%s,\"filters\":[{\"filterType\":\"PRICE_FILTER\","
                    "\"minPrice\":\"%.8f\",\"maxPrice\":\"%.2f\",\"tickSize\":\"0.01000000\"},{\"filterType\":\"LOT_SIZE\","
                    "\"minQty\":%.5f,\"maxQty\":9000000.0,\"stepSize\":1e-5}],\"lastPrice\":%.6f,\"volume\":%lld,"
                    "\"change\":%.4f}",
                    base, q, base, q, (i % 3) ? "true" : "false", p / 1000, p * 100, p / 1e6, p,
                    static_cast<long long>(rng() % 100000000000ll), (static_cast<double>(rng() % 20000) - 10000) / 100.0);
      s += buf;
      ++i;
    }
    s += "]}";
    return s;
  }();
  return doc;
}

void BM_ParseOrvex(benchmark::State& state) {
  const auto& doc = instrument_directory();
  for (auto _ : state) {
    auto v = qx::json::parse_json(doc);
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseOrvex)->Unit(benchmark::kMillisecond);

void BM_ParseBoostJson(benchmark::State& state) {
  const auto& doc = instrument_directory();
  for (auto _ : state) {
    boost::json::error_code ec;
    auto v = boost::json::parse(doc, ec);
    if (ec) state.SkipWithError("boost parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseBoostJson)->Unit(benchmark::kMillisecond);

void BM_WriteOrvex(benchmark::State& state) {
  const auto v = *qx::json::parse_json(instrument_directory());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = qx::json::to_json_text(v);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteOrvex)->Unit(benchmark::kMillisecond);

void BM_WriteBoostJson(benchmark::State& state) {
  const auto v = boost::json::parse(instrument_directory());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = boost::json::serialize(v);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteBoostJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
