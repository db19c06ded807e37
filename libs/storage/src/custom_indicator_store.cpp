// The user's formula indicators. The store never compiles a formula; it normalises and
// checks the record's texts.
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "store_lock.hpp"
#include "text_rules.hpp"

namespace qx::storage {

using model::CustomIndicatorRecord;
using sql::Connection;

namespace {

// Accepts 1 to 64 ASCII letters, digits, hyphens and underscores. Any byte of a multi-byte
// character fails, which is why saving needs no separate UTF-8 check for the id.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char ch : id) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

// The first `n` characters (Unicode scalar values, not bytes).
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the other bytes are counted. The
    // cut falls just before the character that would exceed n: for "aéb" with n = 2, 'b' at byte 3
    // finds count at 2, and the first three bytes, "aé", are returned.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

// Compares without regard to ASCII case and without trimming: "Sub_Pane" matches, but " sub_pane"
// has nine bytes and fails on length.
bool is_sub_pane(std::string_view p) {
  constexpr std::string_view word = "sub_pane";
  if (p.size() != word.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char ch = p[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != word[i]) return false;
  }
  return true;
}

// Reads by column position, so the SELECT lists in list_custom_indicators and get_custom_indicator
// must both keep this order.
sql::Result<CustomIndicatorRecord> read_row(sql::Statement& s) {
  CustomIndicatorRecord r;
  QX_TRY(r.id, s.text(0));
  QX_TRY(r.name, s.text(1));
  QX_TRY(r.short_name, s.text(2));
  QX_TRY(r.placement, s.text(3));
  QX_TRY(r.source, s.text(4));
  QX_TRY(r.description, s.text(5));
  QX_TRY(r.updated_at_ms, s.int64(6));
  return r;
}

}  // namespace

// Latest stamp first, with the id settling ties. One row that cannot be read fails the whole
// listing.
StorageResult<std::vector<CustomIndicatorRecord>> Store::list_custom_indicators() {
  return locked([&](Connection& c) -> StorageResult<std::vector<CustomIndicatorRecord>> {
    QX_TRY(auto stmt, c.prepare("SELECT id, name, short_name, placement, source, description, updated_at_ms\n"
                                "FROM custom_indicators\n"
                                "ORDER BY updated_at_ms DESC, id ASC"));
    std::vector<CustomIndicatorRecord> out;
    for (;;) {
      QX_TRY(bool row, stmt.step());
      if (!row) break;
      QX_TRY(auto r, read_row(stmt));
      out.push_back(std::move(r));
    }
    return out;
  });
}

// Trims the id as saving does, so surrounding white space does not hide a stored record. An
// unknown id is a success holding an empty optional, distinct from a database error.
StorageResult<std::optional<CustomIndicatorRecord>> Store::get_custom_indicator(std::string_view id) {
  std::string key(unicode::trim_white_space(id));
  return locked([&](Connection& c) -> StorageResult<std::optional<CustomIndicatorRecord>> {
    QX_TRY(auto stmt, c.prepare("SELECT id, name, short_name, placement, source, description, updated_at_ms\n"
                                "FROM custom_indicators WHERE id = ?1"));
    QX_CHECK(stmt.bind_all(key));
    QX_TRY(bool row, stmt.step());
    if (!row) return std::optional<CustomIndicatorRecord>{};
    QX_TRY(auto r, read_row(stmt));
    return std::optional<CustomIndicatorRecord>(std::move(r));
  });
}

// Checks and normalises into a separate record before the store is locked, so a refused record
// never reaches the database. The returned record is the one written and may differ from the
// argument in its trimmed texts, short name, placement and stamp.
StorageResult<CustomIndicatorRecord> Store::save_custom_indicator(const CustomIndicatorRecord& record) {
  CustomIndicatorRecord out;
  out.id = std::string(unicode::trim_white_space(record.id));
  if (!valid_id(out.id))
    return tl::unexpected(StorageError::invalid_input(refusals::custom_indicator_id(unicode::excerpt(out.id))));
  out.name = std::string(unicode::trim_white_space(record.name));
  if (out.name.empty()) return tl::unexpected(StorageError::invalid_input(refusals::custom_indicator_name_empty()));
  // These checks come before first_chars, which finds character boundaries from the lead bytes and
  // so relies on well-formed UTF-8.
  QX_CHECK(require_utf8("custom indicator name", out.name));
  QX_CHECK(require_utf8("custom indicator short name", record.short_name));
  QX_CHECK(require_utf8("custom indicator source", record.source));
  QX_CHECK(require_utf8("custom indicator description", record.description));
  std::string_view short_name = unicode::trim_white_space(record.short_name);
  // A blank short name is taken from the first 12 characters of the name: "Relative Strength"
  // gives "Relative Str". One that was given is cut at 20 characters rather than refused.
  out.short_name = short_name.empty() ? first_chars(out.name, 12) : first_chars(short_name, 20);
  // Anything that is not the sub-pane word becomes MAIN, so an unknown placement is not refused
  // and only these two spellings are written here.
  out.placement = is_sub_pane(record.placement) ? "SUB_PANE" : "MAIN";
  // Trimming serves only to detect a blank formula; the source is stored with its white space
  // untouched.
  if (unicode::trim_white_space(record.source).empty())
    return tl::unexpected(StorageError::invalid_input(refusals::custom_indicator_source_empty()));
  out.source = record.source;
  // A positive stamp is kept, so a record restored by import_backup keeps its time and with it its
  // place in the listing. Zero or a negative value means now.
  out.updated_at_ms = record.updated_at_ms > 0 ? record.updated_at_ms : now_epoch_ms();
  out.description = std::string(unicode::trim_white_space(record.description));
  return locked([&](Connection& c) -> StorageResult<CustomIndicatorRecord> {
    // An existing id is updated in place, so saving serves for both creating and editing.
    QX_TRY(auto stmt, c.prepare("INSERT INTO custom_indicators (id, name, short_name, placement, source, description, "
                                "updated_at_ms)\n"
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
                                "ON CONFLICT(id) DO UPDATE SET\n"
                                "name = excluded.name,\n"
                                "short_name = excluded.short_name,\n"
                                "placement = excluded.placement,\n"
                                "source = excluded.source,\n"
                                "description = excluded.description,\n"
                                "updated_at_ms = excluded.updated_at_ms"));
    QX_CHECK(stmt.bind_all(out.id, out.name, out.short_name, out.placement, out.source, out.description,
                           out.updated_at_ms));
    QX_CHECK(stmt.execute());
    return out;
  });
}

// Trimmed to match the stored form of the id. Deleting an id that is not stored succeeds without
// changing anything.
StorageStatus Store::delete_custom_indicator(std::string_view id) {
  const std::string_view key = unicode::trim_white_space(id);
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM custom_indicators WHERE id = ?1"));
    QX_CHECK(stmt.bind_all(sql::kept(key)));
    QX_CHECK(stmt.execute());
    return {};
  });
}

}  // namespace qx::storage
