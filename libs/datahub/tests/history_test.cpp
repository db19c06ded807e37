/*
 * Asks a hub built on scripted adapters for history pages and checks the request that reached the
 * provider, the answer, and what was stored. The concurrent tests spawn load_into() tasks on one
 * Runner and hold the fetch at a latch, which lets them fix the moment at which callers join,
 * leave or ask for more. The other page tests block on one call at a time. Scripts are filled
 * before the call that uses them, and a stored page can answer later calls, so a test that needs a
 * second fetch moves its cursor to where nothing is cached.
 */
#include "qx/datahub/history.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "history_fixture.hpp"
#include "qx/datahub/gate.hpp"
#include "qx/math/time_arith.hpp"

namespace qx {
namespace {

using namespace hubtest;

constexpr std::int64_t kMin = kMinute;

// A minute-aligned cursor an hour before the fixture's now.
std::int64_t crypto_cursor(const HistoryFixture& f) {
  // The fixture's clock stands at 11:00 in New York, 16:00 UTC, so this gives 15:00 UTC. Rounding
  // down keeps the cursor on a bar boundary, and the one-minute series built back from it depend
  // on that to end exactly one bar before it.
  return math::floor_to_step(f.clock->wall_ms(), kMin) - 60 * kMin;
}

// The hub and symbol are taken by value because the coroutine outlives the spawn call that creates
// it. `out` is a plain pointer, so the result must live until the task ends. It is written after
// the await, which means a cancelled task leaves it untouched; the test with a leaving caller
// relies on that.
rt::Task<void> load_into(std::shared_ptr<DataHub> hub, SymbolId symbol, std::int64_t before, std::uint64_t limit,
                         MarketResult<HistoryAnswer>* out) {
  *out =
      co_await hub->history().page(symbol, Timeframe::M1, before, limit, AdjustmentMode::NONE, RequestPriority::High);
}

// ---- single flight ------------------------------------------------------------------

TEST(HistoryFlight, CallersWithinTheJoinWindowShareOneFetchSizedToTheLargestLimit) {
  HistoryFixture f;
  auto hub = f.build();
  const std::int64_t cursor = crypto_cursor(f);
  // A thousand bars is more than either caller asks for, so the sizes checked below come from the
  // limits and not from a provider that ran short.
  f.crypto->script->bars.fallback = run_of(cursor - 1000 * kMin, 1000);

  MarketResult<HistoryAnswer> small, large;
  Runner run;
  // Neither task runs before finish() drives the io_context, so both requests are queued by the
  // time the first one starts waiting for others to join.
  run.spawn(load_into(hub, kBtc, cursor, 300, &small));
  run.spawn(load_into(hub, kBtc, cursor, 500, &large));
  run.finish();

  ASSERT_TRUE(small && large);
  ASSERT_EQ(f.crypto->script->count("fetch_history"), 1u);
  EXPECT_EQ(f.crypto->script->history_requests[0].limit, 500u);
  ASSERT_EQ(small->bars.size(), 300u);
  ASSERT_EQ(large->bars.size(), 500u);
  // The cursor is exclusive: the newest bar answered opens one minute before it.
  EXPECT_EQ(small->bars.back().time, cursor - kMin);
  // One fetch of 500 serves both callers, and the smaller one must get the newest 300 of those
  // bars, not the first 300 of the page.
  EXPECT_TRUE(std::equal(small->bars.begin(), small->bars.end(), large->bars.end() - 300));
  EXPECT_FALSE(small->from_cache);
  EXPECT_EQ(large->source_key, "binance");
}

// A flight's limit is fixed once its fetch starts. With 300 and 500 merged, the running fetch
// covers 400 but not 800, so the expected requests are 500 and 800.
TEST(HistoryFlight, LargerLimitAfterTheFetchStartedOpensASecondFlightSmallerOneJoins) {
  HistoryFixture f;
  auto hub = f.build();
  const std::int64_t cursor = crypto_cursor(f);
  f.crypto->script->bars.fallback = run_of(cursor - 1000 * kMin, 1000);
  auto latch = std::make_shared<Latch>();
  f.crypto->script->holds["fetch_history"] = latch;

  MarketResult<HistoryAnswer> a, b, c, d;
  Runner run;
  run.spawn(load_into(hub, kBtc, cursor, 300, &a));
  run.spawn(load_into(hub, kBtc, cursor, 500, &b));
  // The fetch reaching the latch is the proof that the join window is over and the limit of 500 is
  // settled. Spawning the next callers earlier would let 800 enlarge the first flight.
  run.until([&] { return latch->arrived() == 1; });
  // This caller goes ahead of the 800 one so that the 500 flight is still the newest for the key.
  // Afterwards the larger flight would be the one to join, and the test would no longer show a
  // running flight being shared.
  run.spawn(load_into(hub, kBtc, cursor, 400, &c));  // fits the running flight
  run.spawn(load_into(hub, kBtc, cursor, 800, &d));  // does not
  run.until([&] { return latch->arrived() == 2; });
  latch->open();
  run.finish();

  ASSERT_EQ(f.crypto->script->count("fetch_history"), 2u);
  EXPECT_EQ(f.crypto->script->history_requests[0].limit, 500u);
  EXPECT_EQ(f.crypto->script->history_requests[1].limit, 800u);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->bars.size(), 300u);
  EXPECT_EQ(b->bars.size(), 500u);
  EXPECT_EQ(c->bars.size(), 400u);
  EXPECT_EQ(d->bars.size(), 800u);
}

TEST(HistoryFlight, ProviderErrorReachesEveryCallerAndTheProviderStatus) {
  HistoryFixture f;
  auto hub = f.build();
  f.crypto->script->errors["fetch_history"] = MarketError::network("connection reset");

  // The vector gets its full size up front because the tasks keep pointers to its elements;
  // growing it later would leave them dangling.
  std::vector<MarketResult<HistoryAnswer>> results(3);
  Runner run;
  for (auto& r : results) run.spawn(load_into(hub, kBtc, crypto_cursor(f), 100, &r));
  run.finish();

  EXPECT_EQ(f.crypto->script->count("fetch_history"), 1u);
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MarketError::network("connection reset"));
  }
  // The provider status holds the error's full message, prefix included, while the callers compare
  // the error value itself.
  EXPECT_EQ(hub->providers().activity_snapshot()["binance"].last_error, "upstream network error: connection reset");
  // A failed fetch does not count as a sync, so the time of the last success stays empty.
  EXPECT_FALSE(hub->providers().activity_snapshot()["binance"].last_sync_ms);
}

