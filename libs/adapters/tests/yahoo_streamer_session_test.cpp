/*
 * Runs the shared trade-stream task with the streamer's protocol against local servers, and checks
 * subscribing, decoding, keep-alive, reconnecting and stopping. Each test scripts the server's
 * side of a connection, starts a session through SessionRig and reads quotes or ticks from its
 * channel. Pings, silence limits and back-offs run on a manual clock, while the sockets work in
 * real time. Tests therefore wait for the server's log or a pending clock wait before they move
 * the time on.
 */
#include "qx/adapters/yahoo/yahoo_streamer.hpp"

#include <bit>
#include <condition_variable>

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "streamer_server.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "streamer_test_kit.hpp"
#include "ws_stream_server.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;
using test::StreamerServer;
using test::push_text;

// A port nothing listens on.
std::string refused_url() { return "ws://127.0.0.1:" + std::to_string(test::unused_port()); }

// Lower case here and the trailing space in the next symbol are deliberate: both must come down to
// the one streamer code "AAPL".
const SymbolId kAaplNasdaq{"NASDAQ", "aapl", Market::US};
const SymbolId kAaplSpaced{"NYSE", "AAPL ", Market::US};
const SymbolId kMsft{"NASDAQ", "MSFT", Market::US};

// The shared trade-stream task speaking the streamer's protocol, as the adapter's
// quote stream starts it.
struct SessionRig {
  // Declared before the runtime and so destroyed after it, since tasks on the runtime wait on this
  // clock.
  std::shared_ptr<test::ManualClock> clock;
  test::RuntimeThread rt;
  std::optional<rt::ChannelReceiver<QuoteSnapshot>> quotes;
  std::optional<rt::ChannelReceiver<StreamerTick>> ticks;  // a bar feed's stream instead
  std::optional<StreamHandle> handle;

  // With auto_clock the waits pass without advance(), which lets the failing-connect test collect
  // a row of back-offs by itself.
  explicit SessionRig(bool auto_clock = false) : clock(std::make_shared<test::ManualClock>(auto_clock)) {}
  ~SessionRig() {
    // The session ends before the runtime does: its channel closes when it has.
    handle.reset();
    // Up to eight quotes can still be buffered, so one read is not enough: the loop drains them
    // until recv reports the closed channel. A test that dropped its receiver skips this.
    if (quotes)
      while (rt.run(quotes->recv())) {
      }
    if (ticks)
      while (rt.run(ticks->recv())) {
      }
  }

  void start(std::string url, std::vector<SymbolId> symbols, std::string ca_file = {}, bool as_ticks = false) {
    auto options = std::make_shared<TradeStreamOptions>();
    options->clock = clock->clock();
    // Without jitter the waits are exact and can be compared with 1000, 2000, 4000 and so on.
    options->backoff.jitter = {};
    options->ws = WsOptions(std::move(ca_file));
    TradeStreamSetup setup;
    setup.protocol = yahoo_streamer_protocol(std::move(url));
    setup.symbols = std::move(symbols);
    // A session fills one channel, either ticks or quotes, and the other optional stays empty.
    if (as_ticks) {
      auto [tx, rx] = rt::channel<StreamerTick>(8);
      ticks.emplace(std::move(rx));
      setup.ticks = std::move(tx);
    } else {
      auto [tx, rx] = rt::channel<QuoteSnapshot>(8);
      quotes.emplace(std::move(rx));
      setup.quote_channel = std::move(tx);
    }
    handle.emplace(start_trade_stream(std::move(setup), options, rt.spawner()));
  }
  // Only for sessions started for quotes: with as_ticks set, `quotes` is empty and must not be
  // dereferenced.
  std::optional<QuoteSnapshot> next() { return rt.run(quotes->recv()); }
  void advance(std::chrono::milliseconds d) {
    // Time is moved only once the session waits on the clock, so a step is not spent while it is
    // still connecting or handling a message.
    ASSERT_TRUE(test::eventually([&] { return clock->pending() > 0; }));
    clock->advance(d);
  }
};

TEST(StreamerSession, SubscribesEachCodeOnceAndDeliversItsQuotes) {
  StreamerServer server([](test::WsPeer& ws, StreamerServer&) {
    ws.send_text(push_text("TSLA", 200));  // not subscribed
    ws.send_text("not base64 !");
    ws.send_text(push_text("AAPL", 189.5f));
    ws.wait_gone();
  });
  SessionRig rig;
  rig.start(server.url(), {kAaplNasdaq, kMsft, kAaplSpaced});
  auto q = rig.next();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->symbol, kAaplSpaced);  // the later instrument of the same code
  // 189.5 has an exact float value, so the price survives the trip through the push and can be
  // compared without a tolerance.
  EXPECT_EQ(q->last, 189.5);
  EXPECT_EQ(q->source, QuoteSource::Ticker);
  EXPECT_EQ(server.log(0).subscription, R"({"subscribe":["AAPL","MSFT"]})");
  rig.handle.reset();
  EXPECT_FALSE(rig.next());  // the session ended and let go of the channel
  EXPECT_TRUE(test::eventually([&] { return server.log(0).close_seen; }));
  // Neither the foreign code nor the undecodable text cost the connection; both were skipped on
  // the same one.
  EXPECT_EQ(server.connections(), 1);
}

