#pragma once
// Push alerts: one short message to one of the user's push channels (messaging bots,
// group webhooks, a phone push service, custom JSON webhooks), the push delivery of a
// plan signal over every enabled channel, and the channel test the push-channel manager
// runs. Requests go straight from the desktop to the platform, through the user's proxy.
//
//   auto sent = co_await send_push_alert(channel, title, body, record, PushOptions());
//   if (!sent) show(sent.error());   // "HTTP 400", "Telegram botToken is required", …
//
// Channel settings hold secrets (bot tokens, webhook addresses with keys in them): no
// failure text and no diagnostic line carries the request address.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "plans/plan_error.hpp"
#include "qx/model/notification_channel.hpp"
#include "qx/model/plan_run.hpp"
#include "qx/runtime/task.hpp"

namespace qx::storage {
class Store;
}

namespace qx::rt {
class BlockingPool;
}

namespace qx::app {

inline constexpr std::string_view kPushUserAgent = "Orvex-Alerts/0.1";
inline constexpr std::string_view kTelegramApiBase = "https://api.telegram.org";
// The most of a platform's reply that is read, to find an error it reports in its body.
inline constexpr std::size_t kPushReplyLimit = 64 * 1024;

inline constexpr std::string_view kPushTestTitle = "Orvex 推送测试 · Push Test";
inline constexpr std::string_view kPushTestBody =
    "你的交易计划推送通道已连接成功 / Your trade plan alert channel is connected.";

// How alerts are sent. Set in the application's `push_options` slot it replaces the
// defaults for the whole application (tests point Telegram at a loopback server and
// trust a test CA).
struct PushOptions {
  PushOptions() = default;  // not an aggregate: safe as a temporary inside co_await
  std::chrono::milliseconds timeout{8000};
  // Scheme and host of the Telegram Bot API, without a trailing "/".
  std::string telegram_base{kTelegramApiBase};
  // Certificates to trust instead of the system's; empty for the system's store.
  std::string ca_file;
};

// The trimmed address when it is an absolute http(s) URL with a host; else the reason.
tl::expected<std::string, PlanError> validate_push_url(std::string_view text);

// "[Orvex] " + title + "\n" + body.
std::string push_message_text(std::string_view title, std::string_view body);

// Sends one alert; never retried. Fails with the channel checks (invalid input), or as a
// delivery with "HTTP " and the status, the platform's own error ("Platform error
// 310000: …") or the transport's text.
rt::Task<tl::expected<void, PlanError>> send_push_alert(NotificationChannelRecord channel, std::string title,
                                                        std::string body, std::optional<HistoryItem> record,
                                                        PushOptions options);

// The push delivery of one stored signal: reads the channels once, then sends to each
// enabled one in list order, one after the other. A failing channel is reported on
// stderr and the next one is tried; nothing is stored.
rt::Task<void> push_plan_signal_task(rt::BlockingPool& pool, PushOptions options, std::shared_ptr<storage::Store> store,
                                     HistoryItem record, std::string title, std::string body);

}  // namespace qx::app
