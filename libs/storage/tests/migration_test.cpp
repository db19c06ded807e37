/*
 * Runs the schema migrations against database files prepared by hand and checks what became of
 * their rows. A test fills an old file through one raw connection, migrate() closes it and opens
 * the store, which upgrades the file, and a new raw connection reads the result. The
 * schema_migrations rows decide which steps still run, so tests set or delete them to pick a
 * starting point. Every pending step runs on each opening, so expected values also reflect later
 * migrations than the one under test.
 */
#include <gtest/gtest.h>

#include <string>

#include "storage_test_util.hpp"

namespace qx::storage {
namespace {

using namespace testing;
using Rows = std::vector<std::vector<std::string>>;

// A file as the program left it at schema version 11, written out by hand.
constexpr const char* kVersion11 = R"sql(
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at_ms INTEGER NOT NULL);
CREATE TABLE bars_cache (symbol_id TEXT NOT NULL, timeframe TEXT NOT NULL, time_utc_ms INTEGER NOT NULL,
  open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL, volume REAL NOT NULL,
  PRIMARY KEY(symbol_id, timeframe, time_utc_ms)) WITHOUT ROWID;
CREATE TABLE corporate_actions (symbol_id TEXT NOT NULL, ex_date_utc_ms INTEGER NOT NULL,
  dividend_per_share REAL NOT NULL, split_numerator REAL NOT NULL, split_denominator REAL NOT NULL,
  PRIMARY KEY(symbol_id, ex_date_utc_ms)) WITHOUT ROWID;
CREATE TABLE symbols_meta (symbol_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, meta_json TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL);
CREATE TABLE provider_configs (provider_id TEXT PRIMARY KEY, enabled INTEGER NOT NULL DEFAULT 1, api_key TEXT,
  endpoint_url TEXT, updated_at_ms INTEGER NOT NULL);
CREATE TABLE drawings (id TEXT PRIMARY KEY, symbol_id TEXT NOT NULL, payload_json TEXT NOT NULL,
  revision INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL, z_order INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idx_drawings_symbol ON drawings(symbol_id);
CREATE TABLE indicator_templates (id TEXT PRIMARY KEY, name TEXT NOT NULL, payload_json TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL);
CREATE TABLE watchlist_groups (id TEXT PRIMARY KEY, name TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0,
  updated_at_ms INTEGER NOT NULL);
CREATE TABLE watchlist_items (group_id TEXT NOT NULL REFERENCES watchlist_groups(id) ON DELETE CASCADE,
  symbol_id TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(group_id, symbol_id));
CREATE TABLE workspace_layouts (id TEXT PRIMARY KEY, name TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 0,
  payload_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL);
CREATE INDEX idx_watchlist_items_group ON watchlist_items(group_id, sort_order);
CREATE TABLE raw_provider_bars (provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL, timeframe TEXT NOT NULL,
  time_utc_ms INTEGER NOT NULL, open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL,
  volume REAL NOT NULL, PRIMARY KEY(provider_id, symbol_id, timeframe, time_utc_ms)) WITHOUT ROWID;
CREATE TABLE provider_actions (provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL, ex_date_utc_ms INTEGER NOT NULL,
  dividend_per_share REAL NOT NULL, split_numerator REAL NOT NULL, split_denominator REAL NOT NULL,
  PRIMARY KEY(provider_id, symbol_id, ex_date_utc_ms)) WITHOUT ROWID;
CREATE TABLE drawing_deletions (id TEXT PRIMARY KEY, symbol_id TEXT NOT NULL, revision INTEGER NOT NULL);
CREATE TRIGGER remember_drawing_deletion AFTER DELETE ON drawings BEGIN
  INSERT OR REPLACE INTO drawing_deletions VALUES (OLD.id, OLD.symbol_id, OLD.revision);
END;
CREATE TABLE trade_plans (revision INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
  plan_json TEXT NOT NULL, state_json TEXT NOT NULL, progress INTEGER NOT NULL DEFAULT 0);
CREATE TABLE plan_signals (id INTEGER PRIMARY KEY AUTOINCREMENT, signal_json TEXT NOT NULL);
CREATE TABLE provider_symbol_catalogs (source TEXT NOT NULL, query TEXT NOT NULL, updated_at_ms INTEGER NOT NULL,
  symbols_json TEXT NOT NULL, PRIMARY KEY(source, query)) WITHOUT ROWID;
CREATE TABLE saved_market_endpoints (provider_id TEXT NOT NULL, endpoint_url TEXT NOT NULL, api_key TEXT,
  PRIMARY KEY(provider_id, endpoint_url)) WITHOUT ROWID;
INSERT INTO schema_migrations VALUES (1,0),(2,0),(3,0),(4,0),(5,0),(6,0),(7,0),(8,0),(9,0),(10,0),(11,0);
)sql";

// What migrations 12 to 15 added on top of version 11.
constexpr const char* kVersion15 = R"sql(
ALTER TABLE raw_provider_bars ADD COLUMN is_closed INTEGER NOT NULL DEFAULT 0;
CREATE TABLE provider_drawing_bases (provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL, scale REAL NOT NULL,
  offset REAL NOT NULL, PRIMARY KEY(provider_id,symbol_id)) WITHOUT ROWID;
CREATE TABLE provider_sessions (provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL, start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL, kind TEXT NOT NULL, PRIMARY KEY(provider_id, symbol_id, start_ms)) WITHOUT ROWID;
CREATE TABLE provider_drawing_histories (provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL, payload TEXT NOT NULL,
  PRIMARY KEY(provider_id, symbol_id)) WITHOUT ROWID;
ALTER TABLE raw_provider_bars ADD COLUMN next_open_ms INTEGER;
ALTER TABLE trade_plans ADD COLUMN review_price_basis INTEGER NOT NULL DEFAULT 0;
INSERT INTO schema_migrations VALUES (12,0),(13,0),(14,0),(15,0);
)sql";

