/*
 * Drives the trade stream end to end against a local WebSocket server, and checks its session and
 * snapshot helpers directly. Most tests start a stream through TradeRig, script the server's side
 * in a lambda, then compare ticks, frames and recorded waits. Time in the stream comes from a
 * manual clock, while the sockets are real; tests therefore poll with eventually until the stream
 * has parked in a wait, and then advance the clock.
 */
#include "qx/adapters/transport/trade_stream.hpp"

#include <gtest/gtest.h>

#include "qx/adapters/transport/proxy.hpp"
#include "qx/model/json_read.hpp"
#include "streamer_test_kit.hpp"
#include "ws_stream_server.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;
using test::WsPeer;
using test::WsStreamServer;

// Tuesday 14 Nov 2023 in New York (EST, UTC-5).
constexpr std::int64_t kTue1000 = 1'699'974'000'000;      // 10:00 REGULAR
constexpr std::int64_t kTue2130 = 1'700'015'400'000;      // 21:30 OVERNIGHT
constexpr std::int64_t kTue1700 = 1'699'999'200'000;      // 17:00 POST
constexpr std::int64_t kSat1200 = 1'700'326'800'000;      // Saturday 18 Nov 12:00

// The first test expects this code on the wire as AAPL, so it also covers trimming and
// upper-casing.
const SymbolId kAapl{"NASDAQ", " aapl", Market::US};
const SymbolId kMsft{"NASDAQ", "MSFT", Market::US};

// Points at a port with no listener, so connects fail at once instead of timing out.
std::string refused_url() {
  return "ws://127.0.0.1:" + std::to_string(test::unused_port()) + "/stream";
}

// A provider of the simplest kind: one hello frame per code, and messages that are a
// list of [code, price, time, volume].
TradeProtocol list_protocol(std::string url) {
  TradeProtocol p;
  p.url = std::move(url);
  p.hello = [](const std::vector<std::string>& codes) {
    std::vector<std::string> frames;
    for (const auto& c : codes) frames.push_back("hello " + c);
    return frames;
  };
  // Anything but an array gives no trades. Inside an array each element must itself hold the four
  // values, as they are read by position without a length check.
  p.parse = [](const json::JsonValue& v) {
    std::vector<StreamTrade> out;
    if (!v.is_array()) return out;
    for (const auto& e : v.as_array()) {
      const auto& a = e.as_array();
      out.push_back(StreamTrade{a[0].as_string(), a[1].number_as_f64(), static_cast<std::int64_t>(a[2].as_u64()),
                                a[3].number_as_f64()});
    }
    return out;
  };
  return p;
}

// One stream with its clock, runtime thread and tick channel. The runtime is declared before the
// channel and the handle, so it is destroyed after both.
struct TradeRig {
  std::shared_ptr<test::ManualClock> clock;
  test::RuntimeThread rt;
  std::optional<rt::ChannelReceiver<StreamerTick>> ticks;
  std::optional<StreamHandle> handle;

  explicit TradeRig(bool auto_clock = false) : clock(std::make_shared<test::ManualClock>(auto_clock)) {}
  ~TradeRig() {
    // Dropping the handle ends the session, and draining until recv returns nothing waits for the
    // stream to close its channel before the runtime goes away.
    handle.reset();
    if (ticks) {
      while (rt.run(ticks->recv())) {
      }
    }
  }

  std::shared_ptr<TradeStreamOptions> options(std::string ca_file = {}) {
    auto o = std::make_shared<TradeStreamOptions>();
    o->clock = clock->clock();
    // Clears the random part of the back-off, so tests can compare waits with exact values such as
    // 1000 and 2000.
    o->backoff.jitter = {};
    o->ws = WsOptions(std::move(ca_file));
    return o;
  }
  void start(TradeProtocol protocol, std::vector<SymbolId> symbols, std::string ca_file = {}) {
    TradeStreamSetup setup;
    setup.protocol = std::move(protocol);
    setup.symbols = std::move(symbols);
    auto [tx, rx] = rt::channel<StreamerTick>(8);
    setup.ticks = std::move(tx);
    ticks.emplace(std::move(rx));
    handle.emplace(start_trade_stream(std::move(setup), options(std::move(ca_file)), rt.spawner()));
  }
  // Blocks until a tick arrives, or returns nothing once the stream has closed its channel.
  std::optional<StreamerTick> next() { return rt.run(ticks->recv()); }
};

// Sets the proxy for one scope. The end of the scope clears it instead of restoring an earlier
// value, so that later tests connect directly again.
struct TradeProxyScope {
  explicit TradeProxyScope(const std::string& url) { EXPECT_TRUE(set_proxy_url(url)); }
  ~TradeProxyScope() { (void)set_proxy_url(std::nullopt); }
};

