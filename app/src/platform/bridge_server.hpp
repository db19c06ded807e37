#pragma once
// The loopback server of browser mode: serves the embedded front end, /shell.js and
// one WebSocket per page at /ipc?window=<label>. Networking types stay in the .cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/bridge.hpp"
#include "platform/start_error.hpp"

namespace qx::json {
class JsonValue;
}

namespace qx::platform {

// The largest message either side may send: a 64 MiB download travels as base64.
inline constexpr std::size_t kMaxBridgeMessage = 100u << 20;

struct ServerOptions {
  std::uint16_t port = 0;  // 0: an ephemeral port
  // With `port` 0: the port to ask for first; when another program holds it, an
  // ephemeral port instead.
  std::uint16_t preferred_port = 0;
  // Called on the server's threads for every call frame; must not block.
  std::function<void(IncomingCall)> on_call;
  // Told when a page's socket opened (true) and when it closed (false), on the
  // server's threads.
  std::function<void(const std::shared_ptr<Page>&, bool open)> on_page;
  // Window mode: every page must also present its window's own key (`key=` in the
  // socket address), so no page can speak for another window. Answers the key of a
  // label, none for a label that has no window.
  std::function<std::optional<std::string>(std::string_view label)> window_key;
  // A page's answer to a notification it was asked to show ({"t":"notified",…}) or a
  // click on one ({"t":"notice-click",…}), on the server's threads.
  std::function<void(const std::shared_ptr<Page>&, const json::JsonValue& frame)> on_notice;
  std::size_t threads = 2;
  // The largest message a page may send; a larger one closes its socket.
  std::size_t max_message = kMaxBridgeMessage;
  // What the sockets of all pages together may hold of the messages they are reading,
  // past what each page holds within its reserve. A page whose message does not fit
  // waits until other pages' messages are handed on; one message of `max_message`
  // always fits. Two of the largest messages are read at once, a third page waits.
  std::size_t max_incoming_bytes = 2 * kMaxBridgeMessage;
  // What each page may hold of its messages whatever the other pages send: every message
  // the screens send but a backup or a download (the largest, a journal picture of
  // 8 MiB, in its call) is read at once, however much the other pages hold.
  std::size_t incoming_reserve = 16u << 20;
  // How long a frame that has begun may bring no byte before its page is closed, so that
  // a page which stops half-way through one gives back what its message holds of the
  // budget. Loopback moves a whole message in well under a second; a live sender never
  // pauses this long in the middle of a frame.
  std::chrono::milliseconds stalled_frame_limit = std::chrono::seconds(5);
  // A message larger than the buffer every socket keeps must bring at least this many
  // bytes a second, over each `stalled_frame_limit` (or the rest of the frame being
  // read, when that is less), between its frames too; else its page is closed. So a
  // message that trickles in does not hold its buffer for long, whatever it declared.
  // A browser on this machine sends a hundred times as fast.
  std::size_t least_message_rate = 4u << 20;
  // What may wait for a page behind the frame being written; a page that lets more pile
  // up is closed. A large frame being written leaves the whole bound to the small ones
  // behind it. Past the bound a frame is still taken when nothing waits behind the one
  // being written while the two are within `max_message` together (two large answers at
  // once), and always when nothing waits at all, so any single message goes.
  std::size_t max_queued_bytes = 32u << 20;
  // While anything waits for a page, it must take at least this many bytes a second over
  // each `stalled_reader_limit` (or all that waited, when that is less); a page that
  // takes less, above all one that stops reading, is closed and what waited for it goes.
  std::chrono::milliseconds stalled_reader_limit = std::chrono::seconds(10);
  std::size_t least_reading_rate = 1u << 20;
  std::size_t max_queued_frames = 16384;
};

class BridgeServer final : public EventSink {
 public:
  // Binds 127.0.0.1 and starts serving; the error names what failed.
  static tl::expected<std::unique_ptr<BridgeServer>, StartError> start(ServerOptions options);
  ~BridgeServer() override;
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/?code=<one-time code>": printed once, never logged.
  std::string launch_address() const;

  void emit(std::string_view name, std::string_view payload_json, bool main_only) override;
  // Number of open page sockets (for tests and diagnostics).
  std::size_t open_pages() const;
  // The open pages, "main" first.
  std::vector<std::shared_ptr<Page>> pages() const;
  // Channels the sockets keep a note of, over all pages.
  std::size_t channel_notes_for_testing() const;
  // Page sessions that still hold their stream (socket and strand), over all pages
  // still referenced anywhere.
  std::size_t sessions_holding_a_stream_for_testing() const;
  // The largest read buffer a page kept after its last message.
  std::size_t largest_read_buffer_for_testing() const;
  // What the sockets hold of the incoming budget, and how many pages wait for it.
  std::size_t incoming_bytes_for_testing() const;
  std::size_t pages_waiting_for_incoming_for_testing() const;

  // Closes the listener and every page and joins the server's threads. Every page
  // session has ended by then, also one whose page a call or a task still holds: such a
  // page holds nothing of the server any more and answers that it is closed.
  void stop();

  struct Impl;

 private:
  explicit BridgeServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The script that tells the page it runs inside the shell: its window label and the
// bridge address.
std::string_view shell_script();

}  // namespace qx::platform
