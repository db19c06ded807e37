// The workspace backup: the whole workspace as one document, built by the store and
// handed to the front end, which saves it as a file; and the import of such a document,
// after which the plan monitor watches the restored plans and every window is told.

#include <memory>
#include <set>
#include <vector>

#include "commands/plan_commands.hpp"
#include "commands/workspace_commands.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/model/workspace_backup.hpp"
#include "qx/storage/store.hpp"
#include "sync/sync_service.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> export_workspace_backup(CommandContext& ctx) {
  // Absent or null keeps the journal's chart pictures.
  const bool include_snapshots = ctx.opt_arg<bool>("includeSnapshots").value_or(true);
  auto store = ctx.store;
  auto job = [store, include_snapshots] { return store->export_backup(include_snapshots); };
  auto exported = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!exported) co_return platform::Reply::error(exported.error().refusal());
  if (!*exported) co_return platform::Reply::error(exported->error().refusal());
  co_return platform::Reply::json(json::to_json(**exported));
}

rt::Task<platform::Reply> import_workspace_backup(CommandContext& ctx) {
  auto payload = ctx.arg<WorkspaceBackupPayload>("payload");
  ctx.drop_arguments();
  // Each symbol once, in the order the document first names it.
  std::vector<SymbolId> drawn;
  {
    std::set<SymbolId> seen;
    for (const auto& d : payload.drawings)
      if (seen.insert(d.symbol_id).second) drawn.push_back(d.symbol_id);
  }
  auto store = ctx.store;
  auto monitor = command_monitor(ctx);
  // The program quitting stops the import between two of its batches: what was written
  // stays, and nobody is left to answer.
  const App* app = &ctx.app;
  auto job = [store, monitor, app, payload = std::move(payload)]() -> storage::StorageResult<BackupImportSummary> {
    auto imported = store->import_backup(payload, [app] { return app->quitting(); });
    // The records are written whatever the monitor makes of them; a monitor that
    // cannot reload now catches up at the next save or reconciliation.
    if (imported && !app->quitting()) (void)reload_plan_monitor(*monitor);
    return imported;
  };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto imported = co_await std::move(pending);
  if (!imported) co_return platform::Reply::error(imported.error().refusal());
  if (!*imported) co_return platform::Reply::error(imported->error().refusal());
  // The plan feeds of every symbol with restored drawings read them again.
  if (auto sync = ctx.sync())
    for (auto& symbol : drawn) sync->bus().publish_symbol(std::move(symbol));
  ctx.app.emit("plans-changed", "null");
  ctx.app.emit("journal-changed", "null");
  ctx.app.emit("custom-indicators-changed", "null");
  co_return platform::Reply::json(json::to_json(**imported));
}

}  // namespace qx::app::bodies
