#pragma once
// A WebSocket server on 127.0.0.1 that stands in for an exchange's stream endpoint:
// each accepted connection runs a script written by the test against a `WsPeer`
// (read what the client sent, push texts, pings, pongs, close). Plain, TLS with the
// test CA, or behind a CONNECT proxy (the server reads the CONNECT head, answers 200
// and then plays the far end).

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "loopback_server.hpp"
#include "test_ca.hpp"

namespace qx::test {

namespace wsbeast = boost::beast;

// What the client did on one connection, as the server saw it.
struct WsSeen {
  std::string target;                // the request target of the upgrade
  std::vector<std::string> texts;    // text messages received
  std::vector<std::string> pings;    // payloads of Ping frames received
  std::vector<std::string> pongs;    // payloads of Pong frames received
  bool close_frame = false;          // the client sent a Close frame
};

class WsPeer {
 public:
  virtual ~WsPeer() = default;
  // The next data message (control frames seen meanwhile are recorded); none once the
  // connection is closed or broken.
  virtual std::optional<std::string> read() = 0;
  virtual bool send_text(const std::string& text) = 0;
  virtual bool send_binary(const std::string& data) = 0;
  virtual bool ping(const std::string& payload) = 0;
  virtual bool pong(const std::string& payload) = 0;
  virtual void close() = 0;
  // Drops the TCP connection without a close frame.
  virtual void drop() = 0;
  // Reads until the client goes away; true when it did.
  bool wait_gone() {
    while (read()) {
    }
    return true;
  }
  int connection = 0;  // 0 for the first connection of the server
};

using WsScript = std::function<void(WsPeer&)>;

namespace detail {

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

}  // namespace detail

class WsStreamServer {
 public:
  enum class Mode { Plain, Tls, Proxy };

  explicit WsStreamServer(WsScript script, Mode mode = Mode::Plain) : script_(std::move(script)), mode_(mode) {
    if (mode_ == Mode::Tls) {
      ca_ = make_test_ca();
      ctx_ = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
      ctx_->use_certificate_chain_file(ca_.cert_file);
      ctx_->use_private_key_file(ca_.key_file, boost::asio::ssl::context::pem);
    }
    server_ = std::make_unique<LoopbackServer>([this](tcp::socket& s) { serve(s); });
  }
  ~WsStreamServer() { server_.reset(); }

  // The address of `path` on this server: direct for plain and TLS, a name only the
  // proxy knows for proxy mode.
  std::string url(const std::string& path) const {
    if (mode_ == Mode::Proxy) return "ws://market.test" + path;
    return std::string(mode_ == Mode::Tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  const std::string& ca_file() const { return ca_.ca_file; }

  int connections() const { return count_.load(); }
  std::vector<WsSeen> seen() const {
    std::lock_guard lock(m_);
    return std::vector<WsSeen>(seen_.begin(), seen_.end());
  }
  std::vector<std::string> connect_heads() const {
    std::lock_guard lock(m_);
    return connect_heads_;
  }

 private:
  void serve(tcp::socket& s) {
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
      run(ws, s);
    } else {
      wsbeast::websocket::stream<tcp::socket&> ws(s);
      run(ws, s);
    }
  }

  template <class Ws>
  void run(Ws& ws, tcp::socket& s) {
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
    detail::PeerOf<Ws> peer(ws, *mine, m_);
    peer.connection = static_cast<int>(index);
    script_(peer);
    (void)s;
  }

  WsScript script_;
  Mode mode_;
  TestCa ca_;
  std::unique_ptr<boost::asio::ssl::context> ctx_;
  mutable std::mutex m_;
  std::deque<WsSeen> seen_;
  std::vector<std::string> connect_heads_;
  std::atomic<int> count_{0};
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace qx::test
