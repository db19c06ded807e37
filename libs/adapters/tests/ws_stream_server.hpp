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

#include "loopback_server.hpp"
#include "test_ca.hpp"
#include "ws_peer.hpp"

namespace boost::asio::ssl {
class context;
}

namespace qx::test {

using WsScript = std::function<void(WsPeer&)>;

class WsStreamServer {
 public:
  enum class Mode { Plain, Tls, Proxy };

  explicit WsStreamServer(WsScript script, Mode mode = Mode::Plain);
  ~WsStreamServer();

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
  // The Beast side lives in the source files, so the tests that use this server do not
  // each compile the WebSocket and TLS stream templates.
  void serve(TcpConn& s);
  void serve_tls(TcpConn& s);  // in ws_stream_server_tls.cpp
  template <class Peer>
  void run(Peer& peer);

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
