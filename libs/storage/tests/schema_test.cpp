#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "storage_test_util.hpp"

namespace qx::storage {
namespace {

using namespace testing;

// The inner query sorts first, so the versions are joined in number order and can be compared as
// one text.
std::string all_versions(sql::Connection& c) {
  return scalar(c, "SELECT group_concat(version, ',') FROM (SELECT version FROM schema_migrations ORDER BY version)");
}

// Must list each migration the store records, so a new migration needs its number added here.
const char* const kAllVersions = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27";

// "name TYPE notnull default pk" for each column, in table order.
std::string describe_columns(sql::Connection& c, const std::string& table) {
  std::string out;
  // "notnull" is quoted because NOTNULL is also an SQL operator. The table name is pasted in
  // unescaped, which is enough for the fixed names used here.
  for (auto& r : rows(c, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')")) {
    if (!out.empty()) out += "; ";
    out += r[0] + " " + r[1];
    if (r[2] == "1") out += " NN";
    // The text "NULL" stands for SQL NULL, meaning the column has no default. Other defaults
    // appear as written in SQL, quotes included, as in ='USD'.
    if (r[3] != "NULL") out += " =" + r[3];
    // pk is the column's place in the primary key, counted from 1, with 0 for columns outside it.
    // The second key column of bars_cache thus reads "timeframe TEXT NN pk2".
    if (r[4] != "0") out += " pk" + r[4];
  }
  return out;
}

TEST(Schema, NewFileHasEveryTableWithExactlyItsColumns) {
  TempDir dir;
  auto store = open_store(dir.path() / "orvex.sqlite");
  ASSERT_TRUE(store);
  auto c = raw_connection(dir.path() / "orvex.sqlite");

  struct Expected {
    const char* table;
    bool without_rowid;
    const char* columns;
  };
  // In tables WITHOUT ROWID, SQLite makes primary key columns NOT NULL by itself, so they all show
  // NN. In ordinary tables it does not, so drawings.id has no NN, while watchlist_items declares
  // it for its keys.
  const Expected tables[] = {
      {"schema_migrations", false, "version INTEGER pk1; applied_at_ms INTEGER NN"},
      {"bars_cache", true,
       "symbol_id TEXT NN pk1; timeframe TEXT NN pk2; time_utc_ms INTEGER NN pk3; open REAL NN; high REAL NN; "
       "low REAL NN; close REAL NN; volume REAL NN"},
      {"corporate_actions", true,
       "symbol_id TEXT NN pk1; ex_date_utc_ms INTEGER NN pk2; dividend_per_share REAL NN; split_numerator REAL NN; "
       "split_denominator REAL NN"},
      {"symbols_meta", false,
       "symbol_id TEXT pk1; display_name TEXT NN; meta_json TEXT NN; updated_at_ms INTEGER NN"},
      {"provider_configs", false,
       "provider_id TEXT pk1; enabled INTEGER NN =1; api_key TEXT; endpoint_url TEXT; updated_at_ms INTEGER NN"},
      {"raw_provider_bars", true,
       "provider_id TEXT NN pk1; symbol_id TEXT NN pk2; timeframe TEXT NN pk3; time_utc_ms INTEGER NN pk4; "
       "open REAL NN; high REAL NN; low REAL NN; close REAL NN; volume REAL NN; is_closed INTEGER NN =0; "
       "next_open_ms INTEGER; observed_at INTEGER NN =0"},
      {"provider_actions", true,
       "provider_id TEXT NN pk1; symbol_id TEXT NN pk2; ex_date_utc_ms INTEGER NN pk3; event_order INTEGER NN pk4; "
       "dividend_per_share REAL NN; split_numerator REAL NN; split_denominator REAL NN"},
      {"provider_action_sync", false,
       "provider_id TEXT NN pk1; symbol_id TEXT NN pk2; checked_at INTEGER NN"},
      {"provider_sessions", true,
       "provider_id TEXT NN pk1; symbol_id TEXT NN pk2; start_ms INTEGER NN pk3; end_ms INTEGER NN; kind TEXT NN"},
      {"provider_drawing_histories", true, "provider_id TEXT NN pk1; symbol_id TEXT NN pk2; payload TEXT NN"},
      {"provider_drawing_bases", true,
       "provider_id TEXT NN pk1; symbol_id TEXT NN pk2; scale REAL NN; offset REAL NN"},
      {"provider_symbol_catalogs", true,
       "source TEXT NN pk1; query TEXT NN pk2; updated_at_ms INTEGER NN; symbols_json TEXT NN"},
      {"saved_market_endpoints", true, "provider_id TEXT NN pk1; endpoint_url TEXT NN pk2; api_key TEXT"},
      {"chart_source_preferences", true, "market TEXT NN pk1; exchange TEXT NN pk2; provider_id TEXT NN"},
      {"indicator_templates", false, "id TEXT pk1; name TEXT NN; payload_json TEXT NN; updated_at_ms INTEGER NN"},
      {"drawings", false,
       "id TEXT pk1; symbol_id TEXT NN; payload_json TEXT NN; revision INTEGER NN; updated_at_ms INTEGER NN; "
       "z_order INTEGER NN =0"},
      {"drawing_deletions", false, "id TEXT pk1; symbol_id TEXT NN; revision INTEGER NN"},
      {"drawing_templates", true, "kind TEXT NN pk1; name TEXT NN pk2; payload_json TEXT NN; updated_at_ms INTEGER NN"},
      {"drawing_images", true,
       "asset_key TEXT NN pk1; mime_type TEXT NN; data BLOB NN; updated_at_ms INTEGER NN"},
      {"watchlist_groups", false, "id TEXT pk1; name TEXT NN; sort_order INTEGER NN =0; updated_at_ms INTEGER NN"},
      {"watchlist_items", false, "group_id TEXT NN pk1; symbol_id TEXT NN pk2; sort_order INTEGER NN =0"},
      {"workspace_layouts", false,
       "id TEXT pk1; name TEXT NN; is_active INTEGER NN =0; payload_json TEXT NN; updated_at_ms INTEGER NN"},
      {"trade_plans", false,
       "revision INTEGER pk1; id TEXT NN; plan_json TEXT NN; state_json TEXT NN; progress INTEGER NN =0; "
       "review_price_basis INTEGER NN =0; evaluated_bar INTEGER; evaluated_ms INTEGER; heartbeat_ms INTEGER; "
       "feed_phase TEXT"},
      {"plan_signals", false, "id INTEGER pk1; signal_json TEXT NN; notification TEXT"},
      {"plan_coverage", false,
       "id INTEGER pk1; plan_id TEXT NN; at_ms INTEGER NN; since_ms INTEGER; phase TEXT NN"},
      {"plan_journal_entries", true,
       "id TEXT NN pk1; plan_id TEXT NN; symbol TEXT NN; timeframe TEXT NN; side TEXT NN; plan_name TEXT NN; "
       "account_size REAL; currency TEXT NN ='USD'; thesis TEXT NN =''; plan_snapshot_json TEXT; "
       "executions_json TEXT NN ='[]'; entry_price REAL; exit_price REAL; planned_sl REAL; planned_tp REAL; "
       "realized_pnl REAL; account_return_pct REAL; outcome TEXT NN ='OPEN'; r_multiple REAL; holding_high REAL; "
       "holding_low REAL; deviations_json TEXT NN ='[]'; tags_json TEXT NN ='[]'; notes TEXT NN =''; "
       "snapshot_data_url TEXT; opened_at_ms INTEGER NN; closed_at_ms INTEGER; updated_at_ms INTEGER NN"},
      {"app_settings", true, "key TEXT NN pk1; value TEXT NN; updated_at_ms INTEGER NN"},
      {"custom_indicators", true,
       "id TEXT NN pk1; name TEXT NN; short_name TEXT NN; placement TEXT NN ='MAIN'; source TEXT NN; "
       "description TEXT NN =''; updated_at_ms INTEGER NN"},
      {"notification_channels", true,
       "id TEXT NN pk1; kind TEXT NN; name TEXT NN; enabled INTEGER NN =1; config_json TEXT NN; "
       "updated_at_ms INTEGER NN"},
  };
  std::set<std::string> expected_names;
  for (const auto& t : tables) {
    // Adds the table's name to a failure, as the compared column texts don't contain it.
    SCOPED_TRACE(t.table);
    expected_names.insert(t.table);
    EXPECT_EQ(describe_columns(*c, t.table), t.columns);
    // wr is 1 for a table made WITHOUT ROWID, which the column list alone does not reveal.
    EXPECT_EQ(scalar(*c, std::string("SELECT wr FROM pragma_table_list WHERE name='") + t.table + "'"),
              t.without_rowid ? "1" : "0");
  }
  auto actual = column(*c, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
  // Compares the whole set, so a table that exists but is not described above fails as well.
  // SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT brings, are filtered out
  // by name.
  EXPECT_EQ(std::set<std::string>(actual.begin(), actual.end()), expected_names);
  EXPECT_EQ(rows(*c, "SELECT sql FROM sqlite_master WHERE name='trade_plans'")[0][0].find("AUTOINCREMENT") !=
                std::string::npos,
            true);
  EXPECT_EQ(all_versions(*c), kAllVersions);
}

TEST(Schema, IndexesTriggerAndConnectionSettings) {
  TempDir dir;
  auto store = open_store(dir.path() / "orvex.sqlite");
  ASSERT_TRUE(store);
  auto c = raw_connection(dir.path() / "orvex.sqlite");

  // index -> (table, indexed columns or expressions as "name" or "<expr>", unique, partial)
  auto indexes = rows(*c,
                      "SELECT name, tbl_name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name");
  std::map<std::string, std::string> on;
  // Only indexes with SQL text of their own are here; the ones SQLite builds for primary keys have
  // none and were left out by the query.
  for (auto& r : indexes) on[r[0]] = r[1];
  const std::map<std::string, std::string> expected = {
      {"coverage_plan", "plan_coverage"},        {"idx_drawings_symbol", "drawings"},
      {"idx_drawings_symbol_order", "drawings"}, {"idx_plan_journal_opened", "plan_journal_entries"},
      {"idx_watchlist_items_group", "watchlist_items"},
      {"indeterminate_bar", "plan_coverage"},     {"signals_plan", "plan_signals"},
  };
  EXPECT_EQ(on, expected);
  // index_xinfo also lists columns SQLite adds to find the row, such as the rowid; key=1 leaves
  // just the indexed ones. An indexed expression has no name and is shown as "<expr>", as in
  // signals_plan.
  auto key_columns = [&](const std::string& index) {
    std::string out;
    for (auto& r : rows(*c, "SELECT name, desc FROM pragma_index_xinfo('" + index + "') WHERE key=1")) {
      if (!out.empty()) out += ",";
      out += r[0] == "NULL" ? "<expr>" : r[0];
      if (r[1] == "1") out += " DESC";
    }
    return out;
  };
  EXPECT_EQ(key_columns("idx_drawings_symbol"), "symbol_id");
  EXPECT_EQ(key_columns("idx_drawings_symbol_order"), "symbol_id,z_order");
  EXPECT_EQ(key_columns("idx_watchlist_items_group"), "group_id,sort_order");
  EXPECT_EQ(key_columns("coverage_plan"), "plan_id,id");
  EXPECT_EQ(key_columns("indeterminate_bar"), "plan_id,phase,at_ms");
  EXPECT_EQ(key_columns("signals_plan"), "<expr>,id");
  EXPECT_EQ(key_columns("idx_plan_journal_opened"), "opened_at_ms DESC");
  // Joins two flags into one text: "11" means both unique and partial, so uniqueness holds only
  // for rows that meet the index's condition.
  EXPECT_EQ(scalar(*c, "SELECT \"unique\" || partial FROM pragma_index_list('plan_coverage') "
                       "WHERE name='indeterminate_bar'"),
            "11");

  // The trigger remembers a deleted drawing, replacing an earlier deletion of the id.
  exec(*c, "INSERT INTO drawings (id, symbol_id, payload_json, revision, updated_at_ms) VALUES ('d1','US:NASDAQ:A','{}',3,0);"
           "DELETE FROM drawings WHERE id='d1';"
           "INSERT INTO drawings (id, symbol_id, payload_json, revision, updated_at_ms) VALUES ('d1','US:NASDAQ:B','{}',5,0);"
           "DELETE FROM drawings WHERE id='d1';");
  // d1 was deleted twice, first at revision 3 under symbol A and then at 5 under B. One row with
  // the later values shows that the second deletion replaced the first and did not fail on the
  // duplicate id.
  EXPECT_EQ(rows(*c, "SELECT id, symbol_id, revision FROM drawing_deletions"),
            (std::vector<std::vector<std::string>>{{"d1", "US:NASDAQ:B", "5"}}));

  // The write-ahead log is a setting that stays with the file.
  EXPECT_EQ(scalar(*c, "PRAGMA journal_mode"), "wal");
}

TEST(Schema, ReopeningAnUpToDateFileRunsNoMigrationAgain) {
  TempDir dir;
  const auto file = dir.path() / "orvex.sqlite";
  // The opened store is not kept, so the call further down opens an existing file anew.
  ASSERT_TRUE(open_store(file));
  auto c = raw_connection(file);
  // Mark the recorded times so that a rerun of any migration would show.
  exec(*c, "UPDATE schema_migrations SET applied_at_ms = 7");
  // Closes the raw connection so that the second open does not share the file with it.
  c.reset();
  ASSERT_TRUE(open_store(file));
  c = raw_connection(file);
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM schema_migrations WHERE applied_at_ms <> 7"), "0");
  // The count above would also be 0 if rows had vanished, so this checks that all versions are
  // still recorded.
  EXPECT_EQ(all_versions(*c), kAllVersions);
}

}  // namespace
}  // namespace qx::storage
