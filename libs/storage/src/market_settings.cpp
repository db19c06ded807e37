// Provider settings, the endpoints a provider used before, and chart-source preferences.
#include "market_internal.hpp"
#include "store_lock.hpp"

namespace qx::storage {

using sql::Connection;

// Each method runs its SQL in a lambda handed to locked, which supplies the connection, and a
// failed QX_TRY or QX_CHECK leaves that lambda at once with the error. The loaders build their
// whole list before returning, so a failure midway never yields a partial one. Writes that take
// several statements open a transaction and commit last. Three tables are involved:
// provider_configs holds the row in use per provider, saved_market_endpoints the ones switched
// away from, and save_provider_config moves entries between them.
StorageResult<std::vector<ProviderSettings>> Store::load_provider_configs() {
  return locked([&](Connection& c) -> StorageResult<std::vector<ProviderSettings>> {
    QX_TRY(auto stmt, c.prepare_cached("SELECT provider_id, enabled, api_key, endpoint_url, updated_at_ms\n"
                                       "FROM provider_configs\n"
                                       "ORDER BY provider_id ASC"));
    std::vector<ProviderSettings> out;
    for (;;) {
      QX_TRY(bool row, stmt->step());
      if (!row) break;
      ProviderSettings s;
      QX_TRY(s.provider_id, stmt->text(0));
      QX_TRY(s.enabled, stmt->boolean(1));
      QX_TRY(s.api_key, stmt->opt_text(2));
      QX_TRY(s.endpoint_url, stmt->opt_text(3));
      QX_TRY(s.updated_at_ms, stmt->int64(4));
      out.push_back(std::move(s));
    }
    return out;
  });
}

// The query has no ORDER BY, so callers must not rely on the order of the list.
StorageResult<std::vector<ChartSourcePreference>> Store::load_chart_source_preferences() {
  return locked([&](Connection& c) -> StorageResult<std::vector<ChartSourcePreference>> {
    QX_TRY(auto stmt, c.prepare("SELECT market, exchange, provider_id FROM chart_source_preferences"));
    std::vector<ChartSourcePreference> out;
    for (;;) {
      QX_TRY(bool row, stmt.step());
      if (!row) break;
      QX_TRY(std::string market_text, stmt.text(0));
      ChartSourcePreference p;
      QX_TRY(p.exchange, stmt.text(1));
      QX_TRY(p.provider_id, stmt.text(2));
      // The market is stored as text and has to parse back. One unknown value fails the whole
      // load, with that text in the error, instead of dropping the row.
      auto market = parse_market(market_text);
      if (!market) return tl::unexpected(StorageError::invalid_input(market_text));
      p.market = *market;
      out.push_back(std::move(p));
    }
    return out;
  });
}

// Writes one row per exchange, all or nothing. The key is (market, exchange), so an existing
// choice is replaced and an exchange listed twice ends as one row. An empty list commits without
// changing anything.
StorageStatus Store::save_chart_source_preference(Market market, std::span<const std::string> exchanges,
                                                  std::string_view provider_id) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    QX_TRY(auto stmt, c.prepare("INSERT OR REPLACE INTO chart_source_preferences VALUES(?1,?2,?3)"));
    for (const std::string& exchange : exchanges) {
      // The statement is prepared once and reused; SQLite refuses new bindings on a statement that
      // has been stepped and not reset.
      stmt.reset();
      QX_CHECK(stmt.bind_all(market_text(market), exchange, provider_id));
      QX_CHECK(stmt.execute());
    }
    return tx.commit();
  });
}

StorageResult<std::vector<SavedEndpoint>> Store::list_saved_endpoints() {
  return locked([&](Connection& c) -> StorageResult<std::vector<SavedEndpoint>> {
    // Only whether a key exists is selected, never the key itself; saved_endpoint_key fetches that
    // for one pair. COALESCE is needed because comparing a NULL key would give NULL instead of
    // false.
    QX_TRY(auto stmt, c.prepare_cached("SELECT provider_id, endpoint_url, COALESCE(api_key,'') <> ''\n"
                                       "FROM saved_market_endpoints ORDER BY provider_id, endpoint_url"));
    std::vector<SavedEndpoint> out;
    for (;;) {
      QX_TRY(bool row, stmt->step());
      if (!row) break;
      SavedEndpoint e;
      QX_TRY(e.provider_id, stmt->text(0));
      QX_TRY(e.endpoint_url, stmt->text(1));
      QX_TRY(e.has_key, stmt->boolean(2));
      out.push_back(std::move(e));
    }
    return out;
  });
}

