// Drawing templates and the images that image annotations show.
#include "qx/model/json_read.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "store_lock.hpp"
#include "text_rules.hpp"

namespace qx::storage {

using sql::Connection;

namespace {

// 16,777,216 bytes; an image of exactly this size is still accepted.
constexpr std::size_t kMaxImageBytes = 16 * 1024 * 1024;

// Accepts 1 to 128 ASCII letters, digits, hyphens and underscores; the caller trims first, since a
// space is refused here.
bool valid_asset_key(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  for (char ch : key) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

// Stamps `now` on the images named by the drawings that `where` (a condition on the
// drawings table with one parameter, ?2) selects. Never moves a stamp backwards, so a
// clock that stepped back cannot shorten a grace already granted.
StorageResult<std::uint64_t> renew_images_of(Connection& c, std::string_view where, std::string_view key) {
  // The condition becomes part of the SQL text, so pass only fixed fragments such as "id = ?2" and
  // leave the value to the bound parameter. With MAX, an image stamped 900 stays at 900 when the
  // clock reads 700.
  const std::string sql =
      "UPDATE drawing_images SET updated_at_ms = MAX(updated_at_ms, ?1)\n"
      "             WHERE asset_key IN (\n"
      "                 SELECT json_extract(payload_json, '$.style.annotation.assetKey') FROM drawings\n"
      "                 WHERE json_valid(payload_json) AND " +
      std::string(where) + ")";
  QX_TRY(auto stmt, c.prepare(sql));
  QX_CHECK(stmt.bind_all(now_epoch_ms(), sql::kept(key)));
  // Counts images, not drawings: two drawings that show the same image add one. SQLite counts each
  // row the UPDATE matched, so an image whose stamp MAX left as it was is included.
  QX_TRY(std::int64_t renewed, stmt.execute());
  return static_cast<std::uint64_t>(renewed);
}

}  // namespace

// Ordered by kind and then name, so templates of one kind come out together. A failing step or
// column fails the whole listing.
StorageResult<std::vector<DrawingTemplateRecord>> Store::list_drawing_templates() {
  return locked([&](Connection& c) -> StorageResult<std::vector<DrawingTemplateRecord>> {
    QX_TRY(auto stmt, c.prepare("SELECT kind, name, payload_json, updated_at_ms\n"
                                "             FROM drawing_templates\n"
                                "             ORDER BY kind ASC, name ASC"));
    std::vector<DrawingTemplateRecord> out;
    for (;;) {
      QX_TRY(bool row, stmt.step());
      if (!row) break;
      DrawingTemplateRecord t;
      QX_TRY(t.kind, stmt.text(0));
      QX_TRY(t.name, stmt.text(1));
      QX_TRY(t.payloadJson, stmt.text(2));
      QX_TRY(t.updatedAtMs, stmt.int64(3));
      out.push_back(std::move(t));
    }
    return out;
  });
}

// Kind and name together identify a template. The kind is trimmed but the name is stored as given,
// so "a" and "a " are two different templates.
StorageStatus Store::save_drawing_template(std::string_view kind, std::string_view name, std::string_view payload_json) {
  const std::string_view trimmed = unicode::trim_white_space(kind);
  if (trimmed.empty()) return tl::unexpected(StorageError::invalid_input(refusals::drawing_template_kind_empty()));
  QX_CHECK(require_utf8("drawing template kind", trimmed));
  QX_CHECK(require_utf8("drawing template name", name));
  // The payload is opaque to the core, but it must read back.
  QX_CHECK(require_readable_json(payload_json));
  return locked([&](Connection& c) -> StorageStatus {
    // Both statements share one parameter list, so ?1 to ?4 must mean kind, name, payload and time
    // in each of them, in the order bound here.
    return sql::update_or_insert(
        c, "UPDATE drawing_templates SET payload_json = ?3, updated_at_ms = ?4 WHERE kind = ?1 AND name = ?2",
        "INSERT INTO drawing_templates (kind, name, payload_json, updated_at_ms) VALUES (?1, ?2, ?3, ?4)",
        sql::kept(trimmed), sql::kept(name), sql::kept(payload_json), now_epoch_ms());
  });
}

// Trims the kind and leaves the name alone, mirroring save_drawing_template, so the same arguments
// reach the same row. No matching row still counts as success.
StorageStatus Store::delete_drawing_template(std::string_view kind, std::string_view name) {
  const std::string_view trimmed = unicode::trim_white_space(kind);
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM drawing_templates WHERE kind = ?1 AND name = ?2"));
    QX_CHECK(stmt.bind_all(sql::kept(trimmed), sql::kept(name)));
    QX_CHECK(stmt.execute());
    return {};
  });
}

