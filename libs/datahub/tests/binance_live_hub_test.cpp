// Live charts and plan feeds of a Binance-shaped source at a user's own address: no
// WebSocket, so the hub polls the newest one-minute klines and folds them into every
// other timeframe. The venue on 127.0.0.1 answers like Binance does (minute_venue.hpp).

#include <gtest/gtest.h>

#include <algorithm>

#include "live_test_kit.hpp"
#include "minute_venue.hpp"
#include "qx/adapters/binance/binance.hpp"
#include "qx/datahub/live_connection.hpp"
#include "qx/datahub/stream_driver.hpp"
#include "qx/math/market_clock.hpp"

namespace qx {
namespace {

using namespace hubtest;

// Tuesday 14 November 2023, 22:13:30 UTC: the 22:13 minute is running.
constexpr std::int64_t kNow = 1'700'000'010'000;
const SymbolId kPair = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");

struct BinanceLiveHub {
  RuntimeThread rt;
  HubFixture f;
  std::unique_ptr<test::LoopbackServer> server;
  std::shared_ptr<DataHub> hub;

  explicit BinanceLiveHub(const MinuteVenue& venue) {
    server = test::http_server([&venue](const test::RecordedRequest& r) { return venue.answer(r); });
    f.clock->set_wall_ms(kNow);
    adapters::BinanceServices services;
    services.poll_stream = polling_stream_driver(rt.spawner(), f.clock);
    f.registry.register_adapter(adapters::BinanceAdapter::create(std::move(services)), {{Market::CRYPTO, "BINANCE"}});
    f.enable("binance", server->base());
    f.run_on(rt);
    hub = f.build();
  }
};

// Each pane opens with the bar it loaded for the running bucket; the live price then
// moves. Every timeframe's live bar follows it, and the subscription says it is in sync.
TEST(BinanceLiveThroughTheHub, EveryTimeframeFollowsThePolledMinutes) {
  MinuteVenue venue(kNow);
  BinanceLiveHub x(venue);
  struct Pane {
    const char* interval;
    Timeframe timeframe;
  };
  const Pane panes[] = {{"5m", Timeframe::M5},
                        {"15m", Timeframe::M15},
                        {"1h", Timeframe::H1},
                        {"4h", Timeframe::H4},
                        {"1d", Timeframe::D1}};
  std::vector<LiveSubscription> subs;
  std::vector<std::unique_ptr<EventLog<StreamEvent>>> logs;
  for (const auto& pane : panes) {
    auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
    auto sub = block_on(connect_live_stream(x.hub, kPair, pane.timeframe, AdjustmentMode::NONE,
                                            LiveEventSink::chart(std::move(tx)), venue.loaded(pane.interval)));
    ASSERT_TRUE(sub) << sub.error().debug();
    subs.push_back(std::move(*sub));
    logs.push_back(std::make_unique<EventLog<StreamEvent>>(x.rt, std::move(rx)));
  }
  // A plan feed watches the same source the same way (its history's last bar as seed).
  auto [plan_tx, plan_rx] = rt::channel<PlanFeedMessage>(kLiveSinkCapacity);
  auto plan = block_on(connect_live_stream(x.hub, kPair, Timeframe::H1, AdjustmentMode::NONE,
                                           LiveEventSink::plan_feed(std::move(plan_tx)), venue.loaded("1h")));
  ASSERT_TRUE(plan) << plan.error().debug();
  auto plan_in_sync = plan->in_sync;
  subs.push_back(std::move(*plan));  // ends with the panes
  EventLog<PlanFeedMessage> plan_log(x.rt, std::move(plan_rx));
  EXPECT_EQ(x.hub->live_streams().active_count(), 1u);  // one polled minute stream for all

  venue.live_close.store(107.25);
  for (std::size_t i = 0; i < std::size(panes); ++i) {
    const std::int64_t bucket = math::floor_to_timeframe_utc(kNow, panes[i].timeframe);
    const std::string expected = "updated " + std::to_string(bucket) + " 107.25";
    EXPECT_TRUE(eventually([&] {
      const auto texts = logs[i]->texts();
      return std::find(texts.begin(), texts.end(), expected) != texts.end();
    }))
        << panes[i].interval << ": " << ::testing::PrintToString(logs[i]->texts());
    EXPECT_TRUE(subs[i].in_sync.borrow()) << panes[i].interval;
  }
  EXPECT_TRUE(eventually([&] {
    for (const auto& item : plan_log.items()) {
      const auto* bar = std::get_if<PlanFeedBar>(&item);
      const auto* updated = bar ? std::get_if<BarUpdated>(&bar->event) : nullptr;
      if (updated && updated->bar.close == 107.25) return true;
    }
    return false;
  }));
  EXPECT_TRUE(plan_in_sync.borrow()) << "the plan feed shows its source live";
  subs.clear();
  EXPECT_TRUE(eventually([&] { return x.hub->live_streams().active_count() == 0; }));
  for (auto& log : logs) log->wait_closed();
  plan_log.wait_closed();
}

}  // namespace
}  // namespace qx
