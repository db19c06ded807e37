/*
 * Tests when the hub asks a provider for corporate actions, when it answers from its store, and
 * how overlapping callers share one fetch. Calls go mostly through refresh, which picks the
 * adapter for unadjusted prices and awaits the history service, with the clock set where the
 * market day matters. A successful fetch stores the actions with the time of the check, and that
 * time decides whether a later call asks again. The concurrent tests run callers as separate
 * coroutines and step them with a Runner until a latch or the number of callers at the gate shows
 * that the wanted point is reached.
 */
#include "qx/datahub/corporate_actions.hpp"

#include <gtest/gtest.h>

#include "history_fixture.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/gate.hpp"

namespace qx {
namespace {

using namespace hubtest;

// A two-for-one split of kNvda that takes effect at `t`.
CorporateAction split_at(std::int64_t t) {
  CorporateAction a;
  a.symbolId = kNvda;
  a.exDateUtcMs = t;
  a.splitNumerator = 2;
  a.splitDenominator = 1;
  return a;
}

// The hub is taken by value, so the coroutine's frame keeps it alive across each suspension. A
// failure to find an adapter becomes the answer's error, and nothing is asked in that case.
rt::Task<MarketResult<CorporateActionsAnswer>> refresh(std::shared_ptr<DataHub> hub, SymbolId symbol, bool force) {
  auto adapter = hub->history_adapter(symbol, AdjustmentMode::NONE);
  if (!adapter) co_return tl::unexpected(adapter.error());
  co_return co_await hub->history().refresh_corporate_actions(*adapter, symbol, force);
}

// Stores the answer through a pointer when the refresh is done, so the target must outlive the
// coroutine.
rt::Task<void> into(std::shared_ptr<DataHub> hub, MarketResult<CorporateActionsAnswer>* out) {
  *out = co_await refresh(hub, kNvda, false);
}

// What counts is the calendar date in the market's own zone, not the distance in time: 20 minutes
// across midnight are two days, while 00:10 to 23:50 is one. In the last pair 10:00 in New York is
// 23:00 in Shanghai on the 13th, and 23:50 is 12:50 there on the 14th.
TEST(SameMarketDay, BoundaryIsMidnightInTheExchangeZone) {
  EXPECT_FALSE(same_market_day(Market::US, ny(2023, 11, 13, 23, 50), ny(2023, 11, 14, 0, 10)));
  EXPECT_TRUE(same_market_day(Market::US, ny(2023, 11, 14, 0, 10), ny(2023, 11, 14, 23, 50)));
  EXPECT_FALSE(same_market_day(Market::CN, sh(2023, 11, 13, 23, 50), sh(2023, 11, 14, 0, 10)));
  // 23:50 New York is already the next day in Shanghai.
  EXPECT_FALSE(same_market_day(Market::CN, ny(2023, 11, 13, 10, 0), ny(2023, 11, 13, 23, 50)));
}

TEST(CorporateActions, AskedOncePerMarketDayUnlessForcedOrTheClockWentBack) {
  struct Case {
    const char* name;
    // Time of the last stored check. Without a value the store is left with no record at all.
    std::optional<std::int64_t> checked;
    std::int64_t now;
    bool force;
    bool fetches;
  };
  // Force overrides a check made earlier on the same day, but not one stamped later than the
  // present: checked on the 15th at 09:00 with the clock at noon on the 14th, even a forced call
  // fetches nothing.
  const Case cases[] = {
      {"checked late yesterday", ny(2023, 11, 13, 23, 50), ny(2023, 11, 14, 0, 10), false, true},
      {"checked early today", ny(2023, 11, 14, 0, 10), ny(2023, 11, 14, 23, 50), false, false},
      {"forced today", ny(2023, 11, 14, 0, 10), ny(2023, 11, 14, 12, 0), true, true},
      {"forced, check in the future", ny(2023, 11, 15, 9, 0), ny(2023, 11, 14, 12, 0), true, false},
      {"never checked", std::nullopt, ny(2023, 11, 14, 12, 0), false, true},
  };
  for (const auto& c : cases) {
    HistoryFixture f;
    f.clock->set_wall_ms(c.now);
    if (c.checked) {
      // Stored with an empty list on purpose. The provider offers one split, so an empty answer
      // can only come from the store and a filled one only from a fetch.
      ASSERT_TRUE(f.store->inner().replace_actions("us-equities", kNvda, {}, *c.checked));
    }
    const std::vector<CorporateAction> fresh = {split_at(ny(2023, 6, 1, 9, 30))};
    f.equities->script->actions.fallback = fresh;
    auto hub = f.build();
    auto answer = block_on(refresh(hub, kNvda, c.force));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(f.equities->script->count("fetch_corporate_actions"), c.fetches ? 1u : 0u) << c.name;
    EXPECT_EQ(answer->actions, c.fetches ? fresh : std::vector<CorporateAction>{}) << c.name;
    EXPECT_FALSE(answer->notice) << c.name;
    if (c.fetches) {
      EXPECT_EQ(f.equities->script->action_priorities, std::vector<RequestPriority>{RequestPriority::Normal});
      // The check is recorded at the hub's clock time, which is what lets later calls on that day
      // be answered from the store.
      EXPECT_EQ(*f.store->inner().actions_checked_at("us-equities", kNvda), c.now) << c.name;
    }
  }
}

TEST(CorporateActions, NothingToRefreshForCryptoDailyReferencesOrProviderAdjustedPrices) {
  HistoryFixture f;
  // With a QFQ variant the provider delivers adjusted prices itself, so the hub needs no actions
  // from it.
  f.equities->variants[AdjustmentMode::QFQ] = FakeAdapter::make("us-equities|qfq", {Market::US});
  auto hub = f.build();
  auto crypto = block_on(refresh(hub, kBtc, true));
  auto adjusted = block_on(refresh(hub, kNvda, true));
  ASSERT_TRUE(crypto && adjusted);
  EXPECT_TRUE(crypto->actions.empty() && !crypto->notice);
  EXPECT_TRUE(adjusted->actions.empty() && !adjusted->notice);
  // Both calls were forced, yet not even the time of the last check was read: these cases are
  // settled before the store or the provider is involved.
  EXPECT_EQ(f.store->calls("actions_checked_at"), 0u);
  EXPECT_EQ(f.equities->script->count("fetch_corporate_actions"), 0u);
}

TEST(CorporateActions, FailedFetchAnswersTheCacheWithANoticeAndRetriesNextCall) {
  HistoryFixture f;
  const std::int64_t checked = ny(2023, 11, 14, 9, 0);
  const std::vector<CorporateAction> stored = {split_at(ny(2023, 6, 1, 9, 30))};
  ASSERT_TRUE(f.store->inner().replace_actions("us-equities", kNvda, stored, checked));
  // One market day after the stored check, so a fetch is due without force.
  f.clock->set_wall_ms(ny(2023, 11, 15, 10, 0));
  f.equities->script->errors["fetch_corporate_actions"] = MarketError::request_timed_out();
  auto hub = f.build();

  auto first = block_on(refresh(hub, kNvda, false));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->actions, stored);
  // The notice carries the time of the last good check, telling the reader how old the actions
  // are.
  EXPECT_EQ(first->notice, "actions:" + std::to_string(checked));
  // A failure of the source like any other request of its data: it counts in its run.
  EXPECT_EQ(hub->providers().activity_snapshot()["us-equities"].last_error, "upstream request timed out");
  EXPECT_EQ(hub->providers().activity_snapshot()["us-equities"].failures, 1u);
  EXPECT_FALSE(hub->providers().activity_snapshot()["us-equities"].last_sync_ms);

