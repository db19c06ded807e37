// Finnhub's live side: the trade-stream address, live bars through the trade stream,
// relay and bar feed against a loopback WebSocket server, live quotes, and the key
// kept out of every error text and diagnostic.

#include <gtest/gtest.h>

#include <algorithm>

#include "finnhub_service.hpp"
#include "qx/adapters/finnhub/finnhub.hpp"
#include "qx/testing/block_on.hpp"
#include "streamer_test_kit.hpp"
#include "ws_stream_server.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;
using namespace test_finnhub;
using test::block_on;
using test::WsPeer;
using test::WsStreamServer;

// New York summer time (UTC-4), in ms.
std::int64_t edt_ms(unsigned day, int hh, int mm = 0, int ss = 0) {
  return (test::edt_s(2026, 6, day, hh, mm) + ss) * 1000;
}
const std::int64_t kMinute = edt_ms(17, 14, 0);  // Wednesday 17 June 2026, 14:00

std::string trade_message(std::string_view code, double price, std::int64_t t, double volume) {
  return R"({"type":"trade","data":[{"s":")" + std::string(code) + R"(","p":)" + test::json_number(price) +
         R"(,"t":)" + std::to_string(t) + R"(,"v":)" + test::json_number(volume) + "}]}";
}

std::string candles_at(std::initializer_list<std::int64_t> times_ms) {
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
std::uint16_t refused_port() { return test::unused_port(); }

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

TEST(FinnhubStreamAddress, ByTheEndpointsWholeHost) {
  struct Case {
    std::optional<std::string> endpoint;
    std::string url;
  };
  const std::string preset = "wss://ws.finnhub.io?token=k1";
  const Case cases[] = {
      {std::nullopt, preset},
      {"https://finnhub.io", preset},
      {"https://finnhub.io/", preset},
      {"https://www.finnhub.io", preset},
      {"https://WWW.Finnhub.IO", preset},
      {"https://finnhub.io/api/v1", preset},
      // Other hosts get the key where the user pointed them, however alike the name.
      {"https://finnhub.io.example.net", "wss://finnhub.io.example.net/ws?token=k1"},
      {"https://wwwfinnhub.io", "wss://wwwfinnhub.io/ws?token=k1"},
      {"https://www.www.finnhub.io", "wss://www.www.finnhub.io/ws?token=k1"},
      {"https://gateway.example/finnhub", "wss://gateway.example/finnhub/ws?token=k1"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws?token=k1"},
      {"http://127.0.0.1:8080/fh", "ws://127.0.0.1:8080/fh/ws?token=k1"},
  };
  auto registered = FinnhubAdapter::create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint.value_or("(none)"));
    auto configured = registered->with_settings("  k1\t", c.endpoint);
    ASSERT_TRUE(configured) << configured.error().message();
    auto url = finnhub_ws_url(dynamic_cast<const FinnhubAdapter&>(**configured));
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, c.url);
  }
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
    auto keyless = registered->with_settings(key, std::nullopt);
    ASSERT_TRUE(keyless);
    auto refused = finnhub_ws_url(dynamic_cast<const FinnhubAdapter&>(**keyless));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid provider configuration: " + std::string(kFinnhubNoKey));
  }
}

TEST(FinnhubParse, MergesTradesByCode) {
  auto parse = [](std::string_view text) {
    auto v = json::parse_json(text);
    EXPECT_TRUE(v);
    return parse_finnhub_ws_message(*v);
  };
  const auto merged = parse(R"({"type":"trade","data":[
      {"s":"aapl","p":101,"t":1000,"v":5},{"s":" AAPL ","p":102,"t":1000,"v":7},
      {"s":"AAPL","p":150,"t":999,"v":1},{"s":"AAPL","p":1,"t":1000.5,"v":1},{"s":"AAPL","p":0,"t":2000,"v":1},
      {"s":"MSFT","p":300,"t":5,"v":-3},{"s":"MSFT","p":301,"t":4},{"p":1,"t":1},{"s":"X","p":1,"t":-1}]})");
  ASSERT_EQ(merged.size(), 2u);
  const auto& aapl = merged[0].code == "AAPL" ? merged[0] : merged[1];
  const auto& msft = merged[0].code == "AAPL" ? merged[1] : merged[0];
  EXPECT_EQ(aapl, (StreamTrade{"AAPL", 102, 1000, 13}));  // the older trade adds its volume only
  EXPECT_EQ(msft, (StreamTrade{"MSFT", 300, 5, 0}));
  EXPECT_TRUE(parse(R"({"type":"ping"})").empty());
  EXPECT_TRUE(parse(R"({"type":"error","msg":"Invalid token"})").empty());
  EXPECT_TRUE(parse(R"({"type":"trade","data":{}})").empty());
  EXPECT_EQ(finnhub_subscribe_frame("AAPL"), R"({"symbol":"AAPL","type":"subscribe"})");
}

