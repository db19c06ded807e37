#include "platform/page_session.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/bridge_server_impl.hpp"
#include "platform/memory_return.hpp"
#include "qx/model/json_members.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kMalformedReportEvery{1};

bool text_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// More than a raw call's body needs described by far; a bound keeps what the core makes
// of them small whatever a page sends.
constexpr std::size_t kMostRawCallHeaders = 64;

// A command streams over one or two channels; a bound keeps what a call holds small.
constexpr std::size_t kMostCallChannels = 16;

// The headers a raw call names, in lower case, from the text of its "headers" object; a
// value that is not plain text is left out. A name given again, in any case, counts with
// its last value where it first stood, as a repeated key of any object does: a last value
// that is not plain text leaves the header out. None when there are too many.
std::optional<std::vector<std::pair<std::string, std::string>>> raw_call_headers(std::string_view object_text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t named = 0;
  (void)json::for_each_member(object_text, [&](std::string_view key, std::size_t at, std::size_t end) {
    if (++named > kMostRawCallHeaders) return false;
    std::string name(key);
    for (auto& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto given = std::find_if(out.begin(), out.end(), [&](const auto& header) { return header.first == name; });
    std::optional<std::string> value;
    if (object_text[at] == '"')
      if (auto v = json::parse_json(object_text.substr(at, end - at));
          v && v->is_string() && text_header_value(v->as_string()))
        value = v->as_string();
    if (given == out.end()) {
      if (value) out.emplace_back(std::move(name), std::move(*value));
    } else if (value) {
      given->second = std::move(*value);
    } else {
      out.erase(given);
    }
    return true;
  });
  if (named > kMostRawCallHeaders) return std::nullopt;
  return out;
}

// The command a call names. No command has a name longer than an answer quotes: of a
// longer one the call keeps only that, rather than a second copy of what the page sent.
std::string command_name(const json::JsonValue& cmd) {
  const std::string& name = cmd.as_string();
  return name.size() > unicode::kLongestExcerpt ? unicode::excerpt(name) : name;
}

}  // namespace

PageSession::PageSession(const std::shared_ptr<BridgeServer::Impl>& server, beast::tcp_stream stream, std::string label)
    : max_message_(server->options.max_message),
      stalled_frame_limit_(server->options.stalled_frame_limit),
      least_message_rate_(server->options.least_message_rate),
      max_queued_bytes_(server->options.max_queued_bytes),
      max_queued_frames_(server->options.max_queued_frames),
      stalled_reader_limit_(server->options.stalled_reader_limit),
      least_reading_rate_(server->options.least_reading_rate),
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
  prepare_page_socket(ws, max_message_);
  server->add_page(self);
  if (server->stopped.load()) co_return;
  try {
    co_await accept_page_socket(ws, std::move(req));
  } catch (const std::exception&) {
    co_return;
  }
  asio::steady_timer stall_timer(ws.get_executor());
  asio::steady_timer reading_timer(ws.get_executor());
  stall_timer_ = &stall_timer;
  reading_timer_ = &reading_timer;
  struct Unwatched {
    PageSession* page;
    ~Unwatched() {
      page->stall_timer_ = nullptr;
      page->reading_timer_ = nullptr;
      page->message_window_.reset();
      page->reading_window_.reset();
    }
  } unwatched{this};
  {
    std::lock_guard lock(mutex_);
    accepted_ = true;
  }
  if (server->options.on_page) server->options.on_page(self, true);
  struct Closed {
    PageSession* page;
    BridgeServer::Impl* server;
    ~Closed() {
      page->report_malformed(false);
      page->mark_closed();
      if (server->options.on_page) server->options.on_page(page->shared_from_this(), false);
    }
  } closed_notice{this, server.get()};
  IncomingBudget::Share share(*server->incoming);
  std::string data;
  std::optional<PendingRawCall> pending;
  for (;;) {
    const bool read = co_await read_message(data, share);
    if (!read) break;
    report_malformed(true);
    // Declared before the frame, so that memory goes back after the frame went too
    // when no call takes the holds along.
    MessageHolds holds;
    if (data.size() >= kLargeMessage) holds.memory_return = give_memory_back_when_gone();
    if (page_message_is_text(ws)) {
      // A call takes its arguments along as text; what the buffer held of the budget
      // goes on counting that text until the call's command has it.
      const auto frame = read_incoming_frame(data, &server->stopped);
      if (server->stopped.load()) break;
      holds.incoming = IncomingBudget::hand_on(server->incoming, share, data.size());
      take_text_message(*server, frame ? &*frame : nullptr, data, pending, std::move(holds));
      give_back_read_buffer(data, share);
    } else {
      // The buffer becomes the body as it is.
      std::string body = std::exchange(data, std::string());
      give_back_read_buffer(data, share);
      take_raw_body(*server, std::move(body), pending, std::move(holds));
    }
  }
}

// A flood of malformed frames is counted, not logged frame by frame: at most one line a
// second per page, and whatever is left when the page goes.
void PageSession::note_malformed(const char* what) {
  ++malformed_unreported_;
  malformed_last_ = what;
  report_malformed(true);
}

