// The WebSocket protocol over any stream: the opening handshake, messages, pings and
// the close. Beast's WebSocket operations are compiled here, once.
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "transport/websocket_stream.hpp"

namespace qx::adapters::ws_detail {

namespace {

namespace websocket = beast::websocket;

// Without permessage-deflate: this client never offers it, and its code is much of
// what the stream compiles.
using Ws = websocket::stream<AnyStream, false>;

WsError ws_error(const error_code& ec) {
  if (ec == websocket::error::closed) return WsError{WsErrorKind::Closed, IoErrorKind::Other, ec.message()};
  if (is_tls_error(ec)) return WsError{WsErrorKind::Tls, IoErrorKind::Other, ec.message()};
  if (ec.category() == asio::error::get_system_category() || ec == asio::error::eof) return system_error(ec);
  return WsError{WsErrorKind::Protocol, IoErrorKind::Other, ec.message()};
}

class Session final : public WsStream {
 public:
  explicit Session(AnyStream stream) : ws_(std::move(stream)) {}

 private:
  // Defined ahead of their callers: their return types are deduced.
  auto read_into(beast::flat_buffer& buffer) {
    return erased<ErasedIo>([&](ErasedIo h) { ws_.async_read(buffer, std::move(h)); });
  }
  auto ping(std::string_view payload) {
    return erased<ErasedDone>(
        [this, data = websocket::ping_data(payload.data(), payload.size())](ErasedDone h) {
          ws_.async_ping(data, std::move(h));
        });
  }
  auto close_with(websocket::close_reason reason) {
    return erased<ErasedDone>([this, reason](ErasedDone h) { ws_.async_close(reason, std::move(h)); });
  }

 public:

  Ws& ws() { return ws_; }

  rt::Task<tl::expected<std::string, WsError>> read() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await read_into(buffer);
    if (ec) co_return tl::unexpected(ws_error(ec));
    co_return beast::buffers_to_string(buffer.data());
  }

  rt::Task<tl::expected<void, WsError>> write_text(std::string text) override {
    ws_.text(true);
    auto [ec, n] = co_await erased<ErasedIo>([&](ErasedIo h) { ws_.async_write(asio::buffer(text), std::move(h)); });
    if (ec) co_return tl::unexpected(ws_error(ec));
    co_return tl::expected<void, WsError>{};
  }

  rt::Task<tl::expected<void, WsError>> ping_and_wait_pong(std::string payload) override {
    bool got_pong = false;
    ws_.control_callback([&](websocket::frame_type kind, beast::string_view data) {
      if (kind == websocket::frame_type::pong && data == payload) got_pong = true;
    });
    auto [pec] = co_await ping(std::string_view(payload).substr(0, 125));
    if (pec) {
      ws_.control_callback();
      co_return tl::unexpected(ws_error(pec));
    }
    while (!got_pong) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await read_into(buffer);
      if (got_pong) break;
      if (ec) {
        ws_.control_callback();
        co_return tl::unexpected(WsError{WsErrorKind::Closed, IoErrorKind::Other, "WebSocket closed before pong"});
      }
    }
    ws_.control_callback();
    co_return tl::expected<void, WsError>{};
  }