// The whole chain of a keyed live bar stream: trade stream -> relay -> bar feed, with
// the handle dropped while trades back up in every channel.
TEST(FinnhubLiveBars, TradesMoveThePolledBarUntilTheHandleGoes) {
  const std::int64_t tuesday_night = edt_ms(16, 21, 30, 5);
  Stage stage;
  std::atomic<bool> burst_sent{false};
  WsStreamServer server([&](WsPeer& peer) {
    if (!peer.read()) return;  // the subscription
    stage.wait(1);
    peer.send_text(trade_message("AAPL", 187.25, tuesday_night, 2));
    peer.send_text(trade_message(" aapl", 101.5, kMinute + 40'000, 3));
    stage.wait(2);
    for (int i = 0; i < 400; ++i) peer.send_text(trade_message("AAPL", 102 + i / 100.0, kMinute + 41'000 + i, 1));
    burst_sent = true;
    peer.wait_gone();
  });
  LiveRig x;
  x.rig.finnhub.on("/api/v1/stock/candle", candles_at({kMinute - 120'000, kMinute - 60'000, kMinute}));
  auto adapter = x.make(std::string(kCanary), server.url(""));
  const long yahoo_owners = adapter->yahoo().use_count();

  auto [tx, rx] = rt::channel<StreamEvent>(4);
  auto handle = x.bars(*adapter, Timeframe::M1, std::move(tx));
  ASSERT_TRUE(handle) << handle.error().message();

  // The first poll stands the bar up.
  auto first = x.rt.run(rx.recv());
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<BarUpdated>(*first));
  EXPECT_EQ(std::get<BarUpdated>(*first).bar, (Bar{kMinute, 100, 101, 99, 100.5, 10}));
  ASSERT_TRUE(test::eventually([&] { return server.seen().size() == 1 && server.seen()[0].texts.size() == 1; }));
  EXPECT_EQ(server.seen()[0].target, "/?token=" + std::string(kCanary));
  EXPECT_EQ(server.seen()[0].texts[0], R"({"symbol":"AAPL","type":"subscribe"})");

  // The overnight trade is noted in the inner Yahoo adapter and is too old for the
  // bar; the regular one moves it.
  stage.set(1);
  auto moved = x.rt.run(rx.recv());
  ASSERT_TRUE(moved);
  ASSERT_TRUE(std::holds_alternative<BarUpdated>(*moved));
  EXPECT_EQ(std::get<BarUpdated>(*moved).bar, (Bar{kMinute, 100, 101.5, 99, 101.5, 13}));
  EXPECT_EQ(std::get<BarUpdated>(*moved).timeframe, Timeframe::M1);
  const auto noted = adapter->yahoo()->overnight_bars(kAapl);
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted.begin()->first, tuesday_night / 60'000 * 60'000);
  EXPECT_EQ(noted.begin()->second.close, 187.25);
  EXPECT_EQ(noted.begin()->second.volume, 2);

  // A burst nobody reads: the feed waits on the full sink, the relay and the stream on
  // theirs. Dropping the handle then ends all three.
  stage.set(2);
  ASSERT_TRUE(test::eventually([&] { return burst_sent.load(); }));
  std::this_thread::sleep_for(20ms);
  *handle = StreamHandle{};
  int drained = 0;
  while (x.rt.run(rx.recv())) ++drained;
  EXPECT_LE(drained, 4);
  EXPECT_TRUE(test::eventually([&] { return server.seen()[0].close_frame; }));
  EXPECT_TRUE(test::eventually([&] { return adapter->yahoo().use_count() == yahoo_owners; }));
  EXPECT_TRUE(test::eventually([&] { return x.clock->pending() == 0; }));  // no heartbeat, no poll
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(x.polls(), 0u);
}

TEST(FinnhubLiveBars, SecondsAreRefusedAndNothingKeepsRunning) {
  WsStreamServer server([](WsPeer& peer) { peer.wait_gone(); });
  LiveRig x;
  for (std::optional<std::string> key : {std::optional<std::string>("k"), std::optional<std::string>()}) {
    for (const auto& tf : {Timeframe::S1, Timeframe::custom(30, TimeUnit::Second)}) {
      SCOPED_TRACE(key.value_or("no key") + " " + tf.code());
      auto adapter = x.make(key, server.url(""));
      const long yahoo_owners = adapter->yahoo().use_count();
      auto [tx, rx] = rt::channel<StreamEvent>(4);
      auto refused = x.bars(*adapter, tf, std::move(tx));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(), "provider 'us-finnhub' does not support timeframe " + tf.code());
      EXPECT_FALSE(x.rt.run(rx.recv()));
      EXPECT_TRUE(test::eventually([&] { return adapter->yahoo().use_count() == yahoo_owners; }));
    }
  }
  // A keyed session may have subscribed before the refusal; then it said goodbye.
  EXPECT_TRUE(test::eventually([&] {
    for (const auto& seen : server.seen())
      if (!seen.texts.empty() && !seen.close_frame) return false;
    return true;
  }));
  EXPECT_TRUE(test::eventually([&] { return x.clock->pending() == 0; }));
  EXPECT_EQ(x.polls(), 0u);
}

TEST(FinnhubLiveBars, WithoutAUsableKeyThePollingDriverRunsEveryFourSeconds) {
  WsStreamServer server([](WsPeer& peer) { peer.wait_gone(); });
  LiveRig x;
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    auto adapter = x.make(key, server.url(""));
    auto [tx, rx] = rt::channel<StreamEvent>(4);
    ASSERT_TRUE(x.bars(*adapter, Timeframe::M5, std::move(tx)));
    EXPECT_FALSE(adapter->stream_quotes({kAapl}, QuoteSink(4)).started());
  }
  ASSERT_EQ(x.polls(), 2u);
  for (const auto& [request, period] : x.polled) {
    EXPECT_EQ(request.symbol, kAapl);
    EXPECT_EQ(request.timeframe, Timeframe::M5);
    EXPECT_EQ(period, 4s);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.connections(), 0);
}

