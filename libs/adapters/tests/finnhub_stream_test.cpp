// Finnhub's live side: the trade-stream address, and live bars through the trade
// stream, relay and bar feed against a loopback WebSocket server.

#include <gtest/gtest.h>

#include <algorithm>

#include "finnhub_live_rig.hpp"
#include "finnhub_service.hpp"
#include "qx/adapters/finnhub/finnhub.hpp"
#include "qx/model/refusals.hpp"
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
    EXPECT_EQ(refused.error().message(), "invalid provider configuration: " + refusals::finnhub_no_key().text);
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

}  // namespace
}  // namespace qx::adapters
