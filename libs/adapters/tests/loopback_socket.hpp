#pragma once
// The Asio socket beneath a `TcpConn`, for the stand-ins that put TLS or a WebSocket
// on the raw connection. Only the files that do so include this.

#include <boost/asio/ip/tcp.hpp>

#include "loopback_server.hpp"

namespace qx::test {

using tcp = boost::asio::ip::tcp;

struct TcpConn::Socket {
  tcp::socket socket;
};

inline tcp::socket& socket_of(TcpConn& conn) { return conn.socket().socket; }

}  // namespace qx::test