// The fetch belongs to its callers together, not to the one that started it. First one of two
// leaves and the fetch completes; then a lone caller leaves and the fetch is cancelled while it
// waits.
TEST(HistoryFlight, ACallerThatLeavesLeavesTheFetchToTheOthersAndTheLastOneTakesItAlong) {
  HistoryFixture f;
  auto hub = f.build();
  const std::int64_t cursor = crypto_cursor(f);
  f.crypto->script->bars.fallback = run_of(cursor - 300 * kMin, 300);
  auto held = std::make_shared<Latch>();
  f.crypto->script->holds["fetch_history"] = held;
  // The hub's bucket for a source without a limiter of its own: full, and refilling
  // nothing until long after the test, so every token is counted.
  auto limiter = hub->providers().rate_limiter("binance");
  ASSERT_TRUE(limiter);
  const auto frozen = adapters::SteadyClock::now() + std::chrono::hours(1);
  const double full = limiter->tokens_at(frozen);
  auto callers = [&] { return hub->history().flights().history_callers_for_testing(kBtc); };

  // Both results start with a marker error that the script never produces, so a result nobody
  // wrote can be told from a real answer or a real failure.
  const MarketError unanswered = MarketError::network("not answered");
  MarketResult<HistoryAnswer> leaving = tl::unexpected(unanswered), staying = tl::unexpected(unanswered);
  auto answered = [&](const MarketResult<HistoryAnswer>& r) { return r.has_value() || r.error() != unanswered; };
  Runner run;
  auto first = run.spawn_owned(load_into(hub, kBtc, cursor, 100, &leaving));
  run.spawn(load_into(hub, kBtc, cursor, 100, &staying));
  // Waits for both conditions, since the fetch may reach the latch before the second caller has
  // joined. Cancelling at that point would make the first caller the last one and end the fetch.
  run.until([&] { return held->arrived() == 1 && callers() == 2; });
  first.cancel();
  // The cancellation has to take effect before the latch opens; otherwise the leaving caller could
  // still receive its answer.
  run.until([&] { return callers() == 1; });
  held->open();
  run.finish();
  // The fetch the first caller started went on for the second: one request, one token.
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 1u);
  ASSERT_TRUE(staying) << staying.error().message();
  EXPECT_EQ(staying->bars.size(), 100u);
  EXPECT_EQ(limiter->tokens_at(frozen), full - 1.0);
  EXPECT_FALSE(answered(leaving));

  // The last caller leaving takes the fetch along; the request had reached the source, so
  // its token stays spent.
  auto again = std::make_shared<Latch>();
  const std::int64_t older = cursor - 400 * kMin;  // before every bar the first fetch stored
  {
    // The new latch and the new bars go in under the script's mutex as one change. A fresh latch
    // is needed because `held` is already open, and its counts start from zero.
    std::lock_guard lock(f.crypto->script->m);
    f.crypto->script->holds["fetch_history"] = again;
    f.crypto->script->bars.fallback = run_of(older - 100 * kMin, 100);
  }
  MarketResult<HistoryAnswer> alone = tl::unexpected(unanswered);
  auto last = run.spawn_owned(load_into(hub, kBtc, older, 50, &alone));
  run.until([&] { return again->arrived() == 1; });
  EXPECT_EQ(limiter->tokens_at(frozen), full - 2.0);
  last.cancel();
  // `again` is not opened, so the fetch can get past the latch by cancellation alone; left()
  // reaching 1 shows that the cancel travelled from the caller into the provider call.
  run.until([&] { return callers() == 0 && again->left() == 1; });
  EXPECT_EQ(limiter->tokens_at(frozen), full - 2.0);
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 2u);
  EXPECT_FALSE(answered(alone));
}

