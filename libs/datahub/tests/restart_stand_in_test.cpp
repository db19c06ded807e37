// What a watchlist row stands on after a restart, before its source answers: the newest
// price the SQLite file holds for the symbol, marked as a stand-in. A local bridge serves
// the bars, a chart stores what it loads and shows, the program stops, and a new hub over
// the same file answers the row.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "../../adapters/tests/loopback_server.hpp"
#include "hub_test_kit.hpp"
#include "live_test_kit.hpp"
#include "qx/adapters/bridge/bridge.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/live_connection.hpp"
#include "qx/datahub/stream_driver.hpp"

namespace qx {
namespace {

using namespace hubtest;

constexpr std::int64_t kStandInDay = 86'400'000;
constexpr std::int64_t kStandInHour = 3'600'000;
constexpr std::int64_t kStandInMinute = 60'000;
constexpr std::int64_t kStandInMonday = 1'797'206'400'000;  // Monday 14 December 2026, 00:00 UTC

std::string stand_in_bar(std::int64_t t, double close) {
  return "{\"time\":" + std::to_string(t) + ",\"open\":" + std::to_string(close) + ",\"high\":" +
         std::to_string(close + 1) + ",\"low\":" + std::to_string(close - 1) + ",\"close\":" + std::to_string(close) +
         ",\"volume\":1000}";
}

std::optional<std::string> stand_in_param(const std::string& target, const std::string& name) {
  const auto at = target.find(name + "=");
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + name.size() + 1;
  return target.substr(from, target.find('&', from) == std::string::npos ? std::string::npos
                                                                         : target.find('&', from) - from);
}

// A bridge whose daily bars run to today, today's closing at `today_close`, and whose
// five-minute bars of today run from 00:00 UTC to the hub's clock, each closing 0.01
// above the one before it from 100.
struct MovingBridge {
  std::shared_ptr<std::atomic<double>> today_close = std::make_shared<std::atomic<double>>(52.23);
  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<test::LoopbackServer> server;

