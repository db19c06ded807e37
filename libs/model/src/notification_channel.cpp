/*
 * Instantiates the JSON record code for the notification channel types and reads them: a
 * ChannelConfig from JSON text, and a channel record from a command payload under the fixed key
 * "channel".
 */
#include "qx/model/notification_channel.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::NotificationChannelRecord)
QX_JSON_INSTANTIATE_RECORD(qx::ChannelConfig)

namespace qx {

json::ReadResult<ChannelConfig> read_channel_config_json(std::string_view text) {
  return json::from_json<ChannelConfig>(text);
}

tl::expected<NotificationChannelRecord, ArgumentError> read_notification_channel_arg(std::string_view command,
                                                                                     const CommandPayload& payload) {
  return read_command_arg<NotificationChannelRecord>(command, "channel", payload);
}

}  // namespace qx
