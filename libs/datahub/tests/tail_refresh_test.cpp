#include "qx/datahub/tail_refresh.hpp"

#include <gtest/gtest.h>

#include "history_fixture.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/gate.hpp"
#include "qx/math/time_arith.hpp"

namespace qx {
namespace {

using namespace hubtest;


struct TailFixture : HistoryFixture {
  std::int64_t minute_now = 0;
  TailFixture() {
    minute_now = math::floor_to_step(clock->wall_ms(), kMinute);
    clock->set_wall_ms(minute_now + 30000);
  }
};

MarketResult<std::uint64_t> refresh(std::shared_ptr<DataHub> hub, const SymbolId& symbol, const Timeframe& tf,
                                 std::int64_t since) {
  return block_on(hub->history().refresh_plan_tail(symbol, tf, since, AdjustmentMode::NONE));
}

std::size_t drain(rt::BroadcastReceiver<SourceStreamEvent>& rx, std::size_t* closed) {
  std::size_t n = 0;
  for (auto m = rx.try_recv(); m; m = rx.try_recv()) {
    ++n;
    if (std::holds_alternative<BarClosed>(m->second)) ++*closed;
  }
  return n;
}

TEST(TailRefresh, PagesBackToSinceAndPublishesEveryChangedBar) {
  for (std::uint64_t per_request : {1000u, 100u}) {
    TailFixture f;
    const std::int64_t since = f.minute_now - 180 * kMinute;
    f.cache("binance", kBtc, Timeframe::M1, run_of(since - 9 * kMinute, 10));
    f.crypto->desc.max_bars_per_request = per_request;
    if (per_request == 1000) {
      f.crypto->script->bars.queue.push_back(run_of(since - 500 * kMinute, 681));
    } else {
      f.crypto->script->bars.queue.push_back(run_of(f.minute_now - 99 * kMinute, 100));
      f.crypto->script->bars.queue.push_back(run_of(f.minute_now - 199 * kMinute, 100));
    }
    auto hub = f.build();
    auto events = hub->live_streams().subscribe_events();
    auto published = refresh(hub, kBtc, Timeframe::M1, since);
    ASSERT_TRUE(published) << published.error().message();
    // The cached row at `since` was observed later than this refresh's clock says, so the
    // store keeps it: 180 changed rows.
    EXPECT_EQ(*published, 180u) << per_request;

    const auto& asked = f.crypto->script->history_requests;
    ASSERT_EQ(asked.size(), per_request == 1000 ? 1u : 2u);
    EXPECT_EQ(asked[0].end, f.minute_now + 30000);
    EXPECT_EQ(asked[0].limit, per_request);
    if (per_request == 100) {
      EXPECT_EQ(asked[1].end, f.minute_now - 99 * kMinute - 1);
    }
    for (auto p : f.crypto->script->history_priorities) EXPECT_EQ(p, RequestPriority::Low);

    auto stored = f.cached("binance", kBtc, Timeframe::M1);
    EXPECT_EQ(stored.size(), 190u);
    EXPECT_EQ(stored.back().time, f.minute_now);
    std::size_t closed = 0;
    EXPECT_EQ(drain(events, &closed), 180u);
    EXPECT_EQ(closed, 179u);  // the newest minute is still forming
    EXPECT_TRUE(hub->providers().activity_snapshot()["binance"].last_sync_ms);
  }
}

TEST(TailRefresh, NothingAtOrAfterSinceStoresNothing) {
  TailFixture f;
  const std::int64_t since = f.minute_now - 10 * kMinute;
  f.crypto->script->bars.fallback = run_of(f.minute_now - 100 * kMinute, 20);
  auto hub = f.build();
  auto published = refresh(hub, kBtc, Timeframe::M1, since);
  ASSERT_TRUE(published);
  EXPECT_EQ(*published, 0u);
  EXPECT_EQ(f.store->calls("store_bars_detailed"), 0u);
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 1u);
}

TEST(TailRefresh, EquitySeamWithTheCacheMustBeCompleteOrABreak) {
  {
    // 10:05 and 10:10 missing between the cached 10:00 and the first new bar.
    HistoryFixture f;
    const std::int64_t since = ny(2023, 11, 14, 10, 0);
    f.cache("us-equities", kNvda, Timeframe::M5, {bar_at(since)});
    f.equities->script->bars.fallback = run_of(ny(2023, 11, 14, 10, 15), 9, kM5);
    auto hub = f.build();
    auto events = hub->live_streams().subscribe_events();
    auto published = refresh(hub, kNvda, Timeframe::M5, since);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(),
              MarketError::incomplete_history("Missing regular-session candles after 2023-11-14 10:00 America/New_York"));
    EXPECT_EQ(f.cached("us-equities", kNvda, Timeframe::M5).size(), 1u);
    std::size_t closed = 0;
    EXPECT_EQ(drain(events, &closed), 0u);
  }
  {
    // Yesterday's last bar, then today's open: a session break, stored as the next open.
    HistoryFixture f;
    const std::int64_t since = ny(2023, 11, 13, 15, 55);
    f.cache("us-equities", kNvda, Timeframe::M5, {bar_at(since)});
    f.equities->script->bars.fallback = run_of(ny(2023, 11, 14, 9, 30), 18, kM5);
    auto hub = f.build();
    auto published = refresh(hub, kNvda, Timeframe::M5, since);
    ASSERT_TRUE(published) << published.error().message();
    auto rows = f.store->inner().bar_rows_before("us-equities", kNvda, Timeframe::M5, since + 1, 1);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ((*rows)[0].next_open_ms, ny(2023, 11, 14, 9, 30));
  }
}

