#pragma once
// A small synchronous client of the bridge server for the tests: plain HTTP requests
// and one WebSocket, both on 127.0.0.1 with a receive timeout so a silent server fails
// the test instead of hanging it. The timeout is only that guard: no test waits for it,
// so it is far beyond any answer of a loaded machine. The Beast code lives in
// bridge_client.cpp, compiled once for all the tests that use it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "harness.hpp"
#include "platform/bridge_server.hpp"
#include "platform/runtime.hpp"

namespace qx::test {

struct HttpResult {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct RequestOptions {
  std::optional<std::string> host;  // default: 127.0.0.1:PORT
  std::optional<std::string> second_host;  // a second Host header after the first
  std::string cookie;
  std::string origin;
  std::string accept_encoding;
};

HttpResult http_get(std::uint16_t port, const std::string& target, const RequestOptions& o = {});

// Trades the one-time code for the session cookie; answers "name=value".
std::string login(std::uint16_t port, const std::string& target_with_code);

struct WsMessage {
  bool text = true;
  std::string data;
};

class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // False with the HTTP status in `status` when the upgrade is refused.
  bool connect(std::uint16_t port, const std::string& cookie, const std::string& label = "main",
               const RequestOptions& o = {}, int* status = nullptr);
  void send_text(const std::string& s);
  void send_binary(const std::string& s);
  // One frame of a binary message that `last` ends, so a message can stop half-way.
  void send_binary_frame(const std::string& s, bool last);
  // Bytes as they are, past the socket's framing: a frame of the test's own making,
  // which can stop half-way through.
  void send_raw(const std::string& bytes);
  // Bytes the server sent that this client has not read yet.
  std::size_t unread_bytes();
  // None when the connection ended or timed out.
  std::optional<WsMessage> read();
  void close();

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
};

// Bridge server options whose calls reach the harness's dispatcher on the shell thread,
// as the application hands them over.
inline platform::ServerOptions dispatching_server_options(AppHarness& h) {
  platform::ServerOptions o;
  o.on_call = [&h](platform::IncomingCall call) {
    auto shared = std::make_shared<platform::IncomingCall>(std::move(call));
    h.app.runtime().post_shell([&h, shared] { h.dispatcher.handle(std::move(*shared)); });
  };
  return o;
}

}  // namespace qx::test
