#pragma once
// Reading a text frame from a page. The frame's own members are read into a value; a
// call's arguments, most of its bytes, stay text, so that the command reads what it
// needs from them without a value tree many times their size (see CommandPayload).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/bridge.hpp"
#include "qx/model/json_value.hpp"

namespace qx::platform {

struct IncomingFrame {
  json::JsonValue head;  // the frame's members but "args", as an object
  // Where the value of "args" lies in the text (the last one, as for any repeated key).
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  std::optional<Span> args;
  // Instead of `args`, when the arguments could not be read.
  std::optional<UnreadableArgs> unreadable_args;
};

// None when the text is not one well-formed JSON object. Arguments that do not read
// (nested deeper than the reader goes, not well formed) do not make the frame so: its
// call has an id to answer, so the frame is read as far as it goes around them.
std::optional<IncomingFrame> read_incoming_frame(std::string_view text);

// The channel an argument names when its value is a channel handle (an object whose
// "__channel" is an unsigned integer; other keys may come with it). Reads only the
// object's top level, from well-formed text.
std::optional<std::uint64_t> channel_handle_in(std::string_view value_text);

}  // namespace qx::platform