// ---- limits and the request -----------------------------------------------------------

TEST(History, ClampsTheLimitAndSaturatesTheCursor) {
  // `asked` and `end` are what must arrive at the provider. A limit of 0 becomes 1 and 9000
  // becomes 5000. The end is the cursor minus one millisecond, except at the smallest int64, where
  // the subtraction would overflow and the value stays as it is.
  struct Case {
    std::uint64_t limit;
    std::int64_t before;
    std::uint64_t asked;
    std::int64_t end;
  };
  const std::int64_t t = 1'699'000'000'000;
  const Case cases[] = {
      {0, t, 1, t - 1},
      {9000, t, 5000, t - 1},
      {20, std::numeric_limits<std::int64_t>::min(), 20, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps the recorded requests at one and stops an earlier case
    // from affecting the next.
    HistoryFixture f;
    // Raised above 5000 so that the hub's own cap is what the second case measures, not the
    // adapter's maximum.
    f.crypto->desc.max_bars_per_request = 10000;
    auto hub = f.build();
    auto answer = block_on(
        hub->history().page(kBtc, Timeframe::M1, c.before, c.limit, AdjustmentMode::NONE, RequestPriority::High));
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(f.crypto->script->history_requests.size(), 1u);
    EXPECT_EQ(f.crypto->script->history_requests[0].limit, c.asked) << c.limit;
    EXPECT_EQ(f.crypto->script->history_requests[0].end, c.end) << c.limit;
    // A page is described by its end and a bar count; no start is sent.
    EXPECT_FALSE(f.crypto->script->history_requests[0].start);
  }
}

// The smaller number wins: 1000 bars wanted and 200 allowed per request gives a request for 200.
// The caller's priority reaches the adapter unchanged.
TEST(History, ProviderRequestNeverExceedsItsMaximumPerRequest) {
  HistoryFixture f;
  f.crypto->desc.max_bars_per_request = 200;
  auto hub = f.build();
  ASSERT_TRUE(block_on(
      hub->history().page(kBtc, Timeframe::M1, crypto_cursor(f), 1000, AdjustmentMode::NONE, RequestPriority::Normal)));
  EXPECT_EQ(f.crypto->script->history_requests.at(0).limit, 200u);
  EXPECT_EQ(f.crypto->script->history_priorities.at(0), RequestPriority::Normal);
}

// ---- the cached run ---------------------------------------------------------------------

TEST(ContiguousRun, JoinsTheCursorByStepNextOpenOrTradingDayPerMarket) {
  // A cached row as the cut sees it: a bar time, whether the bar was closed, and optionally the
  // time at which the next bar is known to open.
  struct Row {
    std::int64_t time;
    bool closed;
    std::optional<std::int64_t> next_open;
  };
  struct Case {
    const char* name;
    SymbolId symbol;
    Timeframe tf;
    std::vector<Row> rows;
    std::int64_t before;
    std::vector<std::int64_t> kept;
  };
  // Friday, Monday and Tuesday of one week in November, each at the New York open, so the two
  // daily cases differ by market alone.
  const std::int64_t fri = ny(2023, 11, 10, 9, 30), mon = ny(2023, 11, 13, 9, 30), tue = ny(2023, 11, 14, 9, 30);
  // A whole multiple of 60000, so the minute rows lie on bar boundaries.
  const std::int64_t m = 1'700'000'040'000;
  // The newest row must be closed and reach the cursor, and each older row must reach the one
  // after it. In the hole case m + 2 min ends at the cursor and is kept, but m ends at m + 1 min,
  // so the run stops there. A stored next open of m + 2 min closes the same hole. Friday's daily
  // bar joins Monday for the US symbol, where the weekend has no trading day, but not for crypto.
  const Case cases[] = {
      {"US daily over a weekend", kNvda, Timeframe::D1, {{fri, true, {}}, {mon, true, {}}}, tue, {fri, mon}},
      {"crypto daily stops at the weekend", kBtc, Timeframe::D1, {{fri, true, {}}, {mon, true, {}}}, tue, {mon}},
      {"even minutes", kBtc, Timeframe::M1, {{m, true, {}}, {m + kMin, true, {}}}, m + 2 * kMin, {m, m + kMin}},
      {"open newest row", kBtc, Timeframe::M1, {{m, true, {}}, {m + kMin, false, {}}}, m + 2 * kMin, {}},
      {"row not reaching the cursor", kBtc, Timeframe::M1, {{m, true, {}}}, m + 2 * kMin, {}},
      {"hole stops the run", kBtc, Timeframe::M1, {{m, true, {}}, {m + 2 * kMin, true, {}}}, m + 3 * kMin, {m + 2 * kMin}},
      {"stored next open bridges", kBtc, Timeframe::M1, {{m, true, m + 2 * kMin}, {m + 2 * kMin, true, {}}}, m + 3 * kMin,
       {m, m + 2 * kMin}},
  };
  for (const auto& c : cases) {
    std::vector<storage::BarRow> rows;
    for (const auto& r : c.rows) rows.push_back(storage::BarRow{bar_at(r.time), r.closed, r.next_open});
    EXPECT_EQ(times_of(cut_contiguous_run(rows, c.symbol, c.tf, c.before)), c.kept) << c.name;
  }
}

// A cached run that touches the cursor is a complete answer even at 200 bars out of 1000. A short
// page therefore does not mean the history has ended; the caller goes on from its oldest bar.
TEST(History, CachedRunShorterThanTheLimitIsAnsweredWithoutTheProvider) {
  HistoryFixture f;
  auto hub = f.build();
  const std::int64_t cursor = crypto_cursor(f);
  f.cache("binance", kBtc, Timeframe::M1, run_of(cursor - 200 * kMin, 200));
  auto answer =
      block_on(hub->history().page(kBtc, Timeframe::M1, cursor, 1000, AdjustmentMode::NONE, RequestPriority::High));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bars.size(), 200u);
  EXPECT_TRUE(answer->from_cache);
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 0u);

  // The next older page starts where the run ended: nothing cached, so the provider.
  f.crypto->script->bars.fallback = run_of(cursor - 300 * kMin, 100);
  // The oldest bar's time serves as the next cursor. Since the cursor is exclusive, the request
  // ends one millisecond before that bar and the two pages do not overlap.
  auto older = block_on(hub->history().page(kBtc, Timeframe::M1, answer->bars.front().time, 1000, AdjustmentMode::NONE,
                                            RequestPriority::High));
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->from_cache);
  EXPECT_EQ(f.crypto->script->history_requests.at(0).end, answer->bars.front().time - 1);
}

