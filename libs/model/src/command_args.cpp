#include "qx/model/command_args.hpp"

namespace qx {

ArgumentError ArgumentError::missing_key(std::string_view command, std::string_view key) {
  return {Kind::MissingKey, "command " + std::string(command) + " missing required key " + std::string(key)};
}

ArgumentError ArgumentError::bytes_payload(std::string_view command, std::string_view key) {
  return {Kind::BytesPayload, "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                  " but the IPC call used a bytes payload"};
}

ArgumentError ArgumentError::unnamed_argument(std::string_view command) {
  return {Kind::UnnamedArgument,
          "command " + std::string(command) + " has an argument with no name with a non-optional value"};
}

ArgumentError ArgumentError::invalid_value(std::string_view command, std::string_view key, std::string_view reason) {
  return {Kind::InvalidValue, invalid_args_message(key, command, reason)};
}

tl::expected<const json::JsonValue*, ArgumentError> command_argument_lookup(std::string_view command,
                                                                            std::string_view key,
                                                                            const CommandPayload& payload) {
  if (key.empty()) return tl::unexpected(ArgumentError::unnamed_argument(command));
  const json::JsonValue* args = payload.json();
  if (!args) return tl::unexpected(ArgumentError::bytes_payload(command, key));
  const json::JsonValue* v = args->get(key);
  if (!v) return tl::unexpected(ArgumentError::missing_key(command, key));
  return v;
}

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view message) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += message;
  return s;
}

tl::expected<std::vector<std::string>, ArgumentError> read_string_list_arg(std::string_view command,
                                                                           std::string_view key,
                                                                           const CommandPayload& payload) {
  return read_command_arg<std::vector<std::string>>(command, key, payload);
}

}  // namespace qx
