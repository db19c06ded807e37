// Chart drawings per symbol, under optimistic revisions with tombstones and a stacking
// order. Several windows edit the same symbol's drawings; this is where their edits meet.
// One drawing's save is drawing_save.cpp's; here are the store's operations over it.
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drawings_internal.hpp"
#include "store_lock.hpp"

namespace qx::storage {

using sql::Connection;

// Reads, saves, stacks and deletes drawings, with the database work done inside `locked`, so
// callbacks passed in run while the lock is held too. The saves differ in what they hand to
// save_drawing: the expected revision, whether a deleted drawing may return, the stacking position
// and the lent record. Statements that must hold together share one transaction, whose commit
// comes last. The list is collected through the visitor, so both leave out the same unreadable
// rows.
StorageResult<std::vector<DrawingObject>> Store::list_drawings(const SymbolId& symbol) {
  std::vector<DrawingObject> out;
  QX_CHECK(each_drawing(symbol, [&](DrawingObject&& d, std::size_t) { out.push_back(std::move(d)); }));
  return out;
}

StorageStatus Store::each_drawing(const SymbolId& symbol, const DrawingVisit& visit) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt,
           c.prepare_cached("SELECT id, payload_json FROM drawings WHERE symbol_id = ?1 ORDER BY z_order ASC, rowid ASC"));
    QX_CHECK(stmt->bind_all(symbol.to_string()));
    // Each drawing is handed on once the statement has stepped past its row, so that SQLite
    // no longer holds its payload while the visit writes the drawing out.
    std::optional<DrawingObject> read;
    std::size_t read_size = 0;
    for (;;) {
      QX_TRY(bool row, stmt->step());
      // With rows A, B (unreadable) and C, the step onto B hands on A, the step onto C finds
      // `read` empty, and the step past the end hands on C. The exchange empties `read`, so a
      // skipped row cannot repeat its predecessor.
      if (read) visit(*std::exchange(read, std::nullopt), read_size);
      if (!row) break;
      QX_TRY(std::string id, stmt->text(0));
      QX_TRY(std::string_view payload, stmt->text_view(1));
      auto d = parse_drawing_object_json(payload);
      if (!d) {
        std::fprintf(stderr, "[Orvex] WARN: skipping corrupted drawing row '%s': %s\n", id.c_str(),
                     d.error().text().c_str());
        continue;
      }
      read = std::move(*d);
      read_size = payload.size();
    }
    return {};
  });
}

// With no expected revision, the stored one still decides: over revision 4, a save at 5 or 9
// replaces it, one at 4 passes only if the drawing is identical, and one at 3 conflicts. A deleted
// drawing conflicts as well.
StorageStatus Store::upsert_drawing(const DrawingObject& drawing) {
  return upsert_drawing_checked(drawing, std::nullopt, false);
}

// `drawing` is not const because the save may empty it and fill it again from the written payload.
// The result is the payload's size in bytes, or 0 when the save repeats the stored revision and
// writes nothing.
StorageResult<std::size_t> Store::upsert_drawing_lent(DrawingObject& drawing,
                                                      std::optional<std::uint64_t> expected_revision, bool restore,
                                                      std::size_t text_size) {
  return locked([&](Connection& c) -> StorageResult<std::size_t> {
    QX_TRY(auto tx, sql::Transaction::begin(c, sql::Transaction::Mode::Immediate));
    Lent lent{&drawing, text_size};
    QX_CHECK(save_drawing(c, drawing, expected_revision, restore, std::nullopt, &lent));
    QX_CHECK(tx.commit());
    return lent.payload_size;
  });
}

StorageStatus Store::upsert_drawing_checked(const DrawingObject& drawing, std::optional<std::uint64_t> expected_revision,
                                            bool restore) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c, sql::Transaction::Mode::Immediate));
    QX_CHECK(save_drawing(c, drawing, expected_revision, restore, std::nullopt));
    return tx.commit();
  });
}

// Restores what it can: a drawing that conflicts or is refused is skipped, and the others still go
// in. One already stored passes only as an identical repeat, which counts in the result although
// no row is written.
StorageResult<std::uint64_t> Store::restore_drawing_batch(std::span<const DrawingObject> batch) {
  return locked([&](Connection& c) -> StorageResult<std::uint64_t> {
    QX_TRY(auto tx, sql::Transaction::begin(c, sql::Transaction::Mode::Immediate));
    std::uint64_t written = 0;
    for (const DrawingObject& d : batch) {
      QX_CHECK(c.execute_batch("SAVEPOINT restored_drawing"));
      auto saved = save_drawing(c, d, std::nullopt, true, std::nullopt);
      // A failure of the database itself may have ended the transaction, and the batch's
      // earlier drawings with it: that fails the batch rather than counting them.
      if (!saved && !c.in_transaction()) return tl::unexpected(std::move(saved.error()));
      // A save can remove the tombstone and then fail to write the row, so the rollback brings the
      // tombstone back. ROLLBACK TO leaves the savepoint open, hence the release on both paths.
      if (saved) ++written;
      else QX_CHECK(c.execute_batch("ROLLBACK TO restored_drawing"));
      QX_CHECK(c.execute_batch("RELEASE restored_drawing"));
    }
    QX_CHECK(tx.commit());
    return written;
  });
}

