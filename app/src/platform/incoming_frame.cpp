#include "platform/incoming_frame.hpp"

#include <string>
#include <utility>
#include <vector>

#include "qx/model/json_read.hpp"

namespace qx::platform {

namespace {

// What was wrong, in the reader's words with their position; but nesting, which
// well-formed arguments can exceed too, in the page's terms.
UnreadableArgs fault_of(std::string key, const json::ReadError& e, int levels) {
  if (e.message == "recursion limit exceeded")
    return {std::move(key), "arguments nested deeper than " + std::to_string(levels) + " levels"};
  return {std::move(key), e.text()};
}

// Checks the arguments at `at` in full, as a parse of the whole frame would, but keeps
// nothing: where they end, or what is wrong with them, named by the argument it lies
// in. They are one level below the frame, whose reader had entered it.
tl::expected<std::size_t, UnreadableArgs> check_arguments(std::string_view text, std::size_t at) {
  json::TextReader r(text);
  r.seek(at);
  (void)r.enter();
  const int levels = static_cast<int>(r.depth_budget()) - 1;
  auto fault = [&](std::string key, const json::ReadError& e) {
    return tl::unexpected(fault_of(std::move(key), e, levels));
  };
  if (r.peek() != '{') {
    if (auto skipped = r.skip_value(); !skipped) return fault("", skipped.error());
    return r.index();
  }
  if (auto entered = r.enter(); !entered) return fault("", entered.error());
  r.eat();
  json::MapAccess map;
  for (;;) {
    std::string key;  // the reader appends to it
    auto more = map.next_key_into(r, key);
    if (!more) return fault("", more.error());
    if (!*more) break;
    if (auto colon = json::MapAccess::colon(r); !colon) return fault("", colon.error());
    if (auto skipped = r.skip_value(); !skipped) return fault(std::move(key), skipped.error());
  }
  r.leave();
  if (auto closed = json::end_map(r); !closed) return fault("", closed.error());
  return r.index();
}

// Where a value that does not read ends, judged by its brackets and strings alone, so
// that the members after it can still be read; none when the text ends first.
std::optional<std::size_t> end_of_value_loosely(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      if (i >= text.size()) return std::nullopt;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<IncomingFrame> read_incoming_frame(std::string_view text) {
  json::TextReader r(text);
  if (r.skip_ws() != '{' || !r.enter()) return std::nullopt;
  r.eat();
  IncomingFrame frame;
  std::vector<json::JsonObject::Member> members;
  auto read = [&] {
    frame.head = json::JsonValue(json::JsonObject::from_members(std::move(members)));
    return std::optional<IncomingFrame>(std::move(frame));
  };
  // A frame whose arguments did not read is kept as far as it was read: should its id
  // have come, the call is answered with what was wrong with them.
  auto broken = [&] { return frame.unreadable_args ? read() : std::nullopt; };
  json::MapAccess map;
  for (;;) {
    std::string key;  // the reader appends to it
    auto more = map.next_key_into(r, key);
    if (!more) return broken();
    if (!*more) break;
    if (!json::MapAccess::colon(r) || r.skip_ws() < 0) return broken();
    if (key == "args") {
      const std::size_t at = r.index();
      auto end = check_arguments(text, at);
      if (end) {
        frame.args = IncomingFrame::Span{at, *end - at};
        frame.unreadable_args.reset();
        r.seek(*end);
        continue;
      }
      frame.args.reset();
      frame.unreadable_args = std::move(end.error());
      auto loose = end_of_value_loosely(text, at);
      if (!loose) return read();
      r.seek(*loose);
    } else {
      auto v = json::read_value_json(r);
      if (!v) return broken();
      members.emplace_back(std::move(key), std::move(*v));
    }
  }
  r.leave();
  if (!json::end_map(r) || !r.end()) return broken();
  return read();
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
