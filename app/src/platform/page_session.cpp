#include "platform/page_session.hpp"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/bridge_server_impl.hpp"
#include "qx/model/json_read.hpp"

namespace qx::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxMessage = kMaxBridgeMessage;

constexpr std::string_view kRawBodyMissing = "another raw call came before this call's body";

bool text_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// The headers a raw call names, in lower case; a value that is not plain text is left out.
std::vector<std::pair<std::string, std::string>> raw_call_headers(const json::JsonValue& frame) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* h = frame.get("headers");
  if (!h || !h->is_object()) return out;
  for (const auto& [k, v] : h->as_object()) {
    if (!v.is_string() || !text_header_value(v.as_string())) continue;
    std::string name = k;
    for (auto& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.emplace_back(std::move(name), v.as_string());
  }
  return out;
}

}  // namespace

PageSession::PageSession(const std::shared_ptr<BridgeServer::Impl>& server, beast::tcp_stream stream, std::string label)
    : max_queued_bytes_(server->options.max_queued_bytes),
      max_queued_frames_(server->options.max_queued_frames),
      ws_(std::make_unique<WsStream>(std::move(stream))),
      ex_(ws_->get_executor()),
      label_(std::move(label)) {}

// Out of line, where the stream type is complete.
PageSession::~PageSession() = default;

bool PageSession::is_open() const {
  std::lock_guard lock(mutex_);
  return accepted_ && !closed_;
}

std::size_t PageSession::channel_notes() const {
  std::lock_guard lock(mutex_);
  return channels_.size();
}

bool PageSession::holds_stream() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(ex_);
}

asio::awaitable<void> PageSession::run(Request req, std::shared_ptr<BridgeServer::Impl> server) {
  auto self = shared_from_this();
  // However the session ends, it stops reading here; the stream goes once the writer
  // has stopped too.
  struct Ended {
    PageSession* page;
    ~Ended() { page->end_reading(); }
  } ended{this};
  auto& ws = *ws_;
  prepare_page_socket(ws, kMaxMessage);
  server->add_page(self);
  if (server->stopped.load()) co_return;
  try {
    co_await accept_page_socket(ws, std::move(req));
  } catch (const std::exception&) {
    co_return;
  }
  {
    std::lock_guard lock(mutex_);
    accepted_ = true;
  }
  if (server->options.on_page) server->options.on_page(self, true);
  struct Closed {
    PageSession* page;
    BridgeServer::Impl* server;
    ~Closed() {
      page->mark_closed();
      if (server->options.on_page) server->options.on_page(page->shared_from_this(), false);
    }
  } closed_notice{this, server.get()};
  beast::flat_buffer buf;
  std::optional<PendingRawCall> pending;
  for (;;) {
    buf.clear();
    try {
      co_await read_page_message(ws, buf);
    } catch (const std::exception&) {
      break;
    }
    std::string data = beast::buffers_to_string(buf.data());
    if (page_message_is_text(ws)) take_text_message(*server, data, pending);
    else take_raw_body(*server, std::move(data), pending);
  }
}

void PageSession::take_raw_body(BridgeServer::Impl& server, std::string data, std::optional<PendingRawCall>& pending) {
  if (!pending) return;  // a body without its call frame: nothing to answer
  IncomingCall call;
  call.id = pending->id;
  call.cmd = std::move(pending->cmd);
  call.payload = CommandPayload::raw(std::move(data));
  call.headers = std::move(pending->headers);
  call.page = shared_from_this();
  pending.reset();
  deliver(server, std::move(call));
}

void PageSession::take_text_message(BridgeServer::Impl& server, const std::string& data,
                                    std::optional<PendingRawCall>& pending) {
  auto frame = json::parse_json(data);
  if (!frame || !frame->is_object()) {
    std::fprintf(stderr, "[Orvex] WARN: bridge: page '%s' sent a frame that is not a JSON object\n", label_.c_str());
    return;
  }
  const auto* t = frame->get("t");
  if (!t || !t->is_string()) return;
  const std::string& type = t->as_string();
  if (type == "drop") {
    take_drop(*frame);
  } else if (type == "notified" || type == "notice-click") {
    if (server.options.on_notice) server.options.on_notice(shared_from_this(), *frame);
  } else if (type == "call") {
    take_call(server, *frame, pending);
  }
}

void PageSession::take_drop(const json::JsonValue& frame) {
  const auto* ch = frame.get("ch");
  if (!ch || ch->kind() != json::JsonKind::Unsigned) return;
  std::lock_guard lock(mutex_);
  // An id no call named, or whose channel the core let go of, has nothing to stop.
  if (auto it = channels_.find(ch->as_u64()); it != channels_.end() && !it->second.hold.expired())
    it->second.dropped = true;
}

void PageSession::take_call(BridgeServer::Impl& server, const json::JsonValue& frame,
                            std::optional<PendingRawCall>& pending) {
  const auto* id = frame.get("id");
  if (!id || id->kind() != json::JsonKind::Unsigned) {
    std::fprintf(stderr, "[Orvex] WARN: bridge: page '%s' sent a call without an id\n", label_.c_str());
    return;
  }
  const auto* cmd = frame.get("cmd");
  if (!cmd || !cmd->is_string()) {
    reply(id->as_u64(), Reply::error("a call needs the command name in \"cmd\""));
    return;
  }
  // A raw call is answered once its body, the next binary message, has come.
  if (const auto* raw = frame.get("raw"); raw && raw->is_bool() && raw->as_bool()) {
    // Only one body can be awaited: the call whose body never came is answered rather
    // than left waiting for good.
    if (pending) reply(pending->id, Reply::error(kRawBodyMissing));
    pending = PendingRawCall{id->as_u64(), cmd->as_string(), raw_call_headers(frame)};
    return;
  }
  IncomingCall call;
  call.id = id->as_u64();
  call.cmd = cmd->as_string();
  const auto* args = frame.get("args");
  if (args && args->is_object())
    for (const auto& [name, value] : args->as_object())
      if (const auto* ch = value.is_object() ? value.get("__channel") : nullptr;
          ch && ch->kind() == json::JsonKind::Unsigned)
        call.channels.emplace_back(ch->as_u64(), hold_channel(ch->as_u64()));
  call.payload = CommandPayload(args ? *args : json::JsonValue(json::JsonObject{}));
  call.page = shared_from_this();
  deliver(server, std::move(call));
}

