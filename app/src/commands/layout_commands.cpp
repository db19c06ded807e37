// Workspace layouts: thin commands over the layout store. The store trims, checks and
// keeps exactly one layout active; the save answers the record as it was received.

#include <memory>
#include <string>
#include <vector>

#include "commands/workspace_commands.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/model/workspace_records.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> list_workspace_layouts(CommandContext& ctx) {
  std::shared_ptr<storage::LayoutStore> store = ctx.store;
  auto job = [store] { return store->list_workspace_layouts(); };
  auto listed = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  if (!*listed) co_return platform::Reply::error(listed->error().refusal());
  // Each layout's text on its own, its record let go at once, then the list's text of
  // its exact size.
  std::vector<std::string> texts;
  texts.reserve((*listed)->size());
  for (auto& layout : **listed) {
    texts.push_back(document_record_text(layout));
    layout = WorkspaceLayoutRecord();
  }
  co_return platform::Reply::json(json::join_json_array(texts));
}

rt::Task<platform::Reply> save_workspace_layout(CommandContext& ctx) {
  // One copy of the document while it is stored: the call's text goes once the record is
  // read, and the reply, the record as sent (the store may trim it and stamp its own
  // time), is written from the record the store was given.
  auto layout = std::make_shared<const WorkspaceLayoutRecord>(ctx.arg<WorkspaceLayoutRecord>("layout"));
  ctx.drop_arguments();
  std::shared_ptr<storage::LayoutStore> store = ctx.store;
  auto job = [store, layout] { return store->save_workspace_layout(*layout); };
  auto saved = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  if (!*saved) co_return platform::Reply::error(saved->error().refusal());
  std::string answer = document_record_text(*layout);
  layout.reset();
  co_return platform::Reply::json(std::move(answer));
}

rt::Task<platform::Reply> set_active_workspace_layout(CommandContext& ctx) {
  // A stored id may be of any length: once read, the call's text of it goes.
  auto id = ctx.arg<std::string>("layoutId");
  ctx.drop_arguments();
  std::shared_ptr<storage::LayoutStore> store = ctx.store;
  auto job = [store, id = std::move(id)] { return store->set_active_workspace_layout(id); };
  auto done = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!done) co_return platform::Reply::error(done.error().refusal());
  if (!*done) co_return platform::Reply::error(done->error().refusal());
  co_return platform::Reply::null();
}

rt::Task<platform::Reply> delete_workspace_layout(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("layoutId");
  ctx.drop_arguments();
  std::shared_ptr<storage::LayoutStore> store = ctx.store;
  auto job = [store, id = std::move(id)] { return store->delete_workspace_layout(id); };
  auto done = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!done) co_return platform::Reply::error(done.error().refusal());
  if (!*done) co_return platform::Reply::error(done->error().refusal());
  co_return platform::Reply::null();
}

}  // namespace qx::app::bodies
