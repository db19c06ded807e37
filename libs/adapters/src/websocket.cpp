/*
 * Opens ws and wss connections, directly or through a CONNECT proxy, and carries messages, pings
 * and closes over them. connect_websocket_via_proxy chooses the route and opens TCP; the handshake
 * functions add TLS and the WebSocket upgrade, and finish stores the stream in an Impl.
 * WsConnection's methods dispatch with std::visit to templates written over the stream type.
 * read_frame works through a shared FrameInbox, so its read can outlast the call that began it.
 * Beast allows one pending read and one control callback per stream, so read_frame must not
 * overlap the other reading methods, and the callback installed last is the one in force.
 */
#include "qx/adapters/websocket.hpp"

#include <deque>
#include <limits>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "qx/adapters/proxy.hpp"
#include "qx/adapters/url.hpp"

namespace qx::adapters {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Makes an awaited operation return its error_code in a tuple instead of throwing, so each failure
// below can be turned into a WsError.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
// The TLS connection to an https proxy, shaped as a next layer for a second TLS
// stream (the target's, inside the tunnel).
class ProxyTls {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using lowest_layer_type = beast::tcp_stream::socket_type;

  // Takes over the proxy connection after the CONNECT exchange, with its TLS session already
  // established; bytes read and written here are the tunnel's plaintext.
  explicit ProxyTls(beast::ssl_stream<beast::tcp_stream> inner) : inner_(std::move(inner)) {}
  executor_type get_executor() { return inner_.get_executor(); }
  // Reaches past the proxy's TLS to the raw TCP socket, which is what socket_of needs to close a
  // DoubleTlsWs.
  lowest_layer_type& lowest_layer() { return inner_.next_layer().socket(); }
  const lowest_layer_type& lowest_layer() const { return inner_.next_layer().socket(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    return inner_.async_read_some(b, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    return inner_.async_write_some(b, std::forward<Token>(token));
  }

  beast::ssl_stream<beast::tcp_stream>& inner() { return inner_; }

 private:
  beast::ssl_stream<beast::tcp_stream> inner_;
};

// Closing and tearing down pass to the TLS connection underneath (found by ADL).
void beast_close_socket(ProxyTls& s) { beast::close_socket(beast::get_lowest_layer(s.inner())); }
// Reached when the target's own TLS layer has been dealt with. The using declaration together with
// the unqualified call lets overload resolution pick the teardown for a Beast TLS stream, which
// ends the proxy's TLS session and then its socket.
template <class Handler>
void async_teardown(beast::role_type role, ProxyTls& s, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, s.inner(), std::forward<Handler>(handler));
}

// A wss target inside a tunnel that is itself TLS to an https proxy.
using DoubleTlsWs = websocket::stream<ssl::stream<ProxyTls>>;

WsError io_error(IoErrorKind kind, std::string message) { return WsError{WsErrorKind::Io, kind, std::move(message)}; }
// Keeps end of stream apart from other failures, so a caller can tell a peer that hung up from,
// say, a refused connection.
WsError system_error(const error_code& ec) {
  if (ec == asio::error::eof) return io_error(IoErrorKind::UnexpectedEof, ec.message());
  return io_error(IoErrorKind::System, ec.message());
}

std::shared_ptr<ssl::context> tls_context(const WsOptions& options) {
  // One context for the system's store, shared by every connection; a private
  // trust file gets a context of its own.
  static std::shared_ptr<ssl::context> system = [] {
    // Runs once, on the first call, whichever kind of context that call asks for; initialisation
    // of a function-local static is thread-safe.
    auto c = std::make_shared<ssl::context>(ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(ssl::verify_peer);
    return c;
  }();
  if (options.ca_file.empty()) return system;
  // The system's default paths are not added here, so certificates from the system store do not
  // count for this context. The file is read again on each call, and with an https proxy and a wss
  // target that means once for each of the two TLS layers.
  auto c = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  c->load_verify_file(options.ca_file, ec);
  c->set_verify_mode(ssl::verify_peer);
  return c;
}

// Turns "[::1]" into "::1", the form make_address and certificate checks expect; a name passes
// through unchanged. The Host header and the CONNECT line keep the brackets, so they use the host
// as parsed.
std::string unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

// Decodes bytes as UTF-8, replacing every malformed sequence with U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xE2 >> 4 is 14, so 3 bytes. A
    // continuation byte or any other impossible lead gives 0, which is treated as malformed.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    // Leads 0xC0 and 0xC1 could only encode characters that fit in one byte, so such overlong
    // forms are rejected.
    if (ok && n == 2 && c < 0xC2) ok = false;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Advances by one byte only, so decoding resumes right after the bad lead: 0xC3 0x28 becomes
      // U+FFFD followed by "(", and the second byte is not lost.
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
  // A literal address skips the resolver. Callers strip IPv6 brackets first, since a bracketed
  // literal would fail to parse and be looked up as a name.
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
    // Each attempt gets a fresh socket; a failed one is closed when it leaves the loop body. The
    // socket takes the calling coroutine's executor, and the streams later built on it run there
    // too.
    tcp::socket sock(ex);
    auto [cec] = co_await sock.async_connect(ep, tuple_awaitable);
    if (!cec) co_return std::move(sock);
    last = cec;
  }
  // The list is never empty at this point, so last holds a real error from the final attempt.
  co_return tl::unexpected(system_error(last));
}

std::string host_header(const ParsedUrl& url) {
  // The port is added only when the URL spells it out: a URL without one yields the bare host,
  // even though target_port still supplies 443 or 80 for the connection.
  std::string h = url.host.value_or("");
  if (url.port) h += ":" + std::to_string(*url.port);
  return h;
}

std::string request_target(const ParsedUrl& url) {
  // The request line needs a path, so an empty one becomes "/"; an empty path with query "a=1"
  // gives "/?a=1".
  std::string t = url.path.empty() ? "/" : url.path;
  if (url.query) t += "?" + *url.query;
  return t;
}

}  // namespace