// The hold of channel `id`, shared with any call that named it before. No hold is
// ever released under mutex_: its last release takes that lock.
ChannelHold PageSession::hold_channel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto& entry = channels_[id];
  if (auto hold = entry.hold.lock()) return hold;
  std::weak_ptr<PageSession> weak = weak_from_this();
  std::shared_ptr<const char> hold(new char(0), [weak, id](const char* c) {
    delete c;
    if (auto page = weak.lock()) page->forget_channel(id);
  });
  entry = ChannelEntry{hold, false};
  return hold;
}

void PageSession::forget_channel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // A later call may have named the id again since this hold was let go.
  if (auto it = channels_.find(id); it != channels_.end() && it->second.hold.expired()) channels_.erase(it);
}

void PageSession::deliver(BridgeServer::Impl& server, IncomingCall call) {
  if (server.options.on_call) server.options.on_call(std::move(call));
  else reply(call.id, Reply::error("the shell is not ready"));
}

void PageSession::end_reading() {
  mark_closed();
  {
    std::lock_guard lock(mutex_);
    reading_ = false;
  }
  release_stream_when_idle();
}

void PageSession::reply(std::uint64_t id, Reply r) {
  switch (r.kind) {
    case Reply::Kind::Json: enqueue({true, ok_frame(id, r.body)}); break;
    case Reply::Kind::Error: enqueue({true, err_frame(id, r.body)}); break;
    case Reply::Kind::Binary: enqueue({false, binary_frame(id, r.body)}); break;
  }
}

bool PageSession::send_channel(std::uint64_t ch, std::string_view msg_json) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (auto it = channels_.find(ch); it != channels_.end() && it->second.dropped) return false;
  }
  return enqueue({true, chan_frame(ch, msg_json)});
}

void PageSession::send_event(const std::string& frame) { enqueue({true, frame}); }

bool PageSession::send_frame(std::string_view frame_json) { return enqueue({true, std::string(frame_json)}); }

void PageSession::release_stream_after_stop() {
  std::unique_ptr<WsStream> stream;
  asio::any_io_executor ex;
  mark_closed();
  std::lock_guard lock(mutex_);
  reading_ = writing_ = false;
  stream = std::move(ws_);
  ex = std::move(ex_);
  ex_ = nullptr;
}

void PageSession::close_now() {
  mark_closed();
  asio::any_io_executor ex;
  {
    std::lock_guard lock(mutex_);
    ex = ex_;
  }
  if (!ex) return;  // the session is over
  asio::post(ex, [self = shared_from_this()] {
    if (!self->ws_) return;
    beast::error_code ec;
    beast::get_lowest_layer(*self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(*self->ws_).close();
  });
}

// On the strand: once neither the reader nor the writer needs it, the stream goes, and
// with it the socket and the session's hold on the strand.
void PageSession::release_stream_when_idle() {
  std::unique_ptr<WsStream> stream;
  asio::any_io_executor ex;
  {
    std::lock_guard lock(mutex_);
    if (reading_ || writing_) return;
    stream = std::move(ws_);
    ex = std::move(ex_);
    ex_ = nullptr;
  }
}

void PageSession::mark_closed() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  queued_bytes_ = 0;
}

// Queues one frame; the single writer on the session's strand sends them in order.
bool PageSession::enqueue(OutgoingFrame out) {
  bool overflow = false;
  asio::any_io_executor start;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // What the page has not taken yet, the frame being written included: that one is
    // held until the page reads it too. A frame is always taken when nothing waits.
    const std::size_t held = queued_bytes_ + writing_bytes_;
    if ((held > 0 && held + out.data.size() > max_queued_bytes_) || queue_.size() + 1 > max_queued_frames_) {
      overflow = true;
    } else {
      queued_bytes_ += out.data.size();
      queue_.push_back(std::move(out));
      if (!writing_) {
        writing_ = true;
        start = ex_;  // open, so the session still holds its stream
      }
    }
  }
  if (overflow) {
    std::fprintf(stderr, "[Orvex] WARN: bridge: page '%s' fell behind; closing its connection\n", label_.c_str());
    close_now();
    return false;
  }
  if (start) asio::post(start, [self = shared_from_this()] { self->write_next(); });
  return true;
}

// On the strand.
void PageSession::write_next() {
  bool more = false;
  // The frame just written goes now, not when the next one comes: a large reply must
  // not stay held by an idle page.
  OutgoingFrame written = std::exchange(current_, OutgoingFrame{});
  {
    std::lock_guard lock(mutex_);
    writing_bytes_ = 0;
    if (closed_ || queue_.empty() || !ws_) {
      writing_ = false;
    } else {
      current_ = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= current_.data.size();
      writing_bytes_ = current_.data.size();
      more = true;
    }
  }
  if (!more) {
    release_stream_when_idle();
    return;
  }
  ws_->text(current_.text);
  ws_->async_write(asio::buffer(current_.data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) self->mark_closed();
    self->write_next();
  });
}

}  // namespace qx::platform
