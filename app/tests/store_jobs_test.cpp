#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "plans/plan_monitor.hpp"
#include "plans/plan_run_log.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/runtime/spawn.hpp"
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

// A store job of the hub still running when the application ends (a chart's tail refresh
// writing its bars) hands its result to the runtime's context when it is done, so the
// end waits for it before that context goes. Its task holds the hub, as the history
// paths' tasks do, so the hub and its pool outlive everything the application drops
// first. The job is held until the end is about to wait for the job's pool: an end that
// never waits for it comes past with the job still held.
TEST(Setup, TheEndWaitsForTheHubsStoreJobsBeforeTheirContextGoes) {
  TempDir dir;
  auto h = std::make_unique<test::AppHarness>(dir.path());
  auto hub = h->hub();
  ASSERT_NE(hub, nullptr);
  struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    bool open = false;
    bool done = false;
  };
  auto hold = std::make_shared<Hold>();
  auto task = [](std::shared_ptr<DataHub> hub, std::shared_ptr<Hold> hold) -> rt::Task<void> {
    // Named, not a temporary of the co_await: GCC 12 would destroy that closure twice.
    auto job = [hold] {
      std::unique_lock lock(hold->m);
      hold->started = true;
      hold->cv.notify_all();
      hold->cv.wait(lock, [&] { return hold->open; });
      hold->done = true;
      return 0;
    };
    co_await hub->history().blocking_pool().run(std::move(job));
  };
  h->app.runtime().spawn_detached(task(hub, hold));
  {
    std::unique_lock lock(hold->m);
    hold->cv.wait(lock, [&] { return hold->started; });
  }
  const rt::BlockingPool* pool = &hub->history().blocking_pool();
  hub.reset();
  h->app.runtime().on_pool_wait_for_testing([&](const rt::BlockingPool& waited) {
    if (&waited != pool) return;
    std::lock_guard lock(hold->m);
    hold->open = true;
    hold->cv.notify_all();
  });
  h.reset();
  std::lock_guard lock(hold->m);
  // Left held otherwise: let go now, it would hand its result to a context that is gone.
  EXPECT_TRUE(hold->done) << "the application ended while a store job of the hub still ran";
}

}  // namespace
}  // namespace qx::app