// Holds the file through its stages: old_ before the upgrade, store_ during and after it, after_
// for looking at the outcome. To migrate a second time, a test must first reset after_ and store_,
// so that the file is really closed and reopened. References returned by migrate() die with
// after_.
class Migration : public ::testing::Test {
 protected:
  void SetUp() override { old_ = raw_connection(file()); }
  fs::path file() const { return dir_.path() / "orvex.sqlite"; }
  sql::Connection& old() { return *old_; }
  // Opens the store on the prepared file and gives a fresh look at it afterwards.
  sql::Connection& migrate() {
    // The preparing connection is closed first, so it cannot hold a lock or an open statement on
    // the file while the store changes the schema.
    old_.reset();
    store_ = open_store(file());
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // reference. A failed opening is recorded here and the test runs on.
    EXPECT_TRUE(store_);
    after_ = raw_connection(file());
    return *after_;
  }

  // Declared first and so destroyed last, after the store and the connections have let go of the
  // file inside it.
  TempDir dir_;
  std::unique_ptr<sql::Connection> old_, after_;
  std::shared_ptr<Store> store_;
};

// The file has a drawings table but no migration records, so the upgrade starts from the beginning
// and must cope with a table that already exists. Row ids are a=1, b=2, c=3, and deleting a leaves
// a gap. The expected z_order is 2 for b and 3 for c; numbering the remaining rows from 1 would
// fail.
TEST_F(Migration, AddsZOrderFromRowIdOnlyWhenMissing) {
  exec(old(),
       "CREATE TABLE drawings (id TEXT PRIMARY KEY, symbol_id TEXT NOT NULL, payload_json TEXT NOT NULL,"
       " revision INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL);"
       "INSERT INTO drawings VALUES ('a','US:NASDAQ:A','{}',1,0),('b','US:NASDAQ:A','{}',1,0);"
       "DELETE FROM drawings WHERE id='a';"
       "INSERT INTO drawings VALUES ('c','US:NASDAQ:A','{}',1,0);");
  auto& c = migrate();
  EXPECT_EQ(rows(c, "SELECT id, z_order = rowid FROM drawings ORDER BY id"), (Rows{{"b", "1"}, {"c", "1"}}));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM schema_migrations WHERE version=3"), "1");
}

