// The front-end chart engine reads the core's binary payloads. Its decoder tests run
// against files the core itself wrote, kept in web/chart-engine/fixtures/; this test
// proves the checked-in files are still byte for byte what the core encodes, so a
// change of either side's layout fails here or in the front-end tests.
//
// To rewrite the files after a deliberate layout change:
//   QX_WRITE_GOLDEN=1 build/test/libs/math/qx_math_tests --gtest_filter='ChartPayloadGolden.*'

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qx/math/indicator_payload.hpp"
#include "qx/model/bar_payload.hpp"

namespace qx {
namespace {

const std::string kDir = std::string(QX_TEST_DATA_DIR) + "/../../../web/chart-engine/fixtures/";

// A deterministic random walk of one-minute bars: the same bars on every machine, with
// enough movement that a screenshot of them looks like a market.
std::vector<Bar> walk_bars(std::size_t count) {
  std::vector<Bar> bars;
  bars.reserve(count);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
  };
  double close = 42000.0;
  const std::int64_t start = 1'704'067'200'000;  // 2024-01-01 00:00 UTC
  for (std::size_t i = 0; i < count; ++i) {
    const double open = close;
    const double drift = (next() - 0.5) * 80.0 + std::sin(static_cast<double>(i) / 40.0) * 12.0;
    close = std::round((open + drift) * 100.0) / 100.0;
    const double high = std::round((std::max(open, close) + next() * 30.0) * 100.0) / 100.0;
    const double low = std::round((std::min(open, close) - next() * 30.0) * 100.0) / 100.0;
    const double volume = std::round((5.0 + next() * 20.0 + (next() < 0.05 ? 150.0 : 0.0)) * 1000.0) / 1000.0;
    bars.push_back(Bar{start + static_cast<std::int64_t>(i) * 60'000, open, high, low, close, volume});
  }
  return bars;
}

std::vector<double> sma(const std::vector<Bar>& bars, std::size_t period) {
  std::vector<double> out(bars.size(), std::nan(""));
  double sum = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    sum += bars[i].close;
    if (i >= period) sum -= bars[i - period].close;
    if (i + 1 >= period) out[i] = sum / static_cast<double>(period);
  }
  return out;
}

std::vector<double> rsi(const std::vector<Bar>& bars, std::size_t period) {
  std::vector<double> out(bars.size(), std::nan(""));
  double gain = 0, loss = 0;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const double d = bars[i].close - bars[i - 1].close;
    const double g = d > 0 ? d : 0, l = d < 0 ? -d : 0;
    if (i <= period) {
      gain += g / static_cast<double>(period);
      loss += l / static_cast<double>(period);
    } else {
      gain = (gain * static_cast<double>(period - 1) + g) / static_cast<double>(period);
      loss = (loss * static_cast<double>(period - 1) + l) / static_cast<double>(period);
    }
    if (i >= period) out[i] = loss == 0 ? 100.0 : 100.0 - 100.0 / (1.0 + gain / loss);
  }
  return out;
}

std::vector<IndicatorSeries> two_indicators(const std::vector<Bar>& bars) {
  return {
      {"sma_20_close", "sma", "indicator:sma_20_close:sma", sma(bars, 20)},
      {"rsi_14_close", "rsi", "indicator:rsi_14_close:rsi", rsi(bars, 14)},
  };
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check_golden(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = kDir + name;
  if (std::getenv("QX_WRITE_GOLDEN") != nullptr) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  const auto stored = read_file(path);
  ASSERT_FALSE(stored.empty()) << "missing golden file " << path;
  EXPECT_EQ(stored, bytes) << name << " differs from what the core encodes";
}

TEST(ChartPayloadGolden, BarsPayloads) {
  const auto bars = walk_bars(300);
  check_golden("bars_300_rev7.qxb1", *encode_bars_payload_with_revision(bars, 7));
  check_golden("bars_empty.qxb1", *encode_bars_payload({}));
  const auto one = walk_bars(1);
  check_golden("bars_1_plain.qxb1", *encode_bars_payload(one));
}

TEST(ChartPayloadGolden, IndicatorSeriesPayloads) {
  const auto bars = walk_bars(300);
  check_golden("indicators_300_rev9.qxi1", *encode_indicator_series(bars.size(), two_indicators(bars), 9));
  check_golden("indicators_none.qxi1", *encode_indicator_series(0, {}, 0));
}

TEST(ChartPayloadGolden, ChartPage) {
  // An earlier page: the first 100 bars, one indicator part, a meta object.
  const auto all = walk_bars(300);
  const std::vector<Bar> page(all.begin(), all.begin() + 100);
  const auto bars = *encode_bars_payload_with_revision(page, 11);
  const auto series = *encode_indicator_series(page.size(), two_indicators(page), 12);
  // The indicator part of a page is the "QXC1" list of series payloads.
  std::vector<std::uint8_t> list = {'Q', 'X', 'C', '1', 1, 0, 0, 0};
  const std::uint64_t len = series.size();
  for (int i = 0; i < 8; ++i) list.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  list.insert(list.end(), series.begin(), series.end());
  check_golden("page_100.qxp1",
               *encode_chart_page(bars, list, kChartPagePrefix, page.front().time,
                                  R"({"reportedVolumes":[],"source":"golden"})", ChartPageReason::HistoryStart));
  check_golden("page_empty_meta.qxp1", *encode_chart_page(*encode_bars_payload({}), {}, 0, -5, "",
                                                          ChartPageReason::NoEarlierBars));
}

}  // namespace
}  // namespace qx
