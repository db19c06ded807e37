// Chart drawings per symbol, under optimistic revisions with tombstones and a stacking
// order. Several windows edit the same symbol's drawings; this is where their edits meet.
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qx/model/refusals.hpp"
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

// Whether a stored payload may hold members the drawing record does not declare, that an
// update must carry over: true for a member of no declared key whose value is not null, at
// any depth, and for any form the walk cannot tell (a record as an array, a value of a
// codec of its own that is no scalar, text that does not read). Told from the text, so
// that the update of a payload that holds none, which is every payload this system
// writes, needs no value tree of it.
template <class M>
bool may_hold_undeclared(json::TextReader& r);

template <class M>
bool may_hold_undeclared_record(json::TextReader& r) {
  if (r.skip_ws() != '{' || !r.enter()) return true;
  r.eat();
  json::MapAccess map;
  std::string key;  // one buffer for every key: the reader appends to it
  for (;;) {
    key.clear();
    auto more = map.next_key_into(r, key);
    if (!more) return true;
    if (!*more) break;
    if (!json::MapAccess::colon(r)) return true;
    const int idx = json::detail::find_field<M>(key);
    bool may = false;
    if (idx < 0) {
      auto null = json::read_null_if_present(r);
      may = !null || !*null;
    } else {
      json::detail::visit_field(json::RecordTraits<M>::fields, static_cast<std::size_t>(idx), [&](const auto& fd) {
        using F = std::decay_t<decltype(fd)>;
        if constexpr (std::is_same_v<typename F::codec_type, json::JsonCodec<typename F::member_type>>) {
          may = may_hold_undeclared<typename F::member_type>(r);
        } else {
          const int c = r.skip_ws();
          may = c == '{' || c == '[' || !r.skip_value();
        }
      });
    }
    if (may) return true;
  }
  r.leave();
  return !json::end_map(r);
}

template <class M>
bool may_hold_undeclared(json::TextReader& r) {
  if constexpr (json::Record<M> && requires { json::JsonCodec<M>::described; }) {
    return may_hold_undeclared_record<M>(r);
  } else if constexpr (json::is_optional<M>::value) {
    auto null = json::read_null_if_present(r);
    return !null || (!*null && may_hold_undeclared<typename M::value_type>(r));
  } else if constexpr (json::detail::is_list<M>::value) {
    if (r.skip_ws() != '[' || !r.enter()) return true;
    r.eat();
    json::SeqAccess seq;
    for (;;) {
      auto more = seq.has_next(r);
      if (!more) return true;
      if (!*more) break;
      if (may_hold_undeclared<typename M::value_type>(r)) return true;
    }
    r.leave();
    return !json::end_seq(r);
  } else {
    // A scalar member: an object or a list in its place is no form this system stores.
    const int c = r.skip_ws();
    return c == '{' || c == '[' || !r.skip_value();
  }
}

bool payload_may_hold_undeclared(std::string_view payload) {
  json::TextReader r(payload);
  return may_hold_undeclared<DrawingObject>(r) || !r.end();
}

// A drawing its caller lends to the save (see save_drawing), and the size of the
// payload written for it.
struct Lent {
  DrawingObject* drawing = nullptr;
  std::size_t text_size = 0;  // of the text the drawing came in; 0: unknown
  std::size_t payload_size = 0;
};

// What a row is written under besides its payload.
struct RowKey {
  std::string id;
  std::string symbol;
  std::uint64_t revision = 0;
};