// The same conversation must give the same ticks over each transport, so the mode alone changes
// between rounds.
TEST(TradeStream, HelloThenTradesBecomeTicksOverPlainTlsAndTheProxy) {
  for (auto mode : {WsStreamServer::Mode::Plain, WsStreamServer::Mode::Tls, WsStreamServer::Mode::Proxy}) {
    SCOPED_TRACE(static_cast<int>(mode));
    WsStreamServer server(
        [](WsPeer& peer) {
          if (!peer.read() || !peer.read()) return;  // the two hello frames
          // A frame that is not JSON must be skipped without ending the session, since the trades
          // follow on the same connection.
          peer.send_text("not json");
          peer.send_text(R"([["AAPL",101.5,)" + std::to_string(kTue1000) + R"(,3],["TSLA",9,)" +
                         std::to_string(kTue1000) + R"(,1],["MSFT",300,)" + std::to_string(kSat1200) + ",0]]");
          peer.wait_gone();
        },
        mode);
    // Declared after the server and before the rig, so on leaving the round the stream stops
    // first, then the proxy setting is cleared, then the server goes.
    std::optional<TradeProxyScope> proxy;
    if (mode == WsStreamServer::Mode::Proxy) proxy.emplace(server.proxy_url());
    TradeRig rig;
    rig.start(list_protocol(server.url("/ws?token=k")), {kAapl, kMsft}, server.ca_file());
    auto a = rig.next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->price, 101.5);
    EXPECT_EQ(a->time, kTue1000);
    EXPECT_EQ(a->volume, 3);
    EXPECT_EQ(a->session, SessionKind::REGULAR);
    // Ticks keep the order of the message, so MSFT arriving next shows that TSLA was dropped. Its
    // zero volume does not filter it out.
    auto m = rig.next();  // TSLA is not subscribed
    ASSERT_TRUE(m);
    EXPECT_EQ(m->price, 300);
    EXPECT_EQ(m->session, SessionKind::OVERNIGHT);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/ws?token=k");
    EXPECT_EQ(seen[0].texts, (std::vector<std::string>{"hello AAPL", "hello MSFT"}));
    if (mode == WsStreamServer::Mode::Proxy) {
      // One CONNECT request shows that the stream went through the proxy and did not reach the
      // server directly.
      EXPECT_EQ(server.connect_heads().size(), 1u);
    }
  }
}

TEST(TradeStream, DroppingTheHandleSendsACloseFrame) {
  WsStreamServer server([](WsPeer& peer) { peer.wait_gone(); });
  TradeRig rig;
  rig.start(list_protocol(server.url("/")), {kAapl});
  // Waits for the hello to arrive, so the handle is dropped on an open session and not during the
  // connect.
  ASSERT_TRUE(test::eventually([&] { return server.seen().size() == 1 && !server.seen()[0].texts.empty(); }));
  rig.handle.reset();
  EXPECT_FALSE(rig.next());  // the session ended and closed its channel
  EXPECT_TRUE(test::eventually([&] { return server.seen()[0].close_frame; }));
  EXPECT_EQ(server.connections(), 1);
}

// The trade is held back until the receiver is gone, so the stream meets a closed channel when it
// has a tick to deliver. It must then close and finish without reconnecting, though the handle is
// still held.
TEST(TradeStream, ClosesOnceTheConsumerIsGone) {
  std::atomic<bool> go{false};
  WsStreamServer server([&](WsPeer& peer) {
    peer.read();
    while (!go) std::this_thread::sleep_for(1ms);
    peer.send_text(R"([["AAPL",1,)" + std::to_string(kTue1000) + ",1]]");
    peer.wait_gone();
  });
  TradeRig rig;
  rig.start(list_protocol(server.url("/")), {kAapl});
  ASSERT_TRUE(test::eventually([&] { return server.connections() == 1; }));
  rig.ticks.reset();
  go = true;
  EXPECT_TRUE(test::eventually([&] { return server.seen()[0].close_frame; }));
  EXPECT_TRUE(test::eventually([&] { return rig.handle->finished(); }));
  EXPECT_EQ(server.connections(), 1);
}

TEST(TradeStream, FirstPingTwentySecondsAfterTheHello) {
  WsStreamServer server([](WsPeer& peer) { peer.wait_gone(); });
  TradeRig rig;
  rig.start(list_protocol(server.url("/")), {kAapl});
  // The clock may move only after the stream has parked in its wait; otherwise the 20 s would be
  // counted from a later start.
  ASSERT_TRUE(test::eventually([&] { return server.connections() == 1 && rig.clock->pending() > 0; }));
  rig.clock->advance(19s);
  // A short real pause gives a ping sent too early time to reach the server before the check for
  // none.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(server.seen()[0].pings.empty());
  rig.clock->advance(1s);
  ASSERT_TRUE(test::eventually([&] { return server.seen()[0].pings.size() == 1; }));
  EXPECT_EQ(server.seen()[0].pings[0], "");
}

