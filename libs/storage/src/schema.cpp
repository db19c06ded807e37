#include "schema.hpp"
#include "qx/model/refusals.hpp"

#include <cstdio>
#include <string>

namespace qx::storage {

namespace {

using sql::Connection;
using sql::Status;
using sql::Transaction;

tl::unexpected<StorageError> fail(StorageError e) { return tl::unexpected(std::move(e)); }

constexpr const char* kSettings =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous = NORMAL;\n"
    "PRAGMA busy_timeout = 5000;\n"
    "PRAGMA temp_store = MEMORY;\n"
    "PRAGMA cache_size = -32000;\n"
    "PRAGMA foreign_keys = ON;";

constexpr const char* kBase = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
version INTEGER PRIMARY KEY,
applied_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS bars_cache (
symbol_id TEXT NOT NULL, timeframe TEXT NOT NULL, time_utc_ms INTEGER NOT NULL,
open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL, volume REAL NOT NULL,
PRIMARY KEY(symbol_id, timeframe, time_utc_ms)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS corporate_actions (
symbol_id TEXT NOT NULL, ex_date_utc_ms INTEGER NOT NULL, dividend_per_share REAL NOT NULL,
split_numerator REAL NOT NULL, split_denominator REAL NOT NULL,
PRIMARY KEY(symbol_id, ex_date_utc_ms)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS symbols_meta (
symbol_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, meta_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS provider_configs (
provider_id TEXT PRIMARY KEY, enabled INTEGER NOT NULL DEFAULT 1, api_key TEXT, endpoint_url TEXT,
updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS drawings (
id TEXT PRIMARY KEY, symbol_id TEXT NOT NULL, payload_json TEXT NOT NULL, revision INTEGER NOT NULL,
updated_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_drawings_symbol ON drawings(symbol_id);
INSERT OR IGNORE INTO schema_migrations (version, applied_at_ms) VALUES (1, strftime('%s','now') * 1000);
)sql";

constexpr const char* kM2 = R"sql(
CREATE TABLE IF NOT EXISTS indicator_templates (
id TEXT PRIMARY KEY, name TEXT NOT NULL, payload_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL
);
INSERT OR IGNORE INTO schema_migrations (version, applied_at_ms) VALUES (2, strftime('%s','now') * 1000);
)sql";

constexpr const char* kM3AddZOrder =
    "ALTER TABLE drawings ADD COLUMN z_order INTEGER NOT NULL DEFAULT 0;\n"
    "UPDATE drawings SET z_order = rowid;";
constexpr const char* kM3Record =
    "INSERT OR IGNORE INTO schema_migrations (version, applied_at_ms) VALUES (3, strftime('%s','now') * 1000);";

constexpr const char* kM4 = R"sql(
CREATE TABLE IF NOT EXISTS watchlist_groups (
id TEXT PRIMARY KEY, name TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0, updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS watchlist_items (
group_id TEXT NOT NULL REFERENCES watchlist_groups(id) ON DELETE CASCADE,
symbol_id TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0,
PRIMARY KEY(group_id, symbol_id)
);
CREATE TABLE IF NOT EXISTS workspace_layouts (
id TEXT PRIMARY KEY, name TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 0, payload_json TEXT NOT NULL,
updated_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_watchlist_items_group ON watchlist_items(group_id, sort_order);
INSERT OR IGNORE INTO schema_migrations (version, applied_at_ms) VALUES (4, strftime('%s','now') * 1000);
)sql";

constexpr const char* kM5 = R"sql(
CREATE TABLE IF NOT EXISTS raw_provider_bars (
provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL, timeframe TEXT NOT NULL, time_utc_ms INTEGER NOT NULL,
open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL, volume REAL NOT NULL,
PRIMARY KEY(provider_id, symbol_id, timeframe, time_utc_ms)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS provider_actions (
provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL, ex_date_utc_ms INTEGER NOT NULL,
dividend_per_share REAL NOT NULL, split_numerator REAL NOT NULL, split_denominator REAL NOT NULL,
PRIMARY KEY(provider_id, symbol_id, ex_date_utc_ms)
) WITHOUT ROWID;
INSERT OR IGNORE INTO schema_migrations VALUES (5, strftime('%s','now') * 1000);
)sql";

constexpr const char* kM6 = R"sql(
CREATE TABLE IF NOT EXISTS drawing_deletions (
id TEXT PRIMARY KEY, symbol_id TEXT NOT NULL, revision INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS remember_drawing_deletion AFTER DELETE ON drawings BEGIN
INSERT OR REPLACE INTO drawing_deletions VALUES (OLD.id, OLD.symbol_id, OLD.revision);
END;
INSERT OR IGNORE INTO schema_migrations VALUES (6, strftime('%s','now') * 1000);
)sql";

// The version condition sits inside the id list: once version 7 is recorded the list is
// empty and an open visits none of the (possibly millions of) cached bars of these ids.
constexpr const char* kM7 = R"sql(
BEGIN IMMEDIATE;
UPDATE raw_provider_bars SET provider_id='archive-v6/' || provider_id
WHERE provider_id IN (
SELECT column1 FROM (VALUES ('yahoo-us'),('eastmoney-cn'),('binance'),('localhost-bridge'))
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version=7));
UPDATE provider_actions SET provider_id='archive-v6/' || provider_id
WHERE provider_id IN (SELECT 'yahoo-us' WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version=7));
INSERT OR IGNORE INTO schema_migrations VALUES(7, strftime('%s','now') * 1000);
COMMIT;
)sql";

constexpr const char* kM8 = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS trade_plans (
revision INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, plan_json TEXT NOT NULL,
state_json TEXT NOT NULL, progress INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS plan_signals (
id INTEGER PRIMARY KEY AUTOINCREMENT, signal_json TEXT NOT NULL
);
INSERT OR IGNORE INTO schema_migrations VALUES(8, strftime('%s','now') * 1000);
COMMIT;
)sql";

constexpr const char* kM9 = R"sql(
BEGIN IMMEDIATE;
DELETE FROM watchlist_groups WHERE id='wl-stress-200'
AND NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version=9);
INSERT OR IGNORE INTO schema_migrations VALUES(9, strftime('%s','now') * 1000);
COMMIT;
)sql";

constexpr const char* kM10 = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS provider_symbol_catalogs (
source TEXT NOT NULL, query TEXT NOT NULL, updated_at_ms INTEGER NOT NULL, symbols_json TEXT NOT NULL,
PRIMARY KEY(source, query)
) WITHOUT ROWID;
INSERT OR IGNORE INTO schema_migrations VALUES(10, strftime('%s','now') * 1000);
COMMIT;
)sql";

