#include "qx/adapters/transport/websocket.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "qx/adapters/transport/proxy.hpp"
#include "transport/websocket_stream.hpp"

namespace qx::adapters {

namespace ws_detail {

WsError io_error(IoErrorKind kind, std::string message) { return WsError{WsErrorKind::Io, kind, std::move(message)}; }
WsError system_error(const error_code& ec) {
  if (ec == asio::error::eof) return io_error(IoErrorKind::UnexpectedEof, ec.message());
  return io_error(IoErrorKind::System, ec.message());
}

std::string unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

std::string host_header(const ParsedUrl& url) {
  std::string h = url.host.value_or("");
  if (url.port) h += ":" + std::to_string(*url.port);
  return h;
}

std::string request_target(const ParsedUrl& url) {
  std::string t = url.path.empty() ? "/" : url.path;
  if (url.query) t += "?" + *url.query;
  return t;
}

void beast_close_socket(AnyStream& stream) {
  error_code ec;
  stream.lowest_layer().close(ec);
}

namespace {

class TcpIo final : public AnyStream::Io {
 public:
  explicit TcpIo(tcp::socket socket) : socket_(std::move(socket)) {}

  AnyStream::executor_type executor() override { return socket_.get_executor(); }
  tcp::socket& socket() override { return socket_; }
  void read_some(asio::mutable_buffer buffer, ErasedIo handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }
  void write_some(std::vector<asio::const_buffer> buffers, ErasedIo handler) override {
    socket_.async_write_some(buffers, std::move(handler));
  }
  void teardown(beast::role_type role, ErasedDone handler) override {
    beast::websocket::async_teardown(role, socket_, std::move(handler));
  }

 private:
  tcp::socket socket_;
};

}  // namespace

AnyStream tcp_stream(tcp::socket socket) { return AnyStream(std::make_unique<TcpIo>(std::move(socket))); }

}  // namespace ws_detail

using namespace ws_detail;

struct WsConnection::Impl {
  ~Impl() {
    if (!inbox) return;
    inbox->owner_gone = true;
    if (!inbox->reading) return;
    // Shut the socket so that the read completes, and let it hold the stream (and its
    // TLS contexts) till then.
    stream->close_socket();
    inbox->parked = std::shared_ptr<WsStream>(std::move(stream));
  }
  std::shared_ptr<FrameInbox> inbox;
  std::unique_ptr<WsStream> stream;
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
};


namespace {

// Decodes bytes as UTF-8, replacing every malformed sequence with U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n == 2 && c < 0xC2) ok = false;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// TCP to a host (IP literal or name) and port: every resolved address in turn, the
// last failure reported.
rt::Task<tl::expected<tcp::socket, WsError>> connect_tcp(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(ip, port);
  } else {
    tcp::resolver resolver(ex);
    auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port), tuple_awaitable);
    if (rec) co_return tl::unexpected(system_error(rec));
    for (const auto& r : results) endpoints.push_back(r.endpoint());
    if (endpoints.empty()) co_return tl::unexpected(io_error(IoErrorKind::InvalidInput, "could not resolve to any address"));
  }
  error_code last;
  for (const auto& ep : endpoints) {
    tcp::socket sock(ex);
    auto [cec] = co_await sock.async_connect(ep, tuple_awaitable);
    if (!cec) co_return std::move(sock);
    last = cec;
  }
  co_return tl::unexpected(system_error(last));
}

// Writes the CONNECT request and judges the reply head. One byte per read, so
// nothing after the blank line is taken from the stream that TLS or the WebSocket
// handshake reads next; a head longer than the limit fails rather than leaking
// into that exchange.
rt::Task<tl::expected<void, WsError>> run_tunnel(AnyStream& s, std::string request) {
  auto [wec, written] = co_await asio::async_write(s, asio::buffer(request), tuple_awaitable);
  if (wec) co_return tl::unexpected(system_error(wec));
  std::string reply;
  reply.reserve(512);
  for (;;) {
    if (reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "\r\n\r\n") == 0) break;
    if (reply.size() >= kMaxConnectReply)
      co_return tl::unexpected(io_error(IoErrorKind::Other, "proxy CONNECT response exceeds " +
                                                                std::to_string(kMaxConnectReply) + " bytes"));
    char byte;
    auto [rec, n] = co_await s.async_read_some(asio::buffer(&byte, 1), tuple_awaitable);
    if (rec == asio::error::eof || is_tls_truncation(rec) || (!rec && n == 0))
      co_return tl::unexpected(io_error(IoErrorKind::UnexpectedEof, "proxy closed connection before CONNECT response"));
    if (rec) co_return tl::unexpected(system_error(rec));
    reply.push_back(byte);
  }
  std::string text = lossy_utf8(reply);
  std::string status_line = text.substr(0, text.find('\n'));
  if (!status_line.empty() && status_line.back() == '\r') status_line.pop_back();
  if (!(status_line.rfind("HTTP/1.1 200", 0) == 0 || status_line.rfind("HTTP/1.0 200", 0) == 0))
    co_return tl::unexpected(io_error(IoErrorKind::Other, "proxy CONNECT failed: " + status_line));
  co_return tl::expected<void, WsError>{};
}

std::uint16_t target_port(const ParsedUrl& url) {
  if (url.port) return *url.port;
  return url.scheme == "wss" ? 443 : 80;
}

