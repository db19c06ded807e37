// Reading a page's messages, apart from the handshake so that neither source is slow to
// compile.
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/page_session.hpp"

namespace qx::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

asio::awaitable<void> read_page_message(PageSession::WsStream& ws, beast::flat_buffer& buf) {
  co_await ws.async_read(buf, asio::use_awaitable);
}

bool page_message_is_text(const PageSession::WsStream& ws) { return ws.got_text(); }

}  // namespace qx::platform
