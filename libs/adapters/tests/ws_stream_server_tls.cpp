// The TLS half of the WebSocket stand-in, in a file of its own: Beast's WebSocket over
// a TLS stream is the costliest of the kit's templates to compile.
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ws_peer_beast.hpp"
#include "ws_stream_server.hpp"

namespace qx::test {

void WsStreamServer::serve_tls(TcpConn& s) {
  using TlsWs = wsbeast::websocket::stream<boost::asio::ssl::stream<tcp::socket&>>;
  PeerOf<TlsWs> peer(socket_of(s), *ctx_);
  boost::system::error_code ec;
  peer.ws().next_layer().handshake(boost::asio::ssl::stream_base::server, ec);
  if (ec) return;
  run(peer);
}

}  // namespace qx::test
