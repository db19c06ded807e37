#pragma once
// One echo on an accepted-to-be WebSocket of any stream type: accept, read one message,
// answer it after `prefix`, then read until the client goes. Included only by the
// stand-ins that instantiate it, each for its own stream type.

#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace qx::test {

template <class WebSocket>
void echo_once(WebSocket& ws, const std::string& prefix) {
  boost::system::error_code ec;
  boost::beast::flat_buffer msg;
  ws.accept(ec);
  ws.read(msg, ec);
  ws.text(true);
  ws.write(boost::asio::buffer(prefix + boost::beast::buffers_to_string(msg.data())), ec);
  msg.consume(msg.size());
  ws.read(msg, ec);
}

}  // namespace qx::test
