// Drawing templates: named JSON documents per drawing kind. A change that the store
// accepts is announced to every window, which then lists again.

#include <memory>
#include <string>
#include <vector>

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
  // Each template's text at its size, its record let go at once, then the list's text of
  // its exact size: a text grown by doubling holds the old and the new one together.
  std::vector<std::string> texts;
  texts.reserve((*listed)->size());
  for (auto& record : **listed) {
    auto& text = texts.emplace_back();
    text.reserve(json::written_string_size(record.payloadJson) + json::written_string_size(record.kind) +
                 json::written_string_size(record.name) + 96);
    json::JsonCodec<DrawingTemplateRecord>::write(text, record);
    record = DrawingTemplateRecord();
  }
  co_return platform::Reply::json(json::join_json_array(texts));
}

rt::Task<platform::Reply> save_drawing_template(CommandContext& ctx) {
  auto kind = ctx.arg<std::string>("kind");
  auto name = ctx.arg<std::string>("name");
  auto payload = ctx.arg<std::string>("payloadJson");
  // Once read, the call's text goes: the template is what the save holds.
  ctx.drop_arguments();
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
  ctx.drop_arguments();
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
