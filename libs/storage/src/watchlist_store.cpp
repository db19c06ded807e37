// Watchlist groups and their ordered symbols.
#include <unordered_set>

#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "store_lock.hpp"
#include "text_rules.hpp"

namespace qx::storage {

using sql::Connection;

namespace {

// Inserts the symbols in order, each text once (the first occurrence keeps its place),
// with positions 0, 1, 2, ... without gaps.
StorageStatus insert_group_symbols(Connection& c, std::string_view group_id, std::span<const SymbolId> symbols) {
  QX_TRY(auto stmt, c.prepare("INSERT INTO watchlist_items (group_id, symbol_id, sort_order)\n"
                              "VALUES (?1, ?2, ?3)"));
  std::unordered_set<std::string> seen;
  std::int64_t position = 0;
  for (const SymbolId& s : symbols) {
    std::string text = s.to_string();
    // A repeated symbol is skipped before the position advances: A, B, A, C is stored as A 0, B 1,
    // C 2.
    if (!seen.insert(text).second) continue;
    stmt.reset();
    QX_CHECK(stmt.bind_all(sql::kept(group_id), text, position));
    QX_CHECK(stmt.execute());
    ++position;
  }
  return {};
}

}  // namespace

// Reads all groups first, then the symbols of each group with one reused statement. Equal sort
// orders fall back to the rowid, so the result keeps a stable order.
StorageResult<std::vector<WatchlistGroup>> Store::list_watchlist_groups() {
  return locked([&](Connection& c) -> StorageResult<std::vector<WatchlistGroup>> {
    std::vector<WatchlistGroup> groups;
    {
      QX_TRY(auto stmt, c.prepare_cached("SELECT id, name, sort_order, updated_at_ms\n"
                                         "FROM watchlist_groups\n"
                                         "ORDER BY sort_order ASC, rowid ASC"));
      for (;;) {
        QX_TRY(bool row, stmt->step());
        if (!row) break;
        WatchlistGroup g;
        QX_TRY(g.id, stmt->text(0));
        QX_TRY(g.name, stmt->text(1));
        QX_TRY(g.sortOrder, stmt->int64(2));
        QX_TRY(g.updatedAtMs, stmt->int64(3));
        groups.push_back(std::move(g));
      }
    }
    QX_TRY(auto items, c.prepare_cached("SELECT symbol_id\n"
                                        "FROM watchlist_items\n"
                                        "WHERE group_id = ?1\n"
                                        "ORDER BY sort_order ASC, rowid ASC"));
    for (WatchlistGroup& g : groups) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes before each group's id.
      items->reset();
      QX_CHECK(items->bind_all(g.id));
      for (;;) {
        // A failure while stepping fails the listing: a shortened list would be saved
        // back by the next edit and lose the rest of the group.
        QX_TRY(bool row, items->step());
        if (!row) break;
        auto text = items->text(0);
        if (!text) continue;
        auto symbol = SymbolId::parse(*text);
        if (!symbol) continue;
        g.symbols.push_back(std::move(*symbol));
      }
    }
    return groups;
  });
}

// Creates or overwrites a group and replaces its whole symbol list, so an empty list clears the
// group. Id and name are stored trimmed, and one that is blank after trimming is refused before
// the lock is taken.
StorageStatus Store::save_watchlist_group(const WatchlistGroup& group) {
  std::string id(unicode::trim_white_space(group.id));
  std::string name(unicode::trim_white_space(group.name));
  if (id.empty() || name.empty())
    return tl::unexpected(StorageError::invalid_input(refusals::watchlist_group_identity()));
  QX_CHECK(require_utf8("watchlist group id", id));
  QX_CHECK(require_utf8("watchlist group name", name));
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    // A positive time from the caller is kept as it is; zero or a negative one is replaced by the
    // current time.
    std::int64_t stamp = group.updatedAtMs > 0 ? group.updatedAtMs : now_epoch_ms();
    // The conflict clause updates the existing row in place, so the group keeps its rowid and with
    // it its place among groups of equal sort order.
    QX_TRY(auto upsert, c.prepare("INSERT INTO watchlist_groups (id, name, sort_order, updated_at_ms)\n"
                                  "VALUES (?1, ?2, ?3, ?4)\n"
                                  "ON CONFLICT(id) DO UPDATE SET\n"
                                  "name = excluded.name,\n"
                                  "sort_order = excluded.sort_order,\n"
                                  "updated_at_ms = excluded.updated_at_ms"));
    QX_CHECK(upsert.bind_all(id, name, group.sortOrder, stamp));
    QX_CHECK(upsert.execute());
    // The old items go first and the new ones follow in the same transaction, so a failed insert
    // leaves the former list in place.
    QX_TRY(auto clear, c.prepare("DELETE FROM watchlist_items WHERE group_id = ?1"));
    QX_CHECK(clear.bind_all(id));
    QX_CHECK(clear.execute());
    QX_CHECK(insert_group_symbols(c, id, group.symbols));
    return tx.commit();
  });
}