  // Same day, but the last fetch failed: asked again, and a success clears the mark, and
  // the source's record.
  f.equities->script->errors.clear();
  f.equities->script->actions.fallback = std::vector<CorporateAction>{};
  auto second = block_on(refresh(hub, kNvda, false));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->notice);
  EXPECT_EQ(hub->providers().activity_snapshot()["us-equities"].last_error, std::nullopt);
  EXPECT_EQ(hub->providers().activity_snapshot()["us-equities"].last_sync_ms, f.clock->wall_ms());
  auto third = block_on(refresh(hub, kNvda, false));
  ASSERT_TRUE(third);
  // One failed and one successful fetch. The third call finds the day checked and adds none.
  EXPECT_EQ(f.equities->script->count("fetch_corporate_actions"), 2u);
}

TEST(CorporateActions, NeverObtainedRefusesAdjustmentButServesUnadjusted) {
  HistoryFixture f;
  f.equities->script->errors["fetch_corporate_actions"] = MarketError::network("down");
  auto hub = f.build();
  // With no list ever obtained, an unknown split could make adjusted prices wrong, so the request
  // fails. Unadjusted bars do not depend on the actions and are still served, with a notice.
  auto qfq = block_on(hub->history().adjusted_history(kNvda, Timeframe::D1, 100, AdjustmentMode::QFQ,
                                                      HistoryLoadMode::FULL, false, RequestPriority::High));
  ASSERT_FALSE(qfq);
  EXPECT_EQ(qfq.error().message(), "incomplete candle history: Corporate actions unavailable for adjusted history");
  auto none = block_on(hub->history().adjusted_history(kNvda, Timeframe::D1, 100, AdjustmentMode::NONE,
                                                       HistoryLoadMode::FULL, false, RequestPriority::High));
  ASSERT_TRUE(none) << none.error().message();
  // No check was ever recorded, so 0 stands where the time would be.
  EXPECT_EQ(none->cache_notice, "actions:0");
}

