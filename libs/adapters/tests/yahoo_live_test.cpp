/*
 * Checks when YahooAdapter streams prices, when it falls back to polling, and that its connections
 * end with their streams. LiveRig joins a chart service, a local streamer server and a runtime
 * thread to one adapter, and swaps the polling function for one that records its calls. Tests then
 * compare the calls in polled with the connections and messages logged by the streamer. Work runs
 * on other threads, so results are awaited with eventually() or recv().
 */
#include "qx/adapters/yahoo/yahoo_live.hpp"

#include <gtest/gtest.h>

#include "streamer_server.hpp"
#include "streamer_test_kit.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;
using test::StreamerServer;

const SymbolId kAapl{"NASDAQ", "AAPL", Market::US};

// New York standard time (UTC-5) in January 2024, in seconds.
std::int64_t est_s(unsigned day, int hh, int mm = 0) { return test::utc_s(2024, 1, day, hh, mm) + 5 * 3600; }

// The configuration captures this, so a rig must stay where it was built. The adapter is declared
// last and its reference is therefore released first, before the servers and the thread it uses.
struct LiveRig {
  test::YahooService service;
  StreamerServer streamer;
  test::RuntimeThread rt;
  std::vector<std::pair<StreamRequest, Duration>> polled;
  std::shared_ptr<YahooAdapter> adapter;

  explicit LiveRig(StreamerServer::Script script = {}) : streamer(std::move(script)) {
    test::TestClocks::wall_ms = est_s(9, 12) * 1000;
    auto config = service.config(&test::TestClocks::wall);
    config.streamer = streamer.url();
    auto options = std::make_shared<TradeStreamOptions>();
    // Quotes without a time are stamped at a weekday noon, outside any overnight window.
    options->clock.wall_ms = [] { return test::TestClocks::wall(); };
    config.streamer_options = options;
    config.spawn = rt.spawner();
    // Returns an empty handle without polling. The sink is dropped on return, so a polled stream
    // yields no events here.
    config.poll_stream = [this](std::shared_ptr<const MarketAdapter>, StreamRequest request, EventSink,
                                Duration interval) -> MarketResult<StreamHandle> {
      polled.emplace_back(std::move(request), interval);
      return StreamHandle{};
    };
    adapter = YahooAdapter::create_public(std::move(config));
  }
  MarketResult<StreamHandle> bars(const std::shared_ptr<YahooAdapter>& a, Timeframe tf, EventSink sink) {
    StreamRequest request{kAapl, tf};
    return rt.run(a->stream_bars(std::move(request), std::move(sink)));
  }
};

// Changing either the address or the key is enough to switch an adapter from streaming to polling
// every 3 s.
TEST(YahooLive, CustomEndpointsPollAndStreamNoQuotes) {
  LiveRig rig;
  auto custom = std::dynamic_pointer_cast<YahooAdapter>(*rig.adapter->with_settings(std::nullopt, "https://quotes.example"));
  auto keyed = std::dynamic_pointer_cast<YahooAdapter>(*rig.adapter->with_settings("k", std::nullopt));
  for (const auto& a : {custom, keyed}) {
    ASSERT_TRUE(a);
    auto [tx, rx] = rt::channel<StreamEvent>(4);
    ASSERT_TRUE(rig.bars(a, Timeframe::M5, std::move(tx)));
    EXPECT_FALSE(a->stream_quotes({kAapl}, QuoteSink(8)).started());
  }
  ASSERT_EQ(rig.polled.size(), 2u);
  EXPECT_EQ(rig.polled[0].first.timeframe, Timeframe::M5);
  EXPECT_EQ(rig.polled[0].second, 3s);
  // A count of zero would pass at once, so the wait gives an unwanted connection time to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.streamer.connections(), 0);
}

TEST(YahooLive, SecondsAreRefusedAndTheirSessionStops) {
  LiveRig rig;
  auto [tx, rx] = rt::channel<StreamEvent>(4);
  auto h = rig.bars(rig.adapter, Timeframe::S1, std::move(tx));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message(), "provider 'us-equities' does not support timeframe 1s");
  // An empty result means the channel was closed, so a refused stream leaves its reader with an
  // end and not an endless wait.
  EXPECT_FALSE(rig.rt.run(rx.recv()));
  // The session may have reached the streamer before its stop; then it said goodbye.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(test::eventually([&] {
    // Connections that never subscribed are skipped; each one that did must have seen a close.
    for (const auto& log : rig.streamer.logs())
      if (!log.subscription.empty() && !log.close_seen) return false;
    return true;
  }));
  EXPECT_TRUE(rig.polled.empty());
}

