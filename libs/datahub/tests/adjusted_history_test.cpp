/*
 * Checks when a history request is answered from stored bars, when it goes to the provider, and
 * what happens if the provider fails. Each test stores bars and scripts a fake adapter through the
 * fixture, then builds the hub and reads both the answer and the adapter's call counts. The counts
 * matter as much as the bars, since they tell a cache answer from a fetched one. Setup comes
 * before build() throughout, apart from a store failure injected late in the last test.
 */
#include "qx/datahub/adjusted_history.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "history_fixture.hpp"
#include "qx/datahub/gate.hpp"
#include "qx/math/time_arith.hpp"

namespace qx {
namespace {

using namespace hubtest;


// Blocks until the answer is there. The defaults ask for unadjusted bars without forcing, so a
// test names only what it varies.
MarketResult<AdjustedHistoryAnswer> load(std::shared_ptr<DataHub> hub, const SymbolId& symbol, const Timeframe& tf,
                                      std::uint64_t limit, HistoryLoadMode mode,
                                      AdjustmentMode adjustment = AdjustmentMode::NONE, bool force = false) {
  return block_on(hub->history().adjusted_history(symbol, tf, limit, adjustment, mode, force, RequestPriority::High));
}

TEST(AdjustedHistorySizing, LeastCachedBarsAndVintagePrefix) {
  // The least count is half the limit, rounded down and held between 1 and 50: 3 gives 1, 60 gives
  // 30, and 120 gives 50 instead of 60.
  const std::pair<std::uint64_t, std::uint64_t> least[] = {{1, 1}, {3, 1}, {60, 30}, {100, 50}, {120, 50}, {50000, 50}};
  for (auto [limit, want] : least) EXPECT_EQ(min_cached_bars(limit), want) << limit;
  // The prefix runs up to and including the last "|", which drops the date but keeps the
  // adjustment. A key without "|" has no prefix, and "a|" is its own.
  EXPECT_EQ(vintage_prefix("cn-equities|qfq|20240301"), "cn-equities|qfq|");
  EXPECT_EQ(vintage_prefix("cn-equities"), std::nullopt);
  EXPECT_EQ(vintage_prefix("a|"), "a|");
}

// Full mode holds the limit between 1 and 50000, progressive mode caps it at 1000, and 300 passes
// through unchanged.
TEST(AdjustedHistory, RequestLimitFollowsTheMode) {
  struct Case {
    std::uint64_t limit;
    HistoryLoadMode mode;
    std::uint64_t asked;
  };
  const Case cases[] = {
      {0, HistoryLoadMode::FULL, 1},
      {60000, HistoryLoadMode::FULL, 50000},
      {60000, HistoryLoadMode::PROGRESSIVE, 1000},
      {300, HistoryLoadMode::PROGRESSIVE, 300},
  };
  for (const auto& c : cases) {
    // A new fixture per case starts with an empty cache and an empty request log, so exactly one
    // request is expected.
    HistoryFixture f;
    auto hub = f.build();
    ASSERT_TRUE(load(hub, kBtc, Timeframe::M1, c.limit, c.mode));
    ASSERT_EQ(f.crypto->script->history_requests.size(), 1u);
    EXPECT_EQ(f.crypto->script->history_requests[0].limit, c.asked) << c.limit;
    // No end time means the newest bars are asked for.
    EXPECT_FALSE(f.crypto->script->history_requests[0].end);
  }
}

struct CryptoCache : HistoryFixture {
  // Open time of the newest bar of the main run; setups that add later bars must move it along.
  std::int64_t newest = 0;
  // `n` closed minutes whose newest is `age_steps` minutes before now (0: the forming one).
  void fill(std::size_t n, std::int64_t age_steps) {
    const std::int64_t now = math::floor_to_step(clock->wall_ms(), kMinute);
    // Thirty seconds into the minute, so the minute at `now` is still forming.
    clock->set_wall_ms(now + 30000);
    newest = now - age_steps * kMinute;
    // The run starts n - 1 minutes before `newest`: fill(100, 2) stores the minutes from now - 101
    // to now - 2.
    cache("binance", kBtc, Timeframe::M1, run_of(newest - static_cast<std::int64_t>(n - 1) * kMinute, n));
  }
};

TEST(AdjustedHistory, CompleteFreshCacheAnswersWithoutTheProvider) {
  CryptoCache f;
  // All 100 requested bars are stored and the last is the running minute, so neither count, gaps
  // nor age calls for a fetch.
  f.fill(100, 0);
  // Set on the adapter to show that a cache answer still carries the source's own properties.
  f.crypto->desc.supports_websocket = true;
  f.crypto->marks_ext_volume_incomplete = true;
  auto hub = f.build();
  auto answer = load(hub, kBtc, Timeframe::M1, 100, HistoryLoadMode::FULL);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_TRUE(answer->from_cache);
  EXPECT_FALSE(answer->delta_pending);
  EXPECT_EQ(answer->bars.size(), 100u);
  // Without adjustment the delivered bars equal the raw ones.
  EXPECT_EQ(answer->bars, answer->raw_bars);
  EXPECT_EQ(answer->cache_key, "binance");
  EXPECT_EQ(answer->source_key, "binance");
  EXPECT_FALSE(answer->cache_notice);
  EXPECT_TRUE(answer->supports_websocket);
  EXPECT_TRUE(answer->extended_volume_incomplete);
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 0u);
}

TEST(AdjustedHistory, CacheThatIsNotGoodEnoughSendsTheRequestUpstream) {
  struct Case {
    const char* name;
    std::function<void(CryptoCache&)> setup;
    bool force;
  };
  // Each case spoils one thing about a cache that would otherwise do. A limit of 100 needs at
  // least 50 stored bars, so 49 is one short; the forced case has the same full cache that answers
  // in the test above.
  const Case cases[] = {
      {"fewer than the least count", [](CryptoCache& f) { f.fill(49, 0); }, false},
      {"a missing minute",
       [](CryptoCache& f) {
         // The second run covers newest - 100 to newest - 61 minutes and the first starts at
         // newest - 59, so just newest - 60 is missing. With 100 bars stored, the count is not the
         // reason for the fetch.
         f.fill(60, 0);
         f.cache("binance", kBtc, Timeframe::M1, run_of(f.newest - 100 * kMinute, 40));
       },
       false},
      {"a forming bar before the newest",
       [](CryptoCache& f) {
         // Stores now - 99 to now - 2, then the two minutes after them, so the run is unbroken and
         // reaches the present. The extra argument names the minute before last as the forming
         // one, which leaves an unfinished bar inside the run.
         f.fill(98, 2);
         f.cache("binance", kBtc, Timeframe::M1, run_of(f.newest + kMinute, 2), f.newest + kMinute);
         f.newest += 2 * kMinute;
       },
       false},
      {"forced", [](CryptoCache& f) { f.fill(100, 0); }, true},
  };
  for (const auto& c : cases) {
    CryptoCache f;
    c.setup(f);
    // Built after the setup because it depends on `newest`. It covers the full 100 minutes, so one
    // fetch is enough.
    f.crypto->script->bars.fallback = run_of(f.newest - 99 * kMinute, 100);
    auto hub = f.build();
    auto answer = load(hub, kBtc, Timeframe::M1, 100, HistoryLoadMode::FULL, AdjustmentMode::NONE, c.force);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    EXPECT_FALSE(answer->from_cache) << c.name;
    EXPECT_EQ(f.crypto->script->count("fetch_history"), 1u) << c.name;
  }
}

TEST(AdjustedHistory, StaleCacheIsAnsweredAndRefreshedBehindUnlessNoRefresh) {
  for (auto mode : {HistoryLoadMode::FULL, HistoryLoadMode::FULL_NO_REFRESH}) {
    CryptoCache f;
    // The newest stored bar is two minutes behind the running one: enough bars and no gap, but
    // stale.
    f.fill(100, 2);
    // Three bars from the stored newest onwards: one overlaps the cache and two are new.
    f.crypto->script->bars.fallback = run_of(f.newest, 3);
    auto hub = f.build();
    auto events = hub->live_streams().subscribe_events();
    auto answer = load(hub, kBtc, Timeframe::M1, 100, mode);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(answer->from_cache);
    EXPECT_TRUE(answer->delta_pending);
    // The answer ends at the old newest bar even in full mode; the refresh changes the store, not
    // the answer already given.
    EXPECT_EQ(answer->bars.back().time, f.newest);
    if (mode == HistoryLoadMode::FULL) {
      // The refresh ran to its end inside the same run of the event loop.
      ASSERT_EQ(f.crypto->script->count("fetch_history"), 1u);
      EXPECT_EQ(f.crypto->script->history_priorities.at(0), RequestPriority::Low);
      EXPECT_EQ(f.cached("binance", kBtc, Timeframe::M1).back().time, f.newest + 2 * kMinute);
    } else {
      // The answer still says a delta is pending, but this mode leaves fetching it to the caller.
      EXPECT_EQ(f.crypto->script->count("fetch_history"), 0u);
    }
  }
}

TEST(AdjustedHistory, DailyReferenceIsStaleFromTwentyFourHours) {
  // The limit is inclusive: exactly 24 hours already counts as stale.
  for (auto [age_hours, stale] : {std::pair{23, false}, std::pair{24, true}}) {
    HistoryFixture f;
    f.equities->daily_reference_user = true;
    const std::int64_t now = f.clock->wall_ms();
    // Sixty daily bars whose last opens `age_hours` before now: the start lies 59 days before that
    // bar. Sixty also exceeds the 50 needed for a limit of 100.
    auto days = std::make_shared<std::vector<Bar>>(
        run_of(now - age_hours * 3600000LL - 59 * math::kMsPerDay, 60, math::kMsPerDay));
    f.equities->own_daily_bars = days;
    auto hub = f.build();
    auto answer = load(hub, kNvda, Timeframe::D1, 100, HistoryLoadMode::FULL_NO_REFRESH);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(answer->from_cache);
    EXPECT_TRUE(answer->daily_reference);
    EXPECT_EQ(answer->delta_pending, stale) << age_hours;
    EXPECT_EQ(f.equities->script->count("fetch_history"), 0u);
    EXPECT_EQ(f.equities->script->count("fetch_corporate_actions"), 0u);
  }
}

// Regular-session 5m bars of today with 10:00 missing, newest 10:50.
void cache_equity_with_hole(HistoryFixture& f, const std::string& key) {
  // Six bars from 09:30 to 09:55, then ten from 10:05 to 10:50. Sixteen in all is below the 50
  // that a limit of 100 needs, so the provider is asked before any fallback.
  f.cache(key, kNvda, Timeframe::M5, run_of(ny(2023, 11, 14, 9, 30), 6, kM5));
  f.cache(key, kNvda, Timeframe::M5, run_of(ny(2023, 11, 14, 10, 5), 10, kM5));
}

TEST(AdjustedHistory, ProgressiveEquityFallsBackToTheNewestUnbrokenCachedRun) {
  HistoryFixture f;
  cache_equity_with_hole(f, "us-equities");
  // The timeout is what opens the fallback; the answer is then the ten bars after the hole, not
  // all sixteen.
  f.equities->script->errors["fetch_history"] = MarketError::request_timed_out();
  auto hub = f.build();
  auto answer = load(hub, kNvda, Timeframe::M5, 100, HistoryLoadMode::PROGRESSIVE);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_TRUE(answer->from_cache);
  EXPECT_TRUE(answer->delta_pending);
  // The notice carries the open time of the newest cached bar in milliseconds.
  EXPECT_EQ(answer->cache_notice, "cache:" + std::to_string(ny(2023, 11, 14, 10, 50)));
  EXPECT_EQ(answer->raw_bars.front().time, ny(2023, 11, 14, 10, 5));
  EXPECT_EQ(answer->raw_bars.size(), 10u);
  EXPECT_EQ(answer->cache_key, "us-equities");
}

TEST(AdjustedHistory, NoFallbackForCryptoFullModeLastingErrorsOrAnUnreadableCache) {
  struct Case {
    const char* name;
    SymbolId symbol;
    HistoryLoadMode mode;
    MarketError error;
    bool store_fails;
  };
  // Each case departs from the successful fallback above in one respect, and the provider's error
  // must then reach the caller.
  const Case cases[] = {
      {"crypto", kBtc, HistoryLoadMode::PROGRESSIVE, MarketError::request_timed_out(), false},
      {"full mode", kNvda, HistoryLoadMode::FULL, MarketError::request_timed_out(), false},
      {"not a brief failure", kNvda, HistoryLoadMode::PROGRESSIVE, MarketError::parse("bad json"), false},
      {"cache unreadable", kNvda, HistoryLoadMode::PROGRESSIVE, MarketError::network("down"), true},
  };
  for (const auto& c : cases) {
    HistoryFixture f;
    cache_equity_with_hole(f, "us-equities");
    // Crypto has ten unbroken bars of its own, so its refusal does not come from an empty cache.
    f.cache("binance", kBtc, Timeframe::M5, run_of(f.clock->wall_ms() - 20 * kM5, 10, kM5));
    f.equities->script->errors["fetch_history"] = c.error;
    f.crypto->script->errors["fetch_history"] = c.error;
    if (c.store_fails) f.store->fail("latest_bars");
    auto hub = f.build();
    auto answer = load(hub, c.symbol, Timeframe::M5, 100, c.mode);
    ASSERT_FALSE(answer) << c.name;
    // With an unreadable store the caller still gets the provider's error, not the storage one.
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
}

TEST(AdjustedHistory, FallbackFindsTheNewestVintageOfTheSameAdjustmentOnly) {
  HistoryFixture f;
  auto variant = FakeAdapter::make("us-equities", {Market::US});
  // The current vintage has nothing stored, so the fallback has to search for keys starting with
  // "us-equities|hfq|".
  variant->source_key_ = "us-equities|hfq|20240301";
  variant->script->errors["fetch_history"] = MarketError::network("unreachable");
  f.equities->variants[AdjustmentMode::HFQ] = variant;
  cache_equity_with_hole(f, "us-equities|hfq|20240101");
  // A newer forward-adjusted vintage: cutting the key at its first "|" would pick it.
  f.cache("us-equities|qfq|20240401", kNvda, Timeframe::M5, run_of(ny(2023, 11, 14, 9, 30), 17, kM5));
  auto hub = f.build();
  auto answer = load(hub, kNvda, Timeframe::M5, 100, HistoryLoadMode::PROGRESSIVE, AdjustmentMode::HFQ);
  ASSERT_TRUE(answer) << answer.error().message();
  // The two keys differ on purpose: cache_key names the vintage the bars came from, source_key the
  // one now in use.
  EXPECT_EQ(answer->cache_key, "us-equities|hfq|20240101");
  EXPECT_EQ(answer->source_key, "us-equities|hfq|20240301");
  // Ten bars confirm the choice, as the forward-adjusted decoy holds 17 unbroken ones.
  EXPECT_EQ(answer->raw_bars.size(), 10u);
}

// Writes through the pointer when done, so the target must outlive the task.
rt::Task<void> adjusted_into(std::shared_ptr<DataHub> hub, MarketResult<AdjustedHistoryAnswer>* out) {
  *out = co_await hub->history().adjusted_history(kBtc, Timeframe::M1, 500, AdjustmentMode::NONE, HistoryLoadMode::FULL,
                                                  false, RequestPriority::High);
}

TEST(AdjustedHistory, HundredConcurrentIdenticalUncachedRequestsMakeOneUpstreamCall) {
  HistoryFixture f;
  const std::int64_t now = math::floor_to_step(f.clock->wall_ms(), kMinute);
  // Exactly the 500 minutes requested, so a single reply satisfies everyone.
  f.crypto->script->bars.fallback = run_of(now - 499 * kMinute, 500);
  auto hub = f.build();
  // Sized up front: the tasks hold pointers to the elements, and a reallocation would leave them
  // dangling.
  std::vector<MarketResult<AdjustedHistoryAnswer>> results(100);
  Runner run;
  for (auto& r : results) run.spawn(adjusted_into(hub, &r));
  run.finish();
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 1u);
  // Sharing one upstream call must still give every caller a complete answer, not just the first.
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->raw_bars.size(), 500u);
  }
}

