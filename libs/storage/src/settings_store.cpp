// Application settings: opaque key and value texts.
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "store_lock.hpp"
#include "text_rules.hpp"

namespace qx::storage {

using sql::Connection;

// A missing key gives an empty optional, not an error. The key is matched exactly as passed, while
// set_setting stores keys trimmed, so look up the trimmed form.
StorageResult<std::optional<std::string>> Store::get_setting(std::string_view key) {
  return locked([&](Connection& c) -> StorageResult<std::optional<std::string>> {
    QX_TRY(auto stmt, c.prepare("SELECT value FROM app_settings WHERE key = ?1"));
    QX_CHECK(stmt.bind(1, key));
    QX_TRY(bool row, stmt.step());
    if (!row) return std::optional<std::string>{};
    QX_TRY(std::string value, stmt.text(0));
    return std::optional<std::string>(std::move(value));
  });
}

// Storing and deleting share this call: an absent value and one of only white space both become an
// empty v, which removes the row.
StorageStatus Store::set_setting(std::string_view key, const std::optional<std::string>& value) {
  std::string k(unicode::trim_white_space(key));
  if (k.empty()) return tl::unexpected(StorageError::invalid_input(refusals::setting_key_required()));
  std::string v = value ? std::string(unicode::trim_white_space(*value)) : std::string();
  // Both checks run before the lock is taken, so refused input neither waits for the connection
  // nor touches the table.
  QX_CHECK(require_utf8("setting key", k));
  QX_CHECK(require_utf8("setting value", v));
  return locked([&](Connection& c) -> StorageStatus {
    if (!v.empty()) {
      QX_TRY(auto stmt, c.prepare("INSERT INTO app_settings (key, value, updated_at_ms)\n"
                                  "VALUES (?1, ?2, ?3)\n"
                                  "ON CONFLICT(key) DO UPDATE SET\n"
                                  "value = excluded.value,\n"
                                  "updated_at_ms = excluded.updated_at_ms"));
      QX_CHECK(stmt.bind_all(k, v, now_epoch_ms()));
      QX_CHECK(stmt.execute());
    } else {
      QX_TRY(auto stmt, c.prepare("DELETE FROM app_settings WHERE key = ?1"));
      QX_CHECK(stmt.bind_all(k));
      // Deleting a key that has no row changes nothing and still succeeds, because the count from
      // execute() is not looked at.
      QX_CHECK(stmt.execute());
    }
    return {};
  });
}

}  // namespace qx::storage
