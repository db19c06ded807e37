// Reading a page's messages, apart from the handshake so that neither source is slow to
// compile.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/page_session.hpp"

namespace qx::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

std::size_t page_read_size_hint(const PageSession::WsStream& ws, std::size_t first_read) {
  return ws.read_size_hint(first_read);
}

asio::awaitable<std::size_t> read_page_message_part(PageSession::WsStream& ws, asio::mutable_buffer into) {
  co_return co_await ws.async_read_some(into, asio::use_awaitable);
}

bool page_message_done(const PageSession::WsStream& ws) { return ws.is_message_done(); }

// Asked with the least first read, the hint is the rest of the frame in progress, and
// that least size between frames (and with one byte left, which is as good as there).
std::size_t page_frame_rest(const PageSession::WsStream& ws) { return ws.read_size_hint(1); }

bool page_message_is_text(const PageSession::WsStream& ws) { return ws.got_text(); }

asio::awaitable<void> wait_until_woken(asio::steady_timer& timer) {
  timer.expires_at(asio::steady_timer::time_point::max());
  beast::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace qx::platform