std::string WsError::display() const { return kind == WsErrorKind::Io ? "IO error: " + message : message; }

namespace {

// Frames read for `read_frame`. The read itself is a plain completion handler rather
// than part of the awaiting coroutine, so a caller that gives up waiting (a keep-alive
// tick won the race) leaves the read running instead of tearing the stream down.
// Everything here runs on the connection's strand.
struct FrameInbox {
  // Data messages and control frames share this queue in arrival order. next_frame empties it
  // before it looks at error or ended, so frames that came before a failure are still delivered.
  std::deque<WsFrame> frames;
  // Stays set once a read has failed: later calls return the same error and start no further read.
  std::optional<WsError> error;
  bool ended = false;
  bool reading = false;
  bool watching = false;  // the control callback is installed
  // Set by ~Impl. From then on the read's handler and the control callback must deliver nothing,
  // as nobody is left to take it.
  bool owner_gone = false;
  // Tells a wake-up from the inbox apart from a cancelled wait, since both end the timer's wait
  // with the same error code.
  bool woken = false;
  // Lives here rather than in a coroutine because the pending read writes into it after the
  // waiting call may have gone.
  beast::flat_buffer buffer;
  // The stream (and its TLS contexts) of a connection dropped while its read was in
  // flight: the read still uses them, so they live until it has completed.
  std::shared_ptr<void> parked;
  std::unique_ptr<asio::steady_timer> waiter;

  void wake() {
    woken = true;
    if (waiter) waiter->cancel();
  }
};

// These overloads give the destructor one way to the TCP socket whatever layers lie above it.
tcp::socket& socket_of(PlainWs& ws) { return beast::get_lowest_layer(ws).socket(); }
tcp::socket& socket_of(TlsWs& ws) { return beast::get_lowest_layer(ws).socket(); }
tcp::socket& socket_of(DoubleTlsWs& ws) { return ws.next_layer().lowest_layer(); }

}  // namespace