rt::Task<void> refresh_into(std::shared_ptr<DataHub> hub, std::int64_t since, MarketResult<std::uint64_t>* out) {
  *out = co_await hub->history().refresh_plan_tail(kBtc, Timeframe::M1, since, AdjustmentMode::NONE);
}

TEST(TailRefresh, ConcurrentRefreshesOfOneSeriesShareOneRun) {
  TailFixture f;
  const std::int64_t since = f.minute_now - 10 * kMinute;
  f.crypto->script->bars.fallback = run_of(since - 5 * kMinute, 16);
  auto latch = std::make_shared<Latch>();
  f.crypto->script->holds["fetch_history"] = latch;
  auto hub = f.build();
  MarketResult<std::uint64_t> a, b;
  Runner run;
  run.spawn(refresh_into(hub, since, &a));
  run.until([&] { return latch->arrived() == 1; });
  run.spawn(refresh_into(hub, since, &b));
  latch->open();
  run.finish();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, 11u);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 1u);
}

TEST(TailRefresh, StopsAfterItsPageCapOnAVeryStaleSeries) {
  TailFixture f;
  f.crypto->desc.max_bars_per_request = 10;
  for (std::size_t k = 0; k < kMaxTailPages + 5; ++k) {
    f.crypto->script->bars.queue.push_back(
        run_of(f.minute_now - static_cast<std::int64_t>(10 * k + 9) * kMinute, 10));
  }
  auto hub = f.build();
  auto published = refresh(hub, kBtc, Timeframe::M1, f.minute_now - 100 * math::kMsPerDay);
  ASSERT_TRUE(published) << published.error().message();
  EXPECT_EQ(f.crypto->script->count("fetch_history"), kMaxTailPages);
  EXPECT_EQ(f.cached("binance", kBtc, Timeframe::M1).size(), kMaxTailPages * 10);
}

TEST(TailRefresh, FailureIsRecordedAndTheSeriesRestsBeforeAskingAgain) {
  TailFixture f;
  f.crypto->script->errors["fetch_history"] = MarketError::network("down");
  auto hub = f.build();
  const std::int64_t since = f.minute_now - 10 * kMinute;
  auto first = refresh(hub, kBtc, Timeframe::M1, since);
  ASSERT_FALSE(first);
  EXPECT_EQ(hub->providers().activity_snapshot()["binance"].last_error, "upstream network error: down");
  auto resting = refresh(hub, kBtc, Timeframe::M1, since);
  ASSERT_FALSE(resting);
  EXPECT_EQ(resting.error(), MarketError::network("down"));
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 1u);

  f.crypto->script->errors.clear();
  f.clock->advance_ms(HubEnvironment{}.tail_refresh_cooldown.count() + 1);
  EXPECT_TRUE(refresh(hub, kBtc, Timeframe::M1, since));
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 2u);
}

TEST(PlanBars, FreshCompleteCacheNeedsNeitherRefreshNorBackfill) {
  TailFixture f;
  f.cache("binance", kBtc, Timeframe::M1, run_of(f.minute_now - 4999 * kMinute, 5000));
  auto hub = f.build();
  auto answer = block_on(hub->history().plan_bars(kBtc, Timeframe::M1, AdjustmentMode::NONE, true));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->raw_bars.size(), 5000u);
  EXPECT_FALSE(answer->delta_pending);
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 0u);
}

TEST(PlanBars, StaleCacheIsRefreshedAtOnceThenOlderHistoryBackfilled) {
  TailFixture f;
  const std::int64_t newest = f.minute_now - 3 * kMinute;
  f.cache("binance", kBtc, Timeframe::M1, run_of(newest - 99 * kMinute, 100));
  f.crypto->script->bars.queue.push_back(run_of(newest, 4));                         // the tail refresh
  f.crypto->script->bars.queue.push_back(run_of(newest - 1099 * kMinute, 1000));     // backfill page 1
  f.crypto->script->bars.queue.push_back(run_of(newest - 1599 * kMinute, 500));      // backfill page 2
  auto hub = f.build();
  auto answer = block_on(hub->history().plan_bars(kBtc, Timeframe::M1, AdjustmentMode::NONE, true));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->raw_bars.back().time, f.minute_now);
  EXPECT_EQ(answer->raw_bars.size(), 1603u);
  EXPECT_FALSE(answer->delta_pending);
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 4u);  // refresh, two pages, the empty end
}

TEST(PlanBars, BackfillHittingAHoleKeepsTheBarsKnownSoFar) {
  TailFixture f;
  const std::int64_t newest = f.minute_now;
  f.cache("binance", kBtc, Timeframe::M1, run_of(newest - 99 * kMinute, 100));
  f.crypto->script->bars.fallback = run_of(newest - 300 * kMinute, 10);  // ends far short of the cursor
  auto hub = f.build();
  auto answer = block_on(hub->history().plan_bars(kBtc, Timeframe::M1, AdjustmentMode::NONE, true));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->raw_bars.size(), 100u);
}

}  // namespace
}  // namespace qx