TEST(FinnhubLiveQuotes, TradesBecomeQuotesOnTheRestPreviousClose) {
  Stage stage;
  WsStreamServer server([&](WsPeer& peer) {
    if (!peer.read() || !peer.read()) return;  // AAPL and MSFT, in either order
    stage.wait(1);
    peer.send_text(trade_message("AAPL", 101, edt_ms(17, 10, 0), 5));
    peer.send_text(trade_message("AAPL", 99, edt_ms(17, 17, 0), 1));
    peer.wait_gone();
  });
  LiveRig x;
  x.rig.finnhub.on("/api/v1/quote", ok(R"({"c":100.5,"pc":100})"));
  auto adapter = x.make("k", server.url(""));
  ASSERT_TRUE(block_on(adapter->fetch_quotes({kAapl}, RequestPriority::High)));

  QuoteSink sink(16);
  auto listener = sink.subscribe();
  auto started = adapter->stream_quotes({kAapl, SymbolId{"NYSE", "msft", Market::US}}, std::move(sink));
  ASSERT_TRUE(started.started());
  ASSERT_TRUE(test::eventually([&] { return server.seen().size() == 1 && server.seen()[0].texts.size() == 2; }));
  auto subscribed = server.seen()[0].texts;
  std::sort(subscribed.begin(), subscribed.end());
  EXPECT_EQ(subscribed, (std::vector<std::string>{R"({"symbol":"AAPL","type":"subscribe"})",
                                                   R"({"symbol":"MSFT","type":"subscribe"})"}));
  stage.set(1);

  auto regular = x.rt.run(listener.recv());
  ASSERT_TRUE(regular);
  EXPECT_EQ((*regular)->symbol, kAapl);
  EXPECT_EQ((*regular)->last, 101);
  EXPECT_EQ((*regular)->changePct, (101.0 / 100.0 - 1) * 100);
  EXPECT_EQ((*regular)->facts.session, SessionKind::REGULAR);
  EXPECT_EQ((*regular)->receivedAt, x.clock->wall_base);
  auto post = x.rt.run(listener.recv());
  ASSERT_TRUE(post);
  EXPECT_EQ((*post)->last, 99);
  EXPECT_EQ((*post)->changePct, (101.0 / 100.0 - 1) * 100);
  EXPECT_EQ((*post)->facts.session, SessionKind::POST);
  EXPECT_EQ((*post)->facts.regular, PricePoint::checked(101.0, std::nullopt));
  EXPECT_EQ((*post)->facts.extendedBase, PricePoint::checked(101.0, std::nullopt));
  EXPECT_EQ(adapter->prices().regular_price->get("AAPL"), 101);

  started.handle.reset();
  EXPECT_TRUE(test::eventually([&] { return server.seen()[0].close_frame; }));
  EXPECT_TRUE(test::eventually([&] { return x.clock->pending() == 0; }));
}

