#pragma once
// WebSocket connections of the core, opened directly or through an HTTP CONNECT
// tunnel of the user's proxy. Beast and OpenSSL stay inside the source file; callers
// see a connection with message-level reads, writes, pings and close.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "qx/adapters/transport/http.hpp"
#include "qx/runtime/task.hpp"

namespace qx::adapters {

enum class WsErrorKind : std::uint8_t {
  Io,        // the route and tunnel stage, and socket failures
  Tls,       // the TLS handshake
  Protocol,  // the WebSocket handshake or framing
  Closed,    // the peer closed the connection
};

enum class IoErrorKind : std::uint8_t { InvalidInput, UnexpectedEof, Other, System };

struct WsError {
  WsErrorKind kind = WsErrorKind::Io;
  IoErrorKind io_kind = IoErrorKind::Other;  // Io only
  std::string message;
  // The HTTP status of a refused opening handshake (the server answered without
  // upgrading); 0 for every other failure.
  std::uint16_t http_status = 0;

  // "IO error: <message>" for the Io kind; the message itself otherwise.
  std::string display() const;
  bool operator==(const WsError&) const = default;
};

// A data message with its frame type.
struct WsMessage {
  std::string data;
  bool text = true;
};

enum class WsControlKind : std::uint8_t { Ping, Pong };

// The longest proxy reply head read before the tunnel is refused.
inline constexpr std::size_t kMaxConnectReply = 8192;

// One frame as the reading side sees it: data messages whole, control frames as they
// arrive (a Ping has already been answered by the time it is seen).
enum class WsFrameKind : std::uint8_t { Text, Binary, Ping, Pong, Close };
struct WsFrame {
  WsFrameKind kind = WsFrameKind::Text;
  std::string data;  // the message, or the control frame's payload
  bool operator==(const WsFrame&) const = default;
};

class WsConnection {
 public:
  WsConnection();  // an empty connection, only to be assigned to
  WsConnection(WsConnection&&) noexcept;
  WsConnection& operator=(WsConnection&&) noexcept;
  ~WsConnection();

  // The next data message (text or binary).
  rt::Task<tl::expected<std::string, WsError>> read();
  rt::Task<tl::expected<void, WsError>> write_text(std::string text);
  // Sends a ping and waits for the matching pong (data messages read meanwhile are
  // dropped); a connection that ends first fails with "WebSocket closed before pong".
  rt::Task<tl::expected<void, WsError>> ping_and_wait_pong(std::string payload);
  rt::Task<void> close();

  // Frame-level reading for callers that watch control frames too. The next frame,
  // or nothing once the stream has ended after the peer's Close. A read in flight
  // survives the cancellation of the awaiting call (which fails with "operation
  // cancelled"), so a caller may race it against a timer and call again. Do not mix
  // with `read` on one connection.
  rt::Task<tl::expected<std::optional<WsFrame>, WsError>> read_frame();
  // A Ping control frame carrying `payload` (at most 125 bytes), written out.
  rt::Task<tl::expected<void, WsError>> send_ping(std::string payload);
  // A Close frame with no status code and no reason; waits for the peer's answer
  // like `close`, so callers bound it.
  rt::Task<void> close_without_status();
  // The next data message with its type. Pings are answered with their own payload
  // while reading; control frames reach only the callback below.
  rt::Task<tl::expected<WsMessage, WsError>> next_message();
  // Called during reads for every ping and pong that arrives; an empty function stops it.
  void on_control(std::function<void(WsControlKind, std::string_view)> callback);

  // The server's handshake answer.
  std::uint16_t handshake_status() const;
  const std::vector<HttpHeader>& handshake_headers() const;

  struct Impl;
  explicit WsConnection(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// How a WebSocket connection is opened. Not an aggregate, so that
// `co_await connect_websocket_via_proxy(url, WsOptions{file})` is safe (see the
// compiler note in qx/runtime/task.hpp).
struct WsOptions {
  WsOptions() {}
  explicit WsOptions(std::string ca_file) : ca_file(std::move(ca_file)) {}

  // A PEM file of certificates to trust instead of the system's (servers with a
  // private CA, such as test servers); empty for the system's store.
  std::string ca_file;
};
static_assert(!std::is_aggregate_v<WsOptions>, "braced temporaries of an aggregate break in co_await");

// Opens `url` (ws:// or wss://): direct when no proxy is set or the host is a
// loopback name, else through a CONNECT tunnel of the proxy (an https proxy is
// reached over TLS, so its credentials never cross in clear). Sets no time limit;
// callers put theirs around it. The one-argument form uses the default options (an
// overload rather than a defaulted argument, for the same compiler note).
rt::Task<tl::expected<WsConnection, WsError>> connect_websocket_via_proxy(std::string url);
rt::Task<tl::expected<WsConnection, WsError>> connect_websocket_via_proxy(std::string url, WsOptions options);

// The exact CONNECT request for a target authority, with Basic credentials when the
// proxy address carries a user name or a password (as written, percent-encoded).
std::string build_connect_request(std::string_view target_host, std::uint16_t target_port,
                                  std::optional<std::pair<std::string, std::string>> credentials);

}  // namespace qx::adapters