// ---- checking a fetched page -------------------------------------------------------------

// Charts and benchmarks take a page as it is answered; they do not sort it again.
TEST(History, PageIsAnsweredAscendingWithOneBarPerTimeFromTheProviderAndFromTheCache) {
  HistoryFixture f;
  auto hub = f.build();
  const std::int64_t cursor = crypto_cursor(f);
  const auto ascending = run_of(cursor - 10 * kMin, 10);
  // Newest first, then two bars swapped, so neither a plain reversal nor keeping the provider's
  // order gives the expected result.
  std::vector<Bar> shuffled(ascending.rbegin(), ascending.rend());
  std::swap(shuffled[2], shuffled[7]);
  shuffled.insert(shuffled.begin() + 4, bar_at(ascending[5].time, 99.0));  // a second bar at one time
  f.crypto->script->bars.fallback = shuffled;

  // The order of the passes matters: the first fetches and stores, the second reads the stored
  // bars back. Only times are compared, so the test does not settle which of the two bars at one
  // time is kept.
  for (const bool from_cache : {false, true}) {
    auto answer =
        block_on(hub->history().page(kBtc, Timeframe::M1, cursor, 100, AdjustmentMode::NONE, RequestPriority::High));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->from_cache, from_cache);
    EXPECT_EQ(times_of(answer->bars), times_of(ascending)) << (from_cache ? "cache" : "provider");
  }
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 1u);
}