TEST(StreamerSession, PushesBecomeTicksAtTheirOwnTimeAndSession) {
  // Tuesday 9 January 2024, 08:00 New York (EST): the pre-market.
  const std::uint64_t pre_s = 1'704'805'200;
  StreamerServer server([&](test::WsPeer& ws, StreamerServer&) {
    ws.send_text(push_text("AAPL", 190.25f, pre_s, 0));
    ws.send_text(push_text("MSFT", 400));  // not subscribed
    // One minute later it is 08:01, still pre-market by the clock, but this push carries 1 instead
    // of 0 and must come out as REGULAR.
    ws.send_text(push_text("AAPL", 191.5f, pre_s + 60, 1));
    ws.wait_gone();
  });
  SessionRig rig;
  rig.start(server.url(), {kAaplNasdaq}, {}, true);
  auto first = rig.rt.run(rig.ticks->recv());
  auto second = rig.rt.run(rig.ticks->recv());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->price, 190.25);
  // Pushes are built here with seconds and ticks carry milliseconds: 1,704,805,200 becomes
  // 1,704,805,200,000.
  EXPECT_EQ(first->time, static_cast<std::int64_t>(pre_s) * 1000);
  EXPECT_EQ(first->volume, 0);  // the streamer's day volume is no trade's volume
  EXPECT_EQ(first->session, SessionKind::PRE);
  EXPECT_EQ(second->price, 191.5);
  EXPECT_EQ(second->session, SessionKind::REGULAR);  // the push's own word wins over the clock
  EXPECT_EQ(server.log(0).subscription, R"({"subscribe":["AAPL"]})");
}

