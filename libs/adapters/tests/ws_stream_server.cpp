#include "ws_stream_server.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace qx::test {

namespace {

namespace wsbeast = boost::beast;

template <class Ws>
class PeerOf : public WsPeer {
 public:
  PeerOf(Ws& ws, WsSeen& seen, std::mutex& m) : ws_(ws), seen_(seen), m_(m) {
    ws_.control_callback([this](wsbeast::websocket::frame_type kind, wsbeast::string_view payload) {
      std::lock_guard lock(m_);
      if (kind == wsbeast::websocket::frame_type::ping) seen_.pings.emplace_back(payload);
      if (kind == wsbeast::websocket::frame_type::pong) seen_.pongs.emplace_back(payload);
    });
  }
  std::optional<std::string> read() override {
    wsbeast::flat_buffer buf;
    boost::system::error_code ec;
    ws_.read(buf, ec);
    if (ec == wsbeast::websocket::error::closed) {
      std::lock_guard lock(m_);
      seen_.close_frame = true;
    }
    if (ec) return std::nullopt;
    std::string text = wsbeast::buffers_to_string(buf.data());
    if (ws_.got_text()) {
      std::lock_guard lock(m_);
      seen_.texts.push_back(text);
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

 private:
  Ws& ws_;
  WsSeen& seen_;
  std::mutex& m_;
};

}  // namespace

WsStreamServer::WsStreamServer(WsScript script, Mode mode) : script_(std::move(script)), mode_(mode) {
  if (mode_ == Mode::Tls) {
    ca_ = make_test_ca();
    ctx_ = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    ctx_->use_certificate_chain_file(ca_.cert_file);
    ctx_->use_private_key_file(ca_.key_file, boost::asio::ssl::context::pem);
  }
  server_ = std::make_unique<LoopbackServer>([this](tcp::socket& s) { serve(s); });
}

WsStreamServer::~WsStreamServer() { server_.reset(); }

void WsStreamServer::serve(tcp::socket& s) {
  if (mode_ == Mode::Proxy) {
    std::string head = read_head(s);
    {
      std::lock_guard lock(m_);
      connect_heads_.push_back(head);
    }
    boost::asio::write(s, boost::asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")));
  }
  if (mode_ == Mode::Tls) {
    wsbeast::websocket::stream<boost::asio::ssl::stream<tcp::socket&>> ws(s, *ctx_);
    boost::system::error_code ec;
    ws.next_layer().handshake(boost::asio::ssl::stream_base::server, ec);
    if (ec) return;
    run(ws);
  } else {
    wsbeast::websocket::stream<tcp::socket&> ws(s);
    run(ws);
  }
}

template <class Ws>
void WsStreamServer::run(Ws& ws) {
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
  PeerOf<Ws> peer(ws, *mine, m_);
  peer.connection = static_cast<int>(index);
  script_(peer);
}

}  // namespace qx::test