// The stream sits behind a unique_ptr so its address stays fixed when the connection is moved;
// pending operations and running coroutines hold references to it. Members are destroyed in
// reverse order, so ws goes before the contexts in tls, and Parked repeats that order for the same
// reason.
struct WsConnection::Impl {
  using Streams = std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>, std::unique_ptr<DoubleTlsWs>>;
  struct Parked {
    std::vector<std::shared_ptr<ssl::context>> tls;
    Streams ws;
  };

  // Without a pending read the members are simply destroyed. With one, the stream has to survive
  // until the read's handler has run, so ownership passes to the inbox, which that handler keeps
  // alive.
  ~Impl() {
    if (!inbox) return;
    inbox->owner_gone = true;
    if (!inbox->reading) return;
    // Shut the socket so that the read completes, and let it hold the stream till then.
    auto parked = std::make_shared<Parked>(Parked{std::move(tls), std::move(ws)});
    // Closing the socket makes the pending read complete with an error. Its handler is not run
    // from inside this call, so parked can still be set afterwards.
    std::visit(
        [](auto& p) {
          error_code ec;
          socket_of(*p).close(ec);
        },
        parked->ws);
    // The inbox now owns the stream while the stream's pending read holds the inbox. The read's
    // handler breaks this cycle by moving parked out.
    inbox->parked = std::move(parked);
  }
  // Null until the first read_frame, so a connection used only through the other methods needs no
  // special care on destruction.
  std::shared_ptr<FrameInbox> inbox;
  // Empty for a plain connection. With an https proxy the proxy's context comes first, followed by
  // the target's for wss.
  std::vector<std::shared_ptr<ssl::context>> tls;  // outlive the streams that use them
  Streams ws;
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;

  template <class F>
  auto visit(F&& f) {
    return std::visit([&](auto& p) { return f(*p); }, ws);
  }
};

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::WsConnection() = default;
WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&&) noexcept = default;
// Defaulted here, where Impl is a complete type, as destroying a unique_ptr to it requires.
WsConnection::~WsConnection() = default;

// impl_ is dereferenced without a check here and in the operations below, so a moved-from
// connection may only be assigned to or destroyed.
std::uint16_t WsConnection::handshake_status() const { return impl_->status; }
const std::vector<HttpHeader>& WsConnection::handshake_headers() const { return impl_->headers; }

namespace {

// The order matters only for readability, as the cases do not overlap. End of file is tested by
// value because asio keeps it outside the system category; whatever matches none of the cases is
// reported as a protocol error.
WsError ws_error(const error_code& ec) {
  if (ec == websocket::error::closed) return WsError{WsErrorKind::Closed, IoErrorKind::Other, ec.message()};
  if (ec.category() == asio::error::get_ssl_category()) return WsError{WsErrorKind::Tls, IoErrorKind::Other, ec.message()};
  if (ec.category() == asio::error::get_system_category() || ec == asio::error::eof)
    return system_error(ec);
  return WsError{WsErrorKind::Protocol, IoErrorKind::Other, ec.message()};
}

template <class Ws>
rt::Task<tl::expected<std::string, WsError>> read_message(Ws& ws) {
  // Returns one whole message, with fragments already joined by Beast, and drops the text or
  // binary distinction that read_typed keeps.
  beast::flat_buffer buffer;
  auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
  if (ec) co_return tl::unexpected(ws_error(ec));
  co_return beast::buffers_to_string(buffer.data());
}

template <class Ws>
rt::Task<tl::expected<void, WsError>> write_message(Ws& ws, std::string text) {
  // Message type is a setting of the stream, not of the write, so it is set before each one. text
  // is a by-value parameter and lives in the coroutine frame until the write has finished with its
  // bytes.
  ws.text(true);
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), tuple_awaitable);
  if (ec) co_return tl::unexpected(ws_error(ec));
  co_return tl::expected<void, WsError>{};
}

