#pragma once
// A small blocking server on 127.0.0.1 for the transport tests: one thread accepts,
// one thread per connection runs the scripted handler. It records what arrived.
//
// The sockets are Asio's, but this header names none of it: most network tests include
// it, and parsing and instantiating Asio's socket templates in each of them cost more
// than their own code. Handlers get a `TcpConn`; the few that speak TLS or
// WebSocket on the raw socket reach it through loopback_socket.hpp.

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qx::test {

struct RecordedRequest {
  std::string head;  // request line and headers, as received
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool eq = true;
      for (std::size_t i = 0; i < k.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(k[i])) != std::tolower(static_cast<unsigned char>(name[i]))) eq = false;
      if (eq) return v;
    }
    return std::nullopt;
  }
};

inline RecordedRequest parse_head(const std::string& head) {
  RecordedRequest r;
  r.head = head;
  std::size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.find(' ', sp1 + 1);
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = eol + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string h = head.substr(pos, end - pos);
    std::size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace_back(h.substr(0, colon), v);
    }
    pos = end + 2;
  }
  return r;
}

// A complete HTTP/1.1 reply that closes the connection.
inline std::string http_reply(int status, const std::string& body, const std::vector<std::string>& extra_headers = {},
                              const std::string& reason = "X") {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& h : extra_headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

// One accepted connection, as a handler sees it.
class TcpConn {
 public:
  struct Socket;  // Asio's socket, defined in loopback_socket.hpp
  explicit TcpConn(Socket& socket) : socket_(socket) {}
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // Writes all of `data`; throws when the connection is broken (the server drops the
  // connection then, as it does for any handler that throws).
  void write(std::string_view data);
  // Reads what has arrived, at most `size` bytes, waiting for at least one; 0 once the
  // client has hung up or the connection broke.
  std::size_t read_some(char* data, std::size_t size);
  // Shuts both directions down; errors are ignored.
  void shutdown();
  int native_handle();
  Socket& socket() { return socket_; }

 private:
  Socket& socket_;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
std::uint16_t unused_port();

class LoopbackServer {
 public:
  using RawHandler = std::function<void(TcpConn&)>;
  using HttpHandler = std::function<std::string(const RecordedRequest&)>;

  explicit LoopbackServer(RawHandler raw);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(m_);
    return recorded_;
  }
  void record(RecordedRequest r) {
    std::lock_guard lock(m_);
    recorded_.push_back(std::move(r));
  }

 private:
  struct Impl;  // the acceptor and the threads, which the destructor joins
  std::uint16_t port_ = 0;
  mutable std::mutex m_;
  std::vector<RecordedRequest> recorded_;
  std::unique_ptr<Impl> impl_;
};

// Reads a request head from `s` (up to the blank line); throws when the connection ends
// first. What arrived after the head is dropped.
std::string read_head(TcpConn& s);

// A server that records each request and answers it with `handler`'s reply (none when
// empty), one request per connection.
std::unique_ptr<LoopbackServer> http_server(LoopbackServer::HttpHandler handler);

// A 200 reply carrying a JSON body.
inline std::string json_reply(const std::string& body) {
  return http_reply(200, body, {"Content-Type: application/json"});
}

// A stand-in for one vendor's REST service: the test swaps the handler whenever it likes
// (requests nobody handles get a 404), every request is recorded, and the adapters built
// on it read a clock the test sets.
class ScriptedHttpService {
 public:
  using Handler = std::function<std::string(const RecordedRequest&)>;

  explicit ScriptedHttpService(std::int64_t now_ms) : now_(std::make_shared<std::atomic<std::int64_t>>(now_ms)) {
    server_ = http_server([this](const RecordedRequest& req) {
      Handler h;
      {
        std::lock_guard lock(m_);
        h = handler_;
      }
      return h ? h(req) : http_reply(404, "{}");
    });
  }

  void on(Handler h) {
    std::lock_guard lock(m_);
    handler_ = std::move(h);
  }
  void set_now(std::int64_t ms) { now_->store(ms); }
  std::int64_t now() const { return now_->load(); }
  // The clock for an adapter's configuration; it follows set_now and outlives the service.
  std::function<std::int64_t()> clock() const {
    return [now = now_] { return now->load(); };
  }

  std::string base() const { return server_->base(); }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) out.push_back(r.target);
    return out;
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_;
  mutable std::mutex m_;
  Handler handler_;
  // Last, so its connection threads are joined before the handler and its lock go.
  std::unique_ptr<LoopbackServer> server_;
};

// Unsets the proxy variables libcurl would read, for the life of the test binary.
struct NoProxyEnvironment {
  NoProxyEnvironment() {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(v);
  }
};
// One for each test binary that runs loopback exchanges, made before any test runs.
inline const NoProxyEnvironment no_proxy_environment;

}  // namespace qx::test
