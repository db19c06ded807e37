/*
 * Runs the WebSocket health probes against local servers whose scripts decide how each ping is
 * answered. The lower tests call probe_stream_endpoint with an explicit address, while the later
 * ones go through probe_exchange_ws or an adapter and redirect the endpoints with a stream
 * context. A probe returns the time it took, or a network error. After the call the server's
 * record of targets, texts and pongs shows what the client really sent.
 */
#include "qx/adapters/exchange_venues/exchange_probes.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "qx/adapters/binance/binance.hpp"
#include "qx/adapters/exchange_venues/exchange_venue.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/testing/block_on.hpp"
#include "ws_stream_server.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;
using test::block_on;
using test::WsPeer;
using test::WsStreamServer;
using Kind = StreamVenue::Kind;

// The venue decides the kind of ping: Spot is probed with a control Ping, the other two with the
// text "ping".
const StreamVenue kSpot{Kind::BinanceSpot, ""};
const StreamVenue kOkx{Kind::Okx, ""};
const StreamVenue kBitget{Kind::Bitget, "USDC-FUTURES"};

// The server's CA file is always passed, because the text ping test runs this helper over TLS.
MarketResult<Duration> probe(StreamVenue venue, const WsStreamServer& server, const std::string& path = "/ws") {
  return block_on(probe_stream_endpoint(std::move(venue), server.url(path), WsOptions(server.ca_file())));
}

// A context whose endpoints are the server's, so the adapters' probes land there.
std::shared_ptr<ExchangeStreamContext> on_server(const WsStreamServer& server) {
  auto ctx = std::make_shared<ExchangeStreamContext>();
  // The endpoint function keeps a plain pointer, so the server must outlive every use of the
  // context.
  const WsStreamServer* s = &server;
  ctx->endpoint = [s](const StreamVenue& v, StreamKind k) { return s->url(std::string(stream_endpoint_path(v, k))); };
  ctx->ws_options = WsOptions(server.ca_file());
  return ctx;
}

TEST(ExchangeWsProbe, ControlPingWaitsForItsOwnPong) {
  // The script sends without reading first. Wrong payloads, an empty one, a text and a binary
  // message all come before the right Pong, and none of them may end the probe or fail it.
  WsStreamServer server([](WsPeer& p) {
    // Answers around the client's Ping: only the echo of its payload counts.
    p.pong("other");
    p.pong("");
    p.send_text("pong");       // text is no reply to a control ping
    p.send_binary("orvex-health");
    p.ping("from-server");     // answered, and the wait goes on
    p.pong("orvex-health");
    p.wait_gone();
  });
  auto r = probe(kSpot, server);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_GE(*r, Duration::zero());
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/ws");
  // Just one Pong came from the client, the answer to the server's own Ping, so the probe keeps
  // serving the connection while it waits.
  ASSERT_EQ(seen[0].pongs.size(), 1u);
  EXPECT_EQ(seen[0].pongs[0], "from-server");
}

TEST(ExchangeWsProbe, TextPingWaitsForTheExactWord) {
  for (const StreamVenue& venue : {kOkx, kBitget}) {
    WsStreamServer server([](WsPeer& p) {
      // Nothing is answered before the ping has arrived, and any other first message ends the
      // script without a pong.
      auto ping = p.read();
      if (!ping || *ping != "ping") return;
      // Near misses: another letter case, a trailing space and a JSON wrapper. The comparison is
      // exact, with no trimming.
      for (std::string wrong : {"PONG", "pong ", R"({"op":"pong"})"}) p.send_text(wrong);
      p.pong("orvex-health");  // a control Pong means nothing to a text probe
      p.send_text("pong");
      p.wait_gone();
    }, WsStreamServer::Mode::Tls);
    auto r = probe(venue, server, "/v2/ws/public");
    ASSERT_TRUE(r) << venue.debug() << " " << r.error().message();
    EXPECT_EQ(server.seen()[0].texts, (std::vector<std::string>{"ping"}));
  }
}

TEST(ExchangeWsProbe, FailuresAndTheirTexts) {
  {
    // An orderly close after the ping has a fixed error text, so the whole error is compared.
    WsStreamServer server([](WsPeer& p) {
      (void)p.read();
      p.close();
    });
    auto r = probe(kOkx, server);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MarketError::network("WebSocket closed before pong"));
  }
  {
    // A connection dropped without a close gives a text that depends on the failure; only its kind
    // and prefix are checked.
    WsStreamServer server([](WsPeer& p) { p.drop(); });
    auto r = probe(kSpot, server);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, MarketErrorKind::Network);
    EXPECT_EQ(r.error().text.rfind("WebSocket: ", 0), 0u) << r.error().text;
  }
  {
    // A plain HTTP server refuses the upgrade with 403, so the failure happens before there is a
    // WebSocket at all.
    test::LoopbackServer refusing([](test::TcpConn& s) {
      (void)test::read_head(s);
      s.write(test::http_reply(403, "no"));
    });
    auto r = block_on(probe_stream_endpoint(kSpot, "ws://127.0.0.1:" + std::to_string(refusing.port()) + "/ws",
                                            WsOptions()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, MarketErrorKind::Network);
    EXPECT_EQ(r.error().text.rfind("WebSocket: ", 0), 0u) << r.error().text;
  }
}

