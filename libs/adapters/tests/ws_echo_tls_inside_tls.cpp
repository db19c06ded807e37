#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ws_echo_once.hpp"
#include "ws_echo_over_tls.hpp"

namespace qx::test {

void echo_tls_inside_tls(TlsOnConn& tls, boost::asio::ssl::context& ctx, const std::string& prefix) {
  namespace ssl = boost::asio::ssl;
  boost::beast::websocket::stream<ssl::stream<TlsOnConn&>> ws(tls, ctx);
  boost::system::error_code ec;
  ws.next_layer().handshake(ssl::stream_base::server, ec);
  if (ec) return;
  echo_once(ws, prefix);
}

}  // namespace qx::test