// 42 differs from the row id, 1, so it shows that the stored order is not recomputed. The version
// is recorded even though there was no column to add; otherwise the step would come up again at
// the next opening.
TEST_F(Migration, KeepsAnExistingZOrderAndRecordsVersion3) {
  exec(old(),
       "CREATE TABLE drawings (id TEXT PRIMARY KEY, symbol_id TEXT NOT NULL, payload_json TEXT NOT NULL,"
       " revision INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL, z_order INTEGER NOT NULL DEFAULT 0);"
       "INSERT INTO drawings VALUES ('a','US:NASDAQ:A','{}',1,0,42);");
  auto& c = migrate();
  EXPECT_EQ(scalar(c, "SELECT z_order FROM drawings"), "42");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pragma_table_info('drawings') WHERE name='z_order'"), "1");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM schema_migrations WHERE version=3"), "1");
}

// Only version 7 is missing from the records while 8 to 11 are present, and it still runs: each
// version is looked up by itself, not compared with the highest one.
TEST_F(Migration, MovesFirstGenerationRowsAsideOnce) {
  exec(old(), kVersion11);
  exec(old(),
       "DELETE FROM schema_migrations WHERE version=7;"
       "INSERT INTO raw_provider_bars VALUES ('binance','CRYPTO:BINANCE:BTCUSDT','1m',0,1,1,1,1,1),"
       " ('yahoo-us','US:NASDAQ:A','1d',0,1,1,1,1,1),('okx','CRYPTO:OKX:BTCUSDT','1m',0,1,1,1,1,1);"
       "INSERT INTO provider_actions VALUES ('yahoo-us','US:NASDAQ:A',0,1,1,1),('binance','US:NASDAQ:A',0,1,1,1);");
  auto& c = migrate();
  // Bars and actions follow different rules: binance bars are moved aside, but binance actions
  // keep their id. The okx bars stay as well.
  EXPECT_EQ(column(c, "SELECT provider_id FROM raw_provider_bars ORDER BY 1"),
            (std::vector<std::string>{"archive-v6/binance", "archive-v6/yahoo-us", "okx"}));
  EXPECT_EQ(column(c, "SELECT provider_id FROM provider_actions ORDER BY 1"),
            (std::vector<std::string>{"archive-v6/yahoo-us", "binance"}));
  // Later bars of the same ids are the new sources' own and stay where they are.
  exec(c, "INSERT INTO raw_provider_bars (provider_id,symbol_id,timeframe,time_utc_ms,open,high,low,close,volume)"
          " VALUES ('binance','CRYPTO:BINANCE:BTCUSDT','1m',1,1,1,1,1,1)");
  // From here c refers to a closed connection. Both handles go before the second opening, which
  // finds version 7 recorded and must leave the new binance bar alone.
  after_.reset();
  store_.reset();
  auto& again = migrate();
  EXPECT_EQ(scalar(again, "SELECT count(*) FROM raw_provider_bars WHERE provider_id='binance'"), "1");
}