template <class Ws>
rt::Task<tl::expected<void, WsError>> ping_pong(Ws& ws, std::string payload) {
  bool got_pong = false;
  // The callback refers to locals of this coroutine, so each way out has to remove it first; left
  // in place, the next read would call into a dead frame. It also displaces a callback set by
  // on_control or read_frame, which is not restored.
  ws.control_callback([&](websocket::frame_type kind, beast::string_view data) {
    if (kind == websocket::frame_type::pong && data == payload) got_pong = true;
  });
  auto [pec] = co_await ws.async_ping(websocket::ping_data(payload.substr(0, 125)), tuple_awaitable);
  if (pec) {
    ws.control_callback();
    co_return tl::unexpected(ws_error(pec));
  }
  while (!got_pong) {
    beast::flat_buffer buffer;
    // Control frames are only processed while a read is running, hence the reads here. Data
    // messages that arrive meanwhile are discarded.
    auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
    // Tested before the error: if the pong came in and the same read then ended because the peer
    // closed, the ping was still answered.
    if (got_pong) break;
    if (ec) {
      ws.control_callback();
      co_return tl::unexpected(WsError{WsErrorKind::Closed, IoErrorKind::Other, "WebSocket closed before pong"});
    }
  }
  ws.control_callback();
  co_return tl::expected<void, WsError>{};
}

template <class Ws>
rt::Task<tl::expected<WsMessage, WsError>> read_typed(Ws& ws) {
  beast::flat_buffer buffer;
  auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
  if (ec) co_return tl::unexpected(ws_error(ec));
  WsMessage message;
  message.data = beast::buffers_to_string(buffer.data());
  // got_text describes the message just read, so it has to be taken before another read starts.
  message.text = ws.got_text();
  co_return message;
}

template <class Ws>
rt::Task<void> close_ws(Ws& ws) {
  // Sends a close frame with the normal code and waits for the peer's reply. A failure is ignored,
  // since the connection is finished either way.
  auto [ec] = co_await ws.async_close(websocket::close_code::normal, tuple_awaitable);
  (void)ec;
}

template <class Ws>
rt::Task<void> close_bare(Ws& ws) {
  // A default close_reason has no code, so the close frame goes out with an empty payload.
  auto [ec] = co_await ws.async_close(websocket::close_reason(), tuple_awaitable);
  (void)ec;
}

template <class Ws>
rt::Task<tl::expected<void, WsError>> ping_only(Ws& ws, std::string payload) {
  // A control frame carries at most 125 bytes and ping_data throws on more, so a 200-byte payload
  // is sent as its first 125.
  if (payload.size() > 125) payload.resize(125);
  auto [ec] = co_await ws.async_ping(websocket::ping_data(payload), tuple_awaitable);
  if (ec) co_return tl::unexpected(ws_error(ec));
  co_return tl::expected<void, WsError>{};
}

template <class Ws>
void start_frame_read(Ws& ws, const std::shared_ptr<FrameInbox>& box) {
  // Set before the read starts and cleared first in its handler, so the flag covers exactly the
  // time in which ~Impl must park the stream. The handler's copy of box keeps the buffer alive;
  // the reference to ws stays valid because of that parking.
  box->reading = true;
  box->buffer.clear();
  ws.async_read(box->buffer, [&ws, box](error_code ec, std::size_t) {
    box->reading = false;
    if (box->owner_gone) {
      // Released after this handler has returned, out of the read's own frames.
      if (box->parked) asio::post(ws.get_executor(), [parked = std::move(box->parked)] {});
      return;
    }
    // An orderly close is not an error to the caller: it becomes an empty optional from
    // next_frame, while other failures are stored as box->error.
    if (ec == websocket::error::closed) {
      box->ended = true;
    } else if (ec) {
      box->error = ws_error(ec);
    } else {
      box->frames.push_back(WsFrame{ws.got_text() ? WsFrameKind::Text : WsFrameKind::Binary,
                                    beast::buffers_to_string(box->buffer.data())});
    }
    box->wake();
  });
}

