/*
 * Runs the candle and ticker streams end to end against local servers and checks what reaches the
 * reader: events, interruptions or the end of the channel. Each server script plays the venue on
 * its side, while the stream runs on a RuntimeThread and the test waits with next_event() or
 * eventually(). Settings on the context, such as timings and callbacks, are made before the stream
 * starts. Dropping the handle ends a stream, and the runtime is stopped after that. The last test
 * covers the back-off arithmetic alone, with instants passed in and no waiting.
 */
#include "qx/adapters/exchange_venues/exchange_streams.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/testing/runtime_thread.hpp"
#include "qx/adapters/binance/binance.hpp"
#include "qx/adapters/exchange_venues/exchange_venue.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/testing/block_on.hpp"
#include "exchange_stream_rig.hpp"
#include "ws_stream_server.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::RuntimeThread;
using test::block_on;
using test::WsPeer;
using test::WsStreamServer;
using Kind = StreamVenue::Kind;
using namespace test_streams;

const StreamVenue kSpotVenue{Kind::BinanceSpot, ""};
const StreamVenue kOkxVenue{Kind::Okx, ""};
const StreamVenue kBitgetSpotVenue{Kind::Bitget, "SPOT"};

// Open is 10, high 100 and low 1, so close must lie between 1 and 100 for the bar to be valid.
std::string kline(std::int64_t t, int close, bool closed) {
  return R"({"e":"kline","s":"BTCUSDT","k":{"s":"BTCUSDT","i":"1m","t":)" + std::to_string(t) +
         R"(,"o":"10","h":"100","l":"1","c":")" + std::to_string(close) + R"(","v":"3","x":)" +
         (closed ? "true" : "false") + "}}";
}

// Sets the proxy for the length of a scope, so that a failed ASSERT, which returns early, cannot
// leave it set for later tests. The destructor clears the setting and does not restore an earlier
// one, so these scopes must not be nested.
struct ProxyScope {
  explicit ProxyScope(const std::string& url) { EXPECT_TRUE(set_proxy_url(url)); }
  ~ProxyScope() { (void)set_proxy_url(std::nullopt); }
};

TEST(ExchangeCandleStream, PushesBecomeEventsOverPlainTlsAndTheProxy) {
  // The same script runs in all three modes, so the expectations also show that the transport
  // makes no difference to the events.
  for (auto mode : {WsStreamServer::Mode::Plain, WsStreamServer::Mode::Tls, WsStreamServer::Mode::Proxy}) {
    WsStreamServer server([](WsPeer& p) {
      if (!p.read()) return;  // the subscription
      p.send_text(R"({"result":null,"id":1})");
      // Neither unreadable text nor a binary frame may end the connection or produce an event; the
      // first event the reader sees must be the candle sent after them.
      p.send_text("not json");
      p.send_binary("\x01\x02");
      p.send_text(kline(60000, 12, false));
      p.send_text(kline(60000, 12, false));  // unchanged: nothing
      p.send_text(kline(60000, 13, true));
      p.wait_gone();
    }, mode);
    std::optional<ProxyScope> proxy;
    // The proxy has to be set before the stream starts, since the first connection is made from
    // then on.
    if (mode == WsStreamServer::Mode::Proxy) proxy.emplace(server.proxy_url());
    RuntimeThread rt;
    auto [tx, rx] = rt::channel<StreamEvent>(16);
    // The sender is passed as a copy, and the test's own is destroyed on the next line. Otherwise
    // the channel would stay open after the stream ended, and the last check would wait out its
    // full time limit.
    auto handle = start_candle_stream(context(rt, server), kSpotVenue, sym("BINANCE", "BTCUSDT"), Timeframe::M1, tx);
    { auto dropped = std::move(tx); }

    auto first = next_event(rx);
    ASSERT_TRUE(first && std::holds_alternative<BarUpdated>(*first));
    EXPECT_EQ(std::get<BarUpdated>(*first).bar, (Bar{60000, 10, 100, 1, 12, 3}));
    // Getting the close as the second event shows that the repeated, unchanged candle was
    // swallowed.
    auto second = next_event(rx);
    ASSERT_TRUE(second && std::holds_alternative<BarClosed>(*second));
    EXPECT_EQ(std::get<BarClosed>(*second).bar.close, 13.0);
    EXPECT_EQ(std::get<BarClosed>(*second).symbol, sym("BINANCE", "BTCUSDT"));

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/ws");
    ASSERT_FALSE(seen[0].texts.empty());
    EXPECT_EQ(seen[0].texts[0], R"({"id":1,"method":"SUBSCRIBE","params":["btcusdt@kline_1m"]})");
    if (mode == WsStreamServer::Mode::Proxy) {
      ASSERT_EQ(server.connect_heads().size(), 1u);
      // The proxy is handed the host name and port, so the name is not resolved on this side
      // first.
      EXPECT_EQ(server.connect_heads()[0].rfind("CONNECT market.test:80 HTTP/1.1\r\n", 0), 0u);
    }
    handle = StreamHandle();
    // Teardown: dropping the handle closes the connection, so the channel ends.
    EXPECT_FALSE(next_event(rx).has_value());
    rt.stop();
  }
}