constexpr const char* kM11 = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS saved_market_endpoints (
provider_id TEXT NOT NULL, endpoint_url TEXT NOT NULL, api_key TEXT,
PRIMARY KEY(provider_id, endpoint_url)
) WITHOUT ROWID;
INSERT OR IGNORE INTO provider_configs(provider_id, enabled, api_key, endpoint_url, updated_at_ms)
SELECT market.id, enabled, api_key, COALESCE(NULLIF(endpoint_url,''),'http://127.0.0.1:8787'), updated_at_ms
FROM provider_configs CROSS JOIN (
SELECT 'bridge-crypto' AS id UNION ALL SELECT 'bridge-us' UNION ALL SELECT 'bridge-cn'
) AS market WHERE provider_id='localhost-bridge'
AND NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version=11);
DELETE FROM provider_configs WHERE provider_id='localhost-bridge'
AND NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version=11);
INSERT OR IGNORE INTO schema_migrations VALUES(11, strftime('%s','now') * 1000);
COMMIT;
)sql";

constexpr const char* kM12 = R"sql(
ALTER TABLE raw_provider_bars ADD COLUMN is_closed INTEGER NOT NULL DEFAULT 0;
DELETE FROM raw_provider_bars WHERE provider_id GLOB 'cn-equities@*'
AND (timeframe GLOB '*d' OR timeframe GLOB '*w' OR timeframe GLOB '*M')
AND time_utc_ms % 86400000 = 25200000;
DELETE FROM raw_provider_bars WHERE provider_id GLOB 'us-equities@*'
AND (timeframe GLOB '*m' OR timeframe GLOB '*h');
CREATE TABLE provider_drawing_bases (provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL,
scale REAL NOT NULL, offset REAL NOT NULL, PRIMARY KEY(provider_id,symbol_id)) WITHOUT ROWID;
CREATE TABLE provider_sessions (
provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL, start_ms INTEGER NOT NULL,
end_ms INTEGER NOT NULL, kind TEXT NOT NULL, PRIMARY KEY(provider_id, symbol_id, start_ms)
) WITHOUT ROWID;
DELETE FROM provider_symbol_catalogs WHERE source GLOB 'cn-equities@*';
INSERT INTO schema_migrations VALUES(12, strftime('%s','now') * 1000);
)sql";

