// The workspace backup: the user's own records in one document, and restoring them
// record by record through each store's own checks. No credentials ever go in.
#include <cstdio>
#include <map>

#include "store_lock.hpp"
#include "user_records_internal.hpp"

namespace qx::storage {

using sql::Connection;

StorageResult<std::vector<DrawingObject>> Store::all_drawings() {
  return locked([&](Connection& c) -> StorageResult<std::vector<DrawingObject>> {
    QX_TRY(auto stmt, c.prepare("SELECT payload_json, id FROM drawings ORDER BY symbol_id ASC, updated_at_ms ASC"));
    std::vector<DrawingObject> out;
    for (;;) {
      // A failing step fails the listing: an export must not quietly lose drawings.
      QX_TRY(bool row, stmt.step());
      if (!row) break;
      auto payload = stmt.text(0);
      auto drawing = payload ? parse_drawing_object_json(*payload) : json::ReadResult<DrawingObject>(json::fail(""));
      if (!drawing) {
        auto id = stmt.text(1);
        std::fprintf(stderr, "[Orvex] WARN: skipping corrupted drawing row '%s': %s\n", id ? id->c_str() : "?",
                     payload ? drawing.error().text().c_str() : payload.error().message().c_str());
        continue;
      }
      out.push_back(std::move(*drawing));
    }
    return out;
  });
}

StorageResult<WorkspaceBackupPayload> Store::export_backup(bool include_snapshots) {
  WorkspaceBackupPayload doc;
  QX_TRY(doc.watchlists, list_watchlist_groups());
  QX_TRY(doc.drawings, all_drawings());
  QX_TRY(auto plans, load_trade_plans());
  for (auto& p : plans) doc.plans.push_back(std::move(p.plan));
  // Every entry goes in: a capped export would lose older trades on a restore.
  QX_TRY(doc.journalEntries, locked([&](Connection& c) { return read_journal_entries(c, std::nullopt); }));
  if (!include_snapshots)
    for (auto& e : doc.journalEntries) e.snapshotDataUrl.reset();
  QX_TRY(doc.indicatorTemplates, list_indicator_templates());
  QX_TRY(doc.customIndicators, list_custom_indicators());
  QX_TRY(doc.drawingTemplates, list_drawing_templates());
  QX_TRY(doc.workspaceLayouts, list_workspace_layouts());
  doc.version = 1;
  doc.exportedAtMs = now_epoch_ms();
  doc.secretsExcluded = true;
  doc.frontendPrefs.reset();
  return doc;
}

StorageResult<BackupImportSummary> Store::import_backup(const WorkspaceBackupPayload& doc) {
  if (doc.version != 1)
    return tl::unexpected(StorageError::invalid_input(refusal("backupVersion", "unsupported backup version {version}",
                                                              {arg("version", std::to_string(doc.version))})));
  BackupImportSummary n;
  for (const auto& g : doc.watchlists)
    if (save_watchlist_group(g)) ++n.watchlists;
  for (const auto& d : doc.drawings)
    if (upsert_drawing_checked(d, std::nullopt, true)) ++n.drawings;
  QX_TRY(auto stored, load_trade_plans());
  std::map<std::string, std::int64_t> revisions;
  for (const auto& p : stored) revisions[p.plan.id] = p.revision;
  for (const auto& p : doc.plans) {
    auto it = revisions.find(p.id);
    std::optional<std::int64_t> expected = it == revisions.end() ? std::nullopt : std::optional(it->second);
    if (save_trade_plan(p, expected, true)) ++n.plans;
  }
  for (const auto& e : doc.journalEntries)
    if (upsert_journal_entry(e)) ++n.journalEntries;
  for (const auto& t : doc.indicatorTemplates)
    if (save_indicator_template(t)) ++n.indicatorTemplates;
  for (const auto& ci : doc.customIndicators)
    if (save_custom_indicator(ci)) ++n.customIndicators;
  for (const auto& t : doc.drawingTemplates)
    if (save_drawing_template(t.kind, t.name, t.payloadJson)) ++n.drawingTemplates;
  for (const auto& l : doc.workspaceLayouts)
    if (save_workspace_layout(l)) ++n.workspaceLayouts;
  return n;
}

}  // namespace qx::storage
