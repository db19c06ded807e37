#pragma once
// Storage tests work on a real database file in a temporary folder, and look at it
// through a second, plain connection.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qx/storage/store.hpp"
#include "qx/testing/parse.hpp"
#include "qx/testing/temp_dir.hpp"
#include "sqlite.hpp"

namespace qx::storage::testing {

namespace fs = std::filesystem;

struct TempDir : qx::test::TempDir {
  TempDir() : qx::test::TempDir("orvex-storage") {}
};

inline std::unique_ptr<sql::Connection> raw_connection(const fs::path& file) {
  auto c = sql::Connection::open(file.string());
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
  if (c) (void)(*c)->execute_batch("PRAGMA busy_timeout = 5000;");
  return c ? std::move(*c) : nullptr;
}

// A store on a fresh file, and a plain connection to look at that file.
class StoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::open(dir.path() / "orvex.sqlite");
    ASSERT_TRUE(s) << s.error().message();
    store = *s;
  }
  std::unique_ptr<sql::Connection> raw() { return raw_connection(dir.path() / "orvex.sqlite"); }

  TempDir dir;
  std::shared_ptr<Store> store;
};

inline void exec(sql::Connection& c, const std::string& sql) {
  auto st = c.execute_batch(sql);
  ASSERT_TRUE(st.has_value()) << st.error().message() << "\nin: " << sql;
}

// Every row of a query, each value as text: NULL as "NULL", numbers as SQLite prints them.
inline std::vector<std::vector<std::string>> rows(sql::Connection& c, const std::string& query) {
  std::vector<std::vector<std::string>> out;
  auto stmt = c.prepare(query);
  EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().message()) << "\nin: " << query;
  if (!stmt) return out;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message());
    if (!row || !*row) break;
    std::vector<std::string> values;
    int n = sqlite3_column_count(stmt->raw());
    for (int i = 0; i < n; ++i) {
      if (sqlite3_column_type(stmt->raw(), i) == SQLITE_NULL) {
        values.push_back("NULL");
      } else {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), i));
        values.emplace_back(t ? t : "");
      }
    }
    out.push_back(std::move(values));
  }
  return out;
}

inline std::vector<std::string> column(sql::Connection& c, const std::string& query) {
  std::vector<std::string> out;
  for (auto& r : rows(c, query)) out.push_back(r.empty() ? "" : r[0]);
  return out;
}

inline std::string scalar(sql::Connection& c, const std::string& query) {
  auto r = rows(c, query);
  return r.empty() || r[0].empty() ? "<no row>" : r[0][0];
}

inline std::shared_ptr<Store> open_store(const fs::path& file) {
  auto s = Store::open(file);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? *s : nullptr;
}

using qx::test::sym;

// A small valid plan and one signal of it, for the plan and journal tables.
inline TradePlan make_plan(std::string id = "p1") {
  auto p = json::read_trade_plan_json(
      R"({"id":"ID","name":"Breakout","enabled":true,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h",)"
      R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":100}},"stopLoss":{"value":90}})");
  EXPECT_TRUE(p) << p.error().text();
  p->id = std::move(id);
  return *p;
}

inline Signal make_signal(const TradePlan& plan, std::int64_t at) {
  Signal s;
  s.planId = plan.id;
  s.name = plan.name;
  s.scope = plan.scope;
  s.price = 101.5;
  s.barTime = at;
  s.atMs = at;
  return s;
}

}  // namespace qx::storage::testing