// The generic row turns into one row per market, each copying its enabled flag, key and time. Its
// empty endpoint is replaced by a default local address. bridge-us exists already and keeps all
// its own values, and the generic row itself is gone afterwards.
TEST_F(Migration, SplitsTheGenericBridgeOnceAndKeepsExistingPerMarketOnes) {
  exec(old(), kVersion11);
  exec(old(),
       "DELETE FROM schema_migrations WHERE version=11;"
       "INSERT INTO provider_configs VALUES ('localhost-bridge', 0, 'k', '', 5);"
       "INSERT INTO provider_configs VALUES ('bridge-us', 1, NULL, 'http://10.0.0.1:1', 9);");
  auto& c = migrate();
  EXPECT_EQ(rows(c, "SELECT provider_id, enabled, api_key, endpoint_url, updated_at_ms FROM provider_configs "
                    "ORDER BY provider_id"),
            (Rows{{"bridge-cn", "0", "k", "http://127.0.0.1:8787", "5"},
                  {"bridge-crypto", "0", "k", "http://127.0.0.1:8787", "5"},
                  {"bridge-us", "1", "NULL", "http://10.0.0.1:1", "9"}}));
  // A configuration the user deletes stays deleted.
  exec(c, "DELETE FROM provider_configs WHERE provider_id='bridge-cn'");
  after_.reset();
  store_.reset();
  auto& again = migrate();
  // bridge-crypto and bridge-us are left. A third row would mean that the split ran again and
  // brought bridge-cn back.
  EXPECT_EQ(scalar(again, "SELECT count(*) FROM provider_configs"), "2");
}

TEST_F(Migration, MovesAsideAndDropsRetiredCacheRows) {
  exec(old(), kVersion11);
  // 25200000 ms is 07:00 UTC; 'now' keeps a bar inside migration 22's 30-day window.
  const std::string preset = std::string("us-equities@") + "https://query1.finance.yahoo.com";
  // The inserts give no column names, which works because version 11 has exactly nine columns in
  // raw_provider_bars. Most rows come in pairs that differ in one respect, such as the same source
  // and time with another timeframe, so that each rule is seen both to apply and to stop.
  exec(old(),
       "INSERT INTO raw_provider_bars VALUES"
       " ('cn-equities@x','CN:SSE:600519','1d',86400000+25200000,1,1,1,1,1),"
       " ('cn-equities@x','CN:SSE:600519','1d',86400000,1,1,1,1,1),"
       " ('cn-equities@x','CN:SSE:600519','5m',86400000+25200000,1,1,1,1,1),"
       " ('us-equities@y','US:NASDAQ:NVDA','15m',0,1,1,1,1,1),"
       " ('us-equities@y','US:NASDAQ:NVDA','1d',0,1,1,1,1,1),"
       " ('us-equities','US:NASDAQ:NVDA','1h',0,1,1,1,1,1),"
       " ('us-equities','US:NASDAQ:NVDA','1d',0,1,1,1,1,1),"
       " ('" + preset + "','US:NASDAQ:NVDA','1w',strftime('%s','now')*1000,1,1,1,1,1);"
       "INSERT INTO provider_actions VALUES ('p','US:NASDAQ:NVDA',100,0.5,1,1);"
       "INSERT INTO provider_symbol_catalogs VALUES ('cn-equities@x','',0,'[]'),('cn-equities','',0,'[]');");
  // Rows the preset-endpoint rule looks at are written after migration 12 would have
  // dropped every intraday bar of an endpoint-bound US source.
  auto& c = migrate();
  // The daily CN bar at 07:00 is dropped, while the one at midnight and the 5m bar at 07:00 stay.
  // The 15m bar of us-equities@y is dropped and its daily bar stays. The hourly bar of plain
  // us-equities is kept under a legacy id. The weekly bar has a time taken from the clock, so its
  // expected value is read back from the table.
  EXPECT_EQ(rows(c, "SELECT provider_id, timeframe, time_utc_ms FROM raw_provider_bars ORDER BY 1,2,3"),
            (Rows{{"cn-equities@x", "1d", "86400000"},
                  {"cn-equities@x", "5m", "111600000"},
                  {"legacy-v19-hours|us-equities", "1h", "0"},
                  {"us-equities", "1d", "0"},
                  {"us-equities@https://query1.finance.yahoo.com", "1w",
                   scalar(c, "SELECT time_utc_ms FROM raw_provider_bars WHERE timeframe='1w'")},
                  {"us-equities@y", "1d", "0"}}));
  // Actions written before event_order existed receive order 0.
  EXPECT_EQ(rows(c, "SELECT provider_id, ex_date_utc_ms, event_order FROM provider_actions"),
            (Rows{{"p", "100", "0"}}));
  EXPECT_EQ(column(c, "SELECT source FROM provider_symbol_catalogs"), (std::vector<std::string>{"cn-equities"}));
}

