#pragma once
// A small blocking server on 127.0.0.1 for the transport tests: one thread accepts,
// one thread per connection runs the scripted handler. It records what arrived.

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace qx::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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

class LoopbackServer {
 public:
  using RawHandler = std::function<void(tcp::socket&)>;
  using HttpHandler = std::function<std::string(const RecordedRequest&)>;

  explicit LoopbackServer(RawHandler raw) : raw_(std::move(raw)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    try {
      asio::io_context io;
      tcp::socket s(io);
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    } catch (...) {
    }
    accept_thread_.join();
    for (auto& t : conns_) t.join();
  }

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
  void accept_loop() {
    for (;;) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (stop_ || ec) return;
      conns_.emplace_back([this, s = std::move(s)]() mutable {
        try {
          raw_(s);
        } catch (...) {
        }
      });
    }
  }

  RawHandler raw_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  std::vector<std::thread> conns_;
  mutable std::mutex m_;
  std::vector<RecordedRequest> recorded_;
};

// Reads a request head from `s` (up to the blank line).
inline std::string read_head(tcp::socket& s) {
  asio::streambuf buf;
  asio::read_until(s, buf, "\r\n\r\n");
  std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  return all.substr(0, all.find("\r\n\r\n") + 4);
}

inline std::unique_ptr<LoopbackServer> http_server(LoopbackServer::HttpHandler handler) {
  auto holder = std::make_shared<LoopbackServer*>(nullptr);
  auto server = std::make_unique<LoopbackServer>([holder, handler](tcp::socket& s) {
    auto req = parse_head(read_head(s));
    (*holder)->record(req);
    std::string reply = handler(req);
    if (!reply.empty()) asio::write(s, asio::buffer(reply));
    boost::system::error_code ec;
    s.shutdown(tcp::socket::shutdown_both, ec);
  });
  *holder = server.get();
  return server;
}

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

}  // namespace qx::test
