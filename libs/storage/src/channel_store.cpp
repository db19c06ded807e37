// Push-notification channels. Their settings text holds credentials: stored and
// returned unchanged, never logged.
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "store_lock.hpp"
#include "text_rules.hpp"

namespace qx::storage {

using sql::Connection;

// Lists the channels with the latest saved first; the id breaks ties, so channels stamped in the
// same millisecond keep a stable order between calls.
StorageResult<std::vector<NotificationChannelRecord>> Store::list_notification_channels() {
  return locked([&](Connection& c) -> StorageResult<std::vector<NotificationChannelRecord>> {
    QX_TRY(auto stmt, c.prepare("SELECT id, kind, name, enabled, config_json, updated_at_ms\n"
                                "FROM notification_channels\n"
                                "ORDER BY updated_at_ms DESC, id ASC"));
    std::vector<NotificationChannelRecord> out;
    for (;;) {
      // A failing step or an unreadable column ends the whole listing with that error, so a caller
      // gets either the full list or none of it.
      QX_TRY(bool row, stmt.step());
      if (!row) break;
      NotificationChannelRecord r;
      QX_TRY(r.id, stmt.text(0));
      QX_TRY(r.kind, stmt.text(1));
      QX_TRY(r.name, stmt.text(2));
      QX_TRY(r.enabled, stmt.boolean(3));
      QX_TRY(r.configJson, stmt.text(4));
      QX_TRY(r.updatedAtMs, stmt.int64(5));
      out.push_back(std::move(r));
    }
    return out;
  });
}

// Normalises the channel, stamps it with the current time and returns the record as written. The
// caller's own updatedAtMs is ignored, so use the returned record rather than the one passed in.
StorageResult<NotificationChannelRecord> Store::save_notification_channel(const NotificationChannelRecord& channel) {
  NotificationChannelRecord out;
  out.id = std::string(unicode::trim_white_space(channel.id));
  out.name = std::string(unicode::trim_white_space(channel.name));
  std::string_view kind = unicode::trim_white_space(channel.kind);
  // Tested after trimming, so a text of nothing but white space is refused like an empty one.
  if (out.id.empty() || out.name.empty() || kind.empty())
    return tl::unexpected(StorageError::invalid_input(refusals::channel_required()));
  QX_CHECK(require_utf8("channel id", out.id));
  QX_CHECK(require_utf8("channel kind", kind));
  QX_CHECK(require_utf8("channel name", out.name));
  // The settings text is read as JSON by the push sender; only its encoding is checked
  // here, and the refusal never shows it (it holds credentials).
  QX_CHECK(require_utf8("channel settings", channel.configJson));
  out.updatedAtMs = now_epoch_ms();
  // Stored upper-cased and trimmed, so " abc " and "ABC" end up as the same kind.
  out.kind = unicode::to_upper(kind);
  out.enabled = channel.enabled;
  out.configJson = channel.configJson;
  return locked([&](Connection& c) -> StorageResult<NotificationChannelRecord> {
    // One row per id: saving an id that is already stored overwrites its other five columns
    // instead of failing on the conflict.
    QX_TRY(auto stmt, c.prepare("INSERT INTO notification_channels (id, kind, name, enabled, config_json, updated_at_ms)\n"
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
                                "ON CONFLICT(id) DO UPDATE SET\n"
                                "kind = excluded.kind,\n"
                                "name = excluded.name,\n"
                                "enabled = excluded.enabled,\n"
                                "config_json = excluded.config_json,\n"
                                "updated_at_ms = excluded.updated_at_ms"));
    QX_CHECK(stmt.bind_all(out.id, out.kind, out.name, out.enabled, out.configJson, out.updatedAtMs));
    QX_CHECK(stmt.execute());
    return out;
  });
}

// The id is matched exactly as passed, while saving stores it trimmed, so pass the id that a save
// or a listing returned. An id with no row is not an error: the delete removes nothing and
// succeeds.
StorageStatus Store::delete_notification_channel(std::string_view id) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM notification_channels WHERE id = ?1"));
    QX_CHECK(stmt.bind_kept(1, id));
    QX_CHECK(stmt.execute());
    return {};
  });
}

}  // namespace qx::storage