// Changes the name and the update time only. The name is trimmed but the id is used as passed, so
// it must match the stored id exactly.
StorageStatus Store::rename_watchlist_group(std::string_view id, std::string_view name) {
  std::string trimmed(unicode::trim_white_space(name));
  if (trimmed.empty()) return tl::unexpected(StorageError::invalid_input(refusals::watchlist_name_empty()));
  QX_CHECK(require_utf8("watchlist group name", trimmed));
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("UPDATE watchlist_groups SET name=?1, updated_at_ms=?2 WHERE id=?3"));
    QX_CHECK(stmt.bind_all(trimmed, now_epoch_ms(), sql::kept(id)));
    QX_TRY(std::int64_t changed, stmt.execute());
    // SQLite counts a matched row as changed even if its values stay the same, so zero means that
    // the group does not exist, not that the name was already the same.
    if (changed == 0) return tl::unexpected(StorageError::invalid_input(refusals::watchlist_group_gone()));
    return {};
  });
}

// Deleting an id that is not stored succeeds without a change.
StorageStatus Store::delete_watchlist_group(std::string_view id) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM watchlist_groups WHERE id = ?1"));
    QX_CHECK(stmt.bind_all(sql::kept(id)));
    QX_CHECK(stmt.execute());
    return {};
  });
}

// Gives each listed group its index as sort order, in one transaction. An unknown id uses up its
// position without an error: B, X, A with X gone gives B 0 and A 2. An id listed twice ends with
// its later position. Groups not listed keep their old number and may then tie with a listed one.
StorageStatus Store::reorder_watchlist_groups(std::span<const std::string> ids) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    QX_TRY(auto stmt, c.prepare("UPDATE watchlist_groups SET sort_order = ?1 WHERE id = ?2"));
    std::int64_t position = 0;
    for (const std::string& id : ids) {
      stmt.reset();
      QX_CHECK(stmt.bind_all(position++, id));
      QX_CHECK(stmt.execute());
    }
    return tx.commit();
  });
}

// Replaces the symbols of an existing group and never creates one, unlike save_watchlist_group.
// The given order becomes the stored order, and an empty span empties the group.
StorageStatus Store::set_watchlist_group_symbols(std::string_view group_id, std::span<const SymbolId> symbols) {
  const std::string_view id = unicode::trim_white_space(group_id);
  if (id.empty()) return tl::unexpected(StorageError::invalid_input(refusals::watchlist_group_id_empty()));
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    // The check runs inside the transaction, before the old items are cleared, so a missing group
    // is refused with a message that names it and no items are written for it.
    QX_TRY(auto count, c.prepare("SELECT COUNT(*) FROM watchlist_groups WHERE id = ?1"));
    QX_CHECK(count.bind_all(sql::kept(id)));
    QX_TRY(bool row, count.step());
    std::int64_t n = 0;
    if (row) {
      QX_TRY(n, count.int64(0));
    }
    if (n == 0)
      return tl::unexpected(StorageError::invalid_input(refusals::watchlist_group_missing(unicode::excerpt(id))));
    QX_TRY(auto clear, c.prepare("DELETE FROM watchlist_items WHERE group_id = ?1"));
    QX_CHECK(clear.bind_all(sql::kept(id)));
    QX_CHECK(clear.execute());
    QX_CHECK(insert_group_symbols(c, id, symbols));
    // The items live in their own table, so the group's update time has to be moved on separately.
    // It is the last step before the commit, and a failure here also undoes the new list.
    QX_TRY(auto touch, c.prepare("UPDATE watchlist_groups SET updated_at_ms = ?1 WHERE id = ?2"));
    QX_CHECK(touch.bind_all(now_epoch_ms(), sql::kept(id)));
    QX_CHECK(touch.execute());
    return tx.commit();
  });
}

}  // namespace qx::storage