// Feeds the span to the one-by-one save as pointers into it; the null pointer after the last
// element ends the loop.
StorageResult<std::uint64_t> Store::upsert_drawings(std::span<const DrawingObject> drawings) {
  std::size_t at = 0;
  return upsert_drawings_one_by_one(
      [&]() -> StorageResult<const DrawingObject*> { return at < drawings.size() ? &drawings[at++] : nullptr; }, {});
}

// All or nothing, unlike the restored batch: the first failure, from `next` or from a save,
// returns before the commit. `saved` is called ahead of that commit, so it does not yet mean the
// drawing is kept.
StorageResult<std::uint64_t> Store::upsert_drawings_one_by_one(const NextDrawing& next,
                                                               const std::function<void(const DrawingObject&)>& saved) {
  return locked([&](Connection& c) -> StorageResult<std::uint64_t> {
    QX_TRY(auto tx, sql::Transaction::begin(c, sql::Transaction::Mode::Immediate));
    std::int64_t position = 0;
    for (;;) {
      QX_TRY(const DrawingObject* d, next());
      if (!d) break;
      // Positions run 0, 1, 2 in the order given. An identical repeat uses up its position but
      // keeps its stored z_order, since no row is written.
      QX_CHECK(save_drawing(c, *d, std::nullopt, true, position++));
      if (saved) saved(*d);
    }
    QX_CHECK(tx.commit());
    return static_cast<std::uint64_t>(position);
  });
}

// Changes z_order alone, so revisions held by other windows stay valid. An id not stored under
// this symbol updates nothing yet uses up its position: for a, x, b with x unknown, a gets 0 and b
// gets 2. Drawings left out keep their old z_order.
StorageStatus Store::reorder_drawings(const SymbolId& symbol, std::span<const std::string> ordered_ids) {
  if (ordered_ids.empty()) return {};
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    QX_TRY(auto stmt, c.prepare("UPDATE drawings SET z_order = ?1 WHERE id = ?2 AND symbol_id = ?3"));
    const std::string text = symbol.to_string();
    std::int64_t position = 0;
    for (const std::string& id : ordered_ids) {
      stmt.reset();
      QX_CHECK(stmt.bind_all(position++, id, text));
      QX_CHECK(stmt.execute());
    }
    return tx.commit();
  });
}

StorageStatus Store::delete_drawing(std::string_view id, std::optional<std::uint64_t> expected_revision) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM drawings WHERE id=?1 AND (?2 IS NULL OR revision=?2)"));
    QX_CHECK(stmt.bind_kept(1, id));
    if (expected_revision) {
      // A revision beyond the column's range can never match a stored one.
      if (*expected_revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return conflict(std::string(id));
      QX_CHECK(stmt.bind(2, static_cast<std::int64_t>(*expected_revision)));
    } else {
      QX_CHECK(stmt.bind_null(2));
    }
    QX_TRY(std::int64_t changed, stmt.execute());
    // No row changed means the drawing is gone or has another revision. Without an expected
    // revision, deleting an absent drawing succeeds.
    if (changed == 0 && expected_revision) return conflict(std::string(id));
    return {};
  });
}

StorageResult<std::uint64_t> Store::clear_symbol_drawings(const SymbolId& symbol,
                                                          const std::optional<DrawingRevisions>& expected) {
  return locked([&](Connection& c) -> StorageResult<std::uint64_t> {
    QX_TRY(auto tx, sql::Transaction::begin(c, sql::Transaction::Mode::Immediate));
    const std::string text = symbol.to_string();
    // An empty map differs from no map: it demands that the symbol has no drawings, while nullopt
    // skips the comparison. The immediate transaction keeps other writers out between this check
    // and the delete.
    if (expected) {
      QX_TRY(auto stmt, c.prepare("SELECT id, revision FROM drawings WHERE symbol_id=?1"));
      QX_CHECK(stmt.bind_all(text));
      DrawingRevisions stored;
      for (;;) {
        QX_TRY(bool row, stmt.step());
        if (!row) break;
        QX_TRY(std::string id, stmt.text(0));
        QX_TRY(std::int64_t rev, stmt.int64(1));
        stored[std::move(id)] = static_cast<std::uint64_t>(rev);
      }
      // Equal when both name the same drawings with the same revisions.
      if (stored != *expected) return conflict(text);
    }
    QX_TRY(auto del, c.prepare("DELETE FROM drawings WHERE symbol_id=?1"));
    QX_CHECK(del.bind_all(text));
    QX_TRY(std::int64_t deleted, del.execute());
    QX_CHECK(tx.commit());
    return static_cast<std::uint64_t>(deleted);
  });
}

// Empty when the id has no row, or when its symbol cannot be read or parsed; a failure to prepare,
// bind or step is returned as an error.
StorageResult<std::optional<SymbolId>> Store::drawing_symbol(std::string_view id) {
  return locked([&](Connection& c) -> StorageResult<std::optional<SymbolId>> {
    QX_TRY(auto stmt, c.prepare("SELECT symbol_id FROM drawings WHERE id = ?1"));
    QX_CHECK(stmt.bind_kept(1, id));
    QX_TRY(bool row, stmt.step());
    if (!row) return std::optional<SymbolId>{};
    auto text = stmt.text(0);
    if (!text) return std::optional<SymbolId>{};
    auto symbol = SymbolId::parse(*text);
    if (!symbol) return std::optional<SymbolId>{};
    return std::optional<SymbolId>(std::move(*symbol));
  });
}

}  // namespace qx::storage
