/*
 * Checks how the Alpaca adapter turns live trades into quotes and bars, and when it polls instead.
 * The polling cases swap in a driver that records its calls, so they need no stream server. The
 * trade cases run a local WebSocket server whose script plays the service, a runtime thread for
 * the adapter's tasks and a manual clock, and then read results from the receiving end of the
 * sink. Both scripts read two client messages, the authentication and the subscription, before
 * they send a trade.
 */
#include <gtest/gtest.h>

#include "alpaca_service.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/runtime/sync.hpp"
#include "streamer_test_kit.hpp"
#include "ws_stream_server.hpp"

namespace qx::adapters {
namespace {

using test::AlpacaService;

const SymbolId kAapl = *SymbolId::parse("US:NASDAQ:AAPL");
const SymbolId kMsft = *SymbolId::parse("US:NASDAQ:MSFT");

// Wednesday 2024-01-10, 10:51 New York.
const std::int64_t kAt1051 = test::alpaca_utc(2024, 1, 10, 15, 51);

// An adapter with keys whose trade stream is the stand-in and whose tasks run on `rt`.
std::shared_ptr<const AlpacaAdapter> streaming_adapter(const AlpacaService& rest, const test::WsStreamServer& ws,
                                                       test::RuntimeThread& rt,
                                                       const std::shared_ptr<test::ManualClock>& clock) {
  AlpacaConfig c = rest.config();
  c.stream_url = ws.url("/v2/iex");
  c.spawn = rt.spawner();
  auto options = std::make_shared<TradeStreamOptions>();
  options->clock = clock->clock();
  options->backoff.jitter = {};
  c.trade_options = options;
  return rest.adapter(test::kAlpacaKeyText, std::move(c));
}

// A polling driver that notes what it was asked to poll.
struct PollLog {
  std::vector<std::pair<std::string, Duration>> calls;  // provider, interval
};

// The log is held by shared pointer, so copies of the driver inside several adapter configurations
// still write to one list.
StreamDriver noting_driver(const std::shared_ptr<PollLog>& log) {
  return [log](std::shared_ptr<const MarketAdapter> adapter, StreamRequest, EventSink, Duration interval) {
    log->calls.emplace_back(std::string(adapter->id()), interval);
    // An empty handle counts as a successful start, so stream_bars succeeds although nothing runs
    // behind it.
    return MarketResult<StreamHandle>(StreamHandle());
  };
}

TEST(AlpacaStream, WithoutAKeyPairBarsArePolledEveryThreeSeconds) {
  AlpacaService service;
  auto log = std::make_shared<PollLog>();
  AlpacaConfig c = service.config();
  c.poll_stream = noting_driver(log);
  // A missing key and a key without a colon both count as having no key pair.
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("PKONLY")}) {
    auto a = service.adapter(key, c);
    auto [tx, rx] = rt::channel<StreamEvent>(8);
    auto handle = test::block_on(a->stream_bars(StreamRequest{kAapl, Timeframe::M1}, std::move(tx)));
    ASSERT_TRUE(handle) << handle.error().message();
    // Quotes are not streamed without a key pair: nothing starts and the sink goes.
    QuoteSink sink(4);
    auto quotes = sink.subscribe();
    EXPECT_FALSE(a->stream_quotes({kAapl}, std::move(sink)).started());
  }
  // One entry per key. The size is asserted first because the loop below would pass without
  // checking anything on an empty log.
  ASSERT_EQ(log->calls.size(), 2u);
  for (const auto& [id, interval] : log->calls) {
    EXPECT_EQ(id, "us-alpaca");
    EXPECT_EQ(interval, std::chrono::seconds(3));
  }
}

// The refusal names the timeframe, and the empty log at the end shows that the polling driver is
// not used as a way out.
TEST(AlpacaStream, SecondsAreRefusedWithOrWithoutKeys) {
  AlpacaService service;
  auto log = std::make_shared<PollLog>();
  AlpacaConfig c = service.config();
  c.poll_stream = noting_driver(log);
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>(test::kAlpacaKeyText)}) {
    auto a = service.adapter(key, c);
    // One preset and one custom timeframe, so the refusal has to cover the unit of seconds and not
    // just a single listed value.
    for (const Timeframe& tf : {Timeframe::S1, Timeframe::custom(30, TimeUnit::Second)}) {
      auto [tx, rx] = rt::channel<StreamEvent>(8);
      auto handle = test::block_on(a->stream_bars(StreamRequest{kAapl, tf}, std::move(tx)));
      ASSERT_FALSE(handle);
      EXPECT_EQ(handle.error(), MarketError::unsupported_timeframe("us-alpaca", tf));
    }
  }
  EXPECT_TRUE(log->calls.empty());
}

