#pragma once
// The far end behind the https proxy stand-in, on the proxy's TLS stream: a WebSocket
// that echoes one message with a prefix, either straight on that stream or inside one
// more TLS layer. Each lives in a file of its own, since Beast's WebSocket over a TLS
// stream is among the costliest templates to compile.

#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "loopback_socket.hpp"

namespace qx::test {

using TlsOnConn = boost::asio::ssl::stream<tcp::socket&>;

// Accepts a WebSocket on `tls`, echoes one message after `prefix`, then reads until the
// client goes.
void echo_over_tls(TlsOnConn& tls, const std::string& prefix);
// The same inside a TLS layer served with `ctx` on top of `tls`.
void echo_tls_inside_tls(TlsOnConn& tls, boost::asio::ssl::context& ctx, const std::string& prefix);

}  // namespace qx::test
