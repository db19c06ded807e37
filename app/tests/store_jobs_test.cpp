#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "plans/plan_monitor.hpp"
#include "plans/plan_run_log.hpp"
#include "workspace/drawing_jobs.hpp"

namespace qx::app {
namespace {

using test::TempDir;

DrawingObject trend_line(std::string id, std::uint64_t revision) {
  return test::trend_line(std::move(id), "CRYPTO:BINANCE:BTCUSDT", revision);
}

class StoreJobs : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<storage::Store> store = *storage::Store::open(dir.path() / "orvex.sqlite");
};

TEST_F(StoreJobs, DeleteDrawingAnswersTheSymbolItHadOrTheConflict) {
  ASSERT_TRUE(store->upsert_drawing(trend_line("d1", 3)));
  // Unknown id: nothing to delete, no symbol; with a revision it is a conflict.
  auto unknown = delete_drawing_job(*store, *store, "never", std::nullopt);
  ASSERT_TRUE(unknown.has_value()) << unknown.error().message();
  EXPECT_FALSE(unknown->has_value());
  auto conflict = delete_drawing_job(*store, *store, "never", 1);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().message(), "drawing revision conflict: never");

  auto stale = delete_drawing_job(*store, *store, "d1", 2);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(store->list_drawings(*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT"))->size(), 1u);

  auto done = delete_drawing_job(*store, *store, "d1", 3);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(done->value().to_string(), "CRYPTO:BINANCE:BTCUSDT");
  EXPECT_TRUE(store->list_drawings(**done)->empty());
}

TEST_F(StoreJobs, UnreferencedRecentImagesSurviveADeletion) {
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G'};
  ASSERT_TRUE(store->save_drawing_image("asset-1", "image/png", png));
  ASSERT_TRUE(store->upsert_drawing(trend_line("d1", 1)));
  ASSERT_TRUE(delete_drawing_job(*store, *store, "d1", std::nullopt).has_value());
  auto image = store->load_drawing_image("asset-1");
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(image->has_value());
}

TEST_F(StoreJobs, ClearAndRunLogPassTheStoreResultsThrough) {
  ASSERT_TRUE(store->upsert_drawing(trend_line("a", 1)));
  ASSERT_TRUE(store->upsert_drawing(trend_line("b", 1)));
  const auto symbol = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  auto cleared = clear_symbol_drawings_job(*store, *store, symbol, std::nullopt);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(*cleared, 2u);
  auto log = plan_run_log_job(*store, "no-such-plan");
  ASSERT_TRUE(log.has_value()) << log.error().message();
  EXPECT_TRUE(log->coverage.empty());
  EXPECT_TRUE(log->signals.empty());
}

// A store whose trade plans cannot be listed must not end the program at start: the
// reason is logged and kept, and everything else starts.
TEST(Setup, PlansThatCannotBeLoadedDoNotStopTheStart) {
  TempDir dir;
  { ASSERT_TRUE(storage::Store::open(dir.path() / "orvex.sqlite").has_value()); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "orvex.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE trade_plans RENAME TO trade_plans_gone", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  test::AppHarness h(dir.path());
  ASSERT_NE(h.hub(), nullptr);
  ASSERT_NE(h.app.objects().startup.get(), nullptr);
  EXPECT_EQ(h.app.objects().startup.get()->reason, std::nullopt);
  auto notes = h.app.notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("trade plans could not be loaded at start: sqlite error: ", 0), 0u) << notes[0];
  // The plan monitor runs without feeds, so the plan commands answer rather than vanish.
  auto monitor = h.app.objects().plan_monitor.get();
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->feeds().empty());
}

}  // namespace
}  // namespace qx::app
