// Indicator templates: stored lists of indicator configurations, reached through the
// data hub, which checks a template's shape before it is stored.

#include <memory>
#include <string>

#include "commands/workspace_commands.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/workspace_records.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> list_indicator_templates(CommandContext& ctx) {
  auto hub = ctx.hub();
  auto job = [hub] { return hub->list_indicator_templates(); };
  auto listed = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!listed) co_return platform::Reply::error(listed.error());
  if (!*listed) co_return platform::Reply::error(listed->error().message());
  co_return platform::Reply::json(json::to_json(**listed));
}

rt::Task<platform::Reply> save_indicator_template(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto name = ctx.arg<std::string>("name");
  auto payload = ctx.arg<std::string>("payloadJson");
  auto hub = ctx.hub();
  auto job = [hub, id = std::move(id), name = std::move(name), payload = std::move(payload)] {
                                  return hub->save_indicator_template(id, name, payload);
                                };
  auto saved = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!saved) co_return platform::Reply::error(saved.error());
  if (!*saved) co_return platform::Reply::error(saved->error().message());
  co_return platform::Reply::json(json::to_json(**saved));
}

rt::Task<platform::Reply> delete_indicator_template(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto hub = ctx.hub();
  auto job = [hub, id = std::move(id)] { return hub->delete_indicator_template(id); };
  auto done = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!done) co_return platform::Reply::error(done.error());
  if (!*done) co_return platform::Reply::error(done->error().message());
  co_return platform::Reply::null();
}

}  // namespace qx::app::bodies
