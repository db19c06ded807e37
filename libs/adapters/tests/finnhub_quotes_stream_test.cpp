// Finnhub's live side without a usable key (the polling driver), live quotes, and the
// key kept out of every error text and diagnostic.
#include <gtest/gtest.h>

#include <algorithm>

#include "finnhub_live_rig.hpp"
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

TEST(FinnhubLiveBars, WithoutAUsableKeyThePollingDriverRunsEveryFourSeconds) {
  // This server is there to be left alone: the last check wants zero connections.
  WsStreamServer server([](WsPeer& peer) { peer.wait_gone(); });
  LiveRig x;
  // A key made of blanks must behave like no key at all.
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    auto adapter = x.make(key, server.url(""));
    auto [tx, rx] = rt::channel<StreamEvent>(4);
    ASSERT_TRUE(x.bars(*adapter, Timeframe::M5, std::move(tx)));
    // Live quotes do not fall back to polling: without a key the stream does not start.
    EXPECT_FALSE(adapter->stream_quotes({kAapl}, QuoteSink(4)).started());
  }
  ASSERT_EQ(x.polls(), 2u);
  for (const auto& [request, period] : x.polled) {
    EXPECT_EQ(request.symbol, kAapl);
    EXPECT_EQ(request.timeframe, Timeframe::M5);
    EXPECT_EQ(period, 4s);
  }
  // Gives a stray connection time to show up before the count is checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.connections(), 0);
}

TEST(FinnhubLiveQuotes, TradesBecomeQuotesOnTheRestPreviousClose) {
  Stage stage;
  WsStreamServer server([&](WsPeer& peer) {
    if (!peer.read() || !peer.read()) return;  // AAPL and MSFT, in either order
    // Holds the trades back until stage.set(1), which comes after the listener is in place and the
    // subscriptions are checked.
    stage.wait(1);
    peer.send_text(trade_message("AAPL", 101, edt_ms(17, 10, 0), 5));
    // 17:00 in New York is after the 16:00 close, while the 10:00 trade falls in regular hours.
    peer.send_text(trade_message("AAPL", 99, edt_ms(17, 17, 0), 1));
    peer.wait_gone();
  });
  LiveRig x;
  x.rig.finnhub.on("/api/v1/quote", ok(R"({"c":100.5,"pc":100})"));
  auto adapter = x.make("k", server.url(""));
  // Comes before the stream because this REST answer brings the previous close of 100 that the
  // trades are measured against.
  ASSERT_TRUE(block_on(adapter->fetch_quotes({kAapl}, RequestPriority::High)));

  QuoteSink sink(16);
  // Subscribes now because the sink is moved into stream_quotes below.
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
  // The trade at 99 does not turn this into -1: the change stays that of the regular price, 101
  // over 100, and 101 becomes the base of the after-hours move.
  EXPECT_EQ((*post)->changePct, (101.0 / 100.0 - 1) * 100);
  EXPECT_EQ((*post)->facts.session, SessionKind::POST);
  EXPECT_EQ((*post)->facts.regular, PricePoint::checked(101.0, std::nullopt));
  EXPECT_EQ((*post)->facts.extendedBase, PricePoint::checked(101.0, std::nullopt));
  EXPECT_EQ(adapter->prices().regular_price->get("AAPL"), 101);

  // Dropping the handle must close the socket with a close frame and leave no wait pending on the
  // manual clock.
  started.handle.reset();
  EXPECT_TRUE(test::eventually([&] { return server.seen()[0].close_frame; }));
  EXPECT_TRUE(test::eventually([&] { return x.clock->pending() == 0; }));
}

// Everything written to stderr while it lives, even when an assertion leaves early.
class StderrCapture {
 public:
  // The string is held by reference and filled in by the destructor, so it must outlive this
  // object and be read after it. gtest allows one stderr capture at a time.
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
    // Tested first because the next prefix matches this target too.
    if (r.target.starts_with("/api/v1/quote?symbol=AAPL")) return test::http_reply(401, echo);
    if (r.target.starts_with("/api/v1/quote")) return test::http_reply(429, echo);
    return test::http_reply(403, echo);
  });
  // The checks at the end expect the key to travel without these blanks.
  const std::string padded = " " + std::string(kCanary) + " ";
  const std::string dead = "http://127.0.0.1:" + std::to_string(refused_port());
  std::vector<std::string> errors;
  auto note = [&](const MarketError& e) {
    errors.push_back(e.message());
    errors.push_back(e.debug());
  };

  std::string diagnostics;
  {
    // Declared before the adapters, so it is destroyed after them and still captures while they
    // are released.
    StderrCapture capture(diagnostics);
    auto served = x.make(padded, closing.url(""));
    auto unreachable = x.make(padded, closing.url(""), dead);
    // The first adapter gets error replies that echo the key, the second gets refused REST
    // connections; both use the stream server that complains and drops.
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
  // Two of the texts are source keys and a failed call adds two, so 8 takes at least three
  // failures. Without this floor the loop below could pass with hardly any error text to search.
  EXPECT_GE(errors.size(), 8u);
  for (const auto& text : errors) EXPECT_EQ(text.find(kCanary), std::string::npos) << text;
  // It did travel where the services want it.
  ASSERT_FALSE(x.rig.finnhub.requests().empty());
  EXPECT_EQ(x.rig.finnhub.requests()[0].header("X-Finnhub-Token"), std::string(kCanary));
  EXPECT_EQ(closing.seen().at(0).target, "/?token=" + std::string(kCanary));
}

}  // namespace
}  // namespace qx::adapters