template <class Ws>
rt::Task<tl::expected<std::optional<WsFrame>, WsError>> next_frame(Ws& ws, std::shared_ptr<FrameInbox> box) {
  if (!box->watching) {
    box->watching = true;
    // A weak pointer, so that the stream, which stores this callback, does not keep the inbox
    // alive.
    std::weak_ptr<FrameInbox> weak = box;
    ws.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
      auto b = weak.lock();
      if (!b || b->owner_gone) return;
      const WsFrameKind k = kind == websocket::frame_type::ping   ? WsFrameKind::Ping
                            : kind == websocket::frame_type::pong ? WsFrameKind::Pong
                                                                  : WsFrameKind::Close;
      // Runs inside the pending read, which carries on afterwards. When the peer closes, a Close
      // frame is queued here first and the read then ends with closed, so the caller gets the
      // Close frame and, on the next call, an empty optional.
      b->frames.push_back(WsFrame{k, std::string(payload)});
      b->wake();
    });
  }
  for (;;) {
    if (!box->frames.empty()) {
      WsFrame f = std::move(box->frames.front());
      box->frames.pop_front();
      co_return std::optional<WsFrame>(std::move(f));
    }
    if (box->error) co_return tl::unexpected(*box->error);
    if (box->ended) co_return std::optional<WsFrame>();
    // A read left over from an abandoned call is picked up again rather than doubled; Beast
    // forbids two reads at once on a stream.
    if (!box->reading) start_frame_read(ws, box);
    if (!box->waiter) box->waiter = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor);
    // Reset after the queue was found empty and before the wait. On the strand no handler can run
    // between these steps, so no wake-up is lost. The timer never expires by itself and serves
    // only as something wake can cancel.
    box->woken = false;
    box->waiter->expires_at(asio::steady_timer::time_point::max());
    auto [ec] = co_await box->waiter->async_wait(tuple_awaitable);
    (void)ec;
    // Not woken by the inbox: the caller's wait was cancelled. The read stays in flight.
    if (!box->woken) co_return tl::unexpected(WsError{WsErrorKind::Io, IoErrorKind::Other, "operation cancelled"});
  }
}

WsError handshake_error(const error_code& ec, const websocket::response_type& res) {
  WsError e = ws_error(ec);
  // Only a declined upgrade means the server sent a full HTTP answer, for example 401; with other
  // errors res may hold nothing useful, so http_status is left alone.
  if (ec == websocket::error::upgrade_declined) e.http_status = static_cast<std::uint16_t>(res.result_int());
  return e;
}

template <class Ws>
tl::expected<std::unique_ptr<WsConnection::Impl>, WsError> finish(std::unique_ptr<Ws> ws,
                                                                   const websocket::response_type& res) {
  // Has no failing path, which is why handshake_in_tls_tunnel dereferences the result directly.
  // The caller must add the TLS contexts, as only it knows them.
  auto impl = std::make_unique<WsConnection::Impl>();
  impl->status = static_cast<std::uint16_t>(res.result_int());
  for (const auto& f : res) impl->headers.push_back(HttpHeader{std::string(f.name_string()), std::string(f.value())});
  impl->ws = std::move(ws);
  return impl;
}

// TLS (for wss) and the opening handshake over an open connection.
rt::Task<tl::expected<std::unique_ptr<WsConnection::Impl>, WsError>> handshake(tcp::socket sock, ParsedUrl url,
                                                                              WsOptions options) {
  const std::string host = host_header(url);
  const std::string target = request_target(url);
  websocket::response_type res;
  if (url.scheme == "wss") {
    auto ctx = tls_context(options);
    auto ws = std::make_unique<TlsWs>(beast::tcp_stream(std::move(sock)), *ctx);
    const std::string sni = unbracket(url.host.value_or(""));
    auto& tls = ws->next_layer();
    // The name travels in the first handshake message and the verify callback runs during the
    // handshake, so both must be in place before async_handshake.
    if (!SSL_set_tlsext_host_name(tls.native_handle(), sni.c_str()))
      co_return tl::unexpected(WsError{WsErrorKind::Tls, IoErrorKind::Other, "cannot set the TLS server name"});
    tls.set_verify_callback(ssl::host_name_verification(sni));
    auto [tec] = co_await tls.async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (tec) co_return tl::unexpected(WsError{WsErrorKind::Tls, IoErrorKind::Other, tec.message()});
    auto [hec] = co_await ws->async_handshake(res, host, target, tuple_awaitable);
    if (hec) co_return tl::unexpected(handshake_error(hec, res));
    auto impl = finish(std::move(ws), res);
    // Moves the context into the Impl so it lasts as long as the stream; until then the local ctx,
    // declared before ws, outlives it on every early return.
    if (impl) (*impl)->tls.push_back(std::move(ctx));
    co_return impl;
  }
  auto ws = std::make_unique<PlainWs>(beast::tcp_stream(std::move(sock)));
  auto [hec] = co_await ws->async_handshake(res, host, target, tuple_awaitable);
  if (hec) co_return tl::unexpected(handshake_error(hec, res));
  co_return finish(std::move(ws), res);
}