// Builds the file up to version 21 so that the bars first meet migration 22. Starting at version
// 11 would let the earlier steps drop or rename some of them before that rule sees them.
TEST_F(Migration, PresetEndpointMoveTakesRecentHourAndFiveMinuteMultiplesOnly) {
  exec(old(), kVersion11);
  exec(old(), kVersion15);
  // SQLite cannot alter a primary key in place, so provider_actions is built again under another
  // name with event_order in its key, then renamed. Nothing is copied because the table is still
  // empty.
  exec(old(), "ALTER TABLE raw_provider_bars ADD COLUMN observed_at INTEGER NOT NULL DEFAULT 0;"
              "CREATE TABLE provider_action_sync(provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL,"
              " checked_at INTEGER NOT NULL, PRIMARY KEY(provider_id,symbol_id));"
              "CREATE TABLE plan_coverage(id INTEGER PRIMARY KEY, plan_id TEXT NOT NULL, at_ms INTEGER NOT NULL,"
              " since_ms INTEGER, phase TEXT NOT NULL);"
              "ALTER TABLE plan_signals ADD COLUMN notification TEXT;"
              "CREATE TABLE provider_actions_v19 (provider_id TEXT NOT NULL, symbol_id TEXT NOT NULL,"
              " ex_date_utc_ms INTEGER NOT NULL, event_order INTEGER NOT NULL, dividend_per_share REAL NOT NULL,"
              " split_numerator REAL NOT NULL, split_denominator REAL NOT NULL,"
              " PRIMARY KEY(provider_id,symbol_id,ex_date_utc_ms,event_order)) WITHOUT ROWID;"
              "DROP TABLE provider_actions; ALTER TABLE provider_actions_v19 RENAME TO provider_actions;"
              "CREATE TABLE chart_source_preferences (market TEXT NOT NULL, exchange TEXT NOT NULL,"
              " provider_id TEXT NOT NULL, PRIMARY KEY(market, exchange)) WITHOUT ROWID;"
              "INSERT INTO schema_migrations VALUES (16,0),(17,0),(18,0),(19,0),(20,0),(21,0);");
  const std::string p = "'us-equities@https://query1.finance.yahoo.com'";
  const std::string now = "strftime('%s','now')*1000";
  // 31 days lies one day outside the 30-day window, so this bar tests the age limit, not the
  // timeframe.
  const std::string old_time = "(strftime('%s','now')-31*86400)*1000";
  // Columns are named here because the table now has twelve of them; the three added since version
  // 11 take their defaults.
  exec(old(), "INSERT INTO raw_provider_bars (provider_id,symbol_id,timeframe,time_utc_ms,open,high,low,close,volume)"
              " VALUES (" + p + ",'US:NASDAQ:A','1h'," + now + ",1,1,1,1,1),"
              " (" + p + ",'US:NASDAQ:A','15m'," + now + ",1,1,1,1,1),"
              " (" + p + ",'US:NASDAQ:A','1m'," + now + ",1,1,1,1,1),"
              " (" + p + ",'US:NASDAQ:A','3m'," + now + ",1,1,1,1,1),"
              " (" + p + ",'US:NASDAQ:A','1d'," + now + ",1,1,1,1,1),"
              " (" + p + ",'US:NASDAQ:A','5m'," + old_time + ",1,1,1,1,1),"
              " ('us-equities@other','US:NASDAQ:A','5m'," + now + ",1,1,1,1,1);");
  auto& c = migrate();
  // Of the bars at the preset endpoint, the recent 15m and 1h ones move aside. 1m, 3m and 1d stay
  // for their timeframe, 5m for its age, and the last row for its other endpoint. Twenty
  // characters are enough to tell the ids apart, since "legacy-v21-extended|" is exactly that
  // long.
  EXPECT_EQ(rows(c, "SELECT substr(provider_id,1,20), timeframe FROM raw_provider_bars ORDER BY 1,2"),
            (Rows{{"legacy-v21-extended|", "15m"},
                  {"legacy-v21-extended|", "1h"},
                  {"us-equities@https://", "1d"},
                  {"us-equities@https://", "1m"},
                  {"us-equities@https://", "3m"},
                  {"us-equities@https://", "5m"},
                  {"us-equities@other", "5m"}}));
}

