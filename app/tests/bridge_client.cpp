/*
 * Drives the bridge server from the tests with blocking Beast calls: one-shot HTTP requests, and a
 * WebSocket that stays open across calls. A usual run goes through login, which spends the launch
 * code over HTTP, then passes the cookie it returns to connect, after which messages are sent and
 * read. A failed TCP connect throws, while a refused upgrade comes back as false and a failed
 * WebSocket read as an empty optional.
 */
#include "bridge_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace qx::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

void set_timeout(tcp::socket& s, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

HttpResult http_get(std::uint16_t port, const std::string& target, const RequestOptions& o) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Setting the options needs an open descriptor, and it is connect that opens the socket, so this
  // has to follow it.
  set_timeout(sock, static_cast<int>(std::chrono::seconds(kAnswerBound).count()));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, o.host.value_or("127.0.0.1:" + std::to_string(port)));
  // Insert adds a field beside the first Host, where set would replace it.
  if (o.second_host) req.insert(http::field::host, *o.second_host);
  if (!o.cookie.empty()) req.set(http::field::cookie, o.cookie);
  if (!o.origin.empty()) req.set(http::field::origin, o.origin);
  if (!o.accept_encoding.empty()) req.set(http::field::accept_encoding, o.accept_encoding);
  req.keep_alive(false);
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default body limit to 256 MiB (256 * 2^20 bytes), so that large answers still
  // parse.
  parser.body_limit(256u << 20);
  http::read(sock, buf, parser);
  auto res = parser.release();
  HttpResult r;
  r.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A header sent more than once keeps only its last value here.
    r.headers[name] = std::string(f.value());
  }
  r.body = std::move(res.body());
  return r;
}

std::string login(std::uint16_t port, const std::string& target_with_code) {
  auto r = http_get(port, target_with_code);
  auto set = r.header("set-cookie");
  // "a=b; HttpOnly" gives "a=b". Without a semicolon find returns npos and the whole value stays;
  // a missing header gives an empty string.
  return set.substr(0, set.find(';'));
}

struct WsClient::Socket {
  asio::io_context io;
  // Built on io, so it must stay declared after it: members are destroyed in reverse order.
  websocket::stream<tcp::socket> ws{io};
};

WsClient::WsClient() : socket_(std::make_unique<Socket>()) {}

// Defined here because unique_ptr needs the complete Socket to delete it.
WsClient::~WsClient() = default;

bool WsClient::connect(std::uint16_t port, const std::string& cookie, const std::string& label, const RequestOptions& o,
                       int* status) {
  auto& ws = socket_->ws;
  auto& sock = ws.next_layer();
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  set_timeout(sock, static_cast<int>(std::chrono::seconds(kAnswerBound).count()));
  const std::string host = o.host.value_or("127.0.0.1:" + std::to_string(port));
  const std::string origin = o.origin.empty() ? "http://127.0.0.1:" + std::to_string(port) : o.origin;
  // Beast runs this during the handshake, after filling in Host, so the captured references are
  // still alive and the insert yields a second Host.
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    req.set(http::field::origin, origin);
    if (o.second_host) req.insert(http::field::host, *o.second_host);
  }));
  ws.read_message_max(128u << 20);
  websocket::response_type res;
  beast::error_code ec;
  ws.handshake(res, host, "/ipc?window=" + label, ec);
  if (status) *status = static_cast<int>(res.result_int());
  return !ec;
}

void WsClient::send_text(const std::string& s) {
  socket_->ws.text(true);
  socket_->ws.write(asio::buffer(s));
}

void WsClient::send_binary(const std::string& s) {
  socket_->ws.binary(true);
  socket_->ws.write(asio::buffer(s));
}

void WsClient::send_binary_frame(const std::string& s, bool last) {
  socket_->ws.binary(true);
  // Keeps Beast from splitting the payload, so one call makes one frame. The setting stays off for
  // later writes on this socket.
  socket_->ws.auto_fragment(false);
  socket_->ws.write_some(last, asio::buffer(s));
}

// Nothing is framed or masked here, so the caller supplies the frame head and mask itself.
void WsClient::send_raw(const std::string& bytes) { asio::write(socket_->ws.next_layer(), asio::buffer(bytes)); }

std::size_t WsClient::unread_bytes() {
  beast::error_code ec;
  return socket_->ws.next_layer().available(ec);
}

std::optional<WsMessage> WsClient::read() {
  beast::flat_buffer buf;
  beast::error_code ec;
  // Gathers all frames of one message before returning.
  socket_->ws.read(buf, ec);
  if (ec) return std::nullopt;
  return WsMessage{socket_->ws.got_text(), beast::buffers_to_string(buf.data())};
}

void WsClient::close() {
  beast::error_code ec;
  socket_->ws.close(websocket::close_code::normal, ec);
}

}  // namespace qx::test
