#include "commands/plan_commands.hpp"

#include <optional>
#include <string>

#include "plans/plan_focus.hpp"
#include "plans/push_delivery.hpp"
#include "plans/signal_delivery.hpp"
#include "platform/jobs.hpp"
#include "platform/page_notifier.hpp"
#include "platform/runtime.hpp"
#include "qx/model/notification_channel.hpp"
#include "qx/model/refusals.hpp"
#include "qx/runtime/sync.hpp"

namespace qx::app::bodies {

platform::Reply take_plan_focus(CommandContext& ctx) {
  auto focus = ctx.app.objects().plan_focus.get();
  if (!focus) return platform::Reply::null();  // the dispatcher refuses the call before this
  auto taken = app::take_plan_focus(ctx.window_label(), *focus);
  if (!taken) return platform::Reply::error(taken.error().refusal());
  if (!*taken) return platform::Reply::null();
  std::string out;
  json::write_plan_signal_record_json(out, **taken);
  return platform::Reply::json(std::move(out));
}

rt::Task<platform::Reply> test_plan_notification(CommandContext& ctx) {
  using Shown = tl::expected<platform::NotificationRoute, PlanError>;
  auto [tx, rx] = rt::oneshot<Shown>();
  // Handed over on the pool (a notifier may ask the desktop's service on the caller's
  // thread); a page's answer is awaited here, holding no thread of the pool.
  auto start = [notifier = ctx.app.objects().notifier.get(), tx = std::make_shared<rt::OneshotSender<Shown>>(std::move(tx))] {
    show_plan_signal_notification(notifier.get(), std::string(kTestNotificationTitle),
                                  std::string(kTestNotificationBody), std::nullopt, std::nullopt,
                                  [tx](Shown shown) { tx->send(std::move(shown)); });
    return true;
  };
  auto started = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(start));
  if (!started) co_return platform::Reply::error(started.error().refusal());
  auto shown = co_await rx.recv();
  if (!shown) co_return platform::Reply::error(refusals::notification_dropped());
  if (!*shown) co_return platform::Reply::error(shown->error().refusal());
  // The page tells its user which way the test went; the desktop's way is the usual one.
  const auto via = platform::notification_route_name(**shown);
  co_return via ? platform::Reply::json("\"" + *via + "\"") : platform::Reply::null();
}

rt::Task<platform::Reply> test_notification_channel(CommandContext& ctx) {
  auto channel = read_notification_channel_arg(ctx.spec.name, ctx.call.payload);
  if (!channel) co_return platform::Reply::error(channel.error().refusal());
  PushOptions options = ctx.app.objects().push_options.value_or(PushOptions());
  std::optional<HistoryItem> none;
  auto sent = co_await send_push_alert(std::move(*channel), std::string(kPushTestTitle), std::string(kPushTestBody),
                                       std::move(none), std::move(options));
  if (!sent) co_return platform::Reply::error(sent.error().refusal());
  co_return platform::Reply::null();
}

}  // namespace qx::app::bodies
