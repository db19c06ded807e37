#include "ws_stream_server.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "loopback_socket.hpp"

namespace qx::test {

namespace {

namespace wsbeast = boost::beast;

using PlainWs = wsbeast::websocket::stream<tcp::socket&>;
using TlsWs = wsbeast::websocket::stream<boost::asio::ssl::stream<tcp::socket&>>;

// A peer that owns its WebSocket stream; what the client does is recorded once
// `record_into` has named where.
template <class Ws>
class PeerOf : public WsPeer {
 public:
  template <class... Args>
  explicit PeerOf(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  Ws& ws() { return ws_; }
  void record_into(WsSeen& seen, std::mutex& m) {
    seen_ = &seen;
    m_ = &m;
    ws_.control_callback([this](wsbeast::websocket::frame_type kind, wsbeast::string_view payload) {
      std::lock_guard lock(*m_);
      if (kind == wsbeast::websocket::frame_type::ping) seen_->pings.emplace_back(payload);
      if (kind == wsbeast::websocket::frame_type::pong) seen_->pongs.emplace_back(payload);
    });
  }

  std::optional<std::string> read() override {
    wsbeast::flat_buffer buf;
    boost::system::error_code ec;
    ws_.read(buf, ec);
    if (ec == wsbeast::websocket::error::closed) {
      std::lock_guard lock(*m_);
      seen_->close_frame = true;
    }
    if (ec) return std::nullopt;
    std::string text = wsbeast::buffers_to_string(buf.data());
    if (ws_.got_text()) {
      std::lock_guard lock(*m_);
      seen_->texts.push_back(text);
    }
    return text;
  }
  bool send_text(const std::string& text) override {
    boost::system::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(text), ec);
    return !ec;
  }
  bool send_binary(const std::string& data) override {
    boost::system::error_code ec;
    ws_.binary(true);
    ws_.write(boost::asio::buffer(data), ec);
    return !ec;
  }
  bool ping(const std::string& payload) override {
    boost::system::error_code ec;
    ws_.ping(wsbeast::websocket::ping_data(payload), ec);
    return !ec;
  }
  bool pong(const std::string& payload) override {
    boost::system::error_code ec;
    ws_.pong(wsbeast::websocket::ping_data(payload), ec);
    return !ec;
  }
  void close() override {
    boost::system::error_code ec;
    ws_.close(wsbeast::websocket::close_code::normal, ec);
  }
  void drop() override {
    boost::system::error_code ec;
    wsbeast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    wsbeast::get_lowest_layer(ws_).close(ec);
  }
  void close_socket() override {
    boost::system::error_code ec;
    wsbeast::get_lowest_layer(ws_).close(ec);
  }

 private:
  Ws ws_;
  WsSeen* seen_ = nullptr;
  std::mutex* m_ = nullptr;
};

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
    PeerOf<TlsWs> peer(socket_of(s), *ctx_);
    boost::system::error_code ec;
    peer.ws().next_layer().handshake(boost::asio::ssl::stream_base::server, ec);
    if (ec) return;
    run(peer);
  } else {
    PeerOf<PlainWs> peer(socket_of(s));
    run(peer);
  }
}

template <class Peer>
void WsStreamServer::run(Peer& peer) {
  auto& ws = peer.ws();
  wsbeast::flat_buffer buf;
  wsbeast::http::request<wsbeast::http::string_body> req;
  boost::system::error_code ec;
  wsbeast::http::read(ws.next_layer(), buf, req, ec);
  if (ec) return;
  ws.accept(req, ec);
  if (ec) return;
  std::size_t index;
  {
    std::lock_guard lock(m_);
    index = seen_.size();
    seen_.push_back(WsSeen{std::string(req.target()), {}, {}, {}, false});
  }
  count_.fetch_add(1);
  WsSeen* mine;
  {
    std::lock_guard lock(m_);
    mine = &seen_[index];  // a deque keeps its elements in place
  }
  peer.record_into(*mine, m_);
  peer.connection = static_cast<int>(index);
  script_(peer);
}

}  // namespace qx::test