constexpr const char* kM13 = R"sql(
CREATE TABLE IF NOT EXISTS provider_drawing_histories (
provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL, payload TEXT NOT NULL,
PRIMARY KEY(provider_id, symbol_id)
) WITHOUT ROWID;
INSERT INTO schema_migrations VALUES(13, strftime('%s','now') * 1000);
)sql";

constexpr const char* kM14 = R"sql(
ALTER TABLE raw_provider_bars ADD COLUMN next_open_ms INTEGER;
INSERT INTO schema_migrations VALUES(14, strftime('%s','now') * 1000);
)sql";

// Plans whose JSON does not parse are left alone rather than failing every open.
constexpr const char* kM15 = R"sql(
ALTER TABLE trade_plans ADD COLUMN review_price_basis INTEGER NOT NULL DEFAULT 0;
UPDATE trade_plans SET review_price_basis=1
WHERE CASE WHEN json_valid(plan_json) AND json_valid(state_json) THEN
json_extract(plan_json,'$.scope.symbol') LIKE 'US:%'
AND json_extract(plan_json,'$.scope.symbol') NOT LIKE 'US:BRIDGE:%'
AND json_extract(plan_json,'$.scope.adjustment')='HFQ'
AND json_extract(state_json,'$.stage')!='COMPLETED'
AND EXISTS (SELECT 1 FROM json_tree(trade_plans.plan_json)
WHERE (key='value' OR (key='toleranceAbs' AND atom>0)) AND type IN ('integer','real'))
ELSE 0 END;
INSERT INTO schema_migrations VALUES(15, strftime('%s','now') * 1000);
)sql";

constexpr const char* kM16 = R"sql(
ALTER TABLE trade_plans ADD COLUMN evaluated_bar INTEGER;
ALTER TABLE trade_plans ADD COLUMN evaluated_ms INTEGER;
ALTER TABLE trade_plans ADD COLUMN heartbeat_ms INTEGER;
ALTER TABLE trade_plans ADD COLUMN feed_phase TEXT;
ALTER TABLE plan_signals ADD COLUMN notification TEXT;
CREATE TABLE plan_coverage(id INTEGER PRIMARY KEY, plan_id TEXT NOT NULL, at_ms INTEGER NOT NULL,
since_ms INTEGER, phase TEXT NOT NULL);
CREATE INDEX coverage_plan ON plan_coverage(plan_id,id);
CREATE UNIQUE INDEX indeterminate_bar ON plan_coverage(plan_id,phase,at_ms) WHERE phase='INDETERMINATE';
CREATE INDEX signals_plan ON plan_signals(json_extract(signal_json,'$.planId'),id);
INSERT INTO schema_migrations VALUES(16,strftime('%s','now')*1000);
)sql";