TEST(ExchangeCandleStream, SubscribesOnTheVenuePathWithItsExactText) {
  struct Case {
    StreamVenue venue;
    SymbolId symbol;
    Timeframe timeframe;
    std::string path;
    std::string text;
  };
  // The rows cover the path and the text together: the USD and coin-margined Binance venues use
  // different paths, OKX candles go to the business path, and Bitget names its product type in the
  // text.
  const Case cases[] = {
      {{Kind::BinanceUsd, ""}, sym("BINANCE-USDM", "BTCUSDT"), Timeframe::H4, "/market/ws",
       R"({"id":1,"method":"SUBSCRIBE","params":["btcusdt@kline_4h"]})"},
      {{Kind::BinanceCoin, ""}, sym("BINANCE-COINM", "BTCUSD_PERP"), Timeframe::D1, "/ws",
       R"({"id":1,"method":"SUBSCRIBE","params":["btcusd_perp@kline_1d"]})"},
      {kOkxVenue, sym("OKX-SWAP", "BTC-USDT-SWAP"), Timeframe::H2, "/ws/v5/business",
       R"({"args":[{"channel":"candle2H","instId":"BTC-USDT-SWAP"}],"op":"subscribe"})"},
      {{Kind::Bitget, "USDT-FUTURES"}, sym("BITGET-USDT-FUTURES", "BTCUSDT"), Timeframe::D1, "/v2/ws/public",
       R"({"args":[{"channel":"candle1Dutc","instId":"BTCUSDT","instType":"USDT-FUTURES"}],"op":"subscribe"})"},
  };
  for (const auto& c : cases) {
    WsStreamServer server([](WsPeer& p) { p.wait_gone(); });
    RuntimeThread rt;
    auto [tx, rx] = rt::channel<StreamEvent>(16);
    auto handle = start_candle_stream(context(rt, server), c.venue, c.symbol, c.timeframe, std::move(tx));
    // Both conditions are needed: a connection can be listed before its subscription has arrived,
    // and the lines below index the first text.
    ASSERT_TRUE(eventually([&] {
      auto seen = server.seen();
      return !seen.empty() && !seen[0].texts.empty();
    }));
    auto seen = server.seen();
    EXPECT_EQ(seen[0].target, c.path);
    EXPECT_EQ(seen[0].texts[0], c.text);
    handle = StreamHandle();
    rt.stop();
  }
}