void PageSession::report_malformed(bool only_when_due) {
  if (malformed_unreported_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (only_when_due && malformed_reported_at_ && now - *malformed_reported_at_ < kMalformedReportEvery) return;
  std::fprintf(stderr, "[Orvex] WARN: bridge: page '%s' sent %zu malformed frame%s (the last: %s)\n", label_.c_str(),
               malformed_unreported_, malformed_unreported_ == 1 ? "" : "s", malformed_last_);
  malformed_unreported_ = 0;
  malformed_reported_at_ = now;
}

void PageSession::take_raw_body(BridgeServer::Impl& server, std::string data, std::optional<PendingRawCall>& pending,
                                MessageHolds holds) {
  if (!pending) return;  // a body without its call frame: nothing to answer
  IncomingCall call;
  call.memory_return = std::move(holds.memory_return);
  call.id = pending->id;
  call.cmd = std::move(pending->cmd);
  call.payload = CommandPayload::raw(std::move(data));
  call.headers = std::move(pending->headers);
  call.page = shared_from_this();
  pending.reset();
  deliver(server, std::move(call));
}

void PageSession::take_text_message(BridgeServer::Impl& server, const IncomingFrame* frame, std::string& data,
                                    std::optional<PendingRawCall>& pending, MessageHolds holds) {
  // A page sends a raw call's body right after its frame. Any text message in between,
  // whatever it holds and whether it reads or not, means the body is not coming: the
  // waiting call is answered now, and the next binary message, which may be the body of
  // a frame too broken to tell it was a raw call, is never taken for its own.
  if (pending) {
    reply(pending->id, Reply::error(refusals::raw_body_missing()));
    pending.reset();
  }
  if (!frame) {
    note_malformed("a frame that is not a JSON object");
    return;
  }
  const auto* t = frame->head.get("t");
  const bool call = t && t->is_string() && t->as_string() == "call";
  // A call whose arguments failed first is answered with that, as its command names it.
  if (frame->fault && !(call && frame->args_failed_first)) {
    // Only a call waits for an answer. Notices carry ids of their own, so a frame whose
    // type did not read is answered by nobody rather than perhaps in a call's name.
    const auto* id = frame->head.get("id");
    if (call && id && id->kind() == json::JsonKind::Unsigned)
      reply(id->as_u64(), Reply::error(*frame->fault));
    else note_malformed("a frame that is not well formed");
    return;
  }
  if (!t || !t->is_string()) return;
  const std::string& type = t->as_string();
  if (type == "drop") {
    take_drop(frame->head);
  } else if (type == "notified" || type == "notice-click") {
    if (server.options.on_notice) server.options.on_notice(shared_from_this(), frame->head);
  } else if (type == "call") {
    take_call(server, *frame, data, pending, std::move(holds));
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

void PageSession::take_call(BridgeServer::Impl& server, const IncomingFrame& incoming, std::string& data,
                            std::optional<PendingRawCall>& pending, MessageHolds holds) {
  const json::JsonValue& frame = incoming.head;
  const auto* id = frame.get("id");
  if (!id || id->kind() != json::JsonKind::Unsigned) {
    note_malformed("a call without an id");
    return;
  }
  const auto* cmd = frame.get("cmd");
  if (!cmd || !cmd->is_string()) {
    reply(id->as_u64(), Reply::error(refusals::call_without_command()));
    return;
  }
  // A raw call is answered once its body, the next binary message, has come. One whose
  // frame did not read whole (its arguments, which it does not use, included) never
  // runs: it goes on as a call with unreadable arguments, which its command refuses,
  // and its body finds no call waiting for it.
  const auto* raw = frame.get("raw");
  if (raw && raw->is_bool() && raw->as_bool() && !incoming.unreadable_args) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (incoming.headers) {
      auto named = raw_call_headers(std::string_view(data).substr(incoming.headers->at, incoming.headers->size));
      if (!named) {
        // Its body still comes, and finds no call waiting for it.
        reply(id->as_u64(), Reply::error(refusals::too_many_raw_headers(std::to_string(kMostRawCallHeaders))));
        return;
      }
      headers = std::move(*named);
    }
    pending = PendingRawCall{id->as_u64(), command_name(*cmd), std::move(headers)};
    return;
  }
  IncomingCall call;
  call.memory_return = std::move(holds.memory_return);
  call.id = id->as_u64();
  call.cmd = command_name(*cmd);
  if (incoming.unreadable_args) {
    call.unreadable_args = incoming.unreadable_args;
  } else if (const auto& args = incoming.args) {
    // The text goes with the call: a large buffer as it is, a small one copied, so the
    // socket keeps the buffer it reads small messages into.
    auto named = channels_named_in(std::string_view(data).substr(args->at, args->size), kMostCallChannels);
    if (!named) {
      reply(call.id, Reply::error(refusals::too_many_channels(std::to_string(kMostCallChannels))));
      return;
    }
    for (const auto ch : *named) call.channels.emplace_back(ch, hold_channel(ch));
    std::string text = data.capacity() > kKeptReadBuffer ? std::exchange(data, std::string()) : data;
    call.payload = CommandPayload::text(std::move(text), args->at, args->size);
  }
  call.page = shared_from_this();
  call.incoming = std::move(holds.incoming);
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
  else
    reply(call.id, Reply::error(refusals::shell_not_ready()));
}

void PageSession::end_reading() {
  mark_closed();
  {
    std::lock_guard lock(mutex_);
    reading_ = false;
  }
  release_stream_when_idle();
}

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
    if (self->budget_wait_) self->budget_wait_->cancel();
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

}  // namespace qx::platform
