// The WebSocket client over TLS: direct, and inside a proxy's tunnel.
#include "qx/adapters/transport/websocket.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <mutex>

#include <gtest/gtest.h>

#include "loopback_socket.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/testing/block_on.hpp"
#include "test_ca.hpp"
#include "websocket_echo.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test_ws::echo_round;
using test_ws::ProxyScope;
namespace beast = boost::beast;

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

}  // namespace
}  // namespace qx::adapters
