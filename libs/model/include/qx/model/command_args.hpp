#pragma once
// Taking a command's named arguments out of its call payload. A command whose argument
// cannot be read fails before its body runs, with
// "invalid args `<key>` for command `<command>`: <reading error>".

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/argument_error.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/json_value.hpp"

namespace qx {

// What one command call carried: a JSON object of named arguments, or a raw body.
class CommandPayload {
 public:
  CommandPayload() : body_(json::JsonValue(json::JsonObject{})) {}
  explicit CommandPayload(json::JsonValue args) : body_(std::move(args)) {}
  static CommandPayload raw(std::string bytes) {
    CommandPayload p;
    p.body_ = RawBody{std::move(bytes)};
    return p;
  }

  bool is_raw() const { return std::holds_alternative<RawBody>(body_); }
  const json::JsonValue* json() const { return std::get_if<json::JsonValue>(&body_); }
  const std::string* raw_bytes() const {
    auto* r = std::get_if<RawBody>(&body_);
    return r ? &r->bytes : nullptr;
  }

 private:
  struct RawBody {
    std::string bytes;
  };
  std::variant<json::JsonValue, RawBody> body_;
};

// The value under `key` in the call's argument object, borrowed for the reading. Errors:
// "command {} missing required key {}", "command {} expected a value for key {} but the
// IPC call used a bytes payload", "command {} has an argument with no name with a
// non-optional value".
tl::expected<const json::JsonValue*, ArgumentError> command_argument_lookup(std::string_view command,
                                                                            std::string_view key,
                                                                            const CommandPayload& payload);

// Looks the argument up and reads it with the codec; every failure becomes the
// command's "invalid args" text.
template <class T, class C = json::JsonCodec<T>>
tl::expected<T, ArgumentError> read_command_arg(std::string_view command, std::string_view key,
                                                const CommandPayload& payload) {
  auto v = command_argument_lookup(command, key, payload);
  if (!v) return tl::unexpected(v.error().as_invalid_args(command, key));
  auto r = C::read(**v);
  if (!r) return tl::unexpected(ArgumentError::invalid_value(command, key, r.error().text()));
  return std::move(*r);
}

// List arguments of texts (reordering watchlist groups, setting a group's symbols, ...).
tl::expected<std::vector<std::string>, ArgumentError> read_string_list_arg(std::string_view command,
                                                                           std::string_view key,
                                                                           const CommandPayload& payload);

}  // namespace qx