TEST(StreamerSession, PingsEveryTwentySecondsAndAnswersPingsWithTheirPayload) {
  StreamerServer server([](test::WsPeer& ws, StreamerServer&) {
    ws.ping("hb-7");
    ws.wait_gone();
  });
  SessionRig rig;
  rig.start(server.url(), {kMsft});
  ASSERT_TRUE(test::eventually([&] { return server.connections() == 1 && !server.log(0).subscription.empty(); }));
  ASSERT_TRUE(test::eventually([&] { return server.log(0).pongs == std::vector<std::string>{"hb-7"}; }));
  rig.advance(19'999ms);
  rig.advance(1ms);
  ASSERT_TRUE(test::eventually([&] { return server.log(0).pings.size() == 1; }));
  EXPECT_EQ(server.log(0).pings[0], "");
  // Pongs keep an otherwise quiet connection alive past the silence limit.
  for (int i = 0; i < 4; ++i) {
    // Four more rounds bring the clock to 100 s, well past the 54 s limit. The short real sleep
    // matters: without it the clock could jump again before the pong is read, and that time would
    // count as silence.
    rig.advance(20s);
    ASSERT_TRUE(test::eventually([&] { return server.log(0).pings.size() == static_cast<std::size_t>(i + 2); }));
    std::this_thread::sleep_for(50ms);  // the pong travels back
  }
  EXPECT_EQ(server.connections(), 1);
}

TEST(StreamerSession, ReconnectsAfterMoreThanFiftyFourSilentSeconds) {
  // The server reads nothing after the subscription, so pings go unanswered.
  StreamerServer server([](test::WsPeer&, StreamerServer& s) { s.wait_released(); });
  SessionRig rig;
  rig.start(server.url(), {kMsft});
  ASSERT_TRUE(test::eventually([&] { return server.logs().size() == 1 && !server.log(0).subscription.empty(); }));
  // Silence is judged when a 20 s ping falls due. At 40 s it is still within the limit; the next
  // look, at 60 s, is the first to exceed 54.
  rig.advance(20s);
  rig.advance(20s);
  rig.advance(14'999ms);  // 54.999 s: still "54 whole seconds"
  EXPECT_EQ(server.connections(), 1);
  rig.advance(1ms);
  rig.advance(20s);  // the tick at 60 s finds 60 silent seconds
  // A last wait of 1000 ms is the first back-off, which shows that the session gave up the silent
  // connection and is about to connect again.
  ASSERT_TRUE(test::eventually([&] { return rig.clock->waits_ms().back() == 1000; }));
  rig.advance(1s);  // the back-off
  EXPECT_TRUE(test::eventually([&] { return server.connections() == 2; }));
  rig.handle.reset();
  // The server's scripts sit in wait_released until this call, so it must come before the server
  // is torn down.
  server.release();
}

TEST(StreamerSession, BacksOffUpToThirtySecondsWhileConnectsFail) {
  SessionRig rig(true);
  rig.start(refused_url(), {kMsft});
  ASSERT_TRUE(test::eventually([&] { return rig.clock->waits_ms().size() >= 8; }));
  rig.handle.reset();
  EXPECT_FALSE(rig.next());
  const auto waits = rig.clock->waits_ms();
  const std::vector<std::int64_t> expected{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  // The wait doubles from 1 s to 16 s, and the next step of 32 s is cut to 30 s. Only the first
  // eight are compared, as the automatic clock may have let more pass.
  EXPECT_EQ(std::vector<std::int64_t>(waits.begin(), waits.begin() + 8), expected);
}

TEST(StreamerSession, AServerThatDropsEveryConnectionIsNotHammered) {
  StreamerServer server([](test::WsPeer& ws, StreamerServer&) { ws.close_socket(); });
  SessionRig rig;
  rig.start(server.url(), {kMsft});
  // Each connection subscribes and is dropped at once; the waits still grow.
  int connections = 1;
  // A connect that succeeds but is dropped at once must not reset the back-off, or every wait here
  // would be 1000 ms. Four waits after the first connection make five.
  for (std::int64_t backoff : {1000, 2000, 4000, 8000}) {
    SCOPED_TRACE(backoff);
    ASSERT_TRUE(test::eventually([&] {
      const auto w = rig.clock->waits_ms();
      return server.connections() == connections && !w.empty() && w.back() == backoff && rig.clock->pending() > 0;
    }));
    rig.clock->advance(std::chrono::milliseconds(backoff));
    ++connections;
  }
  EXPECT_TRUE(test::eventually([&] { return server.connections() == 5; }));
}

TEST(StreamerSession, StopDuringABackOffEndsWithoutAnotherConnect) {
  StreamerServer server([](test::WsPeer& ws, StreamerServer&) { ws.close_socket(); });
  SessionRig rig;
  rig.start(server.url(), {kMsft});
  ASSERT_TRUE(test::eventually([&] {
    const auto w = rig.clock->waits_ms();
    return std::find(w.begin(), w.end(), 1000) != w.end();
  }));
  rig.handle.reset();
  EXPECT_FALSE(rig.next());
  // 60 s is beyond the longest back-off of 30 s, so a wait that survived the stop would end now.
  // The real sleep then gives a wrong reconnect time to reach the server.
  rig.clock->advance(60s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.connections(), 1);
}

TEST(StreamerSession, ClosesAtTheNextPushOnceNobodyReadsQuotes) {
  StreamerServer server([](test::WsPeer& ws, StreamerServer& s) {
    s.wait_signal(1);
    ws.send_text(push_text("MSFT", 400));
    ws.wait_gone();
  });
  SessionRig rig;
  rig.start(server.url(), {kMsft});
  ASSERT_TRUE(test::eventually([&] { return server.logs().size() == 1 && !server.log(0).subscription.empty(); }));
  // The order matters: the subscription is in, then the receiver goes, and only then does the
  // signal let the server push. The session notices the missing reader when it tries to deliver
  // that quote.
  rig.quotes.reset();
  server.signal();
  EXPECT_TRUE(test::eventually([&] { return server.log(0).close_seen; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.connections(), 1);
}

TEST(StreamerSession, EmptyListNeverConnects) {
  StreamerServer server;
  SessionRig rig;
  rig.start(server.url(), {});
  // With no symbols the channel closes without a quote, so a reader is not left waiting.
  EXPECT_FALSE(rig.next());
  EXPECT_EQ(server.connections(), 0);
}

TEST(StreamerSession, ReachesATlsStreamer) {
  test::WsStreamServer server(
      [](test::WsPeer& ws) {
        ws.read();
        ws.send_text(push_text("MSFT", 401));
        ws.read();  // until the client goes
      },
      test::WsStreamServer::Mode::Tls);
  SessionRig rig;
  // The server's CA file goes into the WebSocket options so that the client can verify the test
  // certificate.
  rig.start(server.url(""), {kMsft}, server.ca_file());
  auto q = rig.next();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->last, 401);
  rig.handle.reset();
  EXPECT_FALSE(rig.next());
}

}  // namespace
}  // namespace qx::adapters
