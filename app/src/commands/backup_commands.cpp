// The workspace backup: the whole workspace as one document, built by the store and
// handed to the front end, which saves it as a file; and the import of such a document,
// after which the plan monitor watches the restored plans and every window is told.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/plan_commands.hpp"
#include "commands/workspace_commands.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/workspace_backup.hpp"
#include "qx/storage/store.hpp"
#include "sync/sync_service.hpp"

namespace qx::app::bodies {

namespace {

// What an import wrote, as a sentence inside the one that tells how it ended.
Refusal written_counts(const BackupImportSummary& n) {
  const auto count = [](std::uint64_t v) { return std::to_string(v); };
  return refusals::backup_import_written(
      count(n.watchlists), count(n.drawings), count(n.plans), count(n.journalEntries), count(n.indicatorTemplates),
      count(n.customIndicators), count(n.drawingTemplates), count(n.workspaceLayouts));
}

// An import that ended short of the document's end: why, how far it went and what it
// wrote. It goes through the records in the document's order, so none after the first
// `through` was imported; a rerun of the same document completes it.
Refusal ended_short(const storage::BackupImportOutcome& o) {
  const std::string through = std::to_string(o.through);
  const std::string records = std::to_string(o.records);
  if (o.failure)
    return refusals::backup_import_failed(through, records, o.failure->refusal(), written_counts(o.written));
  return refusals::backup_import_stopped(through, records, written_counts(o.written));
}

// The document, read from the call's text where it stayed text and left unread once the
// program quits: a backup runs to tens of megabytes. None when the program quit first.
std::optional<WorkspaceBackupPayload> read_backup(CommandContext& ctx) {
  if (auto text = ctx.call.payload.argument_text("payload")) {
    json::TextReader r(*text);
    r.stop_when(&ctx.app.quitting_flag());
    auto read = json::JsonCodec<WorkspaceBackupPayload>::read(r);
    if (read && r.end()) return std::move(*read);
    if (ctx.app.quitting()) return std::nullopt;
  }
  return ctx.arg<WorkspaceBackupPayload>("payload");
}

}  // namespace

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
  auto read = read_backup(ctx);
  ctx.drop_arguments();
  if (!read) co_return platform::Reply::error(refusals::backup_import_not_read());
  WorkspaceBackupPayload payload = std::move(*read);
  read.reset();
  // Each symbol once, in the order the document first names it, with the place of the
  // record that first names it among the document's records.
  std::vector<std::pair<SymbolId, std::size_t>> drawn;
  {
    std::set<SymbolId> seen;
    for (std::size_t i = 0; i < payload.drawings.size(); ++i)
      if (seen.insert(payload.drawings[i].symbol_id).second)
        drawn.emplace_back(payload.drawings[i].symbol_id, payload.watchlists.size() + i);
  }
  auto store = ctx.store;
  auto monitor = command_monitor(ctx);
  // The program quitting stops the import between two of its batches: what was written
  // stays, and the answer says where it stopped.
  const App* app = &ctx.app;
  auto job = [store, monitor, app,
              payload = std::move(payload)]() -> storage::StorageResult<storage::BackupImportOutcome> {
    auto imported = store->import_backup(payload, [app] { return app->quitting(); });
    // The records are written whatever the monitor makes of them; a monitor that
    // cannot reload now catches up at the next save or reconciliation. An import that
    // failed part way wrote what it wrote: the monitor takes up the plans among it.
    if (imported && !imported->stopped && !app->quitting()) (void)reload_plan_monitor(*monitor);
    return imported;
  };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto imported = co_await std::move(pending);
  if (!imported) co_return platform::Reply::error(imported.error().refusal());
  if (!*imported) co_return platform::Reply::error(imported->error().refusal());
  const storage::BackupImportOutcome& outcome = **imported;
  if (outcome.stopped) co_return platform::Reply::error(ended_short(outcome));
  // The plan feeds of every symbol with restored drawings read them again, and every
  // window hears of what was written, also when the import failed part way.
  if (auto sync = ctx.sync())
    for (auto& [symbol, at] : drawn)
      if (at < outcome.through) sync->bus().publish_symbol(std::move(symbol));
  ctx.app.emit("plans-changed", "null");
  ctx.app.emit("journal-changed", "null");
  ctx.app.emit("custom-indicators-changed", "null");
  if (outcome.failure) co_return platform::Reply::error(ended_short(outcome));
  co_return platform::Reply::json(json::to_json(outcome.written));
}

}  // namespace qx::app::bodies
