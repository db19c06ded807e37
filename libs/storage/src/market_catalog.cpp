// Cached symbol catalogs per source and query, and indicator templates.
#include "market_internal.hpp"
#include "store_lock.hpp"
#include "text_rules.hpp"

namespace qx::storage {

using sql::Connection;

namespace {
// Search results kept per source besides its whole directory (the empty query).
constexpr const char* kPruneCatalogs =
    "DELETE FROM provider_symbol_catalogs WHERE source=?1 AND query IN (\n"
    "SELECT query FROM provider_symbol_catalogs WHERE source=?1 AND query<>'' ORDER BY updated_at_ms DESC "
    "LIMIT -1 OFFSET 256\n"
    ")";
}  // namespace

// Looks up the exact pair of source and query. An empty optional means nothing is cached; a cached
// search without matches is a catalog with an empty symbol list.
StorageResult<std::optional<CachedSymbolCatalog>> Store::load_symbol_catalog(std::string_view source,
                                                                             std::string_view query) {
  return locked([&](Connection& c) -> StorageResult<std::optional<CachedSymbolCatalog>> {
    QX_TRY(auto stmt,
           c.prepare("SELECT updated_at_ms,symbols_json FROM provider_symbol_catalogs WHERE source=?1 AND query=?2"));
    QX_CHECK(stmt.bind_all(source, query));
    QX_TRY(bool row, stmt.step());
    if (!row) return std::optional<CachedSymbolCatalog>{};
    CachedSymbolCatalog catalog;
    QX_TRY(catalog.updated_at_ms, stmt.int64(0));
    QX_TRY(std::string text, stmt.text(1));
    json::TextReader reader(text);
    auto symbols = json::read_symbol_info_list_json(reader);
    if (!symbols) return tl::unexpected(StorageError::serialization(symbols.error().text()));
    // Text after the list makes the whole entry unreadable, so a damaged row is reported as an
    // error and not as a cache miss.
    if (auto rest = reader.end(); !rest) return tl::unexpected(StorageError::serialization(rest.error().text()));
    catalog.symbols = std::move(*symbols);
    return std::optional<CachedSymbolCatalog>(std::move(catalog));
  });
}

StorageStatus Store::save_symbol_catalog(std::string_view source, std::string_view query, std::int64_t updated_at_ms,
                                         const std::vector<SymbolInfo>& symbols) {
  // Serialised before the lock so the lock covers only the database work; a catalog
  // that would not read back is refused before any of it.
  auto text = json::encode_symbol_info_list_json_checked(symbols);
  if (!text) return tl::unexpected(StorageError::serialization(text.error().message()));
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    // Replaces the complete row for this source and query, with no merging of old and new symbols.
    // The values are positional and depend on the table's column order.
    QX_TRY(auto write, c.prepare("INSERT OR REPLACE INTO provider_symbol_catalogs VALUES(?1,?2,?3,?4)"));
    QX_CHECK(write.bind_all(source, query, updated_at_ms, *text));
    QX_CHECK(write.execute());
    // Saving the whole directory adds no search entry, so there is nothing to prune. After a
    // search, the new row is already in place and counts towards the 256 kept: with 257 stored,
    // the one with the oldest updated_at_ms goes. In SQLite, LIMIT -1 means no limit and is there
    // because OFFSET needs a LIMIT.
    if (!query.empty()) {
      QX_TRY(auto prune, c.prepare(kPruneCatalogs));
      QX_CHECK(prune.bind_all(source));
      QX_CHECK(prune.execute());
    }
    return tx.commit();
  });
}

// Sorts rowids first and fetches the records one by one afterwards, as list_workspace_layouts
// does, so payloads stay out of the sort.
StorageResult<std::vector<IndicatorTemplateRecord>> Store::list_indicator_templates() {
  return locked([&](Connection& c) -> StorageResult<std::vector<IndicatorTemplateRecord>> {
    QX_TRY(auto rows, sql::ordered_rowids(c, "SELECT rowid FROM indicator_templates ORDER BY updated_at_ms DESC"));
    QX_TRY(auto stmt,
           c.prepare_cached("SELECT id, name, payload_json, updated_at_ms FROM indicator_templates WHERE rowid = ?1"));
    std::vector<IndicatorTemplateRecord> out;
    for (const std::int64_t rowid : rows) {
      stmt->reset();
      QX_CHECK(stmt->bind(1, rowid));
      QX_TRY(bool row, stmt->step());
      // A rowid without a row any more is left out of the list.
      if (!row) continue;
      IndicatorTemplateRecord t;
      QX_TRY(t.id, stmt->text(0));
      QX_TRY(t.name, stmt->text(1));
      QX_TRY(t.payloadJson, stmt->text(2));
      QX_TRY(t.updatedAtMs, stmt->int64(3));
      out.push_back(std::move(t));
    }
    return out;
  });
}

// Checks the texts for valid UTF-8 before taking the lock. Unlike a workspace layout, the id and
// name are neither trimmed nor refused when empty, the payload is not checked to be JSON, and
// updatedAtMs is stored as given, even if it is zero.
StorageStatus Store::save_indicator_template(const IndicatorTemplateRecord& record) {
  QX_CHECK(require_utf8("indicator template id", record.id));
  QX_CHECK(require_utf8("indicator template name", record.name));
  QX_CHECK(require_utf8("indicator template payload", record.payloadJson));
  return locked([&](Connection& c) -> StorageStatus {
    return sql::update_or_insert(
        c, "UPDATE indicator_templates SET name = ?2, payload_json = ?3, updated_at_ms = ?4 WHERE id = ?1",
        "INSERT INTO indicator_templates (id, name, payload_json, updated_at_ms) VALUES (?1, ?2, ?3, ?4)",
        sql::kept(record.id), sql::kept(record.name), sql::kept(record.payloadJson), record.updatedAtMs);
  });
}

// The id must match exactly as it was saved. An unknown id deletes nothing and still counts as
// success.
StorageStatus Store::delete_indicator_template(std::string_view id) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM indicator_templates WHERE id = ?1"));
    QX_CHECK(stmt.bind_all(sql::kept(id)));
    QX_CHECK(stmt.execute());
    return {};
  });
}

}  // namespace qx::storage