StorageStatus write_row(Connection& c, const RowKey& d, std::string_view text, std::optional<std::int64_t> z_order) {
  QX_TRY(auto stmt,
         c.prepare_cached(
             "INSERT INTO drawings (id,symbol_id,payload_json,revision,updated_at_ms,z_order)\n"
             "         VALUES (?1,?2,?3,?4,?5,COALESCE(?6,(SELECT COALESCE(MAX(z_order),-1)+1 FROM drawings WHERE "
             "symbol_id=?2)))\n"
             "         ON CONFLICT(id) DO UPDATE SET payload_json=excluded.payload_json, revision=excluded.revision,\n"
             "             updated_at_ms=excluded.updated_at_ms, z_order=COALESCE(?6,drawings.z_order)"));
  QX_CHECK(stmt->bind(1, d.id));
  QX_CHECK(stmt->bind(2, d.symbol));
  // The payload is the largest value of the row, and it stays where it is until the
  // statement is given back, reset.
  QX_CHECK(stmt->bind_kept(3, text));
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

// The payload holds the drawing's texts as given; one that is not UTF-8 would make the
// row unreadable, and the drawing would vanish from its chart.
StorageStatus check_payload_text(const std::string& text, const JsonValue& tree) {
  if (unicode::is_well_formed_utf8(text)) return {};
  return tl::unexpected(StorageError::invalid_input(
      refusals::drawing_text_not_utf8(json::first_ill_formed_text(tree).value_or(std::string()))));
}

// The drawing's payload as its value tree prints it, written from the record into room
// for `expected` bytes.
StorageResult<std::string> payload_of(const DrawingObject& d, std::size_t expected = 0) {
  std::string text;
  text.reserve(expected);
  write_drawing_object_stored_json(d, text);
  if (!unicode::is_well_formed_utf8(text)) QX_CHECK(check_payload_text(text, write_drawing_object_json_value(d)));
  return text;
}

// The payload of an update of a stored drawing whose payload (`raw`) holds members the
// record does not declare: the new drawing's value tree with them carried over.
StorageResult<std::string> payload_keeping_undeclared(const DrawingObject& d, const JsonValue& raw,
                                                      const DrawingObject& previous) {
  JsonValue fresh = write_drawing_object_json_value(d);
  preserve_undeclared_members(raw, write_drawing_object_json_value(previous), fresh);
  std::string text = json::to_json_text(fresh);
  QX_CHECK(check_payload_text(text, fresh));
  return text;
}

// Writes the drawing's row with the payload written from its record (see save_drawing
// for `lent`).
StorageStatus write_payload(Connection& c, const DrawingObject& d, const std::string& symbol,
                            std::optional<std::int64_t> z_order, Lent* lent) {
  QX_TRY(std::string text, payload_of(d, lent ? lent->text_size + lent->text_size / 16 : 0));
  const RowKey key{d.id, symbol, d.revision};
  if (!lent) return write_row(c, key, text, z_order);
  lent->payload_size = text.size();
  // Room the payload did not take (a text that came with spaces) goes before SQLite takes
  // its copies.
  if (text.capacity() > text.size() + text.size() / 8) text.shrink_to_fit();
  *lent->drawing = DrawingObject();
  auto written = write_row(c, key, text, z_order);
  auto back = parse_drawing_object_json(text);
  text = std::string();
  if (!back) return tl::unexpected(StorageError::serialization(back.error().text()));
  *lent->drawing = std::move(*back);
  return written;
}

// Validation and the revision-checked write shared by the upserts. Runs with the lock
// held, inside the caller's transaction. The stored payload is read where SQLite holds it
// and no tree is made of either payload unless the stored one holds undeclared members:
// a large drawing then costs its record, its text and SQLite's write of it.
//
// With `lent` (the drawing itself, given by a caller that can spare it), the record is
// let go once its payload is written and read back from the payload once the row is
// written or its write failed: SQLite's copies of the payload are then the only ones
// beside it.
StorageStatus save_drawing(Connection& c, const DrawingObject& d, std::optional<std::uint64_t> expected, bool restore,
                           std::optional<std::int64_t> z_order, Lent* lent = nullptr) {
  if (auto v = validate_drawing_for_store(d); !v)
    return tl::unexpected(StorageError::invalid_input(v.error().message()));
  // The revision column is a signed 64-bit integer.
  if (d.revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return conflict(d.id);

  const std::string symbol = d.symbol_id.to_string();
  const std::uint64_t n = d.revision;
  bool update = false;
  std::string carried;  // the payload of an update that carries undeclared members over
  {
    QX_TRY(auto stored, c.prepare_cached("SELECT symbol_id, revision, payload_json FROM drawings WHERE id=?1"));
    QX_CHECK(stored->bind_all(d.id));
    QX_TRY(bool row, stored->step());
    if (row) {
      QX_TRY(std::string stored_symbol, stored->text(0));
      QX_TRY(std::int64_t rev, stored->int64(1));
      const auto stored_revision = static_cast<std::uint64_t>(rev);
      if (stored_symbol != symbol || n < stored_revision) return conflict(d.id);
      QX_TRY(std::string_view payload, stored->text_view(2));
      if (n == stored_revision) {
        auto previous = parse_drawing_object_json(payload);
        if (!previous) return tl::unexpected(StorageError::serialization(previous.error().text()));
        if (*previous == d) return {};
        return conflict(d.id);
      }
      if (restore) return conflict(d.id);
      if (expected && *expected != stored_revision) return conflict(d.id);
      auto previous = parse_drawing_object_json(payload);
      if (!previous) return tl::unexpected(StorageError::serialization(previous.error().text()));
      std::optional<JsonValue> raw;
      if (payload_may_hold_undeclared(payload)) {
        auto parsed = json::parse_json(payload);
        if (!parsed) return tl::unexpected(StorageError::serialization(parsed.error().text()));
        raw = std::move(*parsed);
      }
      if (previous->kind != d.kind) return conflict(d.id);
      update = true;
      if (raw) {
        QX_TRY(carried, payload_keeping_undeclared(d, *raw, *previous));
      }
    }
  }
  // The stored payload and its record are let go (the statement went back, reset) before
  // the new payload is written.
  if (update) {
    if (carried.empty()) return write_payload(c, d, symbol, z_order, lent);
    if (lent) lent->payload_size = carried.size();
    return write_row(c, RowKey{d.id, symbol, d.revision}, carried, z_order);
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
  } else if (expected && *expected != 0) {
    return conflict(d.id);
  }
  return write_payload(c, d, symbol, z_order, lent);
}

}  // namespace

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

StorageStatus Store::upsert_drawing(const DrawingObject& drawing) {
  return upsert_drawing_checked(drawing, std::nullopt, false);
}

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
