#pragma once
// The far end of one WebSocket connection, as a stand-in server's script drives it:
// read what the client sent, push texts and binaries, pings, pongs, a close, or drop
// the connection. Beast's stream stays in ws_stream_server.cpp, compiled once for the
// whole test kit rather than in every test that scripts a server.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.hpp"

namespace qx::test {

// What the client did on one connection, as the server saw it.
struct WsSeen {
  std::string target;                // the request target of the upgrade
  std::vector<std::string> texts;    // text messages received
  std::vector<std::string> pings;    // payloads of Ping frames received
  std::vector<std::string> pongs;    // payloads of Pong frames received
  bool close_frame = false;          // the client sent a Close frame
};

class WsPeer {
 public:
  virtual ~WsPeer() = default;
  // The next data message (control frames seen meanwhile are recorded); none once the
  // connection is closed or broken.
  virtual std::optional<std::string> read() = 0;
  virtual bool send_text(const std::string& text) = 0;
  virtual bool send_binary(const std::string& data) = 0;
  virtual bool ping(const std::string& payload) = 0;
  virtual bool pong(const std::string& payload) = 0;
  virtual void close() = 0;
  // Drops the TCP connection without a close frame.
  virtual void drop() = 0;
  // Closes the socket at once (no shutdown first, no close frame).
  virtual void close_socket() = 0;
  // Reads until the client goes away; true when it did.
  bool wait_gone() {
    while (read()) {
    }
    return true;
  }
  int connection = 0;  // 0 for the first connection of the server
};

// Completes the opening handshake of a plain WebSocket on `conn`, Beast reading the
// upgrade request itself; what the client sends from then on is recorded in `seen`,
// under `m`. Null when the handshake failed. The peer uses `conn`, so it must not
// outlive it.
std::unique_ptr<WsPeer> accept_websocket(TcpConn& conn, WsSeen& seen, std::mutex& m);

}  // namespace qx::test
