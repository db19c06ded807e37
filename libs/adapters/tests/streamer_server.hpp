#pragma once
// A loopback stand-in for the Yahoo quote streamer, and pushes written the way the
// streamer writes them.

#include <atomic>
#include <bit>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "ws_peer.hpp"

namespace qx::test {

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
  using Script = std::function<void(WsPeer&, StreamerServer&)>;

  explicit StreamerServer(Script script = {});
  ~StreamerServer();

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_->port()); }
  int connections() const { return connections_.load(); }
  std::vector<ConnLog> logs() const;
  ConnLog log(std::size_t i) const { return logs().at(i); }
  void release();
  void wait_released();
  void signal();
  void wait_signal(int n);

 private:
  struct Conn {
    std::string subscription;
    WsSeen seen;
  };
  void serve(TcpConn& s);

  Script script_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  int signals_ = 0;
  std::atomic<int> connections_{0};
  std::deque<Conn> conns_;  // a deque keeps its elements in place
  std::vector<int> open_fds_;
  std::unique_ptr<LoopbackServer> server_;  // last: joined first
};

}  // namespace qx::test