// Key, type and size are all checked before the store is locked. The type must equal one of the
// three strings exactly, so "IMAGE/PNG" is refused.
StorageStatus Store::save_drawing_image(std::string_view asset_key, std::string_view mime_type,
                                        std::span<const std::uint8_t> data) {
  std::string key(unicode::trim_white_space(asset_key));
  if (!valid_asset_key(key)) return tl::unexpected(StorageError::invalid_input(refusals::image_asset_key()));
  if (mime_type != "image/png" && mime_type != "image/jpeg" && mime_type != "image/webp")
    return tl::unexpected(StorageError::invalid_input(refusals::image_mime_type()));
  // Empty data gets the same refusal as data over the limit.
  if (data.empty() || data.size() > kMaxImageBytes)
    return tl::unexpected(StorageError::invalid_input(refusals::image_too_large()));
  return locked([&](Connection& c) -> StorageStatus {
    // Saving under a stored key replaces the image and its type, and the new stamp restarts the
    // age that collect_drawing_images measures.
    QX_TRY(auto stmt, c.prepare("INSERT INTO drawing_images (asset_key, mime_type, data, updated_at_ms)\n"
                                "             VALUES (?1, ?2, ?3, ?4)\n"
                                "             ON CONFLICT(asset_key) DO UPDATE SET\n"
                                "               mime_type = excluded.mime_type,\n"
                                "               data = excluded.data,\n"
                                "               updated_at_ms = excluded.updated_at_ms"));
    QX_CHECK(stmt.bind(1, key));
    QX_CHECK(stmt.bind(2, mime_type));
    QX_CHECK(stmt.bind_blob(3, data.data(), data.size()));
    QX_CHECK(stmt.bind(4, now_epoch_ms()));
    QX_CHECK(stmt.execute());
    return {};
  });
}

// The key is trimmed but not validated: a key that could not have been saved simply finds no row
// and gives an empty optional, as an unknown one does.
StorageResult<std::optional<DrawingImage>> Store::load_drawing_image(std::string_view asset_key) {
  std::string key(unicode::trim_white_space(asset_key));
  return locked([&](Connection& c) -> StorageResult<std::optional<DrawingImage>> {
    QX_TRY(auto stmt, c.prepare("SELECT mime_type, data FROM drawing_images WHERE asset_key = ?1"));
    QX_CHECK(stmt.bind_all(key));
    QX_TRY(bool row, stmt.step());
    if (!row) return std::optional<DrawingImage>{};
    DrawingImage image;
    QX_TRY(image.mime_type, stmt.text(0));
    QX_TRY(image.data, stmt.blob(1));
    return std::optional<DrawingImage>(std::move(image));
  });
}

// Deletes images that are both old enough and named by no stored drawing, and returns how many
// went. The minimum age leaves time for an image to be saved before the drawing that names it; the
// renew calls extend that time by moving the stamp forward.
StorageResult<std::uint64_t> Store::collect_drawing_images(std::int64_t min_age_ms) {
  std::int64_t age = min_age_ms < 0 ? 0 : min_age_ms;
  std::int64_t now = now_epoch_ms();
  // The cutoff is inclusive: with now at 10000 and an age of 3000 it is 7000, so an unused image
  // stamped 7000 goes and one stamped 7001 stays.
  std::int64_t cutoff = now - age;  // both non-negative: no overflow
  // For a malformed payload the CASE yields NULL, and NULL compared with a key is never true, so
  // that drawing protects no image. The check and the delete are one statement, so no drawing can
  // be saved between them.
  return locked([&](Connection& c) -> StorageResult<std::uint64_t> {
    // A drawing whose payload does not parse names no image; it must not stop every
    // clean-up (json_extract fails the whole statement on one malformed text).
    QX_TRY(auto stmt, c.prepare("DELETE FROM drawing_images\n"
                                "             WHERE updated_at_ms <= ?1\n"
                                "               AND NOT EXISTS (\n"
                                "                   SELECT 1 FROM drawings\n"
                                "                   WHERE (CASE WHEN json_valid(payload_json) THEN "
                                "json_extract(payload_json, '$.style.annotation.assetKey') END) = "
                                "drawing_images.asset_key\n"
                                "               )"));
    QX_CHECK(stmt.bind_all(cutoff));
    QX_TRY(std::int64_t deleted, stmt.execute());
    return static_cast<std::uint64_t>(deleted);
  });
}

// Restarts the grace of the image that one drawing names, for instance ahead of removing a drawing
// that may be put back. An unknown drawing, or one without an image, gives 0.
StorageResult<std::uint64_t> Store::renew_drawing_images(std::string_view drawing_id) {
  return locked([&](Connection& c) { return renew_images_of(c, "id = ?2", drawing_id); });
}

StorageResult<std::uint64_t> Store::renew_symbol_drawing_images(const SymbolId& symbol) {
  // Held in a named string because renew_images_of takes only a view of it, which must stay valid
  // until the statement has run.
  const std::string text = symbol.to_string();
  return locked([&](Connection& c) { return renew_images_of(c, "symbol_id = ?2", text); });
}

}  // namespace qx::storage
