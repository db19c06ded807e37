#include "qx/adapters/transport/websocket.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "qx/testing/block_on.hpp"
#include "loopback_socket.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "test_ca.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <boost/beast/websocket/ssl.hpp>

namespace qx::adapters {
namespace {

using test::block_on;
namespace beast = boost::beast;

// Echoes one message on an accepted WebSocket over `s`.
void serve_echo(test::TcpConn& s) {
  beast::websocket::stream<test::tcp::socket&> ws(test::socket_of(s));
  ws.accept();
  beast::flat_buffer buf;
  ws.read(buf);
  ws.text(true);
  ws.write(boost::asio::buffer("echo:" + beast::buffers_to_string(buf.data())));
  buf.consume(buf.size());
  boost::system::error_code ec;
  ws.read(buf, ec);  // until the client closes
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

struct ProxyScope {
  explicit ProxyScope(const std::string& url) { EXPECT_TRUE(set_proxy_url(url)); }
  ~ProxyScope() { (void)set_proxy_url(std::nullopt); }
};

// Sends `text` on an open connection and answers the reply.
rt::Task<tl::expected<std::string, WsError>> talk(WsConnection& c, std::string text) {
  EXPECT_EQ(c.handshake_status(), 101);
  auto w = co_await c.write_text(std::move(text));
  if (!w) co_return tl::unexpected(w.error());
  auto r = co_await c.read();
  co_await c.close();
  co_return r;
}

// Connects and exchanges one message, all on one context (a connection lives on the
// context that opened it). The connection is opened from inside a coroutine exactly
// as the adapters open theirs: the plain one-argument call, or options braced in
// place. Both once freed memory that was never allocated on every path.
rt::Task<tl::expected<std::string, WsError>> echo_round(std::string target, std::string text) {
  auto c = co_await connect_websocket_via_proxy(std::move(target));
  if (!c) co_return tl::unexpected(c.error());
  co_return co_await talk(*c, std::move(text));
}
rt::Task<tl::expected<std::string, WsError>> echo_round(std::string target, std::string text, std::string ca_file) {
  auto c = co_await connect_websocket_via_proxy(std::move(target), WsOptions{std::move(ca_file)});
  if (!c) co_return tl::unexpected(c.error());
  co_return co_await talk(*c, std::move(text));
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

// TLS and the WebSocket handshake on `s`, then one echo.
void serve_tls_echo(test::TcpConn& s, boost::asio::ssl::context& ctx) {
  beast::websocket::stream<boost::asio::ssl::stream<test::tcp::socket&>> ws(test::socket_of(s), ctx);
  boost::system::error_code ec;
  ws.next_layer().handshake(boost::asio::ssl::stream_base::server, ec);
  if (ec) return;
  ws.accept(ec);
  if (ec) return;
  beast::flat_buffer buf;
  ws.read(buf, ec);
  ws.text(true);
  ws.write(boost::asio::buffer("tls:" + beast::buffers_to_string(buf.data())), ec);
  buf.consume(buf.size());
  ws.read(buf, ec);
}

TEST(WebSocketTunnel, RunsTlsInsideTheTunnelAndDirect) {
  auto ca = test::make_test_ca();
  boost::asio::ssl::context server_ctx(boost::asio::ssl::context::tls_server);
  server_ctx.use_certificate_chain_file(ca.cert_file);
  server_ctx.use_private_key_file(ca.key_file, boost::asio::ssl::context::pem);
  const std::string trust = ca.ca_file;

  // Direct: a wss server on the loopback address.
  auto direct = std::make_unique<test::LoopbackServer>([&](test::TcpConn& s) { serve_tls_echo(s, server_ctx); });
  auto r = block_on(echo_round("wss://127.0.0.1:" + std::to_string(direct->port()) + "/", "a", trust));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "tls:a");
  // Without the test CA the server is not trusted.
  auto untrusted = block_on(echo_round("wss://127.0.0.1:" + std::to_string(direct->port()) + "/", "a"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, WsErrorKind::Tls);

  // Through the tunnel: the proxy answers 200 and then plays the far end, which
  // presents the certificate of market.test; TLS runs inside the tunnel.
  auto proxy = std::make_unique<test::LoopbackServer>([&](test::TcpConn& s) {
    (void)test::read_head(s);
    s.write("HTTP/1.1 200 OK\r\n\r\n");
    serve_tls_echo(s, server_ctx);
  });
  ProxyScope scope("http://127.0.0.1:" + std::to_string(proxy->port()));
  auto tunneled = block_on(echo_round("wss://market.test/feed", "b", trust));
  ASSERT_TRUE(tunneled) << tunneled.error().display();
  EXPECT_EQ(*tunneled, "tls:b");
  auto wrong_name = block_on(echo_round("wss://other.test/feed", "c", trust));
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().kind, WsErrorKind::Tls);
}

TEST(WebSocketTunnel, HttpsProxiesAreSpokenToOverTls) {
  namespace ssl = boost::asio::ssl;
  auto ca = test::make_test_ca();
  ssl::context server_ctx(ssl::context::tls_server);
  server_ctx.use_certificate_chain_file(ca.cert_file);
  server_ctx.use_private_key_file(ca.key_file, ssl::context::pem);
  const std::string trust = ca.ca_file;

  // The proxy: TLS first, then the CONNECT exchange inside it, then the far end:
  // a plain WebSocket for ws targets, one more TLS layer for wss targets.
  std::string recorded;
  std::mutex m;
  auto proxy = std::make_unique<test::LoopbackServer>([&](test::TcpConn& s) {
    ssl::stream<test::tcp::socket&> tls(test::socket_of(s), server_ctx);
    boost::system::error_code ec;
    tls.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    boost::asio::streambuf buf;
    boost::asio::read_until(tls, buf, "\r\n\r\n", ec);
    std::string head(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
    {
      std::lock_guard lock(m);
      recorded = head;
    }
    boost::asio::write(tls, boost::asio::buffer(std::string("HTTP/1.1 200 OK\r\n\r\n")), ec);
    beast::flat_buffer msg;
    if (head.find(":443 ") != std::string::npos) {
      beast::websocket::stream<ssl::stream<ssl::stream<test::tcp::socket&>&>> ws(tls, server_ctx);
      ws.next_layer().handshake(ssl::stream_base::server, ec);
      if (ec) return;
      ws.accept(ec);
      ws.read(msg, ec);
      ws.text(true);
      ws.write(boost::asio::buffer("double:" + beast::buffers_to_string(msg.data())), ec);
      msg.consume(msg.size());
      ws.read(msg, ec);
    } else {
      beast::websocket::stream<ssl::stream<test::tcp::socket&>&> ws(tls);
      ws.accept(ec);
      ws.read(msg, ec);
      ws.text(true);
      ws.write(boost::asio::buffer("single:" + beast::buffers_to_string(msg.data())), ec);
      msg.consume(msg.size());
      ws.read(msg, ec);
    }
  });
  ProxyScope scope("https://user:secret@127.0.0.1:" + std::to_string(proxy->port()));

  auto plain = block_on(echo_round("ws://market.test/feed", "a", trust));
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(*plain, "single:a");
  {
    std::lock_guard lock(m);
    EXPECT_EQ(recorded, "CONNECT market.test:80 HTTP/1.1\r\nHost: market.test:80\r\nProxy-Authorization: Basic " +
                            base64_encode("user:secret") + "\r\n\r\n");
  }
  auto secure = block_on(echo_round("wss://market.test/feed", "b", trust));
  ASSERT_TRUE(secure) << secure.error().display();
  EXPECT_EQ(*secure, "double:b");

  // A proxy whose certificate is not trusted gets nothing, credentials least of all.
  {
    std::lock_guard lock(m);
    recorded.clear();
  }
  auto untrusted = block_on(echo_round("ws://market.test/feed", "c"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, WsErrorKind::Tls);
  std::lock_guard lock(m);
  EXPECT_TRUE(recorded.empty());
}

}  // namespace
}  // namespace qx::adapters