constexpr const char* kM17 = R"sql(
UPDATE raw_provider_bars SET next_open_ms=NULL WHERE next_open_ms IS NOT NULL
AND (symbol_id LIKE 'US:%' OR symbol_id LIKE 'CN:%');
UPDATE raw_provider_bars SET is_closed=0
WHERE (provider_id,symbol_id,timeframe,time_utc_ms) IN (
SELECT provider_id,symbol_id,timeframe,max(time_utc_ms) FROM raw_provider_bars
WHERE symbol_id LIKE 'US:%' OR symbol_id LIKE 'CN:%' GROUP BY provider_id,symbol_id,timeframe);
INSERT INTO schema_migrations VALUES(17,strftime('%s','now')*1000);
)sql";

constexpr const char* kM18 = R"sql(
ALTER TABLE raw_provider_bars ADD COLUMN observed_at INTEGER NOT NULL DEFAULT 0;
UPDATE raw_provider_bars SET is_closed=0 WHERE (provider_id,symbol_id,timeframe,time_utc_ms) IN (
SELECT provider_id,symbol_id,timeframe,max(time_utc_ms) FROM raw_provider_bars
WHERE provider_id GLOB 'okx*' GROUP BY provider_id,symbol_id,timeframe);
CREATE TABLE provider_action_sync(provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL,
checked_at INTEGER NOT NULL, PRIMARY KEY(provider_id,symbol_id));
INSERT INTO schema_migrations VALUES(18,strftime('%s','now')*1000);
)sql";

constexpr const char* kM19 = R"sql(
CREATE TABLE provider_actions_ordered (
provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL, ex_date_utc_ms INTEGER NOT NULL,
event_order INTEGER NOT NULL, dividend_per_share REAL NOT NULL, split_numerator REAL NOT NULL,
split_denominator REAL NOT NULL, PRIMARY KEY(provider_id,symbol_id,ex_date_utc_ms,event_order)
) WITHOUT ROWID;
INSERT INTO provider_actions_ordered SELECT provider_id,symbol_id,ex_date_utc_ms,0,
dividend_per_share,split_numerator,split_denominator FROM provider_actions;
DROP TABLE provider_actions;
ALTER TABLE provider_actions_ordered RENAME TO provider_actions;
INSERT INTO schema_migrations VALUES(19,strftime('%s','now')*1000);
)sql";

constexpr const char* kM20 = R"sql(
UPDATE raw_provider_bars SET provider_id='legacy-v19-hours|' || provider_id
WHERE (provider_id='us-equities' OR provider_id GLOB 'us-equities@*')
AND symbol_id GLOB 'US:*' AND timeframe GLOB '*h';
INSERT INTO schema_migrations VALUES(20,strftime('%s','now')*1000);
)sql";

constexpr const char* kM21 = R"sql(
CREATE TABLE IF NOT EXISTS chart_source_preferences (
market TEXT NOT NULL, exchange TEXT NOT NULL, provider_id TEXT NOT NULL,
PRIMARY KEY(market, exchange)
) WITHOUT ROWID;
INSERT INTO schema_migrations VALUES(21,strftime('%s','now')*1000);
)sql";

// Appended, not joined with `+`: GCC 12 takes `std::string(...) + text` for a copy past
// the string's buffer and warns.
std::string m22() {
  std::string sql =
      "UPDATE raw_provider_bars SET provider_id='legacy-v21-extended|' || provider_id\n"
      "WHERE provider_id='us-equities@";
  sql += kUsEquitiesPresetEndpoint;
  sql +=
      "'\n"
      "AND (timeframe GLOB '*h' OR (timeframe GLOB '*m' AND CAST(timeframe AS INTEGER)%5=0))\n"
      "AND time_utc_ms >= (strftime('%s','now')-30*86400)*1000;\n"
      "INSERT INTO schema_migrations VALUES(22,strftime('%s','now')*1000);";
  return sql;
}