TEST(History, InvalidProviderBarIsDroppedNotAStorageError) {
  HistoryFixture f;
  auto hub = f.build();
  const std::int64_t cursor = crypto_cursor(f);
  auto page = run_of(cursor - 10 * kMin, 10);
  page[0].volume = -5;  // the oldest: dropping it leaves no hole
  f.crypto->script->bars.fallback = page;
  auto answer =
      block_on(hub->history().page(kBtc, Timeframe::M1, cursor, 100, AdjustmentMode::NONE, RequestPriority::High));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->bars.size(), 9u);
  // The store holds the same nine bars as the answer, so one bad bar costs neither the rest of the
  // page nor its caching.
  EXPECT_EQ(f.cached("binance", kBtc, Timeframe::M1).size(), 9u);
}

// An inner hole is accepted for crypto and remembered. Without a stored link from minute -11 to
// minute -8, the cached run would stop at the hole and the second answer would have 8 bars instead
// of 18.
TEST(History, CryptoPageWithAHoleInsideIsStoredAsABreakAndServedFromTheCacheAfter) {
  HistoryFixture f;
  auto hub = f.build();
  const std::int64_t cursor = crypto_cursor(f);
  auto page = run_of(cursor - 20 * kMin, 10);  // ...-11
  auto after = run_of(cursor - 8 * kMin, 8);   // -8 ... -1: minutes -10 and -9 missing
  page.insert(page.end(), after.begin(), after.end());
  f.crypto->script->bars.fallback = page;

  auto first =
      block_on(hub->history().page(kBtc, Timeframe::M1, cursor, 100, AdjustmentMode::NONE, RequestPriority::High));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->bars.size(), 18u);
  auto again =
      block_on(hub->history().page(kBtc, Timeframe::M1, cursor, 100, AdjustmentMode::NONE, RequestPriority::High));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->from_cache);
  EXPECT_EQ(again->bars.size(), 18u);
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 1u);
}

// Unlike a hole inside the page, a gap between the newest bar and the cursor is an error. The bars
// cover 14:40 to 14:49, the cursor is 15:00, and the message names the last minute present.
TEST(History, CryptoPageMissingItsNewestMinutesFails) {
  HistoryFixture f;
  auto hub = f.build();
  const std::int64_t cursor = crypto_cursor(f);  // 15:00 UTC
  f.crypto->script->bars.fallback = run_of(cursor - 20 * kMin, 10);  // ends ten minutes short
  auto answer =
      block_on(hub->history().page(kBtc, Timeframe::M1, cursor, 100, AdjustmentMode::NONE, RequestPriority::High));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "incomplete candle history: Missing regular-session candles after 2023-11-14 14:49 UTC");
  // Nothing is written on this path, so the short page cannot be served from the cache later.
  EXPECT_EQ(f.store->calls("store_bars_detailed"), 0u);
}

