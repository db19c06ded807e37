#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ws_echo_over_tls.hpp"

namespace qx::test {

void echo_tls_inside_tls(TlsOnConn& tls, boost::asio::ssl::context& ctx, const std::string& prefix) {
  namespace beast = boost::beast;
  namespace ssl = boost::asio::ssl;
  boost::system::error_code ec;
  beast::flat_buffer msg;
  beast::websocket::stream<ssl::stream<TlsOnConn&>> ws(tls, ctx);
  ws.next_layer().handshake(ssl::stream_base::server, ec);
  if (ec) return;
  ws.accept(ec);
  ws.read(msg, ec);
  ws.text(true);
  ws.write(boost::asio::buffer(prefix + beast::buffers_to_string(msg.data())), ec);
  msg.consume(msg.size());
  ws.read(msg, ec);
}

}  // namespace qx::test