// Client TLS on `stream` for `host`, checked against the trust store of `ctx`.
template <class Tls>
rt::Task<tl::expected<void, WsError>> client_tls(Tls& tls, const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  // ec is set when host is not an IP literal, so the server name is sent for names only. The
  // certificate is checked against host in both cases.
  if (ec && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
    co_return tl::unexpected(WsError{WsErrorKind::Tls, IoErrorKind::Other, "cannot set the TLS server name"});
  tls.set_verify_callback(ssl::host_name_verification(host));
  auto [tec] = co_await tls.async_handshake(ssl::stream_base::client, tuple_awaitable);
  if (tec) co_return tl::unexpected(WsError{WsErrorKind::Tls, IoErrorKind::Other, tec.message()});
  co_return tl::expected<void, WsError>{};
}

// Writes the CONNECT request and judges the reply head. One byte per read, so
// nothing after the blank line is taken from the stream that TLS or the WebSocket
// handshake reads next; a head longer than the limit fails rather than leaking
// into that exchange.
template <class Stream>
rt::Task<tl::expected<void, WsError>> run_tunnel(Stream& s, std::string request) {
  auto [wec, written] = co_await asio::async_write(s, asio::buffer(request), tuple_awaitable);
  if (wec) co_return tl::unexpected(system_error(wec));
  std::string reply;
  reply.reserve(512);
  for (;;) {
    // Tested before the limit, so a head of exactly kMaxConnectReply bytes that ends in the blank
    // line is still accepted.
    if (reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "\r\n\r\n") == 0) break;
    if (reply.size() >= kMaxConnectReply)
      co_return tl::unexpected(io_error(IoErrorKind::Other, "proxy CONNECT response exceeds " +
                                                                std::to_string(kMaxConnectReply) + " bytes"));
    char byte;
    auto [rec, n] = co_await s.async_read_some(asio::buffer(&byte, 1), tuple_awaitable);
    // A TLS proxy that drops the connection without a close notice shows up as stream_truncated
    // and counts as end of stream. A read of no bytes is treated likewise, as byte would hold no
    // value.
    if (rec == asio::error::eof || rec == ssl::error::stream_truncated || (!rec && n == 0))
      co_return tl::unexpected(io_error(IoErrorKind::UnexpectedEof, "proxy closed connection before CONNECT response"));
    if (rec) co_return tl::unexpected(system_error(rec));
    reply.push_back(byte);
  }
  // The status line ends up in the error text, so it is made printable as UTF-8 first. A reply
  // starting "HTTP/1.1 407 Denied" fails with "proxy CONNECT failed: HTTP/1.1 407 Denied".
  std::string text = lossy_utf8(reply);
  std::string status_line = text.substr(0, text.find('\n'));
  if (!status_line.empty() && status_line.back() == '\r') status_line.pop_back();
  if (!(status_line.rfind("HTTP/1.1 200", 0) == 0 || status_line.rfind("HTTP/1.0 200", 0) == 0))
    co_return tl::unexpected(io_error(IoErrorKind::Other, "proxy CONNECT failed: " + status_line));
  co_return tl::expected<void, WsError>{};
}