constexpr const char* kM23 = R"sql(
CREATE TABLE IF NOT EXISTS drawing_templates (
kind TEXT NOT NULL, name TEXT NOT NULL, payload_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL,
PRIMARY KEY(kind, name)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS drawing_images (
asset_key TEXT PRIMARY KEY, mime_type TEXT NOT NULL, data BLOB NOT NULL, updated_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO schema_migrations VALUES(23,strftime('%s','now')*1000);
)sql";

constexpr const char* kM24 = R"sql(
CREATE TABLE IF NOT EXISTS notification_channels (
id TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1,
config_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS plan_journal_entries (
id TEXT PRIMARY KEY, plan_id TEXT NOT NULL, symbol TEXT NOT NULL, timeframe TEXT NOT NULL,
side TEXT NOT NULL, plan_name TEXT NOT NULL, entry_price REAL, exit_price REAL, planned_sl REAL,
planned_tp REAL, outcome TEXT NOT NULL DEFAULT 'OPEN', r_multiple REAL, tags_json TEXT NOT NULL DEFAULT '[]',
notes TEXT NOT NULL DEFAULT '', snapshot_data_url TEXT, opened_at_ms INTEGER NOT NULL, closed_at_ms INTEGER,
updated_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_plan_journal_opened ON plan_journal_entries(opened_at_ms DESC);
INSERT INTO schema_migrations VALUES(24,strftime('%s','now')*1000);
)sql";

constexpr const char* kM25 = R"sql(
CREATE TABLE IF NOT EXISTS app_settings (
key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO schema_migrations VALUES(25,strftime('%s','now')*1000);
)sql";

// Rows whose JSON does not parse cannot be of the retired form; they are kept.
constexpr const char* kM26 = R"sql(
DELETE FROM plan_signals
WHERE (CASE WHEN json_valid(signal_json) THEN json_type(signal_json, '$.groupId') END) IS NOT NULL;
DELETE FROM trade_plans
WHERE (CASE WHEN json_valid(plan_json) THEN json_type(plan_json, '$.exitGroups') END) IS NOT NULL
OR (CASE WHEN json_valid(state_json) THEN json_type(state_json, '$.resolvedGroups') END) IS NOT NULL;
DELETE FROM plan_coverage WHERE plan_id NOT IN (SELECT id FROM trade_plans);
DROP TABLE IF EXISTS plan_journal_entries;
CREATE TABLE plan_journal_entries (
id TEXT PRIMARY KEY, plan_id TEXT NOT NULL, symbol TEXT NOT NULL, timeframe TEXT NOT NULL,
side TEXT NOT NULL, plan_name TEXT NOT NULL, account_size REAL, currency TEXT NOT NULL DEFAULT 'USD',
thesis TEXT NOT NULL DEFAULT '', plan_snapshot_json TEXT, executions_json TEXT NOT NULL DEFAULT '[]',
entry_price REAL, exit_price REAL, planned_sl REAL, planned_tp REAL, realized_pnl REAL,
account_return_pct REAL, outcome TEXT NOT NULL DEFAULT 'OPEN', r_multiple REAL, holding_high REAL,
holding_low REAL, deviations_json TEXT NOT NULL DEFAULT '[]', tags_json TEXT NOT NULL DEFAULT '[]',
notes TEXT NOT NULL DEFAULT '', snapshot_data_url TEXT, opened_at_ms INTEGER NOT NULL, closed_at_ms INTEGER,
updated_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_plan_journal_opened ON plan_journal_entries(opened_at_ms DESC);
INSERT INTO schema_migrations VALUES(26,strftime('%s','now')*1000);
)sql";

constexpr const char* kM27 = R"sql(
CREATE TABLE IF NOT EXISTS custom_indicators (
id TEXT PRIMARY KEY, name TEXT NOT NULL, short_name TEXT NOT NULL, placement TEXT NOT NULL DEFAULT 'MAIN',
source TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', updated_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO schema_migrations VALUES(27,strftime('%s','now')*1000);
)sql";

// The provider ids are found by stepping through the key from one id to the next, so an
// open costs a look-up per provider instead of a scan of every cached bar.
constexpr const char* kDatedIdCleanup = R"sql(
WITH RECURSIVE providers(id) AS (
SELECT (SELECT min(provider_id) FROM raw_provider_bars)
UNION ALL
SELECT (SELECT min(provider_id) FROM raw_provider_bars WHERE provider_id > providers.id)
FROM providers WHERE providers.id IS NOT NULL
), vintages AS (
SELECT DISTINCT b.provider_id, b.symbol_id, b.timeframe FROM providers
JOIN raw_provider_bars AS b ON b.provider_id = providers.id
WHERE providers.id GLOB '*|????-??-??' AND substr(providers.id,-10) < date('now','-1 day')
), ranked AS (
SELECT provider_id, symbol_id, timeframe, ROW_NUMBER() OVER (
PARTITION BY substr(provider_id,1,length(provider_id)-10),symbol_id,timeframe ORDER BY provider_id DESC
) AS position FROM vintages
) DELETE FROM raw_provider_bars WHERE (provider_id,symbol_id,timeframe) IN (
SELECT provider_id,symbol_id,timeframe FROM ranked WHERE position>1
);
DELETE FROM provider_drawing_bases
WHERE provider_id GLOB '*|????-??-??' AND substr(provider_id,-10) < date('now','-1 day');
DELETE FROM provider_drawing_histories
WHERE provider_id GLOB '*|????-??-??' AND substr(provider_id,-10) < date('now','-1 day');
)sql";

// A drawing whose payload does not parse names no image; it must not stop the open.
constexpr const char* kImageCleanup = R"sql(
DELETE FROM drawing_images
WHERE NOT EXISTS (
SELECT 1 FROM drawings
WHERE (CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, '$.style.annotation.assetKey') END)
= drawing_images.asset_key
)
)sql";