  rt::Task<tl::expected<WsMessage, WsError>> next_message() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await read_into(buffer);
    if (ec) co_return tl::unexpected(ws_error(ec));
    WsMessage message;
    message.data = beast::buffers_to_string(buffer.data());
    message.text = ws_.got_text();
    co_return message;
  }

  rt::Task<void> close() override {
    auto [ec] = co_await close_with(websocket::close_code::normal);
    (void)ec;
  }

  rt::Task<void> close_without_status() override {
    auto [ec] = co_await close_with(websocket::close_reason());
    (void)ec;
  }

  rt::Task<tl::expected<void, WsError>> send_ping(std::string payload) override {
    if (payload.size() > 125) payload.resize(125);
    auto [ec] = co_await ping(payload);
    if (ec) co_return tl::unexpected(ws_error(ec));
    co_return tl::expected<void, WsError>{};
  }

  rt::Task<tl::expected<std::optional<WsFrame>, WsError>> next_frame(std::shared_ptr<FrameInbox> box) override {
    if (!box->watching) {
      box->watching = true;
      std::weak_ptr<FrameInbox> weak = box;
      ws_.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
        auto b = weak.lock();
        if (!b || b->owner_gone) return;
        const WsFrameKind k = kind == websocket::frame_type::ping   ? WsFrameKind::Ping
                              : kind == websocket::frame_type::pong ? WsFrameKind::Pong
                                                                    : WsFrameKind::Close;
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
      if (!box->reading) start_frame_read(box);
      if (!box->waiter) box->waiter = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor);
      box->woken = false;
      box->waiter->expires_at(asio::steady_timer::time_point::max());
      auto [ec] = co_await erased<ErasedDone>([&](ErasedDone h) { box->waiter->async_wait(std::move(h)); });
      (void)ec;
      // Not woken by the inbox: the caller's wait was cancelled. The read stays in flight.
      if (!box->woken) co_return tl::unexpected(WsError{WsErrorKind::Io, IoErrorKind::Other, "operation cancelled"});
    }
  }

  void on_control(std::function<void(WsControlKind, std::string_view)> callback) override {
    if (!callback) {
      ws_.control_callback();
      return;
    }
    ws_.control_callback([cb = std::move(callback)](websocket::frame_type kind, beast::string_view data) {
      if (kind == websocket::frame_type::ping) cb(WsControlKind::Ping, std::string_view(data.data(), data.size()));
      if (kind == websocket::frame_type::pong) cb(WsControlKind::Pong, std::string_view(data.data(), data.size()));
    });
  }

  void close_socket() override {
    error_code ec;
    ws_.next_layer().lowest_layer().close(ec);
  }

 private:
  void start_frame_read(const std::shared_ptr<FrameInbox>& box) {
    box->reading = true;
    box->buffer.clear();
    auto ex = ws_.get_executor();
    ws_.async_read(box->buffer, ErasedIo(
                                    [this, box](error_code ec, std::size_t) {
                                      box->reading = false;
                                      if (box->owner_gone) {
                                        // Released after this handler has returned, out of
                                        // the read's own frames.
                                        if (box->parked)
                                          asio::post(ws_.get_executor(), [parked = std::move(box->parked)] {});
                                        return;
                                      }
                                      if (ec == websocket::error::closed) {
                                        box->ended = true;
                                      } else if (ec) {
                                        box->error = ws_error(ec);
                                      } else {
                                        box->frames.push_back(
                                            WsFrame{ws_.got_text() ? WsFrameKind::Text : WsFrameKind::Binary,
                                                    beast::buffers_to_string(box->buffer.data())});
                                      }
                                      box->wake();
                                    },
                                    ex));
  }

  Ws ws_;
};

WsError handshake_error(const error_code& ec, const websocket::response_type& res) {
  WsError e = ws_error(ec);
  if (ec == websocket::error::upgrade_declined) e.http_status = static_cast<std::uint16_t>(res.result_int());
  return e;
}

}  // namespace

rt::Task<OpenResult> open_websocket(AnyStream stream, ParsedUrl url) {
  const std::string host = host_header(url);
  const std::string target = request_target(url);
  websocket::response_type res;
  auto session = std::make_unique<Session>(std::move(stream));
  Ws& ws = session->ws();
  auto [hec] = co_await erased<ErasedDone>([&](ErasedDone h) { ws.async_handshake(res, host, target, std::move(h)); });
  if (hec) co_return tl::unexpected(handshake_error(hec, res));
  OpenedWs out;
  out.status = static_cast<std::uint16_t>(res.result_int());
  for (const auto& f : res) out.headers.push_back(HttpHeader{std::string(f.name_string()), std::string(f.value())});
  out.stream = std::move(session);
  co_return out;
}

}  // namespace qx::adapters::ws_detail