// The WebSocket (with TLS first for wss) over an open stream.
rt::Task<tl::expected<WsConnection, WsError>> open_over(AnyStream stream, ParsedUrl url, WsOptions options,
                                                         bool name_always) {
  if (url.scheme == "wss") {
    auto tls = co_await start_tls(std::move(stream), unbracket(url.host.value_or("")), tls_context(options),
                                  name_always);
    if (!tls) co_return tl::unexpected(tls.error());
    stream = std::move(*tls);
  }
  auto opened = co_await open_websocket(std::move(stream), std::move(url));
  if (!opened) co_return tl::unexpected(std::move(opened.error()));
  auto impl = std::make_unique<WsConnection::Impl>();
  impl->stream = std::move(opened->stream);
  impl->status = opened->status;
  impl->headers = std::move(opened->headers);
  co_return WsConnection(std::move(impl));
}

}  // namespace

std::string WsError::display() const { return kind == WsErrorKind::Io ? "IO error: " + message : message; }

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::WsConnection() = default;
WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&&) noexcept = default;
WsConnection::~WsConnection() = default;

std::uint16_t WsConnection::handshake_status() const { return impl_->status; }
const std::vector<HttpHeader>& WsConnection::handshake_headers() const { return impl_->headers; }

rt::Task<tl::expected<std::string, WsError>> WsConnection::read() { return impl_->stream->read(); }
rt::Task<tl::expected<void, WsError>> WsConnection::write_text(std::string text) {
  return impl_->stream->write_text(std::move(text));
}
rt::Task<tl::expected<void, WsError>> WsConnection::ping_and_wait_pong(std::string payload) {
  return impl_->stream->ping_and_wait_pong(std::move(payload));
}
rt::Task<tl::expected<WsMessage, WsError>> WsConnection::next_message() { return impl_->stream->next_message(); }
void WsConnection::on_control(std::function<void(WsControlKind, std::string_view)> callback) {
  impl_->stream->on_control(std::move(callback));
}
rt::Task<void> WsConnection::close() { return impl_->stream->close(); }
rt::Task<void> WsConnection::close_without_status() { return impl_->stream->close_without_status(); }
rt::Task<tl::expected<void, WsError>> WsConnection::send_ping(std::string payload) {
  return impl_->stream->send_ping(std::move(payload));
}
rt::Task<tl::expected<std::optional<WsFrame>, WsError>> WsConnection::read_frame() {
  if (!impl_->inbox) impl_->inbox = std::make_shared<FrameInbox>();
  return impl_->stream->next_frame(impl_->inbox);
}

std::string build_connect_request(std::string_view target_host, std::uint16_t target_port,
                                  std::optional<std::pair<std::string, std::string>> credentials) {
  const std::string authority = std::string(target_host) + ":" + std::to_string(target_port);
  std::string req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (credentials)
    req += "Proxy-Authorization: Basic " + base64_encode(credentials->first + ":" + credentials->second) + "\r\n";
  req += "\r\n";
  return req;
}

rt::Task<tl::expected<WsConnection, WsError>> connect_websocket_via_proxy(std::string url) {
  return connect_websocket_via_proxy(std::move(url), WsOptions());
}

rt::Task<tl::expected<WsConnection, WsError>> connect_websocket_via_proxy(std::string url_text, WsOptions options) {
  auto url = parse_url(url_text);
  if (!url)
    co_return tl::unexpected(io_error(IoErrorKind::InvalidInput, "invalid websocket url: " + url.error().message()));
  const std::string target_host = url->host.value_or("");
  const std::uint16_t port = target_port(*url);

  std::optional<std::string> proxy_text = current_proxy_url();
  if (!proxy_text || is_proxy_exempt_host(target_host)) {
    auto sock = co_await connect_tcp(unbracket(target_host), port);
    if (!sock) co_return tl::unexpected(sock.error());
    co_return co_await open_over(tcp_stream(std::move(*sock)), *url, options, true);
  }

  auto proxy = parse_url(*proxy_text);
  if (!proxy)
    co_return tl::unexpected(io_error(IoErrorKind::InvalidInput, "invalid proxy url: " + proxy.error().message()));
  if (!proxy->host || proxy->host->empty()) co_return tl::unexpected(io_error(IoErrorKind::InvalidInput, "proxy missing host"));
  const std::uint16_t proxy_port = proxy->port_or_default().value_or(8080);
  std::optional<std::pair<std::string, std::string>> credentials;
  if (!proxy->username.empty() || (proxy->password && !proxy->password->empty()))
    credentials.emplace(proxy->username, proxy->password.value_or(""));
  auto sock = co_await connect_tcp(unbracket(*proxy->host), proxy_port);
  if (!sock) co_return tl::unexpected(sock.error());
  AnyStream tunnel = tcp_stream(std::move(*sock));
  bool tls_tunnel = false;
  if (proxy->scheme == "https") {
    // An https proxy is spoken to over TLS, so its credentials never cross in clear.
    auto tls = co_await start_tls(std::move(tunnel), unbracket(*proxy->host), tls_context(options), false);
    if (!tls) co_return tl::unexpected(tls.error());
    tunnel = std::move(*tls);
    tls_tunnel = true;
  }
  auto ok = co_await run_tunnel(tunnel, build_connect_request(target_host, port, credentials));
  if (!ok) co_return tl::unexpected(ok.error());
  // Through a plain tunnel the target's TLS is set up as for a direct connection.
  co_return co_await open_over(std::move(tunnel), *url, options, !tls_tunnel);
}

}  // namespace qx::adapters
