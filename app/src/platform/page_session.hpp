#pragma once
// One page's WebSocket session of the loopback server. Private to the platform layer:
// only the server and the session's own source include it, so the Beast types stay out
// of every other translation unit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

#include "platform/bridge_server.hpp"
#include "platform/incoming_budget.hpp"
#include "platform/incoming_frame.hpp"

namespace qx::platform {

// The read buffer a socket keeps between messages. A message that needs more takes it
// from the incoming budget and gives it back once it is handed on, so a page that once
// sent a large message does not hold its size for the rest of its life, and small calls
// never wait for another page's large one.
inline constexpr std::size_t kKeptReadBuffer = 64 * 1024;

// A frame's bytes: `data`, then, for a message shared with other pages, the shared text
// and the frame's closing bytes after it.
struct OutgoingFrame {
  bool text = true;
  std::string data;
  std::shared_ptr<const std::string> shared = {};
  std::string_view after = {};
  std::size_t size() const { return data.size() + (shared ? shared->size() : 0) + after.size(); }
};

// A call, an event or a channel task may hold the page past the end of its socket and
// past the server itself: so the session lets go of its stream (and with it the socket
// and the strand) as soon as it has stopped reading and writing, and it keeps nothing
// of the server. What is left of it then answers that it is closed.
class PageSession final : public Page, public std::enable_shared_from_this<PageSession> {
 public:
  using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream, true>;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  PageSession(const std::shared_ptr<BridgeServer::Impl>& server, boost::beast::tcp_stream stream, std::string label);
  ~PageSession() override;

  const std::string& label() const override { return label_; }
  bool is_open() const override;
  void reply(std::uint64_t id, Reply r) override;
  bool send_channel(std::uint64_t ch, std::string_view msg_json) override;
  bool send_channel_shared(std::uint64_t ch, std::shared_ptr<const std::string> msg_json) override;
  bool send_frame(std::string_view frame_json) override;

  std::size_t channel_notes() const;
  bool holds_stream() const;
  // The capacity of the read buffer as the last message left it.
  std::size_t read_buffer_capacity() const { return read_buffer_capacity_.load(); }
  // A frame sent to many pages: each sends it from the one text.
  void send_event(std::shared_ptr<const std::string> frame);

  // Serves the page until its socket ends; on the session's strand. The caller (the
  // server's connection) keeps the server alive meanwhile.
  boost::asio::awaitable<void> run(Request req, std::shared_ptr<BridgeServer::Impl> server);

  // Once the server's threads have ended: a writer the session posted just before they
  // ran out of work never starts, so its claim on the stream is given up here, while the
  // io objects still exist and nothing else can touch the stream.
  void release_stream_after_stop();
  void close_now();

 private:
  // A raw call's frame, waiting for its body: the next binary message.
  struct PendingRawCall {
    std::uint64_t id;
    std::string cmd;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  // What a message takes along to the call it becomes (see IncomingCall).
  struct MessageHolds {
    std::shared_ptr<const void> incoming;
    std::shared_ptr<const void> memory_return;
  };

  // Reads the next message whole into `data`; its buffer takes its size from the
  // server's budget for incoming messages, waiting when that is spent. False once the
  // socket failed or closed, or the page was closed while it waited.
  boost::asio::awaitable<bool> read_message(std::string& data, IncomingBudget::Share& share);
  boost::asio::awaitable<bool> grow_read_buffer(std::string& data, std::size_t need, IncomingBudget::Share& share);
  void give_back_read_buffer(std::string& data, IncomingBudget::Share& share);
  void wake_reader();
  // The watch on the pace of the message being read (see page_incoming.cpp): a window
  // begins with the message's first bytes and again after each one that met its need.
  void begin_message_window();
  void end_message_window();
  void check_message_window(std::uint64_t round);

  // The reader's handling of one message; on the strand, between reads.
  // `frame`: none when the text is not a JSON object. A call takes its arguments' text
  // out of `data`, the read buffer.
  void take_text_message(BridgeServer::Impl& server, const IncomingFrame* frame, std::string& data,
                         std::optional<PendingRawCall>& pending, MessageHolds holds);
  void take_raw_body(BridgeServer::Impl& server, std::string data, std::optional<PendingRawCall>& pending,
                     MessageHolds holds);
  void take_drop(const json::JsonValue& frame);
  void take_call(BridgeServer::Impl& server, const IncomingFrame& frame, std::string& data,
                 std::optional<PendingRawCall>& pending, MessageHolds holds);
  void note_malformed(const char* what);
  void report_malformed(bool only_when_due);

