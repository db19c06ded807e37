// The bridge server's frame reader on arbitrary bytes, as a page may send them: it must
// never crash; it agrees with a parse of the whole frame wherever that parse succeeds
// (no fault; the frame's own scalar members and nothing else in its head; the text of
// "args" and of an object "headers" where they stand); and a frame it finds nothing
// wrong with parses whole. A channel handle told from an argument's text is the one its
// value holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/incoming_frame.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/json_members.hpp"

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
    (void)qx::platform::channels_named_in(args_text, 16);
    (void)qx::json::for_each_member(args_text, [&](std::string_view, std::size_t at, std::size_t end) {
      const auto value_text = args_text.substr(at, end - at);
      const auto value = qx::json::parse_json(value_text);
      if (!value) std::abort();
      const auto* id = value->is_object() ? value->get("__channel") : nullptr;
      const auto told = qx::platform::channel_handle_in(value_text);
      const bool held = id && id->kind() == qx::json::JsonKind::Unsigned;
      if (told.has_value() != held || (held && *told != id->as_u64())) std::abort();
      return true;
    });
  }
  if (frame->headers) {
    if (frame->headers->at > text.size() || frame->headers->size > text.size() - frame->headers->at) std::abort();
    const auto headers = qx::json::parse_json(text.substr(frame->headers->at, frame->headers->size));
    if (!headers || !headers->is_object()) std::abort();
  }
  if (object) {
    auto span_reads_as = [&](const qx::platform::IncomingFrame::Span& at, const qx::json::JsonValue& value) {
      auto v = qx::json::parse_json(text.substr(at.at, at.size));
      return v && *v == value;
    };
    auto own = [](std::string_view k) {
      return k == "t" || k == "id" || k == "cmd" || k == "raw" || k == "ch" || k == "via";
    };
    std::size_t kept = 0;
    for (const auto& [key, value] : whole->as_object()) {
      const auto* v = frame->head.get(key);
      if (key == "args") {
        if (!frame->args || !span_reads_as(*frame->args, value)) std::abort();
      } else if (key == "headers") {
        if (value.is_object() != frame->headers.has_value()) std::abort();
        if (frame->headers && !span_reads_as(*frame->headers, value)) std::abort();
      } else if (own(key) && !value.is_object() && !value.is_array()) {
        if (!v || !(*v == value)) std::abort();
        ++kept;
      } else if (v) {
        std::abort();
      }
    }
    if (kept != frame->head.as_object().size()) std::abort();
  }
  return 0;
}