TEST(ExchangeTickerStream, PushesReachTheQuoteSinkAndRejectedInstrumentsAreTolerated) {
  WsStreamServer server([](WsPeer& p) {
    if (!p.read()) return;
    p.send_text(R"({"event":"error","code":"60018","msg":"doesn't exist"})");  // one of many refused
    p.send_text("pong");
    p.send_text(
        R"({"arg":{"channel":"tickers","instId":"ETH-USDT"},"data":[{"instId":"ETH-USDT","last":"110","open24h":"100","vol24h":"1","volCcy24h":"110","ts":"1700000000000"}]})");
    p.wait_gone();
  });
  RuntimeThread rt;
  QuoteSink sink(16);
  // Subscribing before the stream starts means that no quote can be sent before there is a
  // receiver for it.
  auto rx = sink.subscribe();
  auto handle = start_ticker_stream(context(rt, server), kOkxVenue, {sym("OKX", "BTC-USDT"), sym("OKX", "ETH-USDT")}, sink);
  // The receiver is a parameter and not a capture, because a coroutine lambda's captures live in
  // the lambda object and not in the coroutine's frame.
  auto quote = block_on([](rt::BroadcastReceiver<QuotePtr>& r) -> rt::Task<tl::expected<QuotePtr, rt::RecvError>> {
    co_return co_await r.recv();
  }(rx));
  ASSERT_TRUE(quote);
  // The quote arrives after the error and the bare pong. With two instruments subscribed, a
  // refusal of one must not cost the other its stream.
  EXPECT_EQ((*quote)->symbol, sym("OKX", "ETH-USDT"));
  EXPECT_NEAR(*(*quote)->changePct, 10.0, 1e-9);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/ws/v5/public");
  EXPECT_EQ(seen[0].texts[0],
            R"({"args":[{"channel":"tickers","instId":"BTC-USDT"},{"channel":"tickers","instId":"ETH-USDT"}],"op":"subscribe"})");
  handle = StreamHandle();
  rt.stop();
}

// Statuses 401, 403 and 451 mean that asking again will not help, so the stream ends without an
// interruption. A 500 may pass, so each failed attempt is reported and tried again.
TEST(ExchangeCandleStream, RefusedUpgradeEndsOnlyForAccessDenial) {
  struct Case {
    int status;
    bool retries;
  };
  for (const Case c : {Case{403, false}, Case{401, false}, Case{451, false}, Case{500, true}}) {
    // The count is atomic because the server's handler raises it while the test thread reads it.
    auto refusals = std::make_shared<std::atomic<int>>(0);
    test::LoopbackServer server([&, refusals](test::TcpConn& s) {
      (void)test::read_head(s);
      refusals->fetch_add(1);
      s.write(test::http_reply(c.status, "no"));
    });
    RuntimeThread rt;
    // The context is built by hand because this server only answers with HTTP replies, whereas the
    // shared helper expects a WebSocket server.
    auto ctx = std::make_shared<ExchangeStreamContext>();
    ctx->spawn = rt.spawner();
    ctx->endpoint = [&](const StreamVenue&, StreamKind) { return "ws://127.0.0.1:" + std::to_string(server.port()) + "/ws"; };
    ctx->timings.backoff = quick_backoff();
    auto [tx, rx] = rt::channel<StreamEvent>(16);
    auto handle = start_candle_stream(ctx, kSpotVenue, sym("BINANCE", "BTCUSDT"), Timeframe::M1, std::move(tx));
    if (c.retries) {
      // One interruption is expected per refused attempt, so three events go with at least three
      // requests. The short back-off, starting at 20 ms, keeps this quick.
      for (int i = 0; i < 3; ++i) {
        auto e = next_event(rx);
        ASSERT_TRUE(e && std::holds_alternative<StreamInterrupted>(*e)) << c.status;
      }
      EXPECT_TRUE(eventually([&] { return refusals->load() >= 3; }));
    } else {
      EXPECT_FALSE(next_event(rx).has_value()) << c.status;  // ended: no interruption, channel closed
      // The channel has already closed here, so a count of one shows that no second attempt was
      // made.
      EXPECT_EQ(refusals->load(), 1) << c.status;
    }
    handle = StreamHandle();
    rt.stop();
  }
}

// The server sends the same error with two codes. 60012 refuses the only instrument subscribed,
// which leaves nothing to stream, so the stream ends. 50011 is a rate limit and passes with time,
// so the reader gets an interruption and a new connection follows.
TEST(ExchangeCandleStream, SingleInstrumentRejectionEndsButRateLimitsReconnect) {
  for (std::string code : {std::string("60012"), std::string("50011")}) {
    WsStreamServer server([code](WsPeer& p) {
      if (!p.read()) return;
      p.send_text(R"({"event":"error","code":")" + code + R"(","msg":"x"})");
      p.wait_gone();
    });
    RuntimeThread rt;
    auto [tx, rx] = rt::channel<StreamEvent>(16);
    auto handle = start_candle_stream(context(rt, server), kOkxVenue, sym("OKX", "BTC-USDT"), Timeframe::M1, std::move(tx));
    auto e = next_event(rx);
    if (code == "60012") {
      EXPECT_FALSE(e.has_value());
      EXPECT_EQ(server.connections(), 1);
    } else {
      ASSERT_TRUE(e && std::holds_alternative<StreamInterrupted>(*e));
      // The second connection comes after at least the 300 ms rate-limit floor of the test
      // back-off, so it has to be waited for.
      EXPECT_TRUE(eventually([&] { return server.connections() >= 2; }));
    }
    handle = StreamHandle();
    rt.stop();
  }
}

TEST(ExchangeCandleStream, KeepAliveByVenueAndSilentConnectionsAreDropped) {
  // Bitget: text pings that nobody answers; the silent connection is given up.
  {
    WsStreamServer server([](WsPeer& p) { p.wait_gone(); });
    RuntimeThread rt;
    auto ctx = context(rt, server);
    // Pings go out every 40 ms and silence is tolerated for 100 ms, so roughly two pings are sent
    // before the connection is given up.
    ctx->timings.keepalive = 40ms;
    ctx->timings.stale_after = 100ms;
    auto [tx, rx] = rt::channel<StreamEvent>(16);
    auto handle = start_candle_stream(ctx, kBitgetSpotVenue, sym("BITGET", "BTCUSDT"), Timeframe::M1, std::move(tx));
    auto e = next_event(rx);
    ASSERT_TRUE(e && std::holds_alternative<StreamInterrupted>(*e));
    EXPECT_TRUE(eventually([&] { return server.connections() >= 2; }));
    auto seen = server.seen();
    // The first text is the subscription, so two are needed before the ping at index 1 can be
    // read.
    ASSERT_GE(seen[0].texts.size(), 2u);
    EXPECT_EQ(seen[0].texts[1], "ping");
    handle = StreamHandle();
    rt.stop();
  }
  // Binance: control pings with an empty payload; the server's pongs are frames, so
  // the connection stays.
  {
    WsStreamServer server([](WsPeer& p) { p.wait_gone(); });
    RuntimeThread rt;
    auto ctx = context(rt, server);
    ctx->timings.keepalive = 40ms;
    ctx->timings.stale_after = 100ms;
    auto [tx, rx] = rt::channel<StreamEvent>(16);
    auto handle = start_candle_stream(ctx, kSpotVenue, sym("BINANCE", "BTCUSDT"), Timeframe::M1, std::move(tx));
    ASSERT_TRUE(eventually([&] {
      auto seen = server.seen();
      // Four pings at 40 ms take about 160 ms, longer than the 100 ms limit. Still having one
      // connection then shows that the pongs count as signs of life.
      return !seen.empty() && seen[0].pings.size() >= 4;
    }));
    auto seen = server.seen();
    EXPECT_EQ(seen[0].pings[0], "");
    // The subscription stays the only text frame, so these keep-alives are control frames and not
    // the word ping sent as text.
    EXPECT_EQ(seen[0].texts.size(), 1u);
    EXPECT_EQ(server.connections(), 1);
    handle = StreamHandle();
    rt.stop();
  }
}

TEST(ExchangeCandleStream, PongsKeepAConnectionAliveAndServerPingsAreAnswered) {
  WsStreamServer server([](WsPeer& p) {
    if (!p.read()) return;
    p.ping("hello");
    // Answers every keep-alive for a while, longer than the silence limit.
    for (int i = 0; i < 6; ++i) {
      // Six answers, one per 100 ms ping, last about 600 ms, well past the 350 ms limit. The
      // connection survives only if each pong restarts the silence clock.
      auto m = p.read();
      if (!m) return;
      if (*m == "ping") p.send_text("pong");
    }
    // The ninth entry is "1", so this candle is final and arrives as a close.
    p.send_text(R"({"arg":{"channel":"candle1m","instId":"BTC-USDT"},"data":[["60000","1","2","1","2","1","1","1","1"]]})");
    p.wait_gone();
  });
  RuntimeThread rt;
  auto ctx = context(rt, server);
  ctx->timings.keepalive = 100ms;
  ctx->timings.stale_after = 350ms;
  // The callback is set before the stream starts and runs while the test thread is waiting, hence
  // the atomic counter.
  std::atomic<int> frames{0};
  ctx->on_frame = [&] { frames.fetch_add(1); };
  auto [tx, rx] = rt::channel<StreamEvent>(16);
  auto handle = start_candle_stream(ctx, kOkxVenue, sym("OKX", "BTC-USDT"), Timeframe::M1, std::move(tx));
  auto e = next_event(rx);
  ASSERT_TRUE(e && std::holds_alternative<BarClosed>(*e));  // no interruption came first
  EXPECT_EQ(server.connections(), 1);
  // Six pongs and the candle make seven frames, without relying on the server's ping being
  // counted.
  EXPECT_GE(frames.load(), 7);
  auto seen = server.seen();
  // The answer to a ping must carry the same payload, here hello.
  ASSERT_EQ(seen[0].pongs.size(), 1u);
  EXPECT_EQ(seen[0].pongs[0], "hello");
  handle = StreamHandle();
  rt.stop();
}

TEST(ExchangeCandleStream, EndsWhenTheReaderGoesEvenWhileReconnecting) {
  test::LoopbackServer refusing([](test::TcpConn& s) {
    (void)test::read_head(s);
    s.write(test::http_reply(500, "no"));
  });
  RuntimeThread rt;
  auto ctx = std::make_shared<ExchangeStreamContext>();
  ctx->spawn = rt.spawner();
  ctx->endpoint = [&](const StreamVenue&, StreamKind) { return "ws://127.0.0.1:" + std::to_string(refusing.port()) + "/"; };
  ctx->timings.backoff.jitter = nullptr;
  // With a wait this long, no second attempt can be what ends the stream: it must notice the
  // missing reader during the back-off.
  ctx->timings.backoff.initial = 10s;  // waits out a long back-off when the reader goes
  // The stream looks for its reader at this interval while it waits, so the end follows within
  // milliseconds of the receiver's destruction and not after the ten seconds.
  ctx->timings.reader_check = 10ms;
  auto [tx, rx] = rt::channel<StreamEvent>(16);
  auto handle = start_candle_stream(ctx, kSpotVenue, sym("BINANCE", "BTCUSDT"), Timeframe::M1, std::move(tx));
  auto e = next_event(rx);
  ASSERT_TRUE(e && std::holds_alternative<StreamInterrupted>(*e));
  { auto gone = std::move(rx); }
  // The handle is still held, so the stream has finished of its own accord and not because it was
  // dropped.
  EXPECT_TRUE(eventually([&] { return handle.finished(); }));
  rt.stop();
}

TEST(ReconnectBackoff, GrowsToTheCapAndResetsOnlyAfterAConnectionHeld) {
  BackoffPolicy p;  // the real steps, no jitter
  ReconnectBackoff b(p);
  const Instant t0{};
  std::vector<Duration> waits;
  // Time is an argument, so eight failures at the same instant need no sleeping. The step doubles
  // from 500 ms; after 16 s it would be 32 s, which the cap holds at 30 s.
  for (int i = 0; i < 8; ++i) waits.push_back(b.next(t0, false));
  const std::vector<Duration> expected{500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s};
  EXPECT_EQ(waits, expected);

  // A connection that the server dropped after a moment does not reset the wait.
  b.connected(t0);
  // The connection lasted 2 s, short of the 30 s needed, so the wait stays at the cap. Without
  // this rule a server that accepts and drops at once would be called again every 500 ms.
  EXPECT_EQ(b.next(t0 + 2s, false), 30s);
  // One that held for 30 s does.
  b.connected(t0);
  // Reaching exactly 30 s is enough to start over at 500 ms, and the next failure continues with 1
  // s.
  EXPECT_EQ(b.next(t0 + 30s, false), 500ms);
  EXPECT_EQ(b.next(t0 + 30s, false), 1s);

  // A rate-limit rejection waits at least 5 s and grows from there.
  ReconnectBackoff limited(p);
  // The first step would be 500 ms, but the floor lifts it to 5 s. The lifted value becomes the
  // new step, so the following ordinary failure waits 10 s and not 1 s.
  EXPECT_EQ(limited.next(t0, true), 5s);
  EXPECT_EQ(limited.next(t0, false), 10s);

  // Jitter adds at most a quarter of the step.
  BackoffPolicy jittered = default_backoff_policy();
  ReconnectBackoff j(jittered);
  // The first wait lies between 500 and 625 ms, the second between 1 and 1.25 s. The lower and
  // upper bounds hold for each step because doubling starts from the plain step and not from the
  // jittered wait.
  for (Duration step : {Duration(500ms), Duration(1s), Duration(2s)}) {
    const Duration w = j.next(t0, false);
    EXPECT_GE(w, step);
    EXPECT_LE(w, step + step / 4);
  }
}

}  // namespace
}  // namespace qx::adapters