StorageResult<std::optional<std::string>> Store::saved_endpoint_key(std::string_view provider_id,
                                                                     std::string_view endpoint_url) {
  return locked([&](Connection& c) -> StorageResult<std::optional<std::string>> {
    QX_TRY(auto stmt,
           c.prepare_cached("SELECT api_key FROM saved_market_endpoints WHERE provider_id=?1 AND endpoint_url=?2"));
    QX_CHECK(stmt->bind_all(provider_id, endpoint_url));
    QX_TRY(bool row, stmt->step());
    // No such endpoint and an endpoint stored with a NULL key both come back as an empty optional,
    // so the caller cannot tell them apart here.
    if (!row) return std::optional<std::string>{};
    return stmt->opt_text(0);
  });
}

// Forgetting a pair that is not stored succeeds too, since a DELETE that matches no row is no
// error.
StorageStatus Store::forget_saved_endpoint(std::string_view provider_id, std::string_view endpoint_url) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM saved_market_endpoints WHERE provider_id=?1 AND endpoint_url=?2"));
    QX_CHECK(stmt.bind_all(provider_id, endpoint_url));
    QX_CHECK(stmt.execute());
    return {};
  });
}

// Example: the provider uses A with key k1 and B is saved. Saving B with k2 stores A with k1,
// removes B from the saved list, then sets the row in use to B with k2.
StorageStatus Store::save_provider_config(const ProviderSettings& settings) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    // Without a new endpoint the saved list stays untouched, and the write below still overwrites
    // the endpoint column.
    if (settings.endpoint_url) {
      // The endpoint being replaced is kept with the key it was used with, so the user
      // can switch back to it; the endpoint now in use is never also a saved one.
      QX_TRY(auto keep, c.prepare("INSERT OR REPLACE INTO saved_market_endpoints(provider_id, endpoint_url, api_key)\n"
                                  "SELECT provider_id, endpoint_url, api_key FROM provider_configs\n"
                                  "WHERE provider_id=?1 AND endpoint_url IS NOT NULL AND endpoint_url<>?2"));
      // This must run before the upsert, because it copies the old row out of provider_configs. It
      // copies nothing on a provider's first save or when the endpoint is unchanged, so changing
      // only the key does not keep the old key.
      QX_CHECK(keep.bind_all(settings.provider_id, *settings.endpoint_url));
      QX_CHECK(keep.execute());
      // The saved key goes with this row and is not carried over to the new settings. A caller
      // switching back must read it with saved_endpoint_key first and pass it in.
      QX_TRY(auto drop, c.prepare("DELETE FROM saved_market_endpoints WHERE provider_id=?1 AND endpoint_url=?2"));
      QX_CHECK(drop.bind_all(settings.provider_id, *settings.endpoint_url));
      QX_CHECK(drop.execute());
    }
    QX_TRY(auto write, c.prepare_cached("INSERT INTO provider_configs (provider_id, enabled, api_key, endpoint_url, "
                                        "updated_at_ms)\n"
                                        "VALUES (?1, ?2, ?3, ?4, ?5)\n"
                                        "ON CONFLICT(provider_id) DO UPDATE SET\n"
                                        "enabled = excluded.enabled,\n"
                                        "api_key = excluded.api_key,\n"
                                        "endpoint_url = excluded.endpoint_url,\n"
                                        "updated_at_ms = excluded.updated_at_ms"));
    // Every column but the id is overwritten, so settings must be complete: a key left out is not
    // filled in from the stored row.
    QX_CHECK(write->bind_all(settings.provider_id, settings.enabled, settings.api_key, settings.endpoint_url,
                             settings.updated_at_ms));
    QX_CHECK(write->execute());
    return tx.commit();
  });
}

}  // namespace qx::storage
