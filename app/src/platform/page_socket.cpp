// Opening a page's socket: the WebSocket handshake and its settings.
#include <utility>

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/page_session.hpp"

namespace qx::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

void prepare_page_socket(PageSession::WsStream& ws, std::size_t max_message) {
  // This timeout also bounds the handshake, so it has to be set before accept_page_socket runs.
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // A longer incoming message fails the read instead of growing the buffer.
  ws.read_message_max(max_message);
  ws.auto_fragment(false);
}

asio::awaitable<void> accept_page_socket(PageSession::WsStream& ws, PageSession::Request req) {
  // The request is taken by value so it lives in the coroutine frame until the handshake ends; a
  // failure throws.
  co_await ws.async_accept(req, asio::use_awaitable);
}

}  // namespace qx::platform