  explicit MovingBridge(std::shared_ptr<FakeClock> c) : clock(std::move(c)) {
    server = test::http_server([close = today_close, clock = clock](const test::RecordedRequest& r) {
      if (r.target.rfind("/actions", 0) == 0) return test::http_reply(200, "[]");
      const std::string tf = stand_in_param(r.target, "timeframe").value_or("");
      std::string body = "[";
      if (tf == "1d") {
        for (int d = 5; d >= 1; --d) body += stand_in_bar(kStandInMonday - d * kStandInDay, 50.0 + d) + ",";
        body += stand_in_bar(kStandInMonday, close->load());
      } else if (tf == "5m") {
        for (std::int64_t t = kStandInMonday; t <= clock->wall_ms(); t += 5 * kStandInMinute)
          body += std::string(body.size() > 1 ? "," : "") + stand_in_bar(t, 100.0 + static_cast<double>((t - kStandInMonday) / (5 * kStandInMinute)) * 0.01);
      }
      return test::http_reply(200, body + "]");
    });
  }
};

TEST(StandInAfterARestart, IsTheNewestPriceTheFileHolds) {
  // A crypto bridge: its days and five-minute bars run on UTC.
  const SymbolId coin = sym(Market::CRYPTO, "BRIDGE", "PYBTC");
  {
    SCOPED_TRACE("the daily chart's live bar after the close: the newest price it showed");
    const SymbolId aapl = sym(Market::US, "NASDAQ", "AAPL");
    const std::int64_t ny_open = kStandInMonday + 14 * kStandInHour + 30 * kStandInMinute;  // 09:30 New York, winter time
    RuntimeThread rt;
    HubFixture f;
    MovingBridge bridge(f.clock);
    f.clock->set_wall_ms(kStandInMonday + 22 * kStandInHour);  // 17:00 New York: the day's bar has ended
    f.registry.register_adapter(
        adapters::BridgeAdapter::create(Market::US, polling_stream_driver(rt.spawner(), f.clock),
                                        [clock = f.clock] { return clock->wall_ms(); }),
        {{Market::US, "NASDAQ"}});
    f.enable("bridge-us", bridge.server->base());
    f.run_on(rt);
    {
      auto hub = f.build();
      auto load = block_on(hub->history().adjusted_history(aapl, Timeframe::D1, 300, AdjustmentMode::NONE,
                                                           HistoryLoadMode::PROGRESSIVE, false, RequestPriority::High));
      ASSERT_TRUE(load) << load.error().message();
      ASSERT_EQ(load->bars.back().close, 52.23);
      // The bridge's day moves on, and the chart's live bar with it.
      bridge.today_close->store(53.39);
      auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
      auto sub = block_on(connect_live_stream(hub, aapl, Timeframe::D1, AdjustmentMode::NONE,
                                              LiveEventSink::chart(std::move(tx)), load->bars.back()));
      ASSERT_TRUE(sub) << sub.error().debug();
      EventLog<StreamEvent> log(rt, std::move(rx));
      const std::string shown = "updated " + std::to_string(ny_open) + " 53.39";
      ASSERT_TRUE(eventually([&] {
        const auto texts = log.texts();
        return std::find(texts.begin(), texts.end(), shown) != texts.end();
      })) << ::testing::PrintToString(log.texts());
      // The chart closes, then the program stops.
      sub->cancel.reset();
      log.wait_closed();
      ASSERT_TRUE(eventually([&] { return hub->live_streams().active_count() == 0; }));
    }
    f.clock->advance_ms(10 * kStandInMinute);
    // What a new hub over the file answers the row. The stream writes its last bar as it
    // ends, which comes after the chart has left (the chart's leaving ends the stream), so
    // a hub opened at once may come before it: each look opens the file anew, as a
    // restart would, until the write is there.
    auto restarted_row = [&]() -> std::optional<QuoteSnapshot> {
      auto reopened = storage::Store::open(f.dir.path() / "orvex.sqlite");
      if (!reopened) return std::nullopt;
      SourceRegistry registry;
      registry.register_adapter(adapters::BridgeAdapter::create(Market::US, {}, [clock = f.clock] {
                                  return clock->wall_ms();
                                }),
                                {{Market::US, "NASDAQ"}});
      HubEnvironment env;
      env.clock = f.clock;
      env.timings = fast_timings();
      auto hub = DataHub::create(std::move(registry), std::make_shared<FaultyStore>(std::move(*reopened)), env);
      auto rows = hub->quotes().cached_quotes({aapl});
      if (rows.size() != 1) return std::nullopt;
      return rows[0];
    };
    std::optional<QuoteSnapshot> row;
    EXPECT_TRUE(eventually([&] {
      row = restarted_row();
      return row && row->last == 53.39;
    }));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->last, 53.39);
    EXPECT_EQ(row->ts, ny_open);
    EXPECT_EQ(row->source, QuoteSource::Cache);  // the page marks it as a stand-in
  }
  {
    SCOPED_TRACE("a five-minute chart's bars, newer than the day's stale bar");
    HubFixture f;
    MovingBridge bridge(f.clock);
    f.clock->set_wall_ms(kStandInMonday + 8 * kStandInHour);
    f.registry.register_adapter(
        adapters::BridgeAdapter::create(Market::CRYPTO, {}, [clock = f.clock] { return clock->wall_ms(); }),
        {{Market::CRYPTO, "BRIDGE"}});
    f.enable("bridge-crypto", bridge.server->base());
    std::int64_t last_closed = 0;
    double last_closed_close = 0;
    {
      auto hub = f.build();
      auto daily = block_on(hub->history().adjusted_history(coin, Timeframe::D1, 300, AdjustmentMode::NONE,
                                                            HistoryLoadMode::PROGRESSIVE, false, RequestPriority::High));
      ASSERT_TRUE(daily) << daily.error().message();
      f.clock->set_wall_ms(kStandInMonday + 11 * kStandInHour + 32 * kStandInMinute);
      auto minutes = block_on(hub->history().adjusted_history(coin, Timeframe::M5, 300, AdjustmentMode::NONE,
                                                              HistoryLoadMode::PROGRESSIVE, false,
                                                              RequestPriority::High));
      ASSERT_TRUE(minutes) << minutes.error().message();
      ASSERT_GE(minutes->bars.size(), 2u);
      last_closed = minutes->bars[minutes->bars.size() - 2].time;
      last_closed_close = minutes->bars[minutes->bars.size() - 2].close;
      ASSERT_EQ(last_closed, kStandInMonday + 11 * kStandInHour + 25 * kStandInMinute);
    }
    f.clock->set_wall_ms(kStandInMonday + 12 * kStandInHour);
    auto reopened = storage::Store::open(f.dir.path() / "orvex.sqlite");
    ASSERT_TRUE(reopened) << reopened.error().message();
    SourceRegistry registry;
    registry.register_adapter(adapters::BridgeAdapter::create(Market::CRYPTO, {}, [clock = f.clock] {
                                return clock->wall_ms();
                              }),
                              {{Market::CRYPTO, "BRIDGE"}});
    HubEnvironment env;
    env.clock = f.clock;
    env.timings = fast_timings();
    auto hub = DataHub::create(std::move(registry), std::make_shared<FaultyStore>(std::move(*reopened)), env);
    // The day's bar and the newest five minutes were stored forming, hours and half an
    // hour ago: neither is a price of now. The last five minutes that closed are.
    const auto rows = hub->quotes().cached_quotes({coin});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].last, last_closed_close);
    EXPECT_EQ(rows[0].ts, last_closed);
    EXPECT_EQ(rows[0].source, QuoteSource::Cache);
  }
}

}  // namespace
}  // namespace qx
