#pragma once
// A loopback stand-in for the Yahoo quote streamer, and pushes written the way the
// streamer writes them.

#include <atomic>
#include <bit>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "loopback_server.hpp"
#include "qx/adapters/transport/proxy.hpp"

namespace qx::test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A streamer push for `code` at `price`, base64 as the streamer sends it.
inline std::string push_text(std::string_view code, float price, std::optional<std::uint64_t> time_s = std::nullopt,
                             std::optional<std::uint32_t> market_hours = std::nullopt) {
  std::string b;
  b.push_back(0x0a);
  b.push_back(static_cast<char>(code.size()));
  b += code;
  b.push_back(0x15);
  const auto raw = std::bit_cast<std::uint32_t>(price);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((raw >> (8 * i)) & 0xff));
  auto varint = [&](std::uint64_t v) {
    do {
      std::uint8_t x = v & 0x7f;
      v >>= 7;
      if (v) x |= 0x80;
      b.push_back(static_cast<char>(x));
    } while (v);
  };
  if (time_s) {
    b.push_back(0x18);
    varint(*time_s);
  }
  if (market_hours) {
    b.push_back(0x38);
    varint(*market_hours);
  }
  return adapters::base64_encode(b);
}

// What one connection of the stand-in streamer saw.
struct ConnLog {
  std::string subscription;
  std::vector<std::string> pings;
  std::vector<std::string> pongs;
  bool close_seen = false;
};

// A loopback stand-in for the quote streamer. Each connection reads the subscription and
// then runs the test's script; the default script reads (answering pings) until the
// client goes. Scripts wait for `release` to hold the connection open.
class StreamerServer {
 public:
  using Ws = websocket::stream<tcp::socket&>;
  using Script = std::function<void(Ws&, ConnLog&, StreamerServer&)>;

  explicit StreamerServer(Script script = {}) : script_(std::move(script)) {
    server_ = std::make_unique<LoopbackServer>([this](tcp::socket& s) { serve(s); });
  }
  ~StreamerServer() {
    release();
    {
      // A client that never said goodbye must not keep a connection thread reading.
      std::lock_guard lock(m_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    server_.reset();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_->port()); }
  int connections() const { return connections_.load(); }
  std::vector<ConnLog> logs() const {
    std::lock_guard lock(m_);
    return logs_;
  }
  ConnLog log(std::size_t i) const { return logs().at(i); }
  void release() {
    {
      std::lock_guard lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  void wait_released() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return released_; });
  }
  void signal() {
    {
      std::lock_guard lock(m_);
      ++signals_;
    }
    cv_.notify_all();
  }
  void wait_signal(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return signals_ >= n || released_; });
  }

  // Reads until the client closes or goes, noting pings, pongs and a Close.
  static void read_until_gone(Ws& ws, ConnLog& log, StreamerServer& server) {
    for (;;) {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws.read(buf, ec);
      server.update(log);
      if (ec == websocket::error::closed) {
        log.close_seen = true;
        server.update(log);
        return;
      }
      if (ec) return;
    }
  }
  void update(const ConnLog& log) {
    std::lock_guard lock(m_);
    logs_.at(current_index(log)) = log;
  }

 private:
  std::size_t current_index(const ConnLog& log) {
    for (std::size_t i = 0; i < owners_.size(); ++i)
      if (owners_[i] == &log) return i;
    return 0;
  }
  void serve(tcp::socket& s) {
    const int fd = s.native_handle();
    {
      std::lock_guard lock(m_);
      open_fds_.push_back(fd);
    }
    struct Forget {
      StreamerServer* server;
      int fd;
      ~Forget() {
        std::lock_guard lock(server->m_);
        std::erase(server->open_fds_, fd);
      }
    } forget{this, fd};
    Ws ws(s);
    ConnLog log;
    {
      std::lock_guard lock(m_);
      logs_.emplace_back();
      owners_.push_back(&log);
    }
    ++connections_;
    ws.control_callback([&](websocket::frame_type kind, beast::string_view data) {
      if (kind == websocket::frame_type::ping) log.pings.emplace_back(data);
      if (kind == websocket::frame_type::pong) log.pongs.emplace_back(data);
      update(log);
    });
    beast::error_code ec;
    ws.accept(ec);
    if (ec) return;
    beast::flat_buffer buf;
    ws.read(buf, ec);
    if (ec) return;
    log.subscription = beast::buffers_to_string(buf.data());
    update(log);
    if (script_) {
      script_(ws, log, *this);
    } else {
      read_until_gone(ws, log, *this);
    }
    update(log);
    std::lock_guard lock(m_);
    for (auto& o : owners_)
      if (o == &log) o = nullptr;
  }

  Script script_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  int signals_ = 0;
  std::atomic<int> connections_{0};
  std::vector<ConnLog> logs_;
  std::vector<const ConnLog*> owners_;
  std::vector<int> open_fds_;
  std::unique_ptr<LoopbackServer> server_;  // last: joined first
};

}  // namespace qx::test