TEST(TradeStream, ReconnectsAfterMoreThanFiftyFourSilentSeconds) {
  // The first connection reads the hello and then nothing, so not even pongs come back.
  std::atomic<bool> done{false};
  WsStreamServer server([&](WsPeer& peer) {
    peer.read();
    if (peer.connection == 0) {
      while (!done) std::this_thread::sleep_for(1ms);
      return;
    }
    peer.wait_gone();
  });
  TradeRig rig;
  rig.start(list_protocol(server.url("/")), {kAapl});
  // Two steps bring the silence to 40 s, under the limit of 54 s; the third, below, brings it to
  // 60 s and over it.
  for (int tick = 1; tick <= 2; ++tick) {
    ASSERT_TRUE(test::eventually([&] { return server.connections() == 1 && rig.clock->pending() > 0; }));
    rig.clock->advance(20s);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.connections(), 1);  // 40 s of silence is not yet dead
  ASSERT_TRUE(test::eventually([&] { return rig.clock->pending() > 0; }));
  rig.clock->advance(20s);
  // Held for a minute: the wait starts again at 1 s.
  ASSERT_TRUE(test::eventually([&] {
    const auto w = rig.clock->waits_ms();
    // A last recorded wait of 1000 ms shows that the stream has given up the connection and is now
    // in its back-off, not in a ping wait.
    return !w.empty() && w.back() == 1000 && rig.clock->pending() > 0;
  }));
  rig.clock->advance(1s);
  EXPECT_TRUE(test::eventually([&] { return server.connections() == 2; }));
  // Ends the first connection's loop, which nothing else stops.
  done = true;
}

// In auto mode each back-off wait returns after about a millisecond and moves the clock by its
// full length, so the whole sequence runs without real delays.
TEST(TradeStream, WaitsOneTwoFourEightSixteenThirtySecondsWhileConnectsFail) {
  TradeRig rig(true);
  rig.start(list_protocol(refused_url()), {kAapl});
  ASSERT_TRUE(test::eventually([&] { return rig.clock->waits_ms().size() >= 7; }));
  rig.handle.reset();
  EXPECT_FALSE(rig.next());
  const auto waits = rig.clock->waits_ms();
  // Each wait doubles up to a cap of 30 s: after 16000 the next would be 32000, so it stays at
  // 30000 from there on.
  const std::vector<std::int64_t> expected{1000, 2000, 4000, 8000, 16000, 30000, 30000};
  // More waits may be recorded before the handle is dropped, so the first seven alone are
  // compared.
  EXPECT_EQ(std::vector<std::int64_t>(waits.begin(), waits.begin() + 7), expected);
}

TEST(TradeStream, AServerThatRefusesTheHelloIsNotHitAgainAtOnce) {
  // The server drops each connection as soon as it is open, the way a service closes
  // on a bad token. A hello too large for the socket buffers makes its send fail.
  WsStreamServer server([](WsPeer& peer) { peer.drop(); });
  auto protocol = list_protocol(server.url("/"));
  // 256 frames of 64 KiB make 16 MiB.
  protocol.hello = [](const std::vector<std::string>&) { return std::vector<std::string>(256, std::string(64 * 1024, 'x')); };
  TradeRig rig;
  rig.start(std::move(protocol), {kAapl});
  int connections = 1;
  // A connection that opens but fails during the hello must not reset the back-off. The first
  // connection is followed by a wait of 1 s, the second by 2 s and the third by 4 s.
  for (std::int64_t wait : {1000, 2000, 4000}) {
    SCOPED_TRACE(wait);
    ASSERT_TRUE(test::eventually([&] {
      const auto w = rig.clock->waits_ms();
      return server.connections() == connections && !w.empty() && w.back() == wait && rig.clock->pending() > 0;
    }));
    // Gives a stream that ignored its back-off time to connect again, which would raise the count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server.connections(), connections);
    rig.clock->advance(std::chrono::milliseconds(wait));
    ++connections;
  }
}

// With no symbols the stream ends by itself: the channel closes, the handle reports finished and
// the server sees no connection.
TEST(TradeStream, EmptyListNeverConnects) {
  WsStreamServer server([](WsPeer& peer) { peer.wait_gone(); });
  TradeRig rig;
  rig.start(list_protocol(server.url("/")), {});
  EXPECT_FALSE(rig.next());
  EXPECT_TRUE(test::eventually([&] { return rig.handle->finished(); }));
  EXPECT_EQ(server.connections(), 0);
}

