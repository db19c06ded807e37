#include "ws_echo_over_tls.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ws_echo_once.hpp"

namespace qx::test {

void echo_over_tls(TlsOnConn& tls, const std::string& prefix) {
  boost::beast::websocket::stream<TlsOnConn&> ws(tls);
  echo_once(ws, prefix);
}

}  // namespace qx::test