// With this index, finding where a new drawing goes in its symbol's stacking order is one
// step down it instead of a walk over every drawing of the symbol, which made adding many
// drawings to one symbol (a restored backup) cost the square of their number. It is no
// schema version of its own: every open makes sure of it, and an older program opening
// the file afterwards keeps it up to date like any index.
constexpr const char* kDrawingOrderIndex =
    "CREATE INDEX IF NOT EXISTS idx_drawings_symbol_order ON drawings(symbol_id, z_order);";

// Runs `batch` inside its own immediate transaction.
Status in_transaction(Connection& conn, std::string_view batch) {
  auto tx = Transaction::begin(conn, Transaction::Mode::Immediate);
  if (!tx) return fail(std::move(tx.error()));
  if (auto st = conn.execute_batch(batch); !st) return st;
  return tx->commit();
}

// A batch that opens and ends its own transaction; on failure nothing of it stays.
Status self_contained(Connection& conn, std::string_view batch) {
  auto st = conn.execute_batch(batch);
  if (!st && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  return st;
}

// Refuses a file written by a newer program; reads only.
Status check_not_newer(Connection& conn) {
  auto has = conn.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='schema_migrations')");
  if (!has) return fail(std::move(has.error()));
  auto row = has->step();
  if (!row) return fail(std::move(row.error()));
  auto exists = has->boolean(0);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return {};
  auto max = conn.prepare("SELECT MAX(version) FROM schema_migrations");
  if (!max) return fail(std::move(max.error()));
  if (auto r = max->step(); !r) return fail(std::move(r.error()));
  if (max->is_null(0)) return {};
  auto v = max->int64(0);
  if (!v) return fail(std::move(v.error()));
  if (*v > kSchemaVersion)
    return fail(
        StorageError::invalid_input(refusals::schema_too_new(std::to_string(*v), std::to_string(kSchemaVersion))));
  return {};
}