TEST(YahooLive, DroppingABarStreamClosesTheStreamerConnection) {
  LiveRig rig;
  auto [tx, rx] = rt::channel<StreamEvent>(16);
  auto h = rig.bars(rig.adapter, Timeframe::M5, std::move(tx));
  ASSERT_TRUE(h);
  ASSERT_TRUE(test::eventually([&] {
    // The count is tested first because log(0) needs a connection to exist.
    return rig.streamer.connections() == 1 && rig.streamer.log(0).subscription == R"({"subscribe":["AAPL"]})";
  }));
  // The chart stand-in knows nothing: the first poll reports the interruption.
  auto first = rig.rt.run(rx.recv());
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<StreamInterrupted>(*first));
  h->cancel();
  EXPECT_TRUE(test::eventually([&] { return rig.streamer.log(0).close_seen; }));
  // After the cancel the reader gets the end of the channel, and the count below shows that no
  // reconnection followed.
  EXPECT_FALSE(rig.rt.run(rx.recv()));
  EXPECT_EQ(rig.streamer.connections(), 1);
}

TEST(YahooLive, OvernightPricesOfBothStreamsBecomeDayValues) {
  // Tuesday 9 January 2024, 21:30 New York: inside the overnight window.
  const auto tuesday_night = static_cast<std::uint64_t>(est_s(9, 21, 30));
  // The script runs for each connection, so the quote stream and the later bar stream both receive
  // the same two ticks. Both prices are exact in binary, which lets the float values be compared
  // with == below.
  LiveRig rig([&](test::WsPeer& ws, StreamerServer&) {
    ws.send_text(test::push_text("AAPL", 190.25f, tuesday_night, 1));
    ws.send_text(test::push_text("AAPL", 191.5f));  // no time: forwarded, not noted
    ws.wait_gone();
  });
  QuoteSink sink(8);
  // Subscribing has to come before the sink is moved into stream_quotes, or there would be no
  // receiver for the ticks.
  auto rx = sink.subscribe();
  auto started = rig.adapter->stream_quotes({kAapl}, std::move(sink));
  ASSERT_TRUE(started.started());
  ASSERT_TRUE(test::eventually([&] { return rig.streamer.connections() == 1; }, 3s));
  ASSERT_TRUE(test::eventually([&] { return !rig.streamer.log(0).subscription.empty(); }, 3s));
  auto q1 = rig.rt.run(rx.recv());
  auto q2 = rig.rt.run(rx.recv());
  ASSERT_TRUE(q1 && q2);
  EXPECT_EQ((*q1)->last, 190.25);
  EXPECT_EQ((*q2)->last, 191.5);
  // Code 1 says regular: the quote relay notes only quotes it sees as overnight.
  EXPECT_TRUE(rig.adapter->overnight_bars(kAapl).empty());

  // The bar stream's relay notes any tick inside the window, whatever its session.
  auto [tx, events] = rt::channel<StreamEvent>(16);
  auto h = rig.bars(rig.adapter, Timeframe::M5, std::move(tx));
  ASSERT_TRUE(h);
  ASSERT_TRUE(test::eventually([&] { return !rig.adapter->overnight_bars(kAapl).empty(); }));
  const auto noted = rig.adapter->overnight_bars(kAapl);
  // There is one entry and not two: the tick without a time is stamped with the rig's clock, which
  // stands at noon, outside the window.
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted.begin()->second.close, 190.25);
  EXPECT_EQ(noted.begin()->first, static_cast<std::int64_t>(tuesday_night) * 1000);

  // The streams hold separate connections, so each must be ended for both closes to be seen.
  started.handle.reset();
  h->cancel();
  EXPECT_TRUE(test::eventually([&] { return rig.streamer.logs().size() == 2 && rig.streamer.log(0).close_seen &&
                                            rig.streamer.log(1).close_seen; }));
}

}  // namespace
}  // namespace qx::adapters