  ChannelHold hold_channel(std::uint64_t id);
  void forget_channel(std::uint64_t id);
  void deliver(BridgeServer::Impl& server, IncomingCall call);
  void end_reading();
  void release_stream_when_idle();
  void mark_closed();
  // False once the page is closed or has dropped the channel.
  bool takes_channel(std::uint64_t ch) const;
  bool enqueue(OutgoingFrame out);
  void write_next();
  void write_piece();
  // The watch on what the page takes of what waits for it (see page_outgoing.cpp).
  void begin_reading_window();
  void check_reading_window(std::uint64_t round);
  std::size_t unsent_bytes() const;

  const std::size_t max_message_;
  const std::chrono::milliseconds stalled_frame_limit_;
  const std::size_t least_message_rate_;
  const std::size_t max_queued_bytes_;
  const std::size_t max_queued_frames_;
  const std::chrono::milliseconds stalled_reader_limit_;
  const std::size_t least_reading_rate_;
  // The socket's stream: touched on the session's strand only, and gone once the
  // session ended.
  std::unique_ptr<WsStream> ws_;
  boost::asio::any_io_executor ex_;  // guarded by mutex_; the strand, empty once the stream went
  std::string label_;
  mutable std::mutex mutex_;
  std::deque<OutgoingFrame> queue_;  // guarded by mutex_
  std::size_t queued_bytes_ = 0;     // guarded by mutex_; what waits behind the frame being written
  std::size_t writing_size_ = 0;     // guarded by mutex_; the frame being written
  std::size_t writing_rest_ = 0;     // guarded by mutex_; what is still to go of it
  bool writing_ = false;
  bool reading_ = true;
  bool accepted_ = false;
  bool closed_ = false;
  // The channels that calls named and that the core may still send on; an entry goes
  // with the last hold of its channel, so a page that drops ids the core never held, or
  // drops millions over a long life, leaves nothing behind.
  struct ChannelEntry {
    std::weak_ptr<const void> hold;
    bool dropped = false;
  };
  std::unordered_map<std::uint64_t, ChannelEntry> channels_;  // guarded by mutex_
  // The frame being written, how much of it went, and all the page took since it opened;
  // touched only on the strand.
  OutgoingFrame current_;
  std::size_t current_written_ = 0;
  std::size_t taken_bytes_ = 0;
  // While the reader waits for the incoming budget: what wakes it. Touched only on the strand.
  boost::asio::steady_timer* budget_wait_ = nullptr;
  // While the reader runs: the timers that watch the pace of the message being read and
  // of what the page takes. Touched only on the strand.
  boost::asio::steady_timer* stall_timer_ = nullptr;
  boost::asio::steady_timer* reading_timer_ = nullptr;
  // A window of a watch: when it began, how far the message (or what the page took) had
  // come then, and what the window must bring. `round` tells a window from its
  // successors, so that a wait that ended as a new one began is passed over.
  struct PaceWindow {
    std::chrono::steady_clock::time_point since;
    std::size_t at = 0;
    std::size_t need = 0;
    std::uint64_t round = 0;
  };
  std::optional<PaceWindow> message_window_;
  std::optional<PaceWindow> reading_window_;
  std::uint64_t window_rounds_ = 0;
  // Of the message being read: how much came so far and the buffer it has.
  std::size_t message_bytes_ = 0;
  std::size_t message_capacity_ = 0;
  std::atomic<std::size_t> read_buffer_capacity_{0};
  // Malformed frames not yet reported, the last one's kind and when the last report
  // went out; touched only by the reader.
  std::size_t malformed_unreported_ = 0;
  const char* malformed_last_ = "";
  std::optional<std::chrono::steady_clock::time_point> malformed_reported_at_;
};

// The socket's reading operations, compiled on their own: their templates are most of
// what a page session costs to compile. Each throws when the socket fails or closes.
void prepare_page_socket(PageSession::WsStream& ws, std::size_t max_message);
boost::asio::awaitable<void> accept_page_socket(PageSession::WsStream& ws, PageSession::Request req);
// How much the next read of the current message can bring: `first_read` at the start
// of a message, else the rest of the frame being read, as far as its header told.
std::size_t page_read_size_hint(const PageSession::WsStream& ws, std::size_t first_read);
boost::asio::awaitable<std::size_t> read_page_message_part(PageSession::WsStream& ws, boost::asio::mutable_buffer into);
// The rest of the frame being read; 1 between frames (and with one byte left).
std::size_t page_frame_rest(const PageSession::WsStream& ws);
bool page_message_done(const PageSession::WsStream& ws);
bool page_message_is_text(const PageSession::WsStream& ws);
// Waits until `timer` is cancelled; never throws.
boost::asio::awaitable<void> wait_until_woken(boost::asio::steady_timer& timer);

}  // namespace qx::platform
