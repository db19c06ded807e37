// Drawing templates: named JSON documents per drawing kind. A change that the store
// accepts is announced to every window, which then lists again.

#include <memory>
#include <string>

#include "commands/workspace_commands.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/model/workspace_records.hpp"

namespace qx::app::bodies {

namespace {
constexpr std::string_view kTemplatesChanged = "drawing-templates-changed";
}

rt::Task<platform::Reply> list_drawing_templates(CommandContext& ctx) {
  std::shared_ptr<storage::DrawingAssetStore> store = ctx.store;
  auto job = [store] { return store->list_drawing_templates(); };
  auto listed = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  if (!*listed) co_return platform::Reply::error(listed->error().refusal());
  co_return platform::Reply::json(json::to_json(**listed));
}

rt::Task<platform::Reply> save_drawing_template(CommandContext& ctx) {
  auto kind = ctx.arg<std::string>("kind");
  auto name = ctx.arg<std::string>("name");
  auto payload = ctx.arg<std::string>("payloadJson");
  std::shared_ptr<storage::DrawingAssetStore> store = ctx.store;
  auto job = [store, kind = std::move(kind), name = std::move(name), payload = std::move(payload)] {
                                  return store->save_drawing_template(kind, name, payload);
                                };
  auto saved = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  if (!*saved) co_return platform::Reply::error(saved->error().refusal());
  ctx.app.emit(kTemplatesChanged, "null");
  co_return platform::Reply::null();
}

rt::Task<platform::Reply> delete_drawing_template(CommandContext& ctx) {
  auto kind = ctx.arg<std::string>("kind");
  auto name = ctx.arg<std::string>("name");
  std::shared_ptr<storage::DrawingAssetStore> store = ctx.store;
  auto job = [store, kind = std::move(kind), name = std::move(name)] {
                                 return store->delete_drawing_template(kind, name);
                               };
  auto done = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!done) co_return platform::Reply::error(done.error().refusal());
  if (!*done) co_return platform::Reply::error(done->error().refusal());
  // Deleting a pair that was never stored still tells the windows: they list again.
  ctx.app.emit(kTemplatesChanged, "null");
  co_return platform::Reply::null();
}

}  // namespace qx::app::bodies