TEST(CorporateActions, ConcurrentCallsForOneSymbolFetchOnce) {
  HistoryFixture f;
  f.equities->script->actions.fallback = std::vector<CorporateAction>{split_at(ny(2023, 6, 1, 9, 30))};
  auto hub = f.build();
  // Declared before the Runner and so destroyed after it, since the coroutines write into both.
  MarketResult<CorporateActionsAnswer> a, b;
  Runner run;
  // Both calls are due for a fetch. The one that comes second at the symbol's gate takes what the
  // first obtained, hence one request and equal answers.
  run.spawn(into(hub, &a));
  run.spawn(into(hub, &b));
  run.finish();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->actions, b->actions);
  EXPECT_EQ(f.equities->script->count("fetch_corporate_actions"), 1u);
}

rt::Task<void> refresh_into(std::shared_ptr<DataHub> hub, bool force, MarketResult<CorporateActionsAnswer>* out) {
  *out = co_await refresh(hub, kNvda, force);
}

// The caller holding the gate gives up while it fetches: the fetch goes on for the caller
// behind it, which takes the fetched actions instead of asking the provider again. With
// nobody left at the gate the fetch is cancelled; it had reached the provider, so its
// token stays spent.
TEST(CorporateActions, AFetchWhoseHolderLeavesGoesOnForTheCallersBehindAndEndsWithTheLast) {
  HistoryFixture f;
  const std::vector<CorporateAction> fresh = {split_at(ny(2023, 6, 1, 9, 30))};
  f.equities->script->actions.fallback = fresh;
  auto held = std::make_shared<Latch>();
  f.equities->script->holds["fetch_corporate_actions"] = held;
  auto hub = f.build();
  // The bucket full, refilling nothing until long after the test: every token counts.
  auto limiter = hub->providers().rate_limiter("us-equities");
  ASSERT_TRUE(limiter);
  const auto frozen = adapters::SteadyClock::now() + std::chrono::hours(1);
  const double full = limiter->tokens_at(frozen);
  // Counts everyone at the gate, the holder included: one caller fetching and one waiting give 2.
  auto callers = [&] { return HeldGate::callers_for_testing(hub->history().flights().action_gate("us-equities", kNvda)); };

  // A marker that no real answer equals. A result still holding it was never written, which tells
  // a caller that gave up from one that received an error.
  const MarketError unanswered = MarketError::network("not answered");
  MarketResult<CorporateActionsAnswer> leaving = tl::unexpected(unanswered), staying = tl::unexpected(unanswered);
  auto answered = [&](const MarketResult<CorporateActionsAnswer>& r) {
    return r.has_value() || r.error() != unanswered;
  };
  Runner run;
  auto first = run.spawn_owned(refresh_into(hub, false, &leaving));
  // The first caller must hold the gate with its request at the provider before the second one
  // starts, or their roles could be swapped.
  run.until([&] { return held->arrived() == 1; });
  run.spawn(refresh_into(hub, false, &staying));
  // The second caller has to be at the gate before the first is cancelled. Otherwise nobody would
  // be left and the fetch would be cancelled too.
  run.until([&] { return callers() == 2; });
  first.cancel();
  // The first caller is gone while the latch still holds the request, so the answer released next
  // can only serve the second.
  run.until([&] { return callers() == 1; });
  held->open();
  run.finish();
  EXPECT_EQ(f.equities->script->count("fetch_corporate_actions"), 1u);
  ASSERT_TRUE(staying) << staying.error().message();
  EXPECT_EQ(staying->actions, fresh);
  EXPECT_FALSE(staying->notice);
  EXPECT_FALSE(answered(leaving));
  // Two callers, one request, one token.
  EXPECT_EQ(limiter->tokens_at(frozen), full - 1.0);

  // Alone at the gate, a forced check that gives up takes its fetch along.
  auto again = std::make_shared<Latch>();
  {
    std::lock_guard lock(f.equities->script->m);
    f.equities->script->holds["fetch_corporate_actions"] = again;
  }
  MarketResult<CorporateActionsAnswer> alone = tl::unexpected(unanswered);
  // Forced, because the day now counts as checked and a plain call would be answered from the
  // store.
  auto last = run.spawn_owned(refresh_into(hub, true, &alone));
  run.until([&] { return again->arrived() == 1; });
  EXPECT_EQ(limiter->tokens_at(frozen), full - 2.0);
  last.cancel();
  // The request left the latch although nobody opened it, so it ended by cancellation. The token
  // count is then read again and must still be two below full.
  run.until([&] { return callers() == 0 && again->left() == 1; });
  EXPECT_EQ(limiter->tokens_at(frozen), full - 2.0);
  again->open();
  run.finish();
  EXPECT_EQ(f.equities->script->count("fetch_corporate_actions"), 2u);
  EXPECT_FALSE(answered(alone));
}

}  // namespace
}  // namespace qx
