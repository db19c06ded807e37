#pragma once
// The WebSocket client's private half.
//
// Beast's WebSocket stream is generic over the stream beneath it, and compiling it for
// each stack we speak (plain TCP, TLS, TLS inside a TLS tunnel to an https proxy), for
// each awaiting coroutine and handler type, took over ten minutes and several gigabytes
// for one file. So the layers meet through type erasure instead:
// - `AnyStream` is a byte stream whose reads, writes and teardown are virtual;
// - the WebSocket operations are compiled once, over `AnyStream`, in
//   websocket_session.cpp;
// - TLS is compiled once, over `AnyStream` too, in websocket_tls.cpp, so a TLS tunnel
//   to a proxy and the target's TLS inside it are the same code;
// - every operation is started with an `Erased` completion handler.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>

#include "qx/adapters/transport/url.hpp"
#include "qx/adapters/transport/websocket.hpp"

namespace boost::asio::ssl {
class context;
}

namespace qx::adapters::ws_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

inline constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

WsError io_error(IoErrorKind kind, std::string message);
WsError system_error(const error_code& ec);
std::string unbracket(std::string_view host);
std::string host_header(const ParsedUrl& url);
std::string request_target(const ParsedUrl& url);

// A type-erased completion handler that keeps the executor and the cancellation slot
// of the handler it wraps. (Asio's own any_completion_handler cannot be used with
// Beast here: its executor lacks properties Beast asks of it.)
template <class... Args>
class Erased {
 public:
  using executor_type = asio::any_io_executor;
  using cancellation_slot_type = asio::cancellation_slot;
  using signature = void(Args...);

  template <class H>
  Erased(H handler, executor_type ex)
      : ex_(std::move(ex)),
        slot_(asio::get_associated_cancellation_slot(handler)),
        impl_(std::make_unique<Impl<H>>(std::move(handler))) {}
  Erased(Erased&&) noexcept = default;
  Erased& operator=(Erased&&) noexcept = default;

  executor_type get_executor() const noexcept { return ex_; }
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }
  void operator()(Args... args) {
    auto impl = std::move(impl_);
    impl->call(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(Args... args) = 0;
  };
  template <class H>
  struct Impl final : Base {
    explicit Impl(H&& h) : handler(std::move(h)) {}
    void call(Args... args) override { std::move(handler)(std::move(args)...); }
    H handler;
  };

  executor_type ex_;
  cancellation_slot_type slot_;
  std::unique_ptr<Base> impl_;
};
using ErasedIo = Erased<error_code, std::size_t>;
using ErasedDone = Erased<error_code>;

// Wraps a handler of any type, with `fallback` as its executor where it names none.
template <class Handler, class H>
Handler erase(H handler, const asio::any_io_executor& fallback) {
  auto ex = asio::get_associated_executor(handler, fallback);
  return Handler(std::move(handler), std::move(ex));
}

// Awaits an operation started by `start(handler)`; the result comes as a tuple.
template <class Handler, class Start>
auto erased(Start start) {
  return asio::async_initiate<decltype(tuple_awaitable), typename Handler::signature>(
      [](auto handler, Start start) {
        auto ex = asio::get_associated_executor(handler);
        start(Handler(std::move(handler), std::move(ex)));
      },
      tuple_awaitable, std::move(start));
}

// A byte stream with type-erased operations, for Beast's WebSocket and for TLS to sit
// on. A read fills the first non-empty buffer it is given, a write sends at most the
// first 16 non-empty buffers: both within what read_some and write_some promise.
class AnyStream {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = tcp::socket;  // asked for by TLS on top

  class Io {
   public:
    virtual ~Io() = default;
    virtual executor_type executor() = 0;
    virtual tcp::socket& socket() = 0;
    virtual void read_some(asio::mutable_buffer buffer, ErasedIo handler) = 0;
    virtual void write_some(std::vector<asio::const_buffer> buffers, ErasedIo handler) = 0;
    // The closing of the layer for a WebSocket close (TLS shutdown, then the socket's).
    virtual void teardown(beast::role_type role, ErasedDone handler) = 0;
  };

  explicit AnyStream(std::unique_ptr<Io> io) : io_(std::move(io)) {}
  AnyStream(AnyStream&&) noexcept = default;
  AnyStream& operator=(AnyStream&&) noexcept = default;