TEST(ExchangeWsProbe, OkxProbesBothEndpointsAndAnswersTheSlower) {
  WsStreamServer server([](WsPeer& p) {
    auto ping = p.read();
    if (!ping) return;
    p.send_text("pong");
    p.wait_gone();
  });
  auto ok = block_on(probe_exchange_ws(kOkx, on_server(server)));
  ASSERT_TRUE(ok) << ok.error().message();
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  std::vector<std::string> targets{seen[0].target, seen[1].target};
  // The two connections may arrive in either order, so the targets are sorted before the
  // comparison.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"/ws/v5/business", "/ws/v5/public"}));

  // The slower endpoint decides the answer.
  WsStreamServer slow([](WsPeer& p) {
    auto ping = p.read();
    if (!ping) return;
    // Both endpoints run this script, so neither answers before 120 ms. The check is a lower bound
    // only, since scheduling can add any amount.
    std::this_thread::sleep_for(120ms);
    p.send_text("pong");
    p.wait_gone();
  });
  auto slower = block_on(probe_exchange_ws(kOkx, on_server(slow)));
  ASSERT_TRUE(slower);
  EXPECT_GE(*slower, 120ms);
}

TEST(ExchangeWsProbe, OkxFailsWithEitherEndpointsFailure) {
  // The business endpoint closes; the public one answers. The probe fails.
  WsStreamServer server([](WsPeer& p) {
    auto ping = p.read();
    if (!ping) return;
    p.send_text("pong");
    p.wait_gone();
  });
  test::LoopbackServer business_down([](test::TcpConn& s) {
    (void)test::read_head(s);
    s.write(test::http_reply(503, "down"));
  });
  auto ctx = on_server(server);
  const std::string down = "ws://127.0.0.1:" + std::to_string(business_down.port()) + "/ws/v5/business";
  const WsStreamServer* s = &server;
  // Candle streams are sent to the refusing server and the rest to the working one. The address is
  // captured by value and the server by pointer, so both servers must stay alive through the
  // probe.
  ctx->endpoint = [s, down](const StreamVenue& v, StreamKind k) {
    return k == StreamKind::Candle ? down : s->url(std::string(stream_endpoint_path(v, k)));
  };
  auto r = block_on(probe_exchange_ws(kOkx, ctx));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, MarketErrorKind::Network);
  EXPECT_EQ(r.error().text.rfind("WebSocket: ", 0), 0u) << r.error().text;
}

TEST(ExchangeWsProbe, AdaptersProbeTheirStreamEndpointThroughTheProxy) {
  WsStreamServer server([](WsPeer& p) {
    // Binance gets a control Pong at once; the others answer the text ping.
    p.pong("orvex-health");
    // The Binance probe is already satisfied by the Pong above, so this read may come back empty;
    // the pointer-like check covers that.
    auto m = p.read();
    if (m && *m == "ping") p.send_text("pong");
    p.wait_gone();
  }, WsStreamServer::Mode::Proxy);
  // The proxy setting is not tied to an adapter, so it is cleared in a destructor. That also runs
  // when a failed ASSERT leaves the test early, and later tests do not inherit the proxy.
  struct ProxyScope {
    explicit ProxyScope(const std::string& url) { EXPECT_TRUE(set_proxy_url(url)); }
    ~ProxyScope() { (void)set_proxy_url(std::nullopt); }
  } scope(server.proxy_url());

  ExchangeServices services;
  services.streams = on_server(server);
  // A user address and a key do not move the probe.
  auto bitget = *ExchangeAdapter::create(ExchangeVenue::BitgetCoinFutures, services)
                     ->with_settings("key", std::string_view("https://example.test"));
  auto r = block_on(bitget->websocket_probe()->probe_websocket());
  ASSERT_TRUE(r) << r.error().message();

  BinanceServices binance_services;
  binance_services.streams = on_server(server);
  auto binance = *BinanceAdapter::create(binance_services)->with_settings("key", std::nullopt);
  auto b = block_on(binance->websocket_probe()->probe_websocket());
  ASSERT_TRUE(b) << b.error().message();

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The probes ran one after the other, so the order of the records is fixed and needs no sorting.
  EXPECT_EQ(seen[0].target, "/v2/ws/public");
  EXPECT_EQ(seen[1].target, "/ws");
  // The proxy is given the host name and port, not a resolved address, which is why a name like
  // market.test works here.
  for (const auto& head : server.connect_heads()) EXPECT_EQ(head.rfind("CONNECT market.test:80 ", 0), 0u);
}

}  // namespace
}  // namespace qx::adapters
