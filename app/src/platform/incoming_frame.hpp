#pragma once
// Reading a text frame from a page. Of the frame's own members only those a frame is
// made of are kept, and only as scalars; the call's arguments and headers stay text, so
// that the command reads what it needs from them without a value tree many times their
// size (see CommandPayload). Whatever else the frame holds is stepped over.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/bridge.hpp"
#include "qx/model/json_value.hpp"

namespace qx::platform {

struct IncomingFrame {
  // The members "t", "id", "cmd", "raw", "ch" and "via" whose values are scalars, as an
  // object: a frame is made of nothing else.
  json::JsonValue head;
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  // Where the value of "args" lies in the text (the last one, as for any repeated key,
  // when all of them read).
  std::optional<Span> args;
  // Where the value of "headers" lies, when the last one is an object that read.
  std::optional<Span> headers;
  // Instead of `args`, when arguments could not be read: the first that did not.
  std::optional<UnreadableArgs> unreadable_args;
  // What kept the frame itself from being well formed: a member's value, the member
  // list, or what follows the closing brace. `head` then holds the members read around
  // it, so that a call whose id read can still be answered.
  std::optional<Refusal> fault;
  // The arguments failed before anything else in the frame: that is what a call is
  // answered with, though `fault` tells what went wrong further on.
  bool args_failed_first = false;
};

// None when the text does not begin as a JSON object. Whatever goes wrong after its
// opening brace, the frame is read on as far as it goes: a member whose value does not
// read whole (a number glued to what follows included) is left out (or, "args", noted in
// `unreadable_args`) and the next one read, so that a call whose id reads is answered,
// whatever else it holds. The frame costs time in proportion to its size and keeps
// nothing of the members it does not use. Once `stop` is set (the server stopping) the
// rest of the frame is left unread: none, within a member or an element of one.
std::optional<IncomingFrame> read_incoming_frame(std::string_view text, const std::atomic<bool>* stop = nullptr);

// The channel an argument names when its value is a channel handle (an object whose
// "__channel" is an unsigned integer; other keys may come with it). Reads only the
// object's top level, from well-formed text.
std::optional<std::uint64_t> channel_handle_in(std::string_view value_text);

// The channels a call's arguments name, read from the top level of their well-formed
// text without an index of them; none when they name more than `most`. A repeated
// argument's earlier values count too: holding a channel for the length of a call that
// does not use it costs nothing.
std::optional<std::vector<std::uint64_t>> channels_named_in(std::string_view args_text, std::size_t most);

}  // namespace qx::platform
