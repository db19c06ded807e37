#pragma once
// A small synchronous client of the bridge server for the tests: plain HTTP requests
// and one WebSocket, both on 127.0.0.1 with a receive timeout so a silent server fails
// the test instead of hanging it. The timeout is only that guard: no test waits for it,
// so it is far beyond any answer of a loaded machine.

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "harness.hpp"
#include "platform/bridge_server.hpp"
#include "platform/runtime.hpp"

namespace qx::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

inline void set_timeout(tcp::socket& s, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

struct HttpResult {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct RequestOptions {
  std::optional<std::string> host;  // default: 127.0.0.1:PORT
  std::optional<std::string> second_host;  // a second Host header after the first
  std::string cookie;
  std::string origin;
  std::string accept_encoding;
};

inline HttpResult http_get(std::uint16_t port, const std::string& target, const RequestOptions& o = {}) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  set_timeout(sock, static_cast<int>(std::chrono::seconds(kAnswerBound).count()));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, o.host.value_or("127.0.0.1:" + std::to_string(port)));
  if (o.second_host) req.insert(http::field::host, *o.second_host);
  if (!o.cookie.empty()) req.set(http::field::cookie, o.cookie);
  if (!o.origin.empty()) req.set(http::field::origin, o.origin);
  if (!o.accept_encoding.empty()) req.set(http::field::accept_encoding, o.accept_encoding);
  req.keep_alive(false);
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(256u << 20);
  http::read(sock, buf, parser);
  auto res = parser.release();
  HttpResult r;
  r.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = std::string(f.value());
  }
  r.body = std::move(res.body());
  return r;
}

// Trades the one-time code for the session cookie; answers "name=value".
inline std::string login(std::uint16_t port, const std::string& target_with_code) {
  auto r = http_get(port, target_with_code);
  auto set = r.header("set-cookie");
  return set.substr(0, set.find(';'));
}

struct WsMessage {
  bool text = true;
  std::string data;
};

class WsClient {
 public:
  WsClient() : ws_(io_) {}

  // False with the HTTP status in `status` when the upgrade is refused.
  bool connect(std::uint16_t port, const std::string& cookie, const std::string& label = "main",
               const RequestOptions& o = {}, int* status = nullptr) {
    auto& sock = ws_.next_layer();
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    set_timeout(sock, static_cast<int>(std::chrono::seconds(kAnswerBound).count()));
    const std::string host = o.host.value_or("127.0.0.1:" + std::to_string(port));
    const std::string origin = o.origin.empty() ? "http://127.0.0.1:" + std::to_string(port) : o.origin;
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      req.set(http::field::origin, origin);
      if (o.second_host) req.insert(http::field::host, *o.second_host);
    }));
    ws_.read_message_max(128u << 20);
    websocket::response_type res;
    beast::error_code ec;
    ws_.handshake(res, host, "/ipc?window=" + label, ec);
    if (status) *status = static_cast<int>(res.result_int());
    return !ec;
  }

  void send_text(const std::string& s) {
    ws_.text(true);
    ws_.write(asio::buffer(s));
  }
  void send_binary(const std::string& s) {
    ws_.binary(true);
    ws_.write(asio::buffer(s));
  }
  // None when the connection ended or timed out.
  std::optional<WsMessage> read() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    if (ec) return std::nullopt;
    return WsMessage{ws_.got_text(), beast::buffers_to_string(buf.data())};
  }
  void close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

// Bridge server options whose calls reach the harness's dispatcher on the shell thread,
// as the application hands them over.
inline platform::ServerOptions dispatching_server_options(AppHarness& h) {
  platform::ServerOptions o;
  o.on_call = [&h](platform::IncomingCall call) {
    auto shared = std::make_shared<platform::IncomingCall>(std::move(call));
    h.app.runtime().post_shell([&h, shared] { h.dispatcher.handle(std::move(*shared)); });
  };
  return o;
}

}  // namespace qx::test
