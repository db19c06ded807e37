#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "qx/testing/block_on.hpp"
#include "loopback_socket.hpp"
#include "qx/adapters/transport/http.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "test_ca.hpp"

namespace qx::adapters {
namespace {

namespace ssl = boost::asio::ssl;
using test::block_on;

// An HTTPS server with a certificate from a CA made for this test.
struct TlsServer {
  test::TestCa ca = test::make_test_ca();
  ssl::context ctx{ssl::context::tls_server};
  std::unique_ptr<test::LoopbackServer> server;

  TlsServer() {
    ctx.use_certificate_chain_file(ca.cert_file);
    ctx.use_private_key_file(ca.key_file, ssl::context::pem);
    server = std::make_unique<test::LoopbackServer>([this](test::TcpConn& s) {
      ssl::stream<test::tcp::socket&> tls(test::socket_of(s), ctx);
      boost::system::error_code ec;
      tls.handshake(ssl::stream_base::server, ec);
      if (ec) return;
      boost::asio::streambuf buf;
      boost::asio::read_until(tls, buf, "\r\n\r\n", ec);
      server->record(test::parse_head(std::string(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()))));
      const std::string reply = test::http_reply(200, "{\"secure\":true}");
      boost::asio::write(tls, boost::asio::buffer(reply), ec);
      tls.shutdown(ec);
    });
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(server->port()); }
};

TEST(Https, VerifiesTheServerAgainstTheTrustedCertificates) {
  TlsServer tls;
  HttpClientOptions trusting;
  trusting.user_agent = "Orvex/0.1";
  trusting.ca_file = tls.ca.ca_file;
  auto ok = block_on(HttpClient::build(trusting)->send(HttpRequest("GET", tls.base() + "/x")));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "{\"secure\":true}");

  // The system's store does not know the test CA: the connection is refused.
  HttpClientOptions system;
  system.user_agent = "Orvex/0.1";
  auto refused = block_on(HttpClient::build(system)->send(HttpRequest("GET", tls.base() + "/x")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
}

TEST(Https, HttpsProxyCredentialsTravelInsideTls) {
  TlsServer proxy;  // answers every request it is handed over TLS
  ASSERT_TRUE(set_proxy_url("https://user:secret@127.0.0.1:" + std::to_string(proxy.server->port())));
  HttpClientOptions o;
  o.user_agent = "Orvex/0.1";
  o.ca_file = proxy.ca.ca_file;
  auto c = HttpClient::build(o);
  ASSERT_TRUE(set_proxy_url(std::nullopt));
  auto r = block_on(c->send(HttpRequest("GET", "http://market.test/v1/x")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "{\"secure\":true}");
  ASSERT_EQ(proxy.server->requests().size(), 1u);
  EXPECT_EQ(proxy.server->requests()[0].target, "http://market.test/v1/x");
  EXPECT_EQ(proxy.server->requests()[0].header("Proxy-Authorization"), "Basic " + base64_encode("user:secret"));
}

}  // namespace
}  // namespace qx::adapters