// Everything written to stderr while it lives, even when an assertion leaves early.
class StderrCapture {
 public:
  explicit StderrCapture(std::string& out) : out_(out) { ::testing::internal::CaptureStderr(); }
  ~StderrCapture() { out_ = ::testing::internal::GetCapturedStderr(); }

 private:
  std::string& out_;
};

// A recognisable key through every path that can fail: refused connections, REST
// errors that echo it, a stream server that complains and hangs up. It may travel in the request header and
// the stream address only.
TEST(FinnhubKey, NeverInErrorsOrDiagnostics) {
  WsStreamServer closing([](WsPeer& peer) {
    peer.send_text(R"({"type":"error","msg":"Invalid token )" + std::string(kCanary) + R"("})");
    peer.drop();
  });
  LiveRig x;
  x.rig.finnhub.handle([](const test::RecordedRequest& r) -> std::optional<std::string> {
    const std::string echo = R"({"error":"Invalid API key )" + std::string(kCanary) + R"("})";
    if (r.target.starts_with("/api/v1/quote?symbol=AAPL")) return test::http_reply(401, echo);
    if (r.target.starts_with("/api/v1/quote")) return test::http_reply(429, echo);
    return test::http_reply(403, echo);
  });
  const std::string padded = " " + std::string(kCanary) + " ";
  const std::string dead = "http://127.0.0.1:" + std::to_string(refused_port());
  std::vector<std::string> errors;
  auto note = [&](const MarketError& e) {
    errors.push_back(e.message());
    errors.push_back(e.debug());
  };

  std::string diagnostics;
  {
    StderrCapture capture(diagnostics);
    auto served = x.make(padded, closing.url(""));
    auto unreachable = x.make(padded, closing.url(""), dead);
    for (const auto& a : {served, unreachable}) {
      if (auto r = block_on(a->probe_rest(RequestPriority::High)); !r) note(r.error());
      if (auto r = block_on(a->probe_websocket()); !r) note(r.error());
      if (auto r = block_on(a->fetch_quotes({SymbolId{"NASDAQ", "MSFT", Market::US}}, RequestPriority::High)); !r)
        note(r.error());
      (void)block_on(a->search_symbols("AAPL", std::nullopt, RequestPriority::High));
      HistoryRequest request{kAapl, Timeframe::M1, 5, std::nullopt, std::nullopt};
      if (auto r = block_on(a->fetch_bar_page(request, RequestPriority::High)); !r) note(r.error());
      errors.push_back(std::string(a->source_key()));
    }
  }
  EXPECT_EQ(diagnostics.find(kCanary), std::string::npos) << diagnostics;
  EXPECT_GE(errors.size(), 8u);
  for (const auto& text : errors) EXPECT_EQ(text.find(kCanary), std::string::npos) << text;
  // It did travel where the services want it.
  ASSERT_FALSE(x.rig.finnhub.requests().empty());
  EXPECT_EQ(x.rig.finnhub.requests()[0].header("X-Finnhub-Token"), std::string(kCanary));
  EXPECT_EQ(closing.seen().at(0).target, "/?token=" + std::string(kCanary));
}

}  // namespace
}  // namespace qx::adapters
