#include "qx/adapters/transport/websocket.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/testing/block_on.hpp"
#include "websocket_echo.hpp"
#include "ws_peer.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test_ws::echo_round;
using test_ws::ProxyScope;

// Echoes one message on an accepted WebSocket over `s`.
void serve_echo(test::TcpConn& s) {
  std::mutex m;
  test::WsSeen seen;
  auto ws = test::accept_websocket(s, seen, m);
  if (!ws) return;
  auto message = ws->read();
  if (!message) return;
  ws->send_text("echo:" + *message);
  ws->read();  // until the client closes
}

// A proxy that records the CONNECT head, answers `reply`, and when `then_ws` is set
// becomes the WebSocket server at the far end of the tunnel.
std::unique_ptr<test::LoopbackServer> fake_proxy(std::string reply, bool then_ws) {
  auto holder = std::make_shared<test::LoopbackServer*>(nullptr);
  auto server = std::make_unique<test::LoopbackServer>([holder, reply, then_ws](test::TcpConn& s) {
    (*holder)->record(test::parse_head(test::read_head(s)));
    s.write(reply);
    if (then_ws) serve_echo(s);
    s.shutdown();
  });
  *holder = server.get();
  return server;
}

std::string connect_error(std::string target) {
  auto r = block_on([](std::string target) -> rt::Task<tl::expected<WsConnection, WsError>> {
    co_return co_await connect_websocket_via_proxy(std::move(target));
  }(std::move(target)));
  return r ? std::string("connected") : r.error().display();
}

TEST(WebSocketTunnel, SendsTheExactConnectRequest) {
  struct Case {
    std::string target;
    std::string proxy_userinfo;  // "" or "user:pass@"
    std::string expected;
  };
  const std::string kRefused = "IO error: proxy CONNECT failed: HTTP/1.1 407 Proxy Authentication Required";
  const Case cases[] = {
      {"ws://example.test/feed", "", "CONNECT example.test:80 HTTP/1.1\r\nHost: example.test:80\r\n\r\n"},
      {"wss://example.test/x", "", "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n"},
      {"wss://Example.TEST:443/x", "", "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n"},
      {"ws://example.test:8080/", "", "CONNECT example.test:8080 HTTP/1.1\r\nHost: example.test:8080\r\n\r\n"},
      {"ws://[2001:db8::1]:9/", "", "CONNECT [2001:db8::1]:9 HTTP/1.1\r\nHost: [2001:db8::1]:9\r\n\r\n"},
      {"ws://example.test/", "user:pa%20ss@",
       "CONNECT example.test:80 HTTP/1.1\r\nHost: example.test:80\r\nProxy-Authorization: Basic " +
           base64_encode("user:pa%20ss") + "\r\n\r\n"},
      {"ws://example.test/", "user@",
       "CONNECT example.test:80 HTTP/1.1\r\nHost: example.test:80\r\nProxy-Authorization: Basic dXNlcjo=\r\n\r\n"},
      {"ws://example.test/", ":pw@",
       "CONNECT example.test:80 HTTP/1.1\r\nHost: example.test:80\r\nProxy-Authorization: Basic OnB3\r\n\r\n"},
  };
  for (const auto& c : cases) {
    auto proxy = fake_proxy("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false);
    ProxyScope scope("http://" + c.proxy_userinfo + "127.0.0.1:" + std::to_string(proxy->port()));
    EXPECT_EQ(connect_error(c.target), kRefused) << c.target;
    ASSERT_EQ(proxy->requests().size(), 1u) << c.target;
    EXPECT_EQ(proxy->requests()[0].head, c.expected) << c.target;
  }
}

TEST(WebSocketTunnel, JudgesTheProxyReply) {
  struct Case {
    std::string reply;
    bool then_ws;
    std::string outcome;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", true, "connected"},
      {"HTTP/1.1 200\r\n\r\n", true, "connected"},
      {"HTTP/1.0 200 OK\r\nProxy-Agent: t\r\n\r\n", true, "connected"},
      {"HTTP/1.1 204 No Content\r\n\r\n", false, "IO error: proxy CONNECT failed: HTTP/1.1 204 No Content"},
      {"HTTP/2 200\r\n\r\n", false, "IO error: proxy CONNECT failed: HTTP/2 200"},
      {"http/1.1 200 OK\r\n\r\n", false, "IO error: proxy CONNECT failed: http/1.1 200 OK"},
      {"\r\n\r\n", false, "IO error: proxy CONNECT failed: "},
      {"HTTP/1.1 4\xff\xfe Bad\r\n\r\n", false, "IO error: proxy CONNECT failed: HTTP/1.1 4\xEF\xBF\xBD\xEF\xBF\xBD Bad"},
      {"HTTP/1.1 200 OK\r\n", false, "IO error: proxy closed connection before CONNECT response"},
      {"HTTP/1.1 200 OK\n\n", false, "IO error: proxy closed connection before CONNECT response"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", false,
       "IO error: proxy CONNECT response exceeds 8192 bytes"},
  };
  for (const auto& c : cases) {
    auto proxy = fake_proxy(c.reply, c.then_ws);
    ProxyScope scope("http://127.0.0.1:" + std::to_string(proxy->port()));
    auto r = block_on(echo_round("ws://example.test/stream", "hi"));
    if (c.outcome == "connected") {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, "echo:hi");
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error().display(), c.outcome);
    }
  }
}

TEST(WebSocketTunnel, LoopbackTargetsGoDirectWhateverTheProxy) {
  auto server = std::make_unique<test::LoopbackServer>(serve_echo);
  const std::string port = std::to_string(server->port());
  for (std::string proxy : {std::string(), std::string("http://127.0.0.1:1")}) {
    std::optional<ProxyScope> scope;
    if (!proxy.empty()) scope.emplace(proxy);
    for (std::string host : {"127.0.0.1", "LOCALHOST"}) {
      auto r = block_on(echo_round("ws://" + host + ":" + port + "/", "x"));
      ASSERT_TRUE(r) << host << " " << r.error().display();
      EXPECT_EQ(*r, "echo:x");
    }
  }
}

TEST(WebSocketTunnel, RefusesAddressesThatDoNotParse) {
  EXPECT_EQ(connect_error("not a url"), "IO error: invalid websocket url: relative URL without a base");
  auto proxy = fake_proxy("HTTP/1.1 407 No\r\n\r\n", false);
  ProxyScope scope("http://127.0.0.1:" + std::to_string(proxy->port()));
  EXPECT_EQ(connect_error("::"), "IO error: invalid websocket url: relative URL without a base");
  EXPECT_TRUE(proxy->requests().empty());
}

}  // namespace
}  // namespace qx::adapters
