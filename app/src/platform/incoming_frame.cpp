#include "platform/incoming_frame.hpp"

#include <string>
#include <unordered_map>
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
// in. They are one level below the frame, whose reader had entered it. `r` is the
// frame's own checker, reused so that it counts the text's lines only once however
// many unreadable arguments the frame repeats.
tl::expected<std::size_t, UnreadableArgs> check_arguments(json::TextReader& r, std::size_t at) {
  r.restart_at(at);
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
  json::TextReader args_checker(text);
  // Each key once, however often the frame repeats it: the last value counts, as in any
  // object, and a key whose last value did not read is left out (no value).
  std::vector<std::pair<std::string, std::optional<json::JsonValue>>> members;
  std::unordered_map<std::string, std::size_t> slot_of;
  auto put = [&](std::string key, std::optional<json::JsonValue> v) {
    auto [at, fresh] = slot_of.try_emplace(key, members.size());
    if (fresh) members.emplace_back(std::move(key), std::move(v));
    else members[at->second].second = std::move(v);
  };
  // The first fault is the one told; the text of later ones is never made.
  auto note = [&](std::string_view key, const json::ReadError& e) {
    if (frame.fault) return;
    // A long key is not repeated back: the reason and its position name the place.
    frame.fault = key.empty() || key.size() > 64 ? "the frame does not read: " + e.text()
                                                 : "the frame does not read: \"" + std::string(key) + "\": " + e.text();
  };
  auto read = [&] {
    std::vector<json::JsonObject::Member> head;
    head.reserve(members.size());
    for (auto& [key, v] : members)
      if (v) head.emplace_back(std::move(key), std::move(*v));
    frame.head = json::JsonValue(json::JsonObject::from_members(std::move(head)));
    return std::optional<IncomingFrame>(std::move(frame));
  };
  json::MapAccess map;
  for (;;) {
    std::string key;  // the reader appends to it
    auto more = map.next_key_into(r, key);
    if (!more) {
      note("", more.error());
      return read();
    }
    if (!*more) break;
    if (auto colon = json::MapAccess::colon(r); !colon) {
      note("", colon.error());
      return read();
    }
    if (r.skip_ws() < 0) {
      note("", r.peek_error("EOF while parsing a value"));
      return read();
    }
    const std::size_t at = r.index();
    if (key == "args") {
      // Once arguments failed to read the call cannot run, whatever later ones hold:
      // the first failure is told, and the rest are only stepped over.
      if (!frame.unreadable_args) {
        auto end = check_arguments(args_checker, at);
        if (end) {
          frame.args = IncomingFrame::Span{at, *end - at};
          r.seek(*end);
          continue;
        }
        frame.args.reset();
        frame.unreadable_args = std::move(end.error());
      }
    } else {
      auto v = json::read_value_json(r);
      if (v) {
        put(std::move(key), std::move(*v));
        continue;
      }
      note(key, v.error());
      put(std::move(key), std::nullopt);
    }
    // Past the value that did not read, by its brackets and strings alone.
    auto loose = end_of_value_loosely(text, at);
    if (!loose) return read();
    r.seek(*loose);
  }
  r.leave();
  if (auto closed = json::end_map(r); !closed) note("", closed.error());
  else if (auto ended = r.end(); !ended) note("", ended.error());
  return read();
}

std::vector<std::uint64_t> channels_named_in(std::string_view args_text) {
  std::vector<std::uint64_t> out;
  json::TextReader r(args_text);
  if (r.skip_ws() != '{' || !r.enter()) return out;
  r.eat();
  json::MapAccess map;
  for (;;) {
    std::string key;  // the reader appends to it
    auto more = map.next_key_into(r, key);
    if (!more || !*more || !json::MapAccess::colon(r) || r.skip_ws() < 0) break;
    const std::size_t at = r.index();
    const bool object = r.peek() == '{';
    if (!r.skip_value()) break;
    if (!object) continue;
    if (auto ch = channel_handle_in(args_text.substr(at, r.index() - at))) out.push_back(*ch);
  }
  return out;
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
