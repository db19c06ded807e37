#pragma once
// The shell's side of the page bridge, without any networking type: what one call
// carries, how it is answered, and the page it came from. The server (bridge_server)
// produces these; the command dispatcher consumes them.
//
// Frames on the page's one WebSocket (JSON text unless stated):
//   call   {"t":"call","id":N,"cmd":"name","args":{...}}
//          {"t":"call","id":N,"cmd":"name","raw":true,"headers":{...}} + one binary frame
//   reply  {"t":"ok","id":N,"value":<json>}  |  binary frame: u64 LE id, then the payload
//          {"t":"err","id":N,"error":<json>[,"refusal":{"code":"…","args":{…}}]}
//   event  {"t":"event","name":"…","payload":<json>}
//   chan   {"t":"chan","ch":ID,"msg":<json>}; the page drops one with {"t":"drop","ch":ID}
//   notify {"t":"notify","id":N,"title":"…","body":"…","silent":B} where no desktop
//          notification service exists; the page answers {"t":"notified","id":N,
//          "via":"browser"|"toast"|"none"} and reports a click with {"t":"notice-click","id":N}

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/model/command_args.hpp"
#include "qx/model/refusal.hpp"

namespace qx::platform {

// The answer to one call.
struct Reply {
  enum class Kind { Json, Binary, Error };
  Kind kind = Kind::Json;
  std::string body;  // JSON text (Json, Error) or raw bytes (Binary)
  // Error only: the refusal's code and values, which the page words the error by in its
  // own language; empty for words without a code. The error value itself stays the
  // English text (or the ApiError object) every caller reads, and a long value it holds
  // is not written here again (see refusal_json_beside_text).
  std::string refusal;

  static Reply json(std::string text) { return {Kind::Json, std::move(text)}; }
  static Reply null() { return {Kind::Json, "null"}; }
  static Reply binary(std::string bytes) { return {Kind::Binary, std::move(bytes)}; }
  // An error whose value is a JSON string holding the refusal's English text.
  static Reply error(const Refusal& why);
  // An error whose value is already JSON (the ApiError object), and the refusal it tells.
  static Reply error_value(std::string json, const Refusal& why = {}) {
    return {Kind::Error, std::move(json), refusal_json_beside_text(why)};
  }
};

// One connected page (one WebSocket), as the shell sees it.
class Page {
 public:
  Page();
  virtual ~Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  virtual const std::string& label() const = 0;
  // Tells this page apart from every other page of the run. Labels do not: browser tabs
  // of one window share theirs, and a reload brings a new page under the old label.
  std::uint64_t serial() const { return serial_; }
  virtual void reply(std::uint64_t call_id, Reply reply) = 0;
  // False once the page dropped the channel or its socket is gone: the sign that ends
  // forwarding tasks.
  virtual bool send_channel(std::uint64_t channel, std::string_view msg_json) = 0;
  // The same for a message many pages are sent (the sync bus's): a page that can send it
  // from the shared text makes no copy of it.
  virtual bool send_channel_shared(std::uint64_t channel, std::shared_ptr<const std::string> msg_json) {
    return send_channel(channel, *msg_json);
  }
  virtual bool is_open() const = 0;
  // A frame for the page shim itself ({"t":"open",…}, {"t":"close"}); false when the
  // page cannot take it.
  virtual bool send_frame(std::string_view frame_json) {
    (void)frame_json;
    return false;
  }

 private:
  const std::uint64_t serial_;
};

// Keeps the socket's note of one channel (whether the page dropped it) for as long as
// the core may still send on it; the note goes with the last copy. The socket makes
// one for every channel a call names, so a page can make the core remember only the
// channels that the core itself holds.
using ChannelHold = std::shared_ptr<const void>;

// A channel the page created for one call; cheap to copy.
class Channel {
 public:
  Channel() = default;
  Channel(std::weak_ptr<Page> page, std::uint64_t id, ChannelHold hold = {})
      : page_(std::move(page)), id_(id), hold_(std::move(hold)) {}
  std::uint64_t id() const { return id_; }
  bool send(std::string_view msg_json) const {
    auto p = page_.lock();
    return p && p->send_channel(id_, msg_json);
  }
  bool send_shared(std::shared_ptr<const std::string> msg_json) const {
    auto p = page_.lock();
    return p && p->send_channel_shared(id_, std::move(msg_json));
  }

 private:
  std::weak_ptr<Page> page_;
  std::uint64_t id_ = 0;
  ChannelHold hold_;
};

// Arguments that came with a call but could not be read (nested deeper than the reader
// goes, not well formed): the argument the fault lies in (empty when it lies in none)
// and what was wrong.
struct UnreadableArgs {
  std::string key;
  Refusal reason;
  bool operator==(const UnreadableArgs&) const = default;
};

struct IncomingCall {
  // Set on a call whose message was large: once the call, and with it what its message
  // became, is gone, the memory they took goes back to the system. First, so that it
  // goes last.
  std::shared_ptr<const void> memory_return;
  std::uint64_t id = 0;
  std::string cmd;
  CommandPayload payload;
  // Set instead of the payload's arguments when they could not be read: the call is
  // answered with what was wrong rather than run.
  std::optional<UnreadableArgs> unreadable_args;
  // Raw-body calls only; names in lower case. A value that is not plain text (bytes
  // other than tab and 0x20-0x7E) is left out.
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<Page> page;
  // The channels named by the arguments, as the socket noted them on arrival.
  std::vector<std::pair<std::uint64_t, ChannelHold>> channels;
  // A large JSON call's text goes on counting against the server's budget for incoming
  // messages until its command has the call, which lets this go: calls that wait for
  // their command hold back the pages' next large messages rather than pile up.
  std::shared_ptr<const void> incoming;
  // The call's place among its page's calls not yet answered, given back once the call
  // is gone.
  std::shared_ptr<const void> unanswered;

  ChannelHold channel_hold(std::uint64_t channel) const {
    for (const auto& [id, hold] : channels)
      if (id == channel) return hold;
    return {};
  }
};

// Application-wide events, to every page or to "main" pages only.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string_view payload_json, bool main_only) = 0;
};

// Frame texts, shared by the server and the tests.
std::string ok_frame(std::uint64_t id, std::string_view value_json);
// An answer's frame before and after its value, for a value sent as it is.
std::string ok_frame_head(std::uint64_t id);
inline constexpr std::string_view kOkFrameTail = "}";
// `refusal_json` empty: no "refusal" member.
std::string err_frame(std::uint64_t id, std::string_view error_json, std::string_view refusal_json = {});
std::string binary_frame(std::uint64_t id, std::string_view payload);
std::string event_frame(std::string_view name, std::string_view payload_json);
std::string chan_frame(std::uint64_t channel, std::string_view msg_json);
// A channel frame's bytes before and after its message, for a message sent from a text
// shared with other pages.
std::string chan_frame_head(std::uint64_t channel);
inline constexpr std::string_view kChanFrameTail = "}";

}  // namespace qx::platform
