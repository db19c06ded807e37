#pragma once
// The error of reading a command's named argument. Its message() is the text the
// command replies, fixed when the error is made; the kind says why the argument could
// not be read, and stays the same when the text is wrapped into the command's
// "invalid args" text.
//
//   auto plan = read_trade_plan_arg(ctx.spec.name, "plan", ctx.call.payload);
//   if (!plan) return platform::Reply::error(plan.error().refusal());

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "qx/model/refusal.hpp"

namespace qx {

// "invalid args `<key>` for command `<command>`: <reason>"
Refusal invalid_args(std::string_view key, std::string_view command, const Refusal& reason);

struct ArgumentError {
  enum class Kind : std::uint8_t {
    MissingKey,       // the call's arguments hold nothing under the key
    BytesPayload,     // the call carried raw bytes where a named value was expected
    UnnamedArgument,  // the argument asked for has no name
    InvalidValue,     // a value is there but does not read as the argument
  };

  Kind kind = Kind::InvalidValue;
  Refusal why;

  const std::string& message() const { return why.text; }
  const Refusal& refusal() const { return why; }

  // "command {} missing required key {}"
  static ArgumentError missing_key(std::string_view command, std::string_view key);
  // "command {} expected a value for key {} but the IPC call used a bytes payload"
  static ArgumentError bytes_payload(std::string_view command, std::string_view key);
  // "command {} has an argument with no name with a non-optional value"
  static ArgumentError unnamed_argument(std::string_view command);
  // The "invalid args" text around the reader's own reason.
  static ArgumentError invalid_value(std::string_view command, std::string_view key, const Refusal& reason);

  // The same error as the command replies it: the "invalid args" text around this one's.
  ArgumentError as_invalid_args(std::string_view command, std::string_view key) const {
    return {kind, invalid_args(key, command, why)};
  }

  bool operator==(const ArgumentError&) const = default;
};

}  // namespace qx
