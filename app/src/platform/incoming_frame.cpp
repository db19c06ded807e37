#include "platform/incoming_frame.hpp"

#include <string>
#include <utility>
#include <vector>

#include "qx/model/json_read.hpp"

namespace qx::platform {

std::optional<IncomingFrame> read_incoming_frame(std::string_view text) {
  json::TextReader r(text);
  if (r.skip_ws() != '{' || !r.enter()) return std::nullopt;
  r.eat();
  IncomingFrame frame;
  std::vector<json::JsonObject::Member> members;
  json::MapAccess map;
  for (;;) {
    std::string key;  // the reader appends to it
    auto more = map.next_key_into(r, key);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (!json::MapAccess::colon(r) || r.skip_ws() < 0) return std::nullopt;
    if (key == "args") {
      // Checked in full, as a parse of the whole frame would, but not kept.
      const std::size_t at = r.index();
      if (!r.skip_value()) return std::nullopt;
      frame.args = IncomingFrame::Span{at, r.index() - at};
    } else {
      auto v = json::read_value_json(r);
      if (!v) return std::nullopt;
      members.emplace_back(std::move(key), std::move(*v));
    }
  }
  r.leave();
  if (!json::end_map(r) || !r.end()) return std::nullopt;
  frame.head = json::JsonValue(json::JsonObject::from_members(std::move(members)));
  return frame;
}

std::optional<std::uint64_t> channel_handle_in(std::string_view value_text) {
  json::TextReader r(value_text);
  if (r.skip_ws() != '{' || !r.enter()) return std::nullopt;
  r.eat();
  json::MapAccess map;
  std::optional<std::uint64_t> id;
  for (;;) {
    std::string key;  // the reader appends to it
    auto more = map.next_key_into(r, key);
    if (!more || !*more || !json::MapAccess::colon(r) || r.skip_ws() < 0) break;
    if (key == "__channel") {
      auto v = json::read_value_json(r);
      if (!v) return std::nullopt;
      // The last of equal keys counts, as in a value tree.
      id = v->kind() == json::JsonKind::Unsigned ? std::optional<std::uint64_t>(v->as_u64()) : std::nullopt;
    } else if (!r.skip_value()) {
      return std::nullopt;
    }
  }
  return id;
}

}  // namespace qx::platform
