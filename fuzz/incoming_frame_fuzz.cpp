// The bridge server's frame reader on arbitrary bytes, as a page may send them: it must
// never crash; it agrees with a parse of the whole frame wherever that parse succeeds
// (no fault, the same members, the arguments' text where "args" stands); and a frame it
// finds nothing wrong with parses whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/incoming_frame.hpp"
#include "qx/model/json_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto frame = qx::platform::read_incoming_frame(text);
  const auto whole = qx::json::parse_json(text);
  const bool object = whole && whole->is_object();
  if (object != (frame && !frame->fault && !frame->unreadable_args)) std::abort();
  if (!frame) return 0;
  if (frame->args) {
    if (frame->args->at > text.size() || frame->args->size > text.size() - frame->args->at) std::abort();
    const auto args_text = text.substr(frame->args->at, frame->args->size);
    if (!qx::json::parse_json(args_text)) std::abort();
    (void)qx::platform::channels_named_in(args_text);
  }
  if (object) {
    for (const auto& [key, value] : whole->as_object()) {
      if (key == "args") {
        if (!frame->args || !(*qx::json::parse_json(text.substr(frame->args->at, frame->args->size)) == value))
          std::abort();
      } else if (const auto* v = frame->head.get(key); !v || !(*v == value)) {
        std::abort();
      }
    }
  }
  return 0;
}
