// The user's push channels as the push-channel manager keeps them. The store trims the
// names and upper-cases the kind; the settings text is kept as given and read only by
// the push delivery. No event: the manager lists again after each change.

#include "commands/plan_commands.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/model/notification_channel.hpp"
#include "qx/storage/store.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> list_notification_channels(CommandContext& ctx) {
  auto store = command_monitor(ctx)->store();
  auto job = [store] { return store->list_notification_channels(); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto listed = co_await std::move(pending);
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  if (!*listed) co_return platform::Reply::error(listed->error().refusal());
  co_return platform::Reply::json(json::to_json(**listed));
}

rt::Task<platform::Reply> save_notification_channel(CommandContext& ctx) {
  auto channel = ctx.arg<NotificationChannelRecord>("channel");
  auto store = command_monitor(ctx)->store();
  auto job = [store, channel = std::move(channel)] { return store->save_notification_channel(channel); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto saved = co_await std::move(pending);
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  if (!*saved) co_return platform::Reply::error(saved->error().refusal());
  co_return platform::Reply::json(json::to_json(**saved));
}

rt::Task<platform::Reply> delete_notification_channel(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto store = command_monitor(ctx)->store();
  auto job = [store, id = std::move(id)] { return store->delete_notification_channel(id); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto deleted = co_await std::move(pending);
  if (!deleted) co_return platform::Reply::error(deleted.error().refusal());
  if (!*deleted) co_return platform::Reply::error(deleted->error().refusal());
  co_return platform::Reply::null();
}

}  // namespace qx::app::bodies