TEST(TradeStream, SessionsByTheNewYorkClock) {
  EXPECT_EQ(us_trade_session(kTue1000), SessionKind::REGULAR);
  EXPECT_EQ(us_trade_session(kTue1700), SessionKind::POST);
  EXPECT_EQ(us_trade_session(kTue2130), SessionKind::OVERNIGHT);
  // Noon on a Saturday has no trading, yet it maps to OVERNIGHT and not to a separate closed
  // value.
  EXPECT_EQ(us_trade_session(kSat1200), SessionKind::OVERNIGHT);
  EXPECT_EQ(us_trade_session(kTue1000 - 5 * 3'600'000 - 1), SessionKind::PRE);  // 04:59:59.999
}

// The calls build on each other: the regular trade stores its price in the tables, and the later
// post-market snapshot reads it back.
TEST(TradeStream, QuoteSnapshotsKeepTheDayChangeOutsideTheRegularSession) {
  TradePriceTables prices;
  prices.prev_close->set("AAPL", 100);
  const StreamTrade regular{"AAPL", 101, kTue1000, 5};
  auto q = trade_quote_snapshot(regular, kAapl, SessionKind::REGULAR, prices, 7);
  EXPECT_EQ(q.symbol, kAapl);
  EXPECT_EQ(q.last, 101);
  ASSERT_TRUE(q.changePct);
  // 101 against a previous close of 100 is a rise of 1 percent.
  EXPECT_DOUBLE_EQ(*q.changePct, (101.0 / 100.0 - 1) * 100);
  EXPECT_EQ(q.ts, kTue1000);
  EXPECT_EQ(q.receivedAt, 7);
  // The trade carries a volume of 5, but that is the size of one trade, so the snapshot leaves
  // volume empty.
  EXPECT_FALSE(q.volume);
  EXPECT_EQ(q.facts.session, SessionKind::REGULAR);
  EXPECT_FALSE(q.facts.marketClosed);
  EXPECT_FALSE(q.facts.regular);
  EXPECT_FALSE(q.facts.extendedBase);
  EXPECT_EQ(q.facts.dayBase, PricePoint::checked(100.0, std::nullopt));
  EXPECT_EQ(prices.regular_price->get("AAPL"), 101);

  const StreamTrade post{"AAPL", 99, kTue1700, 1};
  q = trade_quote_snapshot(post, kAapl, SessionKind::POST, prices, 8);
  EXPECT_EQ(q.last, 99);
  ASSERT_TRUE(q.changePct);
  // Still 1 percent, from the stored regular price of 101; the post-market price of 99 would have
  // given minus 1.
  EXPECT_DOUBLE_EQ(*q.changePct, (101.0 / 100.0 - 1) * 100);
  EXPECT_EQ(q.facts.regular, PricePoint::checked(101.0, std::nullopt));
  EXPECT_EQ(q.facts.extendedBase, PricePoint::checked(101.0, std::nullopt));
  // A post-market trade must not overwrite the regular price, or the next snapshot would lose its
  // base.
  EXPECT_EQ(prices.regular_price->get("AAPL"), 101);

  TradePriceTables empty;
  q = trade_quote_snapshot(regular, kAapl, SessionKind::REGULAR, empty, 9);
  // Without a previous close there is no base, so the change stays empty instead of becoming zero.
  EXPECT_FALSE(q.changePct);
  EXPECT_FALSE(q.facts.dayBase);
}

TEST(TradeStream, QuotesGoToTheSinkUntilNobodyListens) {
  WsStreamServer server([](WsPeer& peer) {
    peer.read();
    peer.send_text(R"([["AAPL",101,)" + std::to_string(kTue1000) + ",1]]");
    peer.wait_gone();
  });
  auto clock = std::make_shared<test::ManualClock>();
  test::RuntimeThread rt;
  QuoteSink sink(16);
  // Subscribed before the stream starts, so the quote cannot be sent before there is a listener.
  auto listener = std::make_optional(sink.subscribe());
  TradeStreamSetup setup;
  setup.protocol = list_protocol(server.url("/"));
  setup.symbols = {kAapl};
  setup.prices.prev_close->set("AAPL", 100);
  setup.quotes = sink;
  auto options = std::make_shared<TradeStreamOptions>();
  options->clock = clock->clock();
  auto handle = start_trade_stream(std::move(setup), options, rt.spawner());
  auto q = rt.run(listener->recv());
  ASSERT_TRUE(q);
  EXPECT_EQ((*q)->last, 101);
  // The manual clock is never advanced here, so its wall time is still the base value.
  EXPECT_EQ((*q)->receivedAt, clock->wall_base);
  ASSERT_TRUE((*q)->changePct);
  // Assigning an empty handle drops the running one, which makes the stream send its close frame.
  handle = StreamHandle{};
  EXPECT_TRUE(test::eventually([&] { return server.seen()[0].close_frame; }));
}

}  // namespace
}  // namespace qx::adapters
