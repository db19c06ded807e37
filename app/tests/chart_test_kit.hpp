#pragma once
// The chart command tests: an application after set-up with one scripted market source
// (the data hub's fake adapter) behind the crypto exchange "FAKEX", and readers of the
// binary answers.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../libs/datahub/tests/hub_test_kit.hpp"
#include "charts/chart_service.hpp"
#include "command_calls.hpp"
#include "qx/datahub/registry.hpp"

namespace qx::test {

inline std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline std::uint64_t le64(const std::string& b, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
inline double f64_at(const std::string& b, std::size_t at) {
  double v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// A "QXB1" payload read back: times and closes.
struct BarsRead {
  std::uint32_t count = 0;
  std::uint32_t flags = 0;
  std::vector<double> times, closes;
};
inline BarsRead read_bars(const std::string& b) {
  BarsRead r;
  EXPECT_GE(b.size(), 16u);
  if (b.size() < 16) return r;
  EXPECT_EQ(b.substr(0, 4), "QXB1");
  r.count = le32(b, 8);
  r.flags = le32(b, 12);
  EXPECT_EQ(b.size(), 16u + 48u * r.count);
  for (std::uint32_t i = 0; i < r.count && b.size() == 16u + 48u * r.count; ++i) {
    r.times.push_back(f64_at(b, 16 + 8 * i));
    r.closes.push_back(f64_at(b, 16 + 8 * (4 * r.count + i)));
  }
  return r;
}

// A "QXP1" chart page split into its parts.
struct PageRead {
  std::uint32_t flags = 0, reason = 0;
  std::int64_t before = 0;
  std::string bars, indicators, meta;
};
inline PageRead read_page(const std::string& b) {
  PageRead p;
  EXPECT_GE(b.size(), 32u);
  if (b.size() < 32) return p;
  EXPECT_EQ(b.substr(0, 4), "QXP1");
  const auto nb = le32(b, 4), ni = le32(b, 8), nm = le32(b, 24);
  p.flags = le32(b, 12);
  p.before = static_cast<std::int64_t>(le64(b, 16));
  p.reason = le32(b, 28);
  EXPECT_EQ(b.size(), 32u + nb + ni + nm);
  p.bars = b.substr(32, nb);
  p.indicators = b.substr(32 + nb, ni);
  p.meta = b.substr(32 + nb + ni, nm);
  return p;
}

// A "QXI1" payload read back: bar count, revision, the JSON directory naming each
// series, and the values of series `i` at bar `j`.
struct SeriesRead {
  std::uint32_t bars = 0, series = 0, revision = 0;
  std::string directory;
  std::string raw;
  double value(std::size_t i, std::size_t j) const {
    const std::size_t data = (24 + directory.size() + 7) / 8 * 8;
    return f64_at(raw, data + 8 * (i * bars + j));
  }
};
inline SeriesRead read_series(const std::string& b) {
  SeriesRead r;
  EXPECT_GE(b.size(), 24u);
  if (b.size() < 24) return r;
  EXPECT_EQ(b.substr(0, 4), "QXI1");
  r.bars = le32(b, 8);
  r.series = le32(b, 12);
  r.revision = le32(b, 20);
  r.directory = b.substr(24, le32(b, 16));
  r.raw = b;
  return r;
}

// The columns of a "QXC1" indicator page.
inline std::vector<std::string> read_indicator_page(const std::string& b) {
  std::vector<std::string> cols;
  if (b.empty()) return cols;
  EXPECT_EQ(b.substr(0, 4), "QXC1");
  const auto n = le32(b, 4);
  std::size_t at = 8;
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto len = static_cast<std::size_t>(le64(b, at));
    cols.push_back(b.substr(at + 8, len));
    at += 8 + len;
  }
  EXPECT_EQ(at, b.size());
  return cols;
}

inline Bar bar_t(std::int64_t t, double close, double volume = 10.0) {
  return Bar{t, close, close + 1, close - 1, close, volume};
}

inline constexpr std::int64_t kT0 = 1'700'000'040'000;  // a whole minute
inline constexpr std::int64_t kMin = 60000;

class ChartFixture : public CommandFixture {
 protected:
  ChartFixture() {
    fake = hubtest::FakeAdapter::make("fakex", {Market::CRYPTO});
    fake->desc.max_bars_per_request = 1000;
    h.hub()->providers().write_registry([&](SourceRegistry& r) {
      r.register_adapter(fake, {{Market::CRYPTO, "FAKEX"}});
    });
    auto on = h.hub()->apply_provider_settings("fakex", true, std::nullopt, false, std::nullopt);
    EXPECT_TRUE(on.has_value());
  }


  // The reply itself (kind and body).
  platform::Reply reply(const std::string& cmd, const std::string& args = "{}") {
    const auto id = next_id_++;
    h.dispatcher.handle(make_call(id, cmd, args, page));
    return page->wait(id);
  }

  // `n` one-minute bars ending one minute before `end`, closes 100, 101, ...
  static std::vector<Bar> minutes(std::int64_t first, int n, double close0 = 100.0) {
    std::vector<Bar> v;
    for (int i = 0; i < n; ++i) v.push_back(bar_t(first + i * kMin, close0 + i));
    return v;
  }

  void script_bars(std::vector<Bar> bars) {
    std::lock_guard lock(fake->script->m);
    fake->script->bars.queue.clear();
    fake->script->bars.fallback = std::move(bars);
  }

  std::string load(const std::string& key, int limit = 50, const std::string& tf = "1m") {
    auto r = reply("fetch_bars_binary", R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":")" + tf +
                                            R"(","limit":)" + std::to_string(limit) + R"(,"sessionKey":")" + key +
                                            R"("})");
    EXPECT_EQ(r.kind, platform::Reply::Kind::Binary) << r.body;
    return r.body;
  }

  std::shared_ptr<hubtest::FakeAdapter> fake;

 private:
  std::uint64_t next_id_ = 100000;
};

}  // namespace qx::test
