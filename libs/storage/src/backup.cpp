// The workspace backup: the user's own records in one document, and restoring them
// record by record through each store's own checks. No credentials ever go in.
#include <cstdio>
#include <functional>
#include <map>
#include <span>

#include "qx/model/refusals.hpp"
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

namespace {

// A batch of drawings holds the store for a few milliseconds: long enough that one commit
// serves many drawings, short enough that another page's call waiting behind it, or the
// program quitting, is not kept waiting. Its cost is mostly its anchors.
constexpr std::size_t kDrawingsPerBatch = 256;
constexpr std::size_t kAnchorsPerBatch = 16384;

// The end of the batch of drawings that begins at `from`.
std::size_t drawing_batch_end(const std::vector<DrawingObject>& drawings, std::size_t from) {
  std::size_t to = from;
  std::size_t anchors = 0;
  while (to < drawings.size() && to - from < kDrawingsPerBatch && anchors < kAnchorsPerBatch)
    anchors += drawings[to++].anchors.size();
  return to;
}

// Whether a save's failure is the database failing (the disk full, the file gone, the
// store's lock lost): every record after it would fail the same way, so it ends the
// import rather than passing for one refused record. Any other failure is the store
// refusing that record, which is skipped.
bool database_failed(const StorageError& e) {
  using Kind = StorageError::Kind;
  return e.kind == Kind::Sqlite || e.kind == Kind::LockPoisoned || e.kind == Kind::Open;
}

// Goes through the document's records in order, asking before each batch whether to go
// on, and keeps how far it went and what it wrote. Once told to stop, or once the
// database failed, it stays ended: the kinds after are passed over too.
class Restore {
 public:
  Restore(const std::function<bool()>& stopping, std::size_t records) : stopping_(stopping) {
    outcome_.records = records;
  }

  bool going() {
    if (!outcome_.ended() && stopping_ && stopping_()) outcome_.stopped = true;
    return !outcome_.ended();
  }

  // Saves each record in a store call of its own, counting those the store took.
  template <class Records, class Save>
  void each(const Records& records, std::uint64_t& count, Save&& save) {
    for (const auto& r : records) {
      if (!going()) return;
      StorageStatus saved = save(r);
      if (!saved && database_failed(saved.error())) return fail(std::move(saved.error()));
      if (saved) ++count;
      ++outcome_.through;
    }
  }

  // The drawings, a batch to a transaction by `write`, which answers how many it wrote.
  template <class Write>
  void drawings(const std::vector<DrawingObject>& drawings, Write&& write) {
    for (std::size_t from = 0; from < drawings.size() && going();) {
      const std::size_t to = drawing_batch_end(drawings, from);
      StorageResult<std::uint64_t> written = write(std::span(drawings).subspan(from, to - from));
      if (!written) return fail(std::move(written.error()));
      outcome_.written.drawings += *written;
      outcome_.through += to - from;
      from = to;
    }
  }

  void fail(StorageError e) { outcome_.failure = std::move(e); }
  BackupImportSummary& written() { return outcome_.written; }
  BackupImportOutcome take() { return std::move(outcome_); }

 private:
  const std::function<bool()>& stopping_;
  BackupImportOutcome outcome_;
};

std::size_t records_in(const WorkspaceBackupPayload& doc) {
  return doc.watchlists.size() + doc.drawings.size() + doc.plans.size() + doc.journalEntries.size() +
         doc.indicatorTemplates.size() + doc.customIndicators.size() + doc.drawingTemplates.size() +
         doc.workspaceLayouts.size();
}

// A save's outcome without what it answers.
template <class T>
StorageStatus status_of(StorageResult<T> r) {
  if (!r) return tl::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

StorageResult<BackupImportOutcome> Store::import_backup(const WorkspaceBackupPayload& doc,
                                                        const std::function<bool()>& stopping) {
  if (doc.version != 1)
    return tl::unexpected(StorageError::invalid_input(refusals::backup_version(std::to_string(doc.version))));
  Restore restore(stopping, records_in(doc));
  BackupImportSummary& n = restore.written();
  restore.each(doc.watchlists, n.watchlists, [&](const auto& g) { return save_watchlist_group(g); });
  restore.drawings(doc.drawings, [&](std::span<const DrawingObject> batch) { return restore_drawing_batch(batch); });
  if (!restore.going()) return restore.take();
  // A plan whose id is stored replaces that plan: it is saved at the stored revision.
  auto stored = load_trade_plans();
  if (!stored) {
    restore.fail(std::move(stored.error()));
    return restore.take();
  }
  std::map<std::string, std::int64_t> revisions;
  for (const auto& p : *stored) revisions[p.plan.id] = p.revision;
  restore.each(doc.plans, n.plans, [&](const auto& p) {
    auto it = revisions.find(p.id);
    std::optional<std::int64_t> expected = it == revisions.end() ? std::nullopt : std::optional(it->second);
    return status_of(save_trade_plan(p, expected, true));
  });
  restore.each(doc.journalEntries, n.journalEntries, [&](const auto& e) { return status_of(upsert_journal_entry(e)); });
  restore.each(doc.indicatorTemplates, n.indicatorTemplates, [&](const auto& t) { return save_indicator_template(t); });
  restore.each(doc.customIndicators, n.customIndicators,
               [&](const auto& ci) { return status_of(save_custom_indicator(ci)); });
  restore.each(doc.drawingTemplates, n.drawingTemplates,
               [&](const auto& t) { return save_drawing_template(t.kind, t.name, t.payloadJson); });
  restore.each(doc.workspaceLayouts, n.workspaceLayouts, [&](const auto& l) { return save_workspace_layout(l); });
  return restore.take();
}

}  // namespace qx::storage