TEST_F(Migration, ReopensNewestBarsAndForgetsNextOpensOfEquities) {
  exec(old(), kVersion11);
  exec(old(), kVersion15);
  // The last two values of each row are is_closed and next_open_ms. Every series has two closed
  // bars, so a change to the newest one can be told from a change to all.
  exec(old(), "INSERT INTO raw_provider_bars VALUES"
              " ('a','US:NASDAQ:A','1d',1,1,1,1,1,1,1,5),('a','US:NASDAQ:A','1d',2,1,1,1,1,1,1,6),"
              " ('a','CRYPTO:BINANCE:BTCUSDT','1d',1,1,1,1,1,1,1,5),('a','CRYPTO:BINANCE:BTCUSDT','1d',2,1,1,1,1,1,1,6),"
              " ('okx','CRYPTO:OKX:BTCUSDT','1m',1,1,1,1,1,1,1,NULL),('okx','CRYPTO:OKX:BTCUSDT','1m',2,1,1,1,1,1,1,NULL);");
  auto& c = migrate();
  // The equity loses both next opens, and its newest bar is open again. The crypto series with
  // next opens is untouched, its newest bar included. The okx series has none, so its newest bar
  // is reopened. Older bars stay closed in all three, and observed_at starts at 0.
  EXPECT_EQ(rows(c, "SELECT provider_id, symbol_id, time_utc_ms, is_closed, next_open_ms, observed_at"
                    " FROM raw_provider_bars ORDER BY 1,2,3"),
            (Rows{{"a", "CRYPTO:BINANCE:BTCUSDT", "1", "1", "5", "0"},
                  {"a", "CRYPTO:BINANCE:BTCUSDT", "2", "1", "6", "0"},
                  {"a", "US:NASDAQ:A", "1", "1", "NULL", "0"},
                  {"a", "US:NASDAQ:A", "2", "0", "NULL", "0"},
                  {"okx", "CRYPTO:OKX:BTCUSDT", "1", "1", "NULL", "0"},
                  {"okx", "CRYPTO:OKX:BTCUSDT", "2", "0", "NULL", "0"}}));
}

