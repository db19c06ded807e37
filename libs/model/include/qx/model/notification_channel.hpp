#pragma once
// Push-notification channels: the channel record and the per-service settings kept as
// JSON text inside it. The settings hold secrets (bot tokens, webhook addresses): they
// are data to pass through, never to log.

#include <cstdint>
#include <optional>
#include <string>

#include "qx/model/command_args.hpp"
#include "qx/model/json_codec.hpp"

namespace qx {

struct NotificationChannelRecord {
  std::string id;
  std::string kind;
  std::string name;
  bool enabled = false;
  std::string configJson;
  std::int64_t updatedAtMs = 0;
  bool operator==(const NotificationChannelRecord&) const = default;
};

struct ChannelConfig {
  std::optional<std::string> url;
  std::optional<std::string> botToken;
  std::optional<std::string> chatId;
  std::optional<std::string> secret;
};

// The settings text of a channel, with the reader's position on failure.
json::ReadResult<ChannelConfig> read_channel_config_json(std::string_view text);

tl::expected<NotificationChannelRecord, ArgumentError> read_notification_channel_arg(std::string_view command,
                                                                                     const CommandPayload& payload);

}  // namespace qx

namespace qx::json {

template <>
struct RecordTraits<NotificationChannelRecord> {
  static constexpr std::string_view name = "NotificationChannelRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &NotificationChannelRecord::id), field("kind", &NotificationChannelRecord::kind),
      field("name", &NotificationChannelRecord::name), field("enabled", &NotificationChannelRecord::enabled),
      field("configJson", &NotificationChannelRecord::configJson),
      field("updatedAtMs", &NotificationChannelRecord::updatedAtMs));
};
QX_JSON_EXTERN_RECORD(NotificationChannelRecord)

template <>
struct RecordTraits<ChannelConfig> {
  static constexpr std::string_view name = "ChannelConfig";
  static constexpr auto fields =
      std::make_tuple(field("url", &ChannelConfig::url), field("botToken", &ChannelConfig::botToken),
                      field("chatId", &ChannelConfig::chatId), field("secret", &ChannelConfig::secret));
};
QX_JSON_EXTERN_RECORD(ChannelConfig)

}  // namespace qx::json
