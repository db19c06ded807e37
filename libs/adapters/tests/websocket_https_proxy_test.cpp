// The WebSocket client through an https proxy: TLS to the proxy, and the target's TLS
// inside it for wss.
#include "qx/adapters/transport/websocket.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <mutex>

#include <gtest/gtest.h>

#include "loopback_socket.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/testing/block_on.hpp"
#include "test_ca.hpp"
#include "websocket_echo.hpp"
#include "ws_echo_over_tls.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test_ws::echo_round;
using test_ws::ProxyScope;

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
    if (head.find(":443 ") != std::string::npos) {
      test::echo_tls_inside_tls(tls, server_ctx, "double:");
    } else {
      test::echo_over_tls(tls, "single:");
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
