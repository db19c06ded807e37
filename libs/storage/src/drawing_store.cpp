// Chart drawings per symbol, under optimistic revisions with tombstones and a stacking
// order. Several windows edit the same symbol's drawings; this is where their edits meet.
#include <cstdio>
#include <limits>
#include <map>

#include "qx/model/utf8_check.hpp"
#include "store_lock.hpp"

namespace qx::storage {

using json::JsonValue;
using sql::Connection;

namespace {

tl::unexpected<StorageError> conflict(std::string what) {
  return tl::unexpected(StorageError::revision_conflict(std::move(what)));
}

// Carries the members of the stored payload that the drawing record does not declare
// over into the new payload, at every depth; list elements pair by their "key" member
// or, when both stored lists have the same length, by position.
void preserve_undeclared_members(const JsonValue& raw, const JsonValue& canonical, JsonValue& fresh) {
  if (raw.is_object() && canonical.is_object() && fresh.is_object()) {
    const auto& canon = canonical.as_object();
    auto& out = fresh.as_object();
    for (const auto& [key, value] : raw.as_object()) {
      if (const JsonValue* c = canon.find(key)) {
        if (JsonValue* n = out.find(key)) preserve_undeclared_members(value, *c, *n);
        continue;
      }
      if (value.is_null() || out.find(key)) continue;
      out.insert_or_assign(key, value);
    }
    return;
  }
  if (raw.is_array() && canonical.is_array() && fresh.is_array()) {
    const auto& r = raw.as_array();
    const auto& c = canonical.as_array();
    auto& n = fresh.as_array();
    for (std::size_t j = 0; j < n.size(); ++j) {
      JsonValue& x = n[j];
      std::optional<std::size_t> paired;
      const JsonValue* key = x.is_object() ? x.as_object().find("key") : nullptr;
      if (key) {
        for (std::size_t i = 0; i < c.size(); ++i) {
          const JsonValue* other = c[i].is_object() ? c[i].as_object().find("key") : nullptr;
          if (other && *other == *key) {
            paired = i;
            break;
          }
        }
      } else if (r.size() == c.size()) {
        paired = j;
      }
      if (paired && *paired < r.size() && *paired < c.size()) preserve_undeclared_members(r[*paired], c[*paired], x);
    }
  }
}

struct StoredRow {
  std::string symbol;
  std::uint64_t revision = 0;
  std::string payload;
};

StorageResult<std::optional<StoredRow>> read_stored(Connection& c, const std::string& id) {
  QX_TRY(auto stmt, c.prepare_cached("SELECT symbol_id, revision, payload_json FROM drawings WHERE id=?1"));
  QX_CHECK(stmt->bind_all(id));
  QX_TRY(bool row, stmt->step());
  if (!row) return std::optional<StoredRow>{};
  StoredRow r;
  QX_TRY(r.symbol, stmt->text(0));
  QX_TRY(std::int64_t rev, stmt->int64(1));
  r.revision = static_cast<std::uint64_t>(rev);
  QX_TRY(r.payload, stmt->text(2));
  return std::optional<StoredRow>(std::move(r));
}

StorageStatus write_row(Connection& c, const DrawingObject& d, const std::string& symbol, const JsonValue& payload,
                        std::optional<std::int64_t> z_order) {
  std::string text = json::to_json_text(payload);
  // The payload holds the drawing's texts as given; one that is not UTF-8 would make
  // the row unreadable, and the drawing would vanish from its chart.
  if (!unicode::is_well_formed_utf8(text))
    return tl::unexpected(StorageError::invalid_input(
        refusal("drawingTextNotUtf8", "drawing text `{text}` is not valid UTF-8",
                {arg("text", json::first_ill_formed_text(payload).value_or(std::string()))})));
  QX_TRY(auto stmt,
         c.prepare_cached(
             "INSERT INTO drawings (id,symbol_id,payload_json,revision,updated_at_ms,z_order)\n"
             "         VALUES (?1,?2,?3,?4,?5,COALESCE(?6,(SELECT COALESCE(MAX(z_order),-1)+1 FROM drawings WHERE "
             "symbol_id=?2)))\n"
             "         ON CONFLICT(id) DO UPDATE SET payload_json=excluded.payload_json, revision=excluded.revision,\n"
             "             updated_at_ms=excluded.updated_at_ms, z_order=COALESCE(?6,drawings.z_order)"));
  QX_CHECK(stmt->bind(1, d.id));
  QX_CHECK(stmt->bind(2, symbol));
  QX_CHECK(stmt->bind(3, text));
  QX_CHECK(stmt->bind(4, static_cast<std::int64_t>(d.revision)));
  QX_CHECK(stmt->bind(5, now_epoch_ms()));
  if (z_order) {
    QX_CHECK(stmt->bind(6, *z_order));
  } else {
    QX_CHECK(stmt->bind_null(6));
  }
  QX_CHECK(stmt->execute());
  return {};
}

// Validation and the revision-checked write shared by the upserts. Runs with the lock
// held, inside the caller's transaction.
StorageStatus save_drawing(Connection& c, const DrawingObject& d, std::optional<std::uint64_t> expected, bool restore,
                           std::optional<std::int64_t> z_order) {
  if (auto v = validate_drawing_for_store(d); !v)
    return tl::unexpected(StorageError::invalid_input(v.error().message()));
  // The revision column is a signed 64-bit integer.
  if (d.revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return conflict(d.id);

  const std::string symbol = d.symbol_id.to_string();
  QX_TRY(auto stored, read_stored(c, d.id));
  JsonValue fresh = write_drawing_object_json_value(d);
  const std::uint64_t n = d.revision;

  if (stored) {
    if (stored->symbol != symbol || n < stored->revision) return conflict(d.id);
    auto previous = parse_drawing_object_json(stored->payload);
    if (n == stored->revision) {
      if (!previous) return tl::unexpected(StorageError::serialization(previous.error().text()));
      if (*previous == d) return {};
      return conflict(d.id);
    }
    if (restore) return conflict(d.id);
    if (expected && *expected != stored->revision) return conflict(d.id);
    if (!previous) return tl::unexpected(StorageError::serialization(previous.error().text()));
    auto raw = json::parse_json(stored->payload);
    if (!raw) return tl::unexpected(StorageError::serialization(raw.error().text()));
    if (previous->kind != d.kind) return conflict(d.id);
    JsonValue canonical = write_drawing_object_json_value(*previous);
    preserve_undeclared_members(*raw, canonical, fresh);
    return write_row(c, d, symbol, fresh, z_order);
  }

  QX_TRY(auto tomb, c.prepare_cached("SELECT symbol_id, revision FROM drawing_deletions WHERE id=?1"));
  QX_CHECK(tomb->bind_all(d.id));
  QX_TRY(bool deleted, tomb->step());
  if (deleted) {
    QX_TRY(std::string tomb_symbol, tomb->text(0));
    QX_TRY(std::int64_t tomb_rev_signed, tomb->int64(1));
    auto tomb_rev = static_cast<std::uint64_t>(tomb_rev_signed);
    if (!restore) return conflict(d.id);
    if (tomb_symbol != symbol || n <= tomb_rev || (expected && *expected != tomb_rev)) return conflict(d.id);
    tomb->reset();
    QX_TRY(auto forget, c.prepare("DELETE FROM drawing_deletions WHERE id=?1"));
    QX_CHECK(forget.bind_all(d.id));
    QX_CHECK(forget.execute());
    return write_row(c, d, symbol, fresh, z_order);
  }
  if (expected && *expected != 0) return conflict(d.id);
  return write_row(c, d, symbol, fresh, z_order);
}

}  // namespace

StorageResult<std::vector<DrawingObject>> Store::list_drawings(const SymbolId& symbol) {
  return locked([&](Connection& c) -> StorageResult<std::vector<DrawingObject>> {
    QX_TRY(auto stmt,
           c.prepare_cached("SELECT id, payload_json FROM drawings WHERE symbol_id = ?1 ORDER BY z_order ASC, rowid ASC"));
    QX_CHECK(stmt->bind_all(symbol.to_string()));
    std::vector<DrawingObject> out;
    for (;;) {
      QX_TRY(bool row, stmt->step());
      if (!row) break;
      QX_TRY(std::string id, stmt->text(0));
      QX_TRY(std::string payload, stmt->text(1));
      auto d = parse_drawing_object_json(payload);
      if (!d) {
        std::fprintf(stderr, "[Orvex] WARN: skipping corrupted drawing row '%s': %s\n", id.c_str(),
                     d.error().text().c_str());
        continue;
      }
      out.push_back(std::move(*d));
    }
    return out;
  });
}

StorageStatus Store::upsert_drawing(const DrawingObject& drawing) {
  return upsert_drawing_checked(drawing, std::nullopt, false);
}

StorageStatus Store::upsert_drawing_checked(const DrawingObject& drawing, std::optional<std::uint64_t> expected_revision,
                                            bool restore) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c, sql::Transaction::Mode::Immediate));
    QX_CHECK(save_drawing(c, drawing, expected_revision, restore, std::nullopt));
    return tx.commit();
  });
}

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
      if (saved) ++written;
      else QX_CHECK(c.execute_batch("ROLLBACK TO restored_drawing"));
      QX_CHECK(c.execute_batch("RELEASE restored_drawing"));
    }
    QX_CHECK(tx.commit());
    return written;
  });
}

