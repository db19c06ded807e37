#include "platform/incoming_frame.hpp"

#include <array>
#include <charconv>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "qx/model/json_members.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/refusals.hpp"

namespace qx::platform {

namespace {

// What was wrong, in the reader's words with their position; but nesting, which
// well-formed arguments can exceed too, in the page's terms.
// A long name is not repeated back, here as in the frame's own faults: the reason and
// its position name the place, and an answer stays small whatever the page sent.
constexpr std::size_t kLongestNameTold = 64;

UnreadableArgs fault_of(std::string key, const json::ReadError& e, int levels) {
  if (key.size() > kLongestNameTold) key.clear();
  if (e.message == "recursion limit exceeded")
    return {std::move(key), refusals::arguments_too_deep(std::to_string(levels))};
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

// The members a frame is made of, kept as scalars; anything else is stepped over.
constexpr std::string_view kHeadKeys[] = {"t", "id", "cmd", "raw", "ch", "via"};
constexpr std::size_t kHeadSlots = std::size(kHeadKeys);

std::size_t head_slot(std::string_view key) {
  for (std::size_t i = 0; i < kHeadSlots; ++i)
    if (kHeadKeys[i] == key) return i;
  return kHeadSlots;
}

}  // namespace

std::optional<IncomingFrame> read_incoming_frame(std::string_view text, const std::atomic<bool>* stop) {
  json::TextReader r(text);
  r.stop_when(stop);
  if (r.skip_ws() != '{' || !r.enter()) return std::nullopt;
  r.eat();
  IncomingFrame frame;
  json::TextReader args_checker(text);
  args_checker.stop_when(stop);
  // The last value of each key counts, as in any object; a key whose last value did not
  // read is left out (no value).
  std::array<std::optional<json::JsonValue>, kHeadSlots> head;
  // The first fault is the one told; the text of later ones is never made.
  auto note = [&](std::string_view key, const json::ReadError& e) {
    if (frame.fault) return;
    frame.args_failed_first = frame.unreadable_args.has_value();
    frame.fault = key.empty() || key.size() > kLongestNameTold
                      ? refusals::frame_unreadable(e.text())
                      : refusals::frame_member_unreadable(std::string(key), e.text());
  };
  auto read = [&] {
    std::vector<json::JsonObject::Member> members;
    for (std::size_t i = 0; i < kHeadSlots; ++i)
      if (head[i]) members.emplace_back(std::string(kHeadKeys[i]), std::move(*head[i]));
    frame.head = json::JsonValue(json::JsonObject::from_members(std::move(members)));
    return std::optional<IncomingFrame>(std::move(frame));
  };
  json::MapAccess map;
  std::string key;  // one buffer for every name: the reader appends to it
  for (;;) {
    // A frame of millions of members is read member by member: the server stopping
    // waits for one of them, not for the rest of the frame.
    if (r.stopped()) return std::nullopt;
    key.clear();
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
    const std::size_t slot = head_slot(key);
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
      // A scalar of the frame's own is kept; any other value, however large or deep,
      // is only checked.
      const bool scalar = r.peek() != '{' && r.peek() != '[';
      std::optional<json::JsonValue> kept;
      json::ReadStatus status;
      if (slot < kHeadSlots && scalar) {
        if (auto v = json::read_value_json(r)) kept = std::move(*v);
        else status = tl::unexpected(std::move(v.error()));
      } else {
        status = r.skip_value();
      }
      // A value reads only whole: "id":0x10 is no id 0, nor 8[1] id 8. Past white space
      // a broken member list is the frame's fault, and the value stands.
      const std::size_t end = r.index();
      if (status && end < text.size()) {
        const char c = text[end];
        if (c != ',' && c != '}' && c != ' ' && c != '\t' && c != '\n' && c != '\r')
          status = r.fail_peek("expected `,` or `}`");
      }
      if (status) {
        if (slot < kHeadSlots) head[slot] = std::move(kept);
        else if (key == "headers")
          frame.headers = text[at] == '{' ? std::optional(IncomingFrame::Span{at, end - at}) : std::nullopt;
        continue;
      }
      note(key, status.error());
      if (slot < kHeadSlots) head[slot].reset();
      if (key == "headers") frame.headers.reset();
    }
    // Past the value that did not read, by its brackets and strings alone.
    if (r.stopped()) return std::nullopt;
    auto loose = end_of_value_loosely(text, at);
    if (!loose) return read();
    r.seek(*loose);
  }
  r.leave();
  if (auto closed = json::end_map(r); !closed) note("", closed.error());
  else if (auto ended = r.end(); !ended) note("", ended.error());
  return read();
}

std::optional<std::vector<std::uint64_t>> channels_named_in(std::string_view args_text, std::size_t most) {
  std::vector<std::uint64_t> out;
  (void)json::for_each_member(args_text, [&](std::string_view, std::size_t at, std::size_t end) {
    if (args_text[at] == '{')
      if (auto ch = channel_handle_in(args_text.substr(at, end - at))) out.push_back(*ch);
    return out.size() <= most;
  });
  if (out.size() > most) return std::nullopt;
  return out;
}

namespace {

// The value of a well-formed member when it is an unsigned integer, as a value tree would
// hold it: digits alone that fit in 64 bits (a sign, a fraction or an exponent make
// another kind of number). Told from the text, so that whatever else the value is
// costs no tree.
std::optional<std::uint64_t> unsigned_in(std::string_view value) {
  if (value.empty()) return std::nullopt;
  for (const char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint64_t> channel_handle_in(std::string_view value_text) {
  std::optional<std::uint64_t> id;
  const bool read = json::for_each_member(value_text, [&](std::string_view key, std::size_t at, std::size_t end) {
    // The last of equal keys counts, as in a value tree.
    if (key == "__channel") id = unsigned_in(value_text.substr(at, end - at));
    return true;
  });
  return read ? id : std::nullopt;
}

}  // namespace qx::platform