// The WebSocket (and for wss a second TLS) inside a tunnel that is TLS to the proxy.
rt::Task<tl::expected<std::unique_ptr<WsConnection::Impl>, WsError>> handshake_in_tls_tunnel(
    beast::ssl_stream<beast::tcp_stream> tunnel, std::shared_ptr<ssl::context> proxy_ctx, ParsedUrl url,
    WsOptions options) {
  const std::string host = host_header(url);
  const std::string target = request_target(url);
  websocket::response_type res;
  if (url.scheme == "wss") {
    auto ctx = tls_context(options);
    auto ws = std::make_unique<DoubleTlsWs>(ProxyTls(std::move(tunnel)), *ctx);
    // This handshake runs inside the proxy's TLS and checks the target's name, separately from the
    // proxy's own check made before the tunnel was opened.
    auto t = co_await client_tls(ws->next_layer(), unbracket(url.host.value_or("")));
    if (!t) co_return tl::unexpected(t.error());
    auto [hec] = co_await ws->async_handshake(res, host, target, tuple_awaitable);
    if (hec) co_return tl::unexpected(handshake_error(hec, res));
    auto impl = finish(std::move(ws), res);
    (*impl)->tls = {std::move(proxy_ctx), std::move(ctx)};
    co_return impl;
  }
  // For a ws target the only TLS is the proxy's, so TlsWs here wraps the tunnel itself and the
  // WebSocket runs in it without a second layer.
  auto ws = std::make_unique<TlsWs>(std::move(tunnel));
  auto [hec] = co_await ws->async_handshake(res, host, target, tuple_awaitable);
  if (hec) co_return tl::unexpected(handshake_error(hec, res));
  auto impl = finish(std::move(ws), res);
  (*impl)->tls = {std::move(proxy_ctx)};
  co_return impl;
}

std::uint16_t target_port(const ParsedUrl& url) {
  if (url.port) return *url.port;
  return url.scheme == "wss" ? 443 : 80;
}

}  // namespace

rt::Task<tl::expected<std::string, WsError>> WsConnection::read() {
  // The visitor only creates the coroutine, which keeps a reference to the stream across its
  // awaits. The connection may be moved meanwhile but not destroyed; the other operations follow
  // the same pattern.
  co_return co_await std::visit([](auto& p) { return read_message(*p); }, impl_->ws);
}
rt::Task<tl::expected<void, WsError>> WsConnection::write_text(std::string text) {
  co_return co_await std::visit([&](auto& p) { return write_message(*p, std::move(text)); }, impl_->ws);
}
rt::Task<tl::expected<void, WsError>> WsConnection::ping_and_wait_pong(std::string payload) {
  co_return co_await std::visit([&](auto& p) { return ping_pong(*p, std::move(payload)); }, impl_->ws);
}
rt::Task<tl::expected<WsMessage, WsError>> WsConnection::next_message() {
  co_return co_await std::visit([](auto& p) { return read_typed(*p); }, impl_->ws);
}
void WsConnection::on_control(std::function<void(WsControlKind, std::string_view)> callback) {
  std::visit(
      [&](auto& p) {
        // An empty callback removes the current one. Close frames are not passed on, and the view
        // given to cb is valid only during the call.
        if (!callback) {
          p->control_callback();
          return;
        }
        p->control_callback([cb = std::move(callback)](websocket::frame_type kind, beast::string_view data) {
          if (kind == websocket::frame_type::ping) cb(WsControlKind::Ping, std::string_view(data.data(), data.size()));
          if (kind == websocket::frame_type::pong) cb(WsControlKind::Pong, std::string_view(data.data(), data.size()));
        });
      },
      impl_->ws);
}
rt::Task<void> WsConnection::close() {
  co_await std::visit([](auto& p) { return close_ws(*p); }, impl_->ws);
}
rt::Task<void> WsConnection::close_without_status() {
  co_await std::visit([](auto& p) { return close_bare(*p); }, impl_->ws);
}
rt::Task<tl::expected<void, WsError>> WsConnection::send_ping(std::string payload) {
  co_return co_await std::visit([&](auto& p) { return ping_only(*p, std::move(payload)); }, impl_->ws);
}
rt::Task<tl::expected<std::optional<WsFrame>, WsError>> WsConnection::read_frame() {
  // Created on first use and kept, so frames and a running read carry over from one call to the
  // next.
  if (!impl_->inbox) impl_->inbox = std::make_shared<FrameInbox>();
  co_return co_await std::visit([&](auto& p) { return next_frame(*p, impl_->inbox); }, impl_->ws);
}