TEST(CachedHistory, AnswersTheCacheAfterItsLastGapAndClampsTheLimit) {
  HistoryFixture f;
  cache_equity_with_hole(f, "us-equities");
  auto hub = f.build();
  // A limit of 0 is raised to 1, which gives one bar instead of an empty answer.
  auto answer = hub->history().cached_history(kNvda, Timeframe::M5, 0, AdjustmentMode::NONE);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->raw_bars.size(), 1u);
  auto all = hub->history().cached_history(kNvda, Timeframe::M5, 80000, AdjustmentMode::NONE);
  ASSERT_TRUE(all);
  // Even a very large limit does not reach across the hole at 10:00, so the first bar is 10:05.
  EXPECT_EQ(all->raw_bars.front().time, ny(2023, 11, 14, 10, 5));
  EXPECT_TRUE(all->from_cache);
  EXPECT_FALSE(all->delta_pending);
  EXPECT_EQ(all->cache_key, "us-equities");
  // Injected after the successful reads. A failing store must come back as an error, not as an
  // empty history.
  f.store->fail("latest_bars");
  auto failed = hub->history().cached_history(kNvda, Timeframe::M5, 100, AdjustmentMode::NONE);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MarketError::storage("sqlite error: injected latest_bars"));
  // Covers all three calls: reading the cache does not turn to the provider, not even after the
  // store failed.
  EXPECT_EQ(f.equities->script->count("fetch_history"), 0u);
}

}  // namespace
}  // namespace qx