TEST(History, EquityPageChecksRegularSessionCandles) {
  const std::int64_t m5 = 5 * kMin;
  const std::int64_t cursor = ny(2023, 11, 14, 10, 30);
  {
    // Newest bar 20 minutes short of the cursor in the regular session.
    HistoryFixture f;
    auto hub = f.build();
    // The bars open at 09:30 and 09:35, so nothing covers the session from 09:40 up to the cursor,
    // and the error names 09:35 as the last bar present.
    f.equities->script->bars.fallback = run_of(ny(2023, 11, 14, 9, 30), 2, m5);
    auto answer =
        block_on(hub->history().page(kNvda, Timeframe::M5, cursor, 100, AdjustmentMode::NONE, RequestPriority::High));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              MarketError::incomplete_history("Missing regular-session candles after 2023-11-14 09:35 America/New_York"));
    EXPECT_TRUE(f.cached("us-equities", kNvda, Timeframe::M5).empty());
  }
  {
    // A hole in the middle: the part after it is stored and answered.
    HistoryFixture f;
    auto hub = f.build();
    auto page = run_of(ny(2023, 11, 14, 9, 30), 2, m5);
    // Six bars from 10:00 to 10:25, the last of which ends exactly at the 10:30 cursor. The slots
    // from 09:40 to 09:55 are missing, so the two older bars are dropped; a crypto page would keep
    // both sides.
    auto tail = run_of(ny(2023, 11, 14, 10, 0), 6, m5);
    page.insert(page.end(), tail.begin(), tail.end());
    f.equities->script->bars.fallback = page;
    auto answer =
        block_on(hub->history().page(kNvda, Timeframe::M5, cursor, 100, AdjustmentMode::NONE, RequestPriority::High));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->bars.front().time, ny(2023, 11, 14, 10, 0));
    EXPECT_EQ(answer->bars.size(), 6u);
    EXPECT_EQ(f.cached("us-equities", kNvda, Timeframe::M5).size(), 6u);
  }
}

// ---- prefetch -----------------------------------------------------------------------------

TEST(PrefetchHistory, CryptoRunsUpToThreeLowPriorityPagesOthersOne) {
  // `pages` is what the caller asks for and `loads` what is run. Crypto is held between one and
  // three, so 5 gives 3 and 0 gives 1; the US symbol gets one load even when asked for three.
  struct Case {
    SymbolId symbol;
    std::uint32_t pages;
    std::size_t loads;
  };
  const Case cases[] = {{kBtc, 5, 3}, {kBtc, 0, 1}, {kBtc, 2, 2}, {kNvda, 3, 1}};
  for (const auto& c : cases) {
    HistoryFixture f;
    // The 100-bar maximum cuts the limit of 500 and also sets the distance between pages, which
    // must follow the size really fetched or there would be gaps between them.
    f.crypto->desc.max_bars_per_request = 100;
    f.equities->desc.max_bars_per_request = 100;
    auto hub = f.build();
    const std::int64_t before = ny(2023, 11, 14, 10, 0);
    auto results =
        block_on(hub->history().prefetch_history(c.symbol, Timeframe::M1, before, 500, c.pages, AdjustmentMode::NONE));
    ASSERT_EQ(results.size(), c.loads);
    auto& script = c.symbol == kBtc ? *f.crypto->script : *f.equities->script;
    ASSERT_EQ(script.history_requests.size(), c.loads);
    // Collected as a set because the order in which the pages are requested is not part of the
    // contract.
    std::set<std::int64_t> ends;
    for (const auto& r : script.history_requests) {
      ends.insert(*r.end);
      EXPECT_EQ(r.limit, 100u);
    }
    // Page i ends i * 100 minutes before the cursor, less one millisecond. With three loads these
    // are before - 1, before - 100 min - 1 and before - 200 min - 1, and all of them must be
    // there.
    for (std::size_t i = 0; i < c.loads; ++i) EXPECT_EQ(ends.count(before - static_cast<std::int64_t>(i) * 100 * kMin - 1), 1u);
    for (auto p : script.history_priorities) EXPECT_EQ(p, RequestPriority::Low);
  }
}

}  // namespace
}  // namespace qx