TEST(AlpacaStream, QuotesFromTradesAfterAuthenticationAndOneSubscription) {
  AlpacaService rest;
  test::WsStreamServer ws([&](test::WsPeer& peer) {
    // If either read yields nothing, the script ends here instead of sending to a client that is
    // not ready.
    if (!peer.read() || !peer.read()) return;  // authentication, subscription
    peer.send_text(R"([{"T":"success","msg":"authenticated"}])");
    // One message mixes a wanted trade, a symbol outside the subscription and a lower-case ticker
    // that must still match MSFT. Quotes are received in order, so a TSLA quote that slipped
    // through would arrive second and fail the MSFT check.
    peer.send_text(R"([{"T":"t","S":"AAPL","p":101,"s":5,"t":"2024-01-10T15:51:00Z"},
                       {"T":"t","S":"TSLA","p":9,"s":1,"t":"2024-01-10T15:51:00Z"},
                       {"T":"t","S":"msft","p":400,"s":1,"t":"2024-01-13T15:51:00Z"}])");
    // Keeps the connection open until the client leaves. Returning earlier would drop the stream,
    // and a reconnect would upset the check for exactly one connection.
    peer.wait_gone();
  });
  test::RuntimeThread rt;
  auto clock = std::make_shared<test::ManualClock>();
  auto a = streaming_adapter(rest, ws, rt, clock);
  // The change in percent needs a previous close. With 100 stored, the trade at 101 gives (101 /
  // 100 - 1) * 100, about 1 percent. It is set before the stream starts so that the first quote
  // finds it.
  a->prev_close_by_code()->set("AAPL", 100);
  QuoteSink sink(16);
  // Subscribing has to come before the sink is moved away, and it also ensures that the first
  // quote has a receiver.
  auto quotes = sink.subscribe();
  auto started = a->stream_quotes({kMsft, kAapl}, std::move(sink));
  ASSERT_TRUE(started.started());

  auto aapl = rt.run(quotes.recv());
  ASSERT_TRUE(aapl);
  EXPECT_EQ((*aapl)->symbol, kAapl);
  EXPECT_EQ((*aapl)->last, 101);
  EXPECT_EQ((*aapl)->ts, kAt1051);
  EXPECT_EQ((*aapl)->facts.session, SessionKind::REGULAR);
  EXPECT_EQ((*aapl)->changePct, (101.0 / 100 - 1) * 100);
  auto msft = rt.run(quotes.recv());  // TSLA was not asked for
  ASSERT_TRUE(msft);
  EXPECT_EQ((*msft)->symbol, kMsft);
  EXPECT_EQ((*msft)->facts.session, SessionKind::OVERNIGHT);  // a Saturday
  // The regular-session trade also updates the price table that the adapter exposes, not just the
  // quote.
  EXPECT_EQ(a->regular_price_by_code()->get("AAPL"), 101.0);

  const auto seen = ws.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v2/iex");
  ASSERT_GE(seen[0].texts.size(), 2u);
  EXPECT_EQ(seen[0].texts[0], R"({"action":"auth","key":"PKCANARY01","secret":"s3cr3t-CANARY"})");
  // The symbols keep the order of the request, MSFT before AAPL; they are not sorted.
  EXPECT_EQ(seen[0].texts[1], R"({"action":"subscribe","trades":["MSFT","AAPL"]})");
  started.handle->cancel();
  // The server notes the Close frame on its own side after cancel returns, so the check is
  // repeated until it holds.
  EXPECT_TRUE(test::eventually([&] { return ws.seen()[0].close_frame; }));
}

TEST(AlpacaStream, BarsFromTradesEndWithACloseWhenDropped) {
  AlpacaService rest;
  // 30 seconds into the 15:51 minute: the bar is still forming, and the trade stamped 15:51:20
  // falls inside it.
  rest.set_now(kAt1051 + 30000);
  rest.on([](const test::RecordedRequest&) {
    return test::json_reply(R"({"bars":[{"t":"2024-01-10T15:51:00Z","o":100,"h":101,"l":99,"c":100.5,"v":10}]})");
  });
  // Holds the trade back until the polled bar has been received; otherwise the order of the two
  // events would be a race. It is atomic because the server's script reads it while the test sets
  // it.
  std::atomic<bool> go{false};
  test::WsStreamServer ws([&](test::WsPeer& peer) {
    if (!peer.read() || !peer.read()) return;
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    peer.send_text(R"([{"T":"t","S":"AAPL","p":102.5,"s":3,"t":"2024-01-10T15:51:20Z"}])");
    peer.wait_gone();
  });
  test::RuntimeThread rt;
  auto clock = std::make_shared<test::ManualClock>();
  clock->wall_base = kAt1051 + 30000;  // the feed asks for bars up to its own now
  auto a = streaming_adapter(rest, ws, rt, clock);
  auto [tx, rx] = rt::channel<StreamEvent>(16);
  auto handle = rt.run(a->stream_bars(StreamRequest{kAapl, Timeframe::M1}, std::move(tx)));
  ASSERT_TRUE(handle) << handle.error().message();

  auto first = rt.run(rx.recv());  // the first poll of the bars service
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<BarUpdated>(*first));
  EXPECT_EQ(std::get<BarUpdated>(*first).bar.close, 100.5);
  go = true;
  auto traded = rt.run(rx.recv());
  ASSERT_TRUE(traded);
  ASSERT_TRUE(std::holds_alternative<BarUpdated>(*traded));
  // The trade is folded into the polled bar instead of opening a new one: the time stays 15:51,
  // the close goes from 100.5 to 102.5, and the high rises from 101 to 102.5.
  const Bar& bar = std::get<BarUpdated>(*traded).bar;
  EXPECT_EQ(bar.time, kAt1051);
  EXPECT_EQ(bar.close, 102.5);
  EXPECT_EQ(bar.high, 102.5);

  handle->cancel();
  EXPECT_TRUE(test::eventually([&] { return !ws.seen().empty() && ws.seen()[0].close_frame; }));
  EXPECT_EQ(ws.connections(), 1);
}

}  // namespace
}  // namespace qx::adapters
