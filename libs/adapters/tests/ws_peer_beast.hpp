#pragma once
// The Beast side of the kit's WebSocket peers, for the kit's own source files only:
// each of them instantiates the streams of one kind, so no file compiles them all.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "loopback_socket.hpp"
#include "ws_peer.hpp"
#include "ws_stream_server.hpp"

namespace qx::test {

namespace wsbeast = boost::beast;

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
