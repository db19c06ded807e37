#include "qx/model/command_args.hpp"

namespace qx {

tl::expected<const json::JsonValue*, std::string> command_argument_lookup(std::string_view command,
                                                                         std::string_view key,
                                                                         const CommandPayload& payload) {
  if (key.empty())
    return tl::unexpected("command " + std::string(command) + " has an argument with no name with a non-optional value");
  const json::JsonValue* args = payload.json();
  if (!args)
    return tl::unexpected("command " + std::string(command) + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
  const json::JsonValue* v = args->get(key);
  if (!v) return tl::unexpected("command " + std::string(command) + " missing required key " + std::string(key));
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

tl::expected<std::vector<std::string>, std::string> read_string_list_arg(std::string_view command,
                                                                        std::string_view key,
                                                                        const CommandPayload& payload) {
  return read_command_arg<std::vector<std::string>>(command, key, payload);
}

}  // namespace qx
