#include "ws_echo_over_tls.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace qx::test {

void echo_over_tls(TlsOnConn& tls, const std::string& prefix) {
  namespace beast = boost::beast;
  boost::system::error_code ec;
  beast::flat_buffer msg;
  beast::websocket::stream<TlsOnConn&> ws(tls);
  ws.accept(ec);
  ws.read(msg, ec);
  ws.text(true);
  ws.write(boost::asio::buffer(prefix + beast::buffers_to_string(msg.data())), ec);
  msg.consume(msg.size());
  ws.read(msg, ec);
}

}  // namespace qx::test
