/*
 * Runs the Yahoo adapter's two health probes, one over REST and one over WebSocket, against
 * servers on the loopback address. adapter_for builds an adapter from the service's config, a
 * streamer address and optional user settings; a test then drives a probe to its end with block_on
 * and checks both the result and what the servers saw. The REST probe has to get a chart that
 * holds a bar, while the WebSocket probe needs a completed handshake and is refused once a key or
 * another address is set.
 */
#include "qx/adapters/yahoo/yahoo_probes.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "qx/adapters/yahoo/yahoo.hpp"
#include "ws_peer.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::ChartBar;
using test::ChartSpec;

// A streamer that completes the handshake and never sends anything; it reads only to
// see the client's close (which the server side answers by itself).
struct SilentStreamer {
  std::atomic<int> handshakes{0};
  std::mutex m;
  test::WsSeen seen;
  // Declared last because its handler uses the members above through this: members are destroyed
  // in reverse order, so the server goes before the state it touches.
  test::LoopbackServer server{[this](test::TcpConn& s) {
    auto ws = test::accept_websocket(s, seen, m);
    if (!ws) return;
    ++handshakes;
    ws->wait_gone();
  }};
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server.port()) + "/"; }
};

std::shared_ptr<YahooAdapter> adapter_for(const test::YahooService& service, std::string streamer,
                                          std::optional<std::string> key = std::nullopt,
                                          std::optional<std::string> endpoint = std::nullopt) {
  auto config = service.config();
  config.streamer = std::move(streamer);
  // Moves the built-in chart address away from the service, so that an endpoint naming the service
  // counts as a user's own address and not as the public one.
  if (endpoint) config.chart_base = "http://127.0.0.1:1";
  auto made = YahooAdapter::create(config)->with_settings(key, endpoint);
  // ASSERT_TRUE cannot stand in a function that returns a value, so a failed setup is recorded
  // here and comes back as null.
  EXPECT_TRUE(made);
  return made ? std::dynamic_pointer_cast<YahooAdapter>(*made) : nullptr;
}

TEST(YahooProbes, RestAsksForFiveDailyBarsOfAapl) {
  test::YahooService service;
  ChartSpec spec;
  spec.granularity = "1d";
  spec.symbol = "AAPL";
  spec.bars = {ChartBar{test::utc_s(2026, 6, 15, 13, 30), 10, 11, 9, 10.5, 1000}};
  service.on("/v8/finance/chart/", test::chart_reply(spec));
  auto probe = block_on(adapter_for(service, "ws://127.0.0.1:9")->probe_rest(RequestPriority::High));
  ASSERT_TRUE(probe) << probe.error().debug();
  EXPECT_GT(probe->count(), 0);
  EXPECT_EQ(service.targets(), std::vector<std::string>{"/v8/finance/chart/AAPL?interval=1d&range=5d"});

  // An answer that reads but holds no bar is no sign of health.
  spec.bars.clear();
  // Registering the same path again replaces the earlier answer, and a fresh adapter per probe
  // carries nothing over from the last one.
  service.on("/v8/finance/chart/", test::chart_reply(spec));
  probe = block_on(adapter_for(service, "ws://127.0.0.1:9")->probe_rest(RequestPriority::High));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().message(), "upstream parse error: No Yahoo chart data");

  // Failures of the chart call itself come back unchanged.
  service.on("/v8/finance/chart/", test::http_reply(429, "{}"));
  probe = block_on(adapter_for(service, "ws://127.0.0.1:9")->probe_rest(RequestPriority::High));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), MarketError::rate_limited("us-equities"));
}

TEST(YahooProbes, WebSocketMeasuresTheHandshakeWithTheStreamer) {
  test::YahooService service;
  SilentStreamer streamer;
  auto probe = block_on(adapter_for(service, streamer.url())->probe_websocket());
  ASSERT_TRUE(probe) << probe.error().debug();
  EXPECT_GT(probe->count(), 0);
  EXPECT_EQ(streamer.handshakes.load(), 1);
  EXPECT_TRUE(service.requests().empty());
}

TEST(YahooProbes, AStreamerThatNeverAnswersTheCloseDoesNotHoldTheProbe) {
  test::YahooService service;
  std::atomic<int> handshakes{0};
  std::mutex m;
  test::WsSeen seen;
  // Reads the raw socket after the handshake, so the client's close frame is never answered.
  test::LoopbackServer mute([&](test::TcpConn& s) {
    auto ws = test::accept_websocket(s, seen, m);
    if (!ws) return;
    ++handshakes;
    char buf[256];
    while (s.read_some(buf, sizeof buf) > 0) {
    }
  });
  auto probe = block_on(adapter_for(service, "ws://127.0.0.1:" + std::to_string(mute.port()) + "/")->probe_websocket());
  ASSERT_TRUE(probe) << probe.error().debug();
  EXPECT_EQ(handshakes.load(), 1);
}

TEST(YahooProbes, WebSocketNeedsTheYahooEndpoint) {
  test::YahooService service;
  SilentStreamer streamer;
  const std::pair<std::string, std::shared_ptr<YahooAdapter>> cases[] = {
      {"a key", adapter_for(service, streamer.url(), "k")},
      {"another address", adapter_for(service, streamer.url(), std::nullopt, service.base())},
  };
  for (const auto& [what, a] : cases) {
    auto probe = block_on(a->probe_websocket());
    ASSERT_FALSE(probe) << what;
    EXPECT_EQ(probe.error().message(), "invalid provider configuration: No WebSocket health endpoint") << what;
  }
  EXPECT_EQ(streamer.handshakes.load(), 0);

  // The REST probe still asks the user's address.
  service.on("/", test::http_reply(500, "{}"));
  // cases[1] holds the adapter with its own address. The 500 makes the probe fail, but the
  // recorded target shows that the request went to the service although chart_base names port 1.
  auto rest = block_on(cases[1].second->probe_rest(RequestPriority::High));
  ASSERT_FALSE(rest);
  EXPECT_EQ(service.targets(), std::vector<std::string>{"/v8/finance/chart/AAPL?interval=1d&range=5d"});
}

TEST(YahooProbes, WebSocketConnectFailuresAreNetworkErrors) {
  test::YahooService service;
  // A port that was just free: nothing listens there.
  std::uint16_t port = 0;
  {
    test::LoopbackServer gone([](test::TcpConn&) {});
    port = gone.port();
  }
  // An HTTP server that answers the upgrade with a plain 404.
  auto refusing = test::http_server([](const test::RecordedRequest&) { return test::http_reply(404, "no"); });
  const std::string urls[] = {"ws://127.0.0.1:" + std::to_string(port) + "/",
                              "ws://127.0.0.1:" + std::to_string(refusing->port()) + "/"};
  for (const auto& url : urls) {
    auto probe = block_on(adapter_for(service, url)->probe_websocket());
    ASSERT_FALSE(probe) << url;
    EXPECT_EQ(probe.error().kind, MarketErrorKind::Network) << url;
    // rfind from position 0 can match only at the start, so 0u means the message begins with this
    // prefix. The size check below then asks for some detail after it.
    EXPECT_EQ(probe.error().message().rfind("upstream network error: Yahoo WS: ", 0), 0u) << probe.error().message();
    EXPECT_GT(probe.error().text.size(), std::string("Yahoo WS: ").size()) << url;
  }
}

}  // namespace
}  // namespace qx::adapters