  executor_type get_executor() { return io_->executor(); }
  tcp::socket& lowest_layer() { return io_->socket(); }
  Io& io() { return *io_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    asio::mutable_buffer first;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      first = asio::mutable_buffer(*it);
      if (first.size() > 0) break;
    }
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this, first](auto handler) { io_->read_some(first, erase<ErasedIo>(std::move(handler), get_executor())); },
        token);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    std::vector<asio::const_buffer> list;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && list.size() < 16;
         ++it) {
      asio::const_buffer b(*it);
      if (b.size() > 0) list.push_back(b);
    }
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, std::vector<asio::const_buffer> list) {
          io_->write_some(std::move(list), erase<ErasedIo>(std::move(handler), get_executor()));
        },
        token, std::move(list));
  }

 private:
  std::unique_ptr<Io> io_;
};

// Found by argument-dependent lookup from Beast's WebSocket close and time-out paths.
void beast_close_socket(AnyStream& stream);
template <class Handler>
void async_teardown(beast::role_type role, AnyStream& stream, Handler&& handler) {
  stream.io().teardown(role, erase<ErasedDone>(std::forward<Handler>(handler), stream.get_executor()));
}

// A plain TCP connection as a stream.
AnyStream tcp_stream(tcp::socket socket);

// Client TLS over `next` for `host`, checked against `ctx` (which the new stream keeps).
// `name_always`: send the server name even for an address literal.
rt::Task<tl::expected<AnyStream, WsError>> start_tls(AnyStream next, std::string host,
                                                     std::shared_ptr<ssl::context> ctx, bool name_always);
// A TLS peer that closed without its close_notify.
bool is_tls_truncation(const error_code& ec);
// An error raised by TLS.
bool is_tls_error(const error_code& ec);
// The shared context for the system's trust store, or one for a private trust file.
std::shared_ptr<ssl::context> tls_context(const WsOptions& options);

// Frames read for `read_frame`. The read itself is a plain completion handler rather
// than part of the awaiting coroutine, so a caller that gives up waiting (a keep-alive
// tick won the race) leaves the read running instead of tearing the stream down.
// Everything here runs on the connection's strand.
struct FrameInbox {
  std::deque<WsFrame> frames;
  std::optional<WsError> error;
  bool ended = false;
  bool reading = false;
  bool watching = false;  // the control callback is installed
  bool owner_gone = false;
  bool woken = false;
  beast::flat_buffer buffer;
  // The stream of a connection dropped while its read was in flight: the read still
  // uses it, so it lives until the read has completed.
  std::shared_ptr<void> parked;
  std::unique_ptr<asio::steady_timer> waiter;

  void wake() {
    woken = true;
    if (waiter) waiter->cancel();
  }
};

// One open WebSocket.
class WsStream {
 public:
  virtual ~WsStream() = default;
  virtual rt::Task<tl::expected<std::string, WsError>> read() = 0;
  virtual rt::Task<tl::expected<void, WsError>> write_text(std::string text) = 0;
  virtual rt::Task<tl::expected<void, WsError>> ping_and_wait_pong(std::string payload) = 0;
  virtual rt::Task<tl::expected<WsMessage, WsError>> next_message() = 0;
  virtual rt::Task<void> close() = 0;
  virtual rt::Task<void> close_without_status() = 0;
  virtual rt::Task<tl::expected<void, WsError>> send_ping(std::string payload) = 0;
  virtual rt::Task<tl::expected<std::optional<WsFrame>, WsError>> next_frame(std::shared_ptr<FrameInbox> box) = 0;
  virtual void on_control(std::function<void(WsControlKind, std::string_view)> callback) = 0;
  // Shuts the socket so that a read in flight completes.
  virtual void close_socket() = 0;
};

// What a finished opening handshake hands to the connection.
struct OpenedWs {
  std::unique_ptr<WsStream> stream;
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
};
using OpenResult = tl::expected<OpenedWs, WsError>;

// The opening handshake for `url` over an open stream.
rt::Task<OpenResult> open_websocket(AnyStream stream, ParsedUrl url);

}  // namespace qx::adapters::ws_detail
