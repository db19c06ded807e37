// The workspace backup export: the whole workspace as one document, built by the store
// and handed to the front end, which saves it as a file.

#include <memory>

#include "qx/model/workspace_backup.hpp"
#include "shell/jobs.hpp"
#include "shell/runtime.hpp"
#include "workspace/workspace_commands.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> export_workspace_backup(CommandContext& ctx) {
  // Absent or null keeps the journal's chart pictures.
  const bool include_snapshots = ctx.opt_arg<bool>("includeSnapshots").value_or(true);
  auto store = ctx.store;
  auto job = [store, include_snapshots] { return store->export_backup(include_snapshots); };
  auto exported = co_await run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!exported) co_return platform::Reply::error(exported.error());
  if (!*exported) co_return platform::Reply::error(exported->error().message());
  co_return platform::Reply::json(json::to_json(**exported));
}

}  // namespace qx::app::bodies