StorageResult<std::uint64_t> Store::upsert_drawings(std::span<const DrawingObject> drawings) {
  std::size_t at = 0;
  return upsert_drawings_one_by_one(
      [&]() -> StorageResult<const DrawingObject*> { return at < drawings.size() ? &drawings[at++] : nullptr; }, {});
}

StorageResult<std::uint64_t> Store::upsert_drawings_one_by_one(const NextDrawing& next,
                                                               const std::function<void(const DrawingObject&)>& saved) {
  return locked([&](Connection& c) -> StorageResult<std::uint64_t> {
    QX_TRY(auto tx, sql::Transaction::begin(c, sql::Transaction::Mode::Immediate));
    std::int64_t position = 0;
    for (;;) {
      QX_TRY(const DrawingObject* d, next());
      if (!d) break;
      QX_CHECK(save_drawing(c, *d, std::nullopt, true, position++));
      if (saved) saved(*d);
    }
    QX_CHECK(tx.commit());
    return static_cast<std::uint64_t>(position);
  });
}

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
    QX_CHECK(stmt.bind(1, id));
    if (expected_revision) {
      // A revision beyond the column's range can never match a stored one.
      if (*expected_revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return conflict(std::string(id));
      QX_CHECK(stmt.bind(2, static_cast<std::int64_t>(*expected_revision)));
    } else {
      QX_CHECK(stmt.bind_null(2));
    }
    QX_TRY(std::int64_t changed, stmt.execute());
    if (changed == 0 && expected_revision) return conflict(std::string(id));
    return {};
  });
}

StorageResult<std::uint64_t> Store::clear_symbol_drawings(const SymbolId& symbol,
                                                          const std::optional<DrawingRevisions>& expected) {
  return locked([&](Connection& c) -> StorageResult<std::uint64_t> {
    QX_TRY(auto tx, sql::Transaction::begin(c, sql::Transaction::Mode::Immediate));
    const std::string text = symbol.to_string();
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

StorageResult<std::optional<SymbolId>> Store::drawing_symbol(std::string_view id) {
  return locked([&](Connection& c) -> StorageResult<std::optional<SymbolId>> {
    QX_TRY(auto stmt, c.prepare("SELECT symbol_id FROM drawings WHERE id = ?1"));
    QX_CHECK(stmt.bind(1, id));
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
