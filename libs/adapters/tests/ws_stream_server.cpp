#include "ws_stream_server.hpp"

#include <boost/asio/ssl/context.hpp>

#include "ws_peer_beast.hpp"

namespace qx::test {

namespace {

using PlainWs = wsbeast::websocket::stream<tcp::socket&>;

}  // namespace

std::unique_ptr<WsPeer> accept_websocket(TcpConn& conn, WsSeen& seen, std::mutex& m) {
  auto peer = std::make_unique<PeerOf<PlainWs>>(socket_of(conn));
  peer->record_into(seen, m);
  boost::system::error_code ec;
  peer->ws().accept(ec);
  if (ec) return nullptr;
  return peer;
}

WsStreamServer::WsStreamServer(WsScript script, Mode mode) : script_(std::move(script)), mode_(mode) {
  if (mode_ == Mode::Tls) {
    ca_ = make_test_ca();
    ctx_ = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    ctx_->use_certificate_chain_file(ca_.cert_file);
    ctx_->use_private_key_file(ca_.key_file, boost::asio::ssl::context::pem);
  }
  server_ = std::make_unique<LoopbackServer>([this](TcpConn& s) { serve(s); });
}

WsStreamServer::~WsStreamServer() { server_.reset(); }

void WsStreamServer::serve(TcpConn& s) {
  if (mode_ == Mode::Proxy) {
    std::string head = read_head(s);
    {
      std::lock_guard lock(m_);
      connect_heads_.push_back(head);
    }
    s.write("HTTP/1.1 200 Connection established\r\n\r\n");
  }
  if (mode_ == Mode::Tls) {
    serve_tls(s);
  } else {
    PeerOf<PlainWs> peer(socket_of(s));
    run(peer);
  }
}

}  // namespace qx::test
