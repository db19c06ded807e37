// Parse and write throughput against Boost.JSON in the same run, on three documents:
//  - an exchange instrument directory (about 5 MB: an array of objects with strings
//    and numbers),
//  - a kline reply (arrays of arrays of short strings, as exchanges send candles),
//  - a command's arguments (about 200 bytes), so that small messages are not slowed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <random>
#include <string>

#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"

namespace {

// Built once on first use from a fixed seed. The size is tested before each entry, so the text
// ends slightly above 5 MiB, after the entry that crosses the limit.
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
      // Pads the index to at least five digits, so entry 42 becomes C00042X and the symbols stay
      // distinct.
      std::snprintf(base, sizeof base, "C%05dX", i);
      const char* q = quotes[i % 5];
      double p = price(rng);
      // An entry has to fit whole, because snprintf cuts longer text short and the document would
      // no longer be valid JSON.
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

// Candles as exchanges send them: every field a short string.
const std::string& kline_reply() {
  static const std::string doc = [] {
    std::mt19937_64 rng(7);
    std::string s = "{\"code\":\"0\",\"msg\":\"\",\"data\":[";
    double close = 37000.0;
    char buf[512];
    for (int i = 0; i < 1500; ++i) {
      const double open = close;
      // Moves the price by at most one percent per candle: the draw of 0 to 2000 becomes -1000 to
      // 1000, then -0.01 to 0.01. A draw of 2000 takes 37000 to 37370.
      close = open * (1.0 + (static_cast<double>(rng() % 2001) - 1000.0) / 100000.0);
      // Widening the larger and smaller of open and close by 0.1 percent keeps both inside the
      // candle's range.
      const double high = std::max(open, close) * 1.001, low = std::min(open, close) * 0.999;
      const double volume = static_cast<double>(rng() % 10000000) / 1000.0;
      std::snprintf(buf, sizeof buf, "%s[\"%lld\",\"%.1f\",\"%.1f\",\"%.1f\",\"%.1f\",\"%.8f\",\"%.4f\",\"%.4f\",\"1\"]",
                    i ? "," : "", 1700000000000ll + 60000ll * i, open, high, low, close, volume, volume * close,
                    volume * close);
      s += buf;
    }
    s += "]}";
    return s;
  }();
  return doc;
}

// A chart command's arguments.
const std::string& command_args() {
  static const std::string doc =
      "{\"chartId\":\"c7f3a9e2-41d8-4b6e-9c1a-3e5f7d2b8a60\",\"symbol\":{\"exchange\":\"binance\","
      "\"market\":\"spot\",\"code\":\"BTCUSDT\"},\"interval\":\"1h\",\"from\":1700000000000,"
      "\"to\":1765600000000,\"limit\":1500,\"adjust\":\"none\",\"studies\":[{\"id\":\"EMA\",\"period\":21}]}";
  return doc;
}

// Returns a reference to a function-local static, valid until the program exits. The first call
// for a document also builds it, which is why the benchmarks fetch it before their timed loop. Any
// number other than 0 or 1 selects the command.
const std::string& document(int which) {
  switch (which) {
    case 0: return instrument_directory();
    case 1: return kline_reply();
    default: return command_args();
  }
}

void label(benchmark::State& state) {
  static const char* names[] = {"instruments", "klines", "command"};
  // The argument indexes the table directly, so it must be 0 to 2, and the names must keep the
  // order of the cases in document().
  state.SetLabel(names[state.range(0)]);
}

void BM_ParseOrvex(benchmark::State& state) {
  const auto& doc = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = qx::json::parse_json(doc);
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  label(state);
}

// Passing over a document without keeping it, as records do with the keys they ignore.
void BM_SkipOrvex(benchmark::State& state) {
  const auto& doc = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A reader moves through its text as it goes, so each iteration needs a new one to start from
    // the first byte.
    qx::json::TextReader r(doc);
    auto st = r.skip_value();
    if (!st) state.SkipWithError(st.error().text().c_str());
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  label(state);
}

void BM_ParseBoostJson(benchmark::State& state) {
  const auto& doc = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    boost::json::error_code ec;
    // With an error_code, Boost reports bad input through ec; the overload without one throws.
    auto v = boost::json::parse(doc, ec);
    if (ec) state.SkipWithError("boost parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  label(state);
}

void BM_WriteOrvex(benchmark::State& state) {
  // Parsed once before the loop, so only writing is timed. The result is dereferenced unchecked
  // and relies on the document being valid.
  const auto v = *qx::json::parse_json(document(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = qx::json::to_json_text(v);
    // Throughput is based on the text written and not on the source document, as the two can
    // differ in length: a number such as 1e-5 may be spelled another way.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  label(state);
}

void BM_WriteBoostJson(benchmark::State& state) {
  const auto v = boost::json::parse(document(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = boost::json::serialize(v);
    // Counts Boost's own output, so each writer's rate is measured against the bytes it produced.
    // When the two lengths differ, compare the times as well as the rates.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  label(state);
}

// Each document's pair sits together in the output: 0 instruments, 1 klines, 2 command.
BENCHMARK(BM_ParseOrvex)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
// DenseRange includes both ends, giving one run each for 0, 1 and 2. A further document needs a
// new case in document(), a name in label() and a wider range on these lines.
BENCHMARK(BM_SkipOrvex)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseBoostJson)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteOrvex)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteBoostJson)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