std::string build_connect_request(std::string_view target_host, std::uint16_t target_port,
                                  std::optional<std::pair<std::string, std::string>> credentials) {
  // The port is written even when it is the default, unlike in host_header: host "h" on port 443
  // gives "CONNECT h:443" and "Host: h:443".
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
  if (!url) co_return tl::unexpected(io_error(IoErrorKind::InvalidInput, "invalid websocket url: " + url.error()));
  const std::string target_host = url->host.value_or("");
  const std::uint16_t port = target_port(*url);

  std::optional<std::string> proxy_text = current_proxy_url();
  // The exemption test and the CONNECT line take the host as parsed, while connect_tcp needs it
  // without brackets.
  if (!proxy_text || is_proxy_exempt_host(target_host)) {
    auto sock = co_await connect_tcp(unbracket(target_host), port);
    if (!sock) co_return tl::unexpected(sock.error());
    auto impl = co_await handshake(std::move(*sock), *url, options);
    if (!impl) co_return tl::unexpected(impl.error());
    co_return WsConnection(std::move(*impl));
  }

  auto proxy = parse_url(*proxy_text);
  if (!proxy) co_return tl::unexpected(io_error(IoErrorKind::InvalidInput, "invalid proxy url: " + proxy.error()));
  if (!proxy->host || proxy->host->empty()) co_return tl::unexpected(io_error(IoErrorKind::InvalidInput, "proxy missing host"));
  const std::uint16_t proxy_port = proxy->port_or_default().value_or(8080);
  std::optional<std::pair<std::string, std::string>> credentials;
  // Either part is enough to send credentials; a user name without a password is sent with an
  // empty one, as "name:".
  if (!proxy->username.empty() || (proxy->password && !proxy->password->empty()))
    credentials.emplace(proxy->username, proxy->password.value_or(""));
  auto sock = co_await connect_tcp(unbracket(*proxy->host), proxy_port);
  if (!sock) co_return tl::unexpected(sock.error());
  const std::string request = build_connect_request(target_host, port, credentials);

  if (proxy->scheme == "https") {
    // An https proxy is spoken to over TLS, so its credentials never cross in clear.
    auto proxy_ctx = tls_context(options);
    // proxy_ctx is declared before tunnel, so it outlives it when an early return leaves this
    // block; on success both move on together.
    beast::ssl_stream<beast::tcp_stream> tunnel(beast::tcp_stream(std::move(*sock)), *proxy_ctx);
    auto t = co_await client_tls(tunnel, unbracket(*proxy->host));
    if (!t) co_return tl::unexpected(t.error());
    auto ok = co_await run_tunnel(tunnel, request);
    if (!ok) co_return tl::unexpected(ok.error());
    auto impl = co_await handshake_in_tls_tunnel(std::move(tunnel), std::move(proxy_ctx), *url, options);
    if (!impl) co_return tl::unexpected(impl.error());
    co_return WsConnection(std::move(*impl));
  }

  // Uses the bare socket for every proxy scheme but https. After a 200 reply the same socket leads
  // to the target, so handshake treats it just like a direct connection.
  auto ok = co_await run_tunnel(*sock, request);
  if (!ok) co_return tl::unexpected(ok.error());
  auto impl = co_await handshake(std::move(*sock), *url, options);
  if (!impl) co_return tl::unexpected(impl.error());
  co_return WsConnection(std::move(*impl));
}

}  // namespace qx::adapters