Status migration_3(Connection& conn) {
  auto tx = Transaction::begin(conn, Transaction::Mode::Immediate);
  if (!tx) return fail(std::move(tx.error()));
  auto info = conn.prepare("PRAGMA table_info(drawings)");
  if (!info) return fail(std::move(info.error()));
  bool has_z_order = false;
  for (;;) {
    auto row = info->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto name = info->text(1);
    if (!name) return fail(std::move(name.error()));
    if (*name == "z_order") has_z_order = true;
  }
  info = sql::Statement();
  if (!has_z_order) {
    if (auto st = conn.execute_batch(kM3AddZOrder); !st) return st;
  }
  if (auto st = conn.execute_batch(kM3Record); !st) return st;
  return tx->commit();
}

sql::Result<bool> has_version(Connection& conn, int version) {
  auto q = conn.prepare("SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version=?1)");
  if (!q) return fail(std::move(q.error()));
  if (auto st = q->bind_all(std::int64_t{version}); !st) return fail(std::move(st.error()));
  auto row = q->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(StorageError::sqlite("query returned no rows"));
  return q->boolean(0);
}

// An open-time clean-up that fails leaves the data as it was and lets the open go on.
Status clean_up(Connection& conn, const char* what, std::string_view batch) {
  if (auto st = conn.execute_batch("SAVEPOINT open_cleanup"); !st) return st;
  auto st = conn.execute_batch(batch);
  if (!st) {
    std::fprintf(stderr, "[Orvex] WARN: open-time clean-up of %s skipped: %s\n", what, st.error().message().c_str());
    // Some failures end the whole transaction; then the open cannot continue safely.
    if (!conn.in_transaction()) return st;
    if (auto r = conn.execute_batch("ROLLBACK TO open_cleanup"); !r) return r;
  }
  return conn.execute_batch("RELEASE open_cleanup");
}

}  // namespace

Status migrate_schema(Connection& conn) {
  // Waiting for other writers comes first; the version check must write nothing.
  if (auto st = conn.execute_batch("PRAGMA busy_timeout = 5000;"); !st) return st;
  if (auto st = check_not_newer(conn); !st) return st;
  if (auto st = conn.execute_batch(kSettings); !st) return st;

  // Versions 1 to 11 run at every open and change nothing the second time.
  if (auto st = in_transaction(conn, kBase); !st) return st;
  if (auto st = in_transaction(conn, kM2); !st) return st;
  if (auto st = migration_3(conn); !st) return st;
  if (auto st = in_transaction(conn, kM4); !st) return st;
  if (auto st = in_transaction(conn, kM5); !st) return st;
  if (auto st = in_transaction(conn, kM6); !st) return st;
  for (const char* batch : {kM7, kM8, kM9, kM10, kM11}) {
    if (auto st = self_contained(conn, batch); !st) return st;
  }

  // Versions 12 to 27 and both clean-ups: all or nothing.
  auto tx = Transaction::begin(conn, Transaction::Mode::Immediate);
  if (!tx) return fail(std::move(tx.error()));
  const std::string m22_batch = m22();
  const char* batches[] = {kM12, kM13, kM14, kM15, kM16, kM17, kM18, kM19,
                           kM20, kM21, m22_batch.c_str(), kM23, kM24, kM25, kM26, kM27};
  for (int version = 12; version <= kSchemaVersion; ++version) {
    if (version == 14) {
      if (auto st = clean_up(conn, "outdated dated provider ids", kDatedIdCleanup); !st) return st;
    }
    auto done = has_version(conn, version);
    if (!done) return fail(std::move(done.error()));
    if (*done) continue;
    if (auto st = conn.execute_batch(batches[version - 12]); !st) return st;
  }
  if (auto st = conn.execute_batch(kDrawingOrderIndex); !st) return st;
  if (auto st = clean_up(conn, "unused drawing images", kImageCleanup); !st) return st;
  return tx->commit();
}

}  // namespace qx::storage
