#pragma once
// One page's WebSocket session of the loopback server. Private to the platform layer:
// only the server and the session's own source include it, so the Beast types stay out
// of every other translation unit.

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
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

#include "platform/bridge_server.hpp"

namespace qx::platform {

struct OutgoingFrame {
  bool text = true;
  std::string data;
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
  bool send_frame(std::string_view frame_json) override;

  std::size_t channel_notes() const;
  bool holds_stream() const;
  void send_event(const std::string& frame);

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

  // The reader's handling of one message; on the strand, between reads.
  void take_text_message(BridgeServer::Impl& server, const std::string& data, std::optional<PendingRawCall>& pending);
  void take_raw_body(BridgeServer::Impl& server, std::string data, std::optional<PendingRawCall>& pending);
  void take_drop(const json::JsonValue& frame);
  void take_call(BridgeServer::Impl& server, const json::JsonValue& frame, std::optional<PendingRawCall>& pending);

  ChannelHold hold_channel(std::uint64_t id);
  void forget_channel(std::uint64_t id);
  void deliver(BridgeServer::Impl& server, IncomingCall call);
  void end_reading();
  void release_stream_when_idle();
  void mark_closed();
  bool enqueue(OutgoingFrame out);
  void write_next();

  const std::size_t max_queued_bytes_;
  const std::size_t max_queued_frames_;
  // The socket's stream: touched on the session's strand only, and gone once the
  // session ended.
  std::unique_ptr<WsStream> ws_;
  boost::asio::any_io_executor ex_;  // guarded by mutex_; the strand, empty once the stream went
  std::string label_;
  mutable std::mutex mutex_;
  std::deque<OutgoingFrame> queue_;  // guarded by mutex_
  std::size_t queued_bytes_ = 0;
  std::size_t writing_bytes_ = 0;  // the frame being written, which counts against the bound too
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
  OutgoingFrame current_;  // the frame being written; touched only on the strand
};

// The socket's reading operations, compiled on their own: their templates are most of
// what a page session costs to compile. Each throws when the socket fails or closes.
void prepare_page_socket(PageSession::WsStream& ws, std::size_t max_message);
boost::asio::awaitable<void> accept_page_socket(PageSession::WsStream& ws, PageSession::Request req);
boost::asio::awaitable<void> read_page_message(PageSession::WsStream& ws, boost::beast::flat_buffer& buf);
bool page_message_is_text(const PageSession::WsStream& ws);

}  // namespace qx::platform
