// A live US chart through the hub: the Yahoo adapter's bar feed polls a loopback
// stand-in of the chart service and takes ticks from a loopback stand-in of the quote
// streamer; the chart's subscriber sees both as bar updates.

#include <gtest/gtest.h>

#include "../../adapters/tests/streamer_server.hpp"
#include "../../adapters/tests/streamer_test_kit.hpp"
#include "../../adapters/tests/yahoo_service.hpp"
#include "live_test_kit.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_live.hpp"
#include "qx/datahub/live_connection.hpp"

namespace qx {
namespace {

using namespace hubtest;
using test::edt_s;
using test::StreamerServer;
using test::TestClocks;

// Wednesday 17 June 2026, 14:00:30 New York: the 14:00 minute is running.
const std::int64_t kMinute = edt_s(2026, 6, 17, 14, 0) * 1000;

// The chart service stand-in: minute bars for any window, and the daily bars of the
// week before, or none at all when `daily` is false.
void serve_chart(test::YahooService& service, bool daily) {
  service.handle([daily](const test::RecordedRequest& r) -> std::optional<std::string> {
    const auto interval = test::query_param(r.target, "interval").value_or("");
    const std::int64_t p1 = std::stoll(test::query_param(r.target, "period1").value_or("0"));
    const std::int64_t p2 = std::stoll(test::query_param(r.target, "period2").value_or("0"));
    if (interval == "1d") {
      test::ChartSpec days;
      days.granularity = "1d";
      if (daily)
        for (unsigned d : {10u, 11u, 12u, 15u, 16u})
          days.bars.push_back(test::ChartBar{edt_s(2026, 6, d, 9, 30), 100, 102, 98, 101, 1000});
      return test::chart_reply(days);
    }
    return test::chart_reply(test::intraday_chart(p1, p2, 60, "1m"));
  });
}

// A hub on a test runtime whose US source is the Yahoo adapter at the two stand-ins.
// The waits of the feed and the session stand still: one poll at the start, no pings.
struct YahooLiveHub {
  RuntimeThread rt;
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  HubFixture f;
  std::shared_ptr<DataHub> hub;

  YahooLiveHub(test::YahooService& service, StreamerServer& streamer) {
    TestClocks::wall_ms = kMinute + 30'000;
    TestClocks::mono_ms = 1000;
    clock->wall_base = TestClocks::wall();
    auto options = std::make_shared<adapters::TradeStreamOptions>();
    options->clock = clock->clock();
    auto config = service.config(&TestClocks::wall, &TestClocks::mono);
    config.streamer = streamer.url();
    config.streamer_options = options;
    config.spawn = rt.spawner();
    f.clock->set_wall_ms(TestClocks::wall());
    f.registry.register_adapter(adapters::YahooAdapter::create(std::move(config)), {{Market::US, "NASDAQ"}});
    f.enable("us-equities", service.base());
    f.run_on(rt);
    hub = f.build();
  }
};

TEST(YahooLiveThroughTheHub, StreamerTicksReachAChartAsBarUpdates) {
  test::YahooService service;
  serve_chart(service, true);
  // The streamer pushes one AAPL price once the test has seen the first poll's bar:
  // ticks before the first poll have no bar to move.
  StreamerServer streamer([](test::WsPeer& ws, StreamerServer& s) {
    s.wait_signal(1);
    ws.send_text(test::push_text("AAPL", 101.25f, kMinute / 1000 + 40, 1));
    ws.wait_gone();
  });
  YahooLiveHub x(service, streamer);
  auto& rt = x.rt;
  auto& hub = x.hub;

  const SymbolId aapl = sym(Market::US, "NASDAQ", "AAPL");
  auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
  auto sub = block_on(connect_live_stream(hub, aapl, Timeframe::M1, AdjustmentMode::NONE,
                                          LiveEventSink::chart(std::move(tx)), std::nullopt));
  ASSERT_TRUE(sub) << sub.error().debug();
  EventLog<StreamEvent> log(rt, std::move(rx));
  auto updates = [&] {
    std::vector<std::string> out;
    for (const auto& text : log.texts())
      if (text.starts_with("updated ") || text.starts_with("closed ")) out.push_back(text);
    return out;
  };

  const std::string polled = "updated " + std::to_string(kMinute) + " 100.5";
  ASSERT_TRUE(eventually([&] { return updates().size() == 1; }))
      << ::testing::PrintToString(log.texts()) << ::testing::PrintToString(service.targets());
  EXPECT_EQ(updates()[0], polled);
  ASSERT_TRUE(eventually([&] {
    return streamer.connections() == 1 && streamer.log(0).subscription == R"({"subscribe":["AAPL"]})";
  }));
  EXPECT_EQ(hub->live_streams().active_count(), 1u);

  streamer.signal();
  ASSERT_TRUE(eventually([&] { return updates().size() == 2; })) << ::testing::PrintToString(log.texts());
  EXPECT_EQ(updates()[1], "updated " + std::to_string(kMinute) + " 101.25");
  const auto events = log.items();
  const auto* ticked = std::get_if<BarUpdated>(&events.back());
  ASSERT_TRUE(ticked);
  EXPECT_EQ(ticked->symbol, aapl);
  EXPECT_EQ(ticked->timeframe, Timeframe::M1);
  EXPECT_EQ(ticked->bar.open, 100);  // the poll's open stands
  EXPECT_EQ(ticked->bar.high, 101.25);
  EXPECT_EQ(ticked->bar.low, 99);

  // The chart goes: the last subscriber takes the upstream stream with it, and the
  // streamer session says goodbye.
  sub->cancel.reset();
  EXPECT_TRUE(eventually([&] { return hub->live_streams().active_count() == 0; }));
  EXPECT_TRUE(eventually([&] { return streamer.log(0).close_seen; }));
  log.wait_closed();
  EXPECT_TRUE(log.closed());
  EXPECT_EQ(streamer.connections(), 1);
}

// Without daily bars the adapter has no day boundaries to ask for minutes by, so every
// poll fails before it asks; the chart must still hear that its stream is not coming
// rather than wait in silence.
TEST(YahooLiveThroughTheHub, AChartWithoutDailyBarsHearsTheInterruption) {
  test::YahooService service;
  serve_chart(service, false);
  StreamerServer streamer;
  YahooLiveHub x(service, streamer);

  const SymbolId aapl = sym(Market::US, "NASDAQ", "AAPL");
  auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
  auto sub = block_on(connect_live_stream(x.hub, aapl, Timeframe::M1, AdjustmentMode::NONE,
                                          LiveEventSink::chart(std::move(tx)), std::nullopt));
  ASSERT_TRUE(sub) << sub.error().debug();
  EventLog<StreamEvent> log(x.rt, std::move(rx));
  ASSERT_TRUE(eventually([&] { return log.size() == 1; })) << ::testing::PrintToString(service.targets());
  EXPECT_EQ(log.texts(), std::vector<std::string>{"interrupted"});
  EXPECT_FALSE(sub->in_sync.borrow());
  for (const auto& t : service.targets()) EXPECT_NE(t.find("interval=1d"), std::string::npos) << t;

  sub->cancel.reset();
  EXPECT_TRUE(eventually([&] { return x.hub->live_streams().active_count() == 0; }));
  log.wait_closed();
  EXPECT_TRUE(log.closed());
}

}  // namespace
}  // namespace qx
