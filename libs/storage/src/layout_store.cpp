// Saved workspace layouts; at most one is active.
#include "qx/model/json_read.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "store_lock.hpp"
#include "text_rules.hpp"

namespace qx::storage {

using sql::Connection;

// Runs in two passes: the first query sorts rowids alone, so the sort does not carry payloads,
// then each record is fetched by rowid. The active layout comes first, then the most recently
// updated, with rowid settling equal times.
StorageResult<std::vector<WorkspaceLayoutRecord>> Store::list_workspace_layouts() {
  return locked([&](Connection& c) -> StorageResult<std::vector<WorkspaceLayoutRecord>> {
    QX_TRY(auto rows, sql::ordered_rowids(c, "SELECT rowid FROM workspace_layouts\n"
                                             "ORDER BY is_active DESC, updated_at_ms DESC, rowid ASC"));
    QX_TRY(auto stmt, c.prepare_cached("SELECT id, name, is_active, payload_json, updated_at_ms\n"
                                       "FROM workspace_layouts WHERE rowid = ?1"));
    std::vector<WorkspaceLayoutRecord> out;
    for (const std::int64_t rowid : rows) {
      stmt->reset();
      QX_CHECK(stmt->bind(1, rowid));
      QX_TRY(bool row, stmt->step());
      // A rowid that no longer yields a row is skipped, not treated as a failure.
      if (!row) continue;
      WorkspaceLayoutRecord l;
      QX_TRY(l.id, stmt->text(0));
      QX_TRY(l.name, stmt->text(1));
      QX_TRY(l.isActive, stmt->boolean(2));
      QX_TRY(l.payloadJson, stmt->text(3));
      QX_TRY(l.updatedAtMs, stmt->int64(4));
      out.push_back(std::move(l));
    }
    return out;
  });
}

StorageStatus Store::save_workspace_layout(const WorkspaceLayoutRecord& layout) {
  // The trimmed id is what gets stored. Activation and deletion compare the id exactly as given,
  // so callers must pass them the trimmed form.
  std::string id(unicode::trim_white_space(layout.id));
  std::string name(unicode::trim_white_space(layout.name));
  if (id.empty() || name.empty()) return tl::unexpected(StorageError::invalid_input(refusals::layout_identity()));
  QX_CHECK(require_utf8("workspace layout id", id));
  QX_CHECK(require_utf8("workspace layout name", name));
  int first = -1;
  QX_CHECK(require_readable_json(layout.payloadJson, &first));
  // The payload must be a JSON object: "[1]" is readable JSON but starts with '[' and is refused.
  if (first != '{') return tl::unexpected(StorageError::invalid_input(refusals::layout_payload()));
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    // Clearing the flag in the same transaction as the write keeps at most one layout active.
    // Saving an inactive layout leaves the other rows alone, so there may be none active.
    if (layout.isActive) {
      QX_CHECK(c.execute_batch("UPDATE workspace_layouts SET is_active = 0"));
    }
    // A zero or negative time means now; 1700 is kept as 1700.
    std::int64_t stamp = layout.updatedAtMs > 0 ? layout.updatedAtMs : now_epoch_ms();
    // The document, up to a megabyte, is bound where the record holds it.
    QX_CHECK(sql::update_or_insert(
        c,
        "UPDATE workspace_layouts SET name = ?2, is_active = ?3, payload_json = ?4, updated_at_ms = ?5 WHERE id = ?1",
        "INSERT INTO workspace_layouts (id, name, is_active, payload_json, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)",
        id, name, layout.isActive, sql::kept(layout.payloadJson), stamp));
    return tx.commit();
  });
}

StorageStatus Store::set_active_workspace_layout(std::string_view id) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    QX_TRY(auto count, c.prepare("SELECT COUNT(*) FROM workspace_layouts WHERE id = ?1"));
    QX_CHECK(count.bind_all(sql::kept(id)));
    QX_TRY(bool row, count.step());
    std::int64_t n = 0;
    if (row) {
      QX_TRY(n, count.int64(0));
    }
    // An unknown id must be refused before the flags are cleared, otherwise no layout would be
    // left active.
    if (n == 0) return tl::unexpected(StorageError::invalid_input(refusals::layout_missing(unicode::excerpt(id))));
    QX_CHECK(c.execute_batch("UPDATE workspace_layouts SET is_active = 0"));
    QX_TRY(auto set, c.prepare("UPDATE workspace_layouts SET is_active = 1, updated_at_ms = ?1 WHERE id = ?2"));
    QX_CHECK(set.bind_all(now_epoch_ms(), sql::kept(id)));
    QX_CHECK(set.execute());
    return tx.commit();
  });
}

// Deleting an unknown id succeeds. Deleting the active layout promotes no other in its place.
StorageStatus Store::delete_workspace_layout(std::string_view id) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM workspace_layouts WHERE id = ?1"));
    QX_CHECK(stmt.bind_all(sql::kept(id)));
    QX_CHECK(stmt.execute());
    return {};
  });
}

}  // namespace qx::storage