TEST_F(Migration, MarksReviewPlansDropsRetiredPlansAndSkipsUnreadableJson) {
  exec(old(), kVersion11);
  exec(old(), "DELETE FROM schema_migrations WHERE version > 11;");
  // The number sits a few levels down, at logic.right.value, so the check has to look inside
  // nested objects to find it.
  const std::string us_hfq = R"({"scope":{"symbol":"US:NASDAQ:A","adjustment":"HFQ"},"logic":{"right":{"value":3}}})";
  // 'done' equals 'review' except for its stage, so a completed plan is what goes unmarked there.
  // 'tolerance' has no value field, but its toleranceAbs number counts too. 'no-number' has a
  // value that is text. 'retired-state' holds resolvedGroups as null, which shows that the
  // presence of the key matters and not its content.
  exec(old(),
       "INSERT INTO trade_plans (id, plan_json, state_json) VALUES"
       " ('review', '" + us_hfq + "', '{\"stage\":\"WAITING\"}'),"
       " ('done', '" + us_hfq + "', '{\"stage\":\"COMPLETED\"}'),"
       " ('bridge', '{\"scope\":{\"symbol\":\"US:BRIDGE:A\",\"adjustment\":\"HFQ\"},\"x\":{\"value\":1}}', '{}'),"
       " ('no-number', '{\"scope\":{\"symbol\":\"US:NASDAQ:A\",\"adjustment\":\"HFQ\"},\"x\":{\"value\":\"a\"}}', '{}'),"
       " ('tolerance', '{\"scope\":{\"symbol\":\"US:NASDAQ:A\",\"adjustment\":\"HFQ\"},\"toleranceAbs\":0.5}', '{\"stage\":\"MANAGING\"}'),"
       " ('retired', '{\"exitGroups\":[]}', '{}'),"
       " ('retired-state', '{}', '{\"resolvedGroups\":null}'),"
       " ('broken', 'not json', 'not json either');"
       "INSERT INTO plan_signals (signal_json) VALUES ('{\"groupId\":1}'), ('{\"planId\":\"review\"}');"
       "INSERT INTO raw_provider_bars VALUES ('p','US:NASDAQ:A','1d',0,1,1,1,1,1);");
  auto& c = migrate();
  // Both retired plans are deleted, while 'broken' survives with 0: text that is not JSON must
  // neither stop the migration nor cost the user the row.
  EXPECT_EQ(rows(c, "SELECT id, review_price_basis FROM trade_plans ORDER BY id"),
            (Rows{{"bridge", "0"}, {"broken", "0"}, {"done", "0"}, {"no-number", "0"}, {"review", "1"},
                  {"tolerance", "1"}}));
  // The signal with a groupId goes the way of the retired plans, and the one with a planId stays.
  EXPECT_EQ(column(c, "SELECT signal_json FROM plan_signals"), (std::vector<std::string>{"{\"planId\":\"review\"}"}));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM plan_journal_entries"), "0");
}

// All pending migrations share one transaction. Starting at version 15, steps 16 to 19 succeed and
// 20 fails, and the file must then be back at 15 with no trace of the four that worked.
TEST_F(Migration, AFailedMigrationLeavesNoneOfTheLaterOnes) {
  exec(old(), kVersion11);
  exec(old(), kVersion15);
  // Migration 20 renames provider ids; make exactly that fail.
  exec(old(),
       "INSERT INTO raw_provider_bars VALUES ('us-equities','US:NASDAQ:A','1h',1,1,1,1,1,1,1,5);"
       "CREATE TRIGGER refuse_rename BEFORE UPDATE OF provider_id ON raw_provider_bars"
       " BEGIN SELECT RAISE(ABORT, 'rename refused'); END;");
  old_.reset();
  // Opens the store directly because migrate() expects success, and the error itself is needed
  // here.
  auto failed = Store::open(file());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "sqlite error: rename refused");

  auto c = raw_connection(file());
  // The inner query sorts the versions before group_concat joins them, so the text can be compared
  // as a whole.
  EXPECT_EQ(scalar(*c, "SELECT group_concat(version, ',') FROM (SELECT version FROM schema_migrations ORDER BY 1)"),
            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15");
  // Migration 16's table, 17's reopening and 18's column are all undone.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM sqlite_master WHERE name='plan_coverage'"), "0");
  // Had migration 17 stayed in effect, this only bar of its equity series would read 0 and NULL,
  // as in the reopening test.
  EXPECT_EQ(rows(*c, "SELECT is_closed, next_open_ms FROM raw_provider_bars"), (Rows{{"1", "5"}}));
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM pragma_table_info('raw_provider_bars') WHERE name='observed_at'"), "0");

  exec(*c, "DROP TRIGGER refuse_rename");
  c.reset();
  // With the trigger gone, the same file upgrades fully, so the failure left nothing that blocks
  // another attempt. A highest version of 27 with 27 rows means no gap in the records, and the
  // hourly bar now carries its legacy id.
  auto& after = migrate();
  EXPECT_EQ(scalar(after, "SELECT max(version) || '/' || count(*) FROM schema_migrations"), "27/27");
  EXPECT_EQ(scalar(after, "SELECT provider_id FROM raw_provider_bars"), "legacy-v19-hours|us-equities");
}

}  // namespace
}  // namespace qx::storage
