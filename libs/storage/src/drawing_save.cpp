// The revision-checked save of one drawing: the row stored under its id decides whether
// the save updates it, repeats it or conflicts with it; a drawing new to the table meets
// its tombstone, if any; and the payload is written from the record, which a caller may
// lend to the save.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "drawings_internal.hpp"
#include "qx/model/refusal.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/utf8_check.hpp"
#include "sqlite.hpp"

namespace qx::storage {

using json::JsonValue;
using sql::Connection;

namespace {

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

// A drawing the store can hold: a valid record, of a revision the signed revision column
// can hold.
StorageStatus check_storable(const DrawingObject& d) {
  if (auto v = validate_drawing_for_store(d); !v)
    return tl::unexpected(StorageError::invalid_input(v.error().message()));
  // The revision column is a signed 64-bit integer.
  if (d.revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return conflict(d.id);
  return {};
}

// A save of the revision already stored repeats it when it holds the same drawing, and
// conflicts with it otherwise.
StorageStatus check_repeat(const DrawingObject& d, std::string_view payload) {
  auto previous = parse_drawing_object_json(payload);
  if (!previous) return tl::unexpected(StorageError::serialization(previous.error().text()));
  if (*previous == d) return {};
  return conflict(d.id);
}

// An update replaces a drawing of its own kind. Its payload is made here only when the
// stored one holds members the record does not declare, which it carries over; empty
// otherwise, and the payload is then written from the record.
StorageResult<std::string> carried_payload(const DrawingObject& d, std::string_view payload) {
  auto previous = parse_drawing_object_json(payload);
  if (!previous) return tl::unexpected(StorageError::serialization(previous.error().text()));
  std::optional<JsonValue> raw;
  if (payload_may_hold_undeclared(payload)) {
    auto parsed = json::parse_json(payload);
    if (!parsed) return tl::unexpected(StorageError::serialization(parsed.error().text()));
    raw = std::move(*parsed);
  }
  if (previous->kind != d.kind) return conflict(d.id);
  if (!raw) return std::string();
  return payload_keeping_undeclared(d, *raw, *previous);
}

// What the row stored under the drawing's id makes of the save.
enum class StoredRow { None, Repeated, Older };

struct StoredVerdict {
  StoredRow row = StoredRow::None;
  std::string carried;  // the payload of an update that carries undeclared members over
};

// Reads the stored row where SQLite holds it; the statement goes back, reset, and the
// stored payload's record with it, before anything is written.
StorageResult<StoredVerdict> judge_against_stored(Connection& c, const DrawingObject& d, const std::string& symbol,
                                                  std::optional<std::uint64_t> expected, bool restore) {
  QX_TRY(auto stored, c.prepare_cached("SELECT symbol_id, revision, payload_json FROM drawings WHERE id=?1"));
  QX_CHECK(stored->bind_all(d.id));
  QX_TRY(bool row, stored->step());
  if (!row) return StoredVerdict{};
  QX_TRY(std::string stored_symbol, stored->text(0));
  QX_TRY(std::int64_t rev, stored->int64(1));
  const auto stored_revision = static_cast<std::uint64_t>(rev);
  if (stored_symbol != symbol || d.revision < stored_revision) return conflict(d.id);
  QX_TRY(std::string_view payload, stored->text_view(2));
  if (d.revision == stored_revision) {
    QX_CHECK(check_repeat(d, payload));
    return StoredVerdict{StoredRow::Repeated, {}};
  }
  if (restore) return conflict(d.id);
  if (expected && *expected != stored_revision) return conflict(d.id);
  QX_TRY(std::string carried, carried_payload(d, payload));
  return StoredVerdict{StoredRow::Older, std::move(carried)};
}

StorageStatus write_update(Connection& c, const DrawingObject& d, const std::string& symbol,
                           std::optional<std::int64_t> z_order, Lent* lent, const std::string& carried) {
  if (carried.empty()) return write_payload(c, d, symbol, z_order, lent);
  if (lent) lent->payload_size = carried.size();
  return write_row(c, RowKey{d.id, symbol, d.revision}, carried, z_order);
}

// A drawing new to the table: one deleted before comes back only by a restore of a later
// revision than its deletion's, and its tombstone then goes; any other new drawing is
// expected at no revision.
StorageStatus pass_tombstone(Connection& c, const DrawingObject& d, const std::string& symbol,
                             std::optional<std::uint64_t> expected, bool restore) {
  QX_TRY(auto tomb, c.prepare_cached("SELECT symbol_id, revision FROM drawing_deletions WHERE id=?1"));
  QX_CHECK(tomb->bind_all(d.id));
  QX_TRY(bool deleted, tomb->step());
  if (!deleted) {
    if (expected && *expected != 0) return conflict(d.id);
    return {};
  }
  QX_TRY(std::string tomb_symbol, tomb->text(0));
  QX_TRY(std::int64_t tomb_rev_signed, tomb->int64(1));
  auto tomb_rev = static_cast<std::uint64_t>(tomb_rev_signed);
  if (!restore) return conflict(d.id);
  if (tomb_symbol != symbol || d.revision <= tomb_rev || (expected && *expected != tomb_rev)) return conflict(d.id);
  tomb->reset();
  QX_TRY(auto forget, c.prepare("DELETE FROM drawing_deletions WHERE id=?1"));
  QX_CHECK(forget.bind_all(d.id));
  QX_CHECK(forget.execute());
  return {};
}

}  // namespace

StorageStatus save_drawing(Connection& c, const DrawingObject& d, std::optional<std::uint64_t> expected, bool restore,
                           std::optional<std::int64_t> z_order, Lent* lent) {
  QX_CHECK(check_storable(d));
  const std::string symbol = d.symbol_id.to_string();
  QX_TRY(StoredVerdict verdict, judge_against_stored(c, d, symbol, expected, restore));
  switch (verdict.row) {
    case StoredRow::Repeated:
      return {};
    case StoredRow::Older:
      return write_update(c, d, symbol, z_order, lent, verdict.carried);
    case StoredRow::None:
      break;
  }
  QX_CHECK(pass_tombstone(c, d, symbol, expected, restore));
  return write_payload(c, d, symbol, z_order, lent);
}

}  // namespace qx::storage
