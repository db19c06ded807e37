#pragma once
// Taking a command's named arguments out of its call payload. A command whose argument
// cannot be read fails before its body runs, with
// "invalid args `<key>` for command `<command>`: <reading error>".

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/argument_error.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/json_value.hpp"

namespace qx {

// What one command call carried: a JSON object of named arguments, or a raw body.
//
// The arguments may stay the call's text: a value tree is many times the size of its
// text (a slot per value, a block per array and object), and a command mostly wants
// records, which its readers read straight from the text. So a tree is made only of
// an argument that someone asks for as a value, and only when asked.
//
//   auto p = CommandPayload::text(std::move(frame_text), args_at, args_size);
//   if (auto t = p.argument_text("payload")) { /* read a record from *t */ }
//   const json::JsonValue* v = p.argument("value");  // parsed now, kept for later asks
//
// A payload is used by one command at a time: what it parsed is kept without a lock.
class CommandPayload {
 public:
  CommandPayload() : body_(json::JsonValue(json::JsonObject{})) {}
  explicit CommandPayload(json::JsonValue args) : body_(std::move(args)) {}
  // The arguments as text, taken over without a copy: they are the bytes [at, at +
  // size) of `text`, one well-formed JSON value (the caller checked it).
  static CommandPayload text(std::string text, std::size_t at, std::size_t size);
  static CommandPayload raw(std::string bytes) {
    CommandPayload p;
    p.body_ = RawBody{std::move(bytes)};
    return p;
  }

  bool is_raw() const { return std::holds_alternative<RawBody>(body_); }
  // All the arguments as one value; made from the text on first use. None for a raw body.
  const json::JsonValue* json() const;
  // The value of the argument `key`; none when it is absent, the arguments are no
  // object, or the body is raw. Of equal keys the last one counts.
  const json::JsonValue* argument(std::string_view key) const;
  // The text of the argument's value, for the arguments that stayed text.
  std::optional<std::string_view> argument_text(std::string_view key) const;
  // Of a key repeated inside an argument the later value counts, as in any object; but
  // the record readers refuse a repeated key in text. So, for an argument whose text
  // repeats one, at any depth: from now on its text is the text without the earlier
  // members, which reads as its value does, and no value tree of it is needed. False
  // when nothing repeats (or the argument stayed no text, or is absent).
  bool drop_earlier_repeats(std::string_view key) const;
  // Finds where the arguments `keys` lie in one walk over the arguments' text, ahead
  // of asking for them one by one (each ask for a key not found ahead walks the text).
  void locate(std::span<const std::string_view> keys) const;
  const std::string* raw_bytes() const {
    auto* r = std::get_if<RawBody>(&body_);
    return r ? &r->bytes : nullptr;
  }

 private:
  struct RawBody {
    std::string bytes;
  };
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  struct Text {
    std::string text;
    Span args;
    // Made as they are asked for: where the arguments asked for lie (none: absent; the
    // last of equal names counts), the ones asked for as values, and the whole value
    // when asked for. No index of every argument is made, since a page may send a
    // million names the command never reads. What was handed out stays where it is.
    mutable std::map<std::string, std::optional<Span>, std::less<>> located;
    mutable std::map<std::string, json::JsonValue, std::less<>> values;
    mutable std::optional<json::JsonValue> whole;
    // The arguments whose text was made again without the earlier of repeated keys.
    mutable std::map<std::string, std::string, std::less<>> rewritten;

    std::string_view view(Span s) const { return std::string_view(text).substr(s.at, s.size); }
    // Finds every key of `keys` not yet located in one walk over the arguments.
    void locate(std::span<const std::string_view> keys) const;
    const std::optional<Span>& find(std::string_view key) const;
  };
  std::variant<json::JsonValue, RawBody, Text> body_;
};

// The text of one well-formed value without the earlier members of each key that an
// object in it repeats (at any depth): the text a value tree of it would be written as,
// but for order and spacing. None when no key repeats or the text does not read.
std::optional<std::string> without_earlier_repeats(std::string_view value_text);

// The value under `key` in the call's argument object, borrowed for the reading. Errors:
// "command {} missing required key {}", "command {} expected a value for key {} but the
// IPC call used a bytes payload", "command {} has an argument with no name with a
// non-optional value".
tl::expected<const json::JsonValue*, ArgumentError> command_argument_lookup(std::string_view command,
                                                                            std::string_view key,
                                                                            const CommandPayload& payload);

// A value read from the whole of `text` (an argument's text); none when it does not read
// there or something follows it.
template <class T, class C = json::JsonCodec<T>>
std::optional<T> read_whole_text(std::string_view text) {
  json::TextReader r(text);
  auto read = C::read(r);
  if (!read || !r.end()) return std::nullopt;
  return std::move(*read);
}

// Looks the argument up and reads it with the codec; every failure becomes the
// command's "invalid args" text.
template <class T, class C = json::JsonCodec<T>>
tl::expected<T, ArgumentError> read_command_arg(std::string_view command, std::string_view key,
                                                const CommandPayload& payload) {
  // Straight from the text where it stayed text; what does not read there is read from
  // its value, whose reader words the error (text readers would add positions).
  if (auto text = payload.argument_text(key); text && !key.empty())
    if (auto read = read_whole_text<T, C>(*text)) return std::move(*read);
  auto v = command_argument_lookup(command, key, payload);
  if (!v) return tl::unexpected(v.error().as_invalid_args(command, key));
  auto r = C::read(**v);
  if (!r) return tl::unexpected(ArgumentError::invalid_value(command, key, r.error().refusal()));
  return std::move(*r);
}

// List arguments of texts (reordering watchlist groups, setting a group's symbols, ...).
tl::expected<std::vector<std::string>, ArgumentError> read_string_list_arg(std::string_view command,
                                                                           std::string_view key,
                                                                           const CommandPayload& payload);

}  // namespace qx
