#pragma once
// What Finnhub's live-side tests share: times of the June 2026 week they live in, trade
// and candle answers, and the rig with the live side wired to a runtime and a manual
// clock.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "finnhub_service.hpp"
#include "qx/adapters/finnhub/finnhub.hpp"
#include "streamer_test_kit.hpp"

namespace qx::adapters::test_finnhub {

using namespace std::chrono_literals;

// New York summer time (UTC-4), in ms.
inline std::int64_t edt_ms(unsigned day, int hh, int mm = 0, int ss = 0) {
  return (test::edt_s(2026, 6, day, hh, mm) + ss) * 1000;
}
inline const std::int64_t kMinute = edt_ms(17, 14, 0);  // Wednesday 17 June 2026, 14:00

inline std::string trade_message(std::string_view code, double price, std::int64_t t, double volume) {
  return R"({"type":"trade","data":[{"s":")" + std::string(code) + R"(","p":)" + test::json_number(price) +
         R"(,"t":)" + std::to_string(t) + R"(,"v":)" + test::json_number(volume) + "}]}";
}

inline std::string candles_at(std::initializer_list<std::int64_t> times_ms) {
  std::string t, o, h, l, c, v;
  for (auto ms : times_ms) {
    const char* sep = t.empty() ? "" : ",";
    t += sep + std::to_string(ms / 1000);
    o += sep + std::string("100");
    h += sep + std::string("101");
    l += sep + std::string("99");
    c += sep + std::string("100.5");
    v += sep + std::string("10");
  }
  return ok(R"({"s":"ok","t":[)" + t + R"(],"o":[)" + o + R"(],"h":[)" + h + R"(],"l":[)" + l + R"(],"c":[)" + c +
            R"(],"v":[)" + v + "]}");
}

// A port nobody listens on.
inline std::uint16_t refused_port() { return test::unused_port(); }

// A server script's pace, set by the test. A script never waits past the bound, so a
// failed test cannot keep a server thread (and the test) alive.
struct Stage {
  std::atomic<int> value{0};
  void set(int v) { value = v; }
  void wait(int v) const {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (value.load() < v && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  }
};

// The Finnhub rig with the live side wired: a runtime, a manual clock for every wait of
// the trade stream and the feed, and a polling driver that only records its calls.
struct LiveRig {
  FinnhubRig rig;
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  test::RuntimeThread rt;
  std::mutex m;
  std::vector<std::pair<StreamRequest, Duration>> polled;

  LiveRig() {
    TestClocks::wall_ms = kMinute + 30'000;
    clock->wall_base = TestClocks::wall();
  }
  std::shared_ptr<FinnhubAdapter> make(std::optional<std::string> key, std::string stream_url,
                                       std::optional<std::string> endpoint = {}) {
    auto config = rig.config();
    config.stream_url = std::move(stream_url);
    config.spawn = rt.spawner();
    auto options = std::make_shared<TradeStreamOptions>();
    options->clock = clock->clock();
    options->backoff.jitter = {};
    config.trade_options = options;
    config.poll_stream = [this](std::shared_ptr<const MarketAdapter>, StreamRequest request, EventSink,
                                Duration period) -> MarketResult<StreamHandle> {
      std::lock_guard lock(m);
      polled.emplace_back(std::move(request), period);
      return StreamHandle{};
    };
    auto configured = FinnhubAdapter::create(std::move(config))->with_settings(key, endpoint);
    EXPECT_TRUE(configured);
    return std::dynamic_pointer_cast<FinnhubAdapter>(*configured);
  }
  MarketResult<StreamHandle> bars(const FinnhubAdapter& a, Timeframe tf, EventSink sink) {
    StreamRequest request{kAapl, tf};
    return rt.run(a.stream_bars(std::move(request), std::move(sink)));
  }
  std::size_t polls() {
    std::lock_guard lock(m);
    return polled.size();
  }
};

}  // namespace qx::adapters::test_finnhub
