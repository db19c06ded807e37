/*
 * Tests the daily references, which pair a symbol's daily bars with its corporate actions, and the
 * reads of cached bars next to them. RefHub sets up a hub with one fake provider for the Chinese
 * market and a store that counts calls and fails on request. Those counts show whether a reference
 * was built anew or shared, and the injected failures show what is left behind when a build stops
 * halfway. The last test works on the bounded cache alone, without a hub.
 */
#include "qx/datahub/daily_reference.hpp"

#include <gtest/gtest.h>

#include "hub_test_kit.hpp"
#include "qx/math/time_arith.hpp"

namespace qx {
namespace {

using hubtest::bar_at;
using hubtest::FakeAdapter;
using hubtest::HubFixture;
using hubtest::sym;

constexpr std::int64_t kDay = 86400000;
const SymbolId kMoutai = sym(Market::CN, "SSE", "600519");

// One bar per day, 90 minutes after UTC midnight, which is 09:30 in Shanghai. The values rise from
// 100 by 1 a day, so the newest bar can be recognised.
std::vector<Bar> daily(std::int64_t first_day, int n) {
  std::vector<Bar> out;
  for (int i = 0; i < n; ++i) out.push_back(bar_at(first_day + i * kDay + 5400000, 100.0 + i, 10.0));
  return out;
}

struct RefHub {
  HubFixture f;
  std::shared_ptr<FakeAdapter> cn = FakeAdapter::make("cn", {Market::CN});
  std::shared_ptr<DataHub> hub;
  // Builds the hub itself instead of using the fixture's build, so that a test can choose the
  // capacity of the reference table.
  explicit RefHub(std::size_t capacity = DailyReferenceCache::kDefaultCapacity) {
    cn->daily_reference_user = true;
    cn->desc.supports_endpoint_config = true;
    cn->desc.preset_endpoint = "https://preset";
    f.registry.register_adapter(cn, {{Market::CN, "SSE"}, {Market::CN, "SZSE"}});
    f.enable("cn", "https://preset");
    HubEnvironment env;
    env.clock = f.clock;
    env.daily_reference_capacity = capacity;
    // The registry is moved into the hub. From here on the adapter has to be reached through the
    // hub, as adapter() does.
    hub = DataHub::create(std::move(f.registry), f.store, env);
  }
  // Returns the adapter that the hub itself uses, so a flag set on it affects the next call. The
  // cast holds because FakeAdapter is the only kind registered here. The reference depends on the
  // hub's registry keeping the adapter.
  FakeAdapter& adapter() {
    return static_cast<FakeAdapter&>(*hub->read_registry([](const SourceRegistry& r) { return *r.adapter_by_id("cn"); }));
  }
  // Returns void because ASSERT needs that. A failed ASSERT leaves only this helper, not the test
  // that called it.
  void cache_daily(const SymbolId& s, const std::vector<Bar>& bars) {
    ASSERT_TRUE(f.store->inner().store_bars("cn", s, Timeframe::D1, bars));
  }
};

TEST(DailyReferences, OnlyForProvidersThatAdjustThroughThem) {
  RefHub r;
  r.adapter().daily_reference_user = false;
  auto ref = r.hub->history().daily_reference_for(r.adapter(), kMoutai);
  // A success that holds null means that no reference is needed, as distinct from an error.
  // Neither the store nor the table is touched on the way.
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, nullptr);
  EXPECT_EQ(r.f.store->calls("bars_since"), 0u);
  EXPECT_EQ(r.hub->history().daily_reference_count(), 0u);
}

TEST(DailyReferences, BuiltOnceFromTheCacheAndReadAgainWhileEmpty) {
  RefHub r;
  EXPECT_EQ(r.hub->history().daily_reference(kMoutai), nullptr);
  EXPECT_EQ(r.hub->history().daily_reference(kMoutai), nullptr);
  // An empty result is not kept, so bars that are cached later are found by the next call.
  EXPECT_EQ(r.f.store->calls("bars_since"), 2u);  // nothing cached: asked again each time

  const auto bars = daily(19000 * kDay, 5);
  r.cache_daily(kMoutai, bars);
  CorporateAction split{kMoutai, bars[3].time, 0.0, 2.0, 1.0};
  ASSERT_TRUE(r.f.store->inner().replace_actions("cn", kMoutai, std::vector<CorporateAction>{split}, 1));
  auto ref = r.hub->history().daily_reference(kMoutai);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->daily_bars(), bars);
  EXPECT_EQ(ref->corporate_actions(), std::vector<CorporateAction>{split});
  EXPECT_EQ(r.hub->history().daily_reference(kMoutai), ref);  // shared, not rebuilt
  // Two empty reads and one build. The fourth call shared the built reference.
  EXPECT_EQ(r.f.store->calls("bars_since"), 3u);
  EXPECT_EQ(r.hub->history().cached_corporate_actions(kMoutai), std::vector<CorporateAction>{split});
}

TEST(DailyReferences, StoreFailuresAreStorageErrors) {
  RefHub r;
  r.f.store->fail("bars_since");
  // There are two forms: daily_reference_for reports a storage error, while daily_reference turns
  // it into null.
  auto ref = r.hub->history().daily_reference_for(r.adapter(), kMoutai);
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error().message(), "local storage error: sqlite error: injected bars_since");
  EXPECT_EQ(r.hub->history().daily_reference(kMoutai), nullptr);  // the lenient form drops it

  r.f.store->heal("bars_since");
  r.cache_daily(kMoutai, daily(19000 * kDay, 3));
  // Now the bars can be read and the actions cannot, so the build stops between its two reads. A
  // reference kept at that point would lack the split data.
  r.f.store->fail("load_actions");
  EXPECT_EQ(r.hub->history().daily_reference_for(r.adapter(), kMoutai).error(),
            MarketError::storage("sqlite error: injected load_actions"));
  EXPECT_TRUE(r.hub->history().cached_corporate_actions(kMoutai).empty());
  r.f.store->heal("load_actions");
  EXPECT_NE(r.hub->history().daily_reference(kMoutai), nullptr);  // nothing half-built was kept
}

TEST(DailyReferences, AdaptersOwnBarsAreWrittenOnlyWhenTheyChange) {
  RefHub r;
  // Held by shared pointer because the object's identity tells the hub whether the bars have
  // changed.
  auto own = std::make_shared<const std::vector<Bar>>(daily(19000 * kDay, 4));
  r.adapter().own_daily_bars = own;
  auto first = r.hub->history().daily_reference(kMoutai);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->daily_bars(), *own);
  EXPECT_EQ(r.f.store->calls("replace_daily_history_flagged"), 1u);
  EXPECT_EQ(r.hub->history().daily_reference(kMoutai), first);
  EXPECT_EQ(r.f.store->calls("replace_daily_history_flagged"), 1u);  // same object: no write
  // The cache now holds the adapter's days.
  EXPECT_EQ(*r.f.store->inner().bars_since("cn", kMoutai, Timeframe::D1, math::kTimeMin), *own);

  auto newer = std::make_shared<const std::vector<Bar>>(daily(19000 * kDay, 5));
  r.adapter().own_daily_bars = newer;
  r.f.store->fail("replace_daily_history_flagged");
  // The write fails and the call with it. The retry after healing has to yield five days, which
  // shows that the newer bars were not taken as already written and the old reference was not
  // served in their place.
  EXPECT_FALSE(r.hub->history().daily_reference_for(r.adapter(), kMoutai));
  r.f.store->heal("replace_daily_history_flagged");
  auto second = r.hub->history().daily_reference(kMoutai);
  ASSERT_NE(second, first);
  EXPECT_EQ(second->daily_bars().size(), 5u);
}

TEST(DailyReferences, TableIsBoundedAndRebuildsWhatItDropped) {
  RefHub r(2);
  const SymbolId a = sym(Market::CN, "SSE", "600000");
  const SymbolId b = sym(Market::CN, "SSE", "600001");
  const SymbolId c = sym(Market::CN, "SZSE", "000001");
  for (const auto& s : {a, b, c}) r.cache_daily(s, daily(19000 * kDay, 3));
  auto ref_a = r.hub->history().daily_reference(a);
  r.hub->history().daily_reference(b);
  r.hub->history().daily_reference(a);  // a is now the most recent
  r.hub->history().daily_reference(c);  // drops b
  EXPECT_EQ(r.hub->history().daily_reference_count(), 2u);
  // The baseline for what follows: "a" must add no read and "b" exactly one.
  const auto reads = r.f.store->calls("bars_since");
  EXPECT_EQ(r.hub->history().daily_reference(a), ref_a);
  EXPECT_EQ(r.f.store->calls("bars_since"), reads);
  EXPECT_NE(r.hub->history().daily_reference(b), nullptr);  // rebuilt from the store
  EXPECT_EQ(r.f.store->calls("bars_since"), reads + 1);
  EXPECT_EQ(r.hub->history().daily_reference_count(), 2u);
}

TEST(CachedBars, DailyTimeframesFoldTheDailyBarsGiven) {
  RefHub r;
  const auto days = daily(19000 * kDay, 10);
  // A stale weekly row in the cache must not be what answers.
  ASSERT_TRUE(r.f.store->inner().store_bars("cn", kMoutai, Timeframe::W1, std::vector<Bar>{bar_at(days[0].time, 1)}));
  // The daily bars are passed in, so the weeks are folded from them. Ten consecutive days touch at
  // least two weeks, and the last week closes where the last day does.
  auto weekly = read_cached_bars(r.hub->history(), "cn", kMoutai, Timeframe::W1, 10, &days);
  ASSERT_TRUE(weekly);
  EXPECT_GE(weekly->size(), 2u);
  EXPECT_EQ(weekly->back().close, days.back().close);
  // Without daily bars the stored weekly row is all there is, so the stale one answers.
  auto cached_weekly = read_cached_bars(r.hub->history(), "cn", kMoutai, Timeframe::W1, 10, nullptr);
  ASSERT_TRUE(cached_weekly);
  EXPECT_EQ(cached_weekly->size(), 1u);

  const std::vector<Bar> minutes{bar_at(0), bar_at(60000), bar_at(120000)};
  ASSERT_TRUE(r.f.store->inner().store_bars("cn", kMoutai, Timeframe::M1, minutes));
  // Minute bars cannot be made from days, so the days passed in are ignored and the store answers.
  // A limit of 2 picks the newest two, still in rising time order.
  auto newest = read_cached_bars(r.hub->history(), "cn", kMoutai, Timeframe::M1, 2, &days);
  ASSERT_TRUE(newest);
  EXPECT_EQ(*newest, (std::vector<Bar>{minutes[1], minutes[2]}));
  r.f.store->fail("latest_bars");
  auto failed = read_cached_bars(r.hub->history(), "cn", kMoutai, Timeframe::M1, 2, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "local storage error: sqlite error: injected latest_bars");
}

TEST(CachedBars, ClosedBarsOfOneGrainAndNothingOnFailure) {
  RefHub r;
  const std::vector<Bar> fives{bar_at(0), bar_at(300000), bar_at(600000)};
  const std::vector<Bar> ones{bar_at(0), bar_at(60000)};
  // A bar counts as closed when its end is not after the given time. With 600000 the five-minute
  // bars at 0 and 300000 are closed and the one at 600000 is still open. With 60000 only the first
  // one-minute bar is closed.
  ASSERT_TRUE(r.f.store->inner().store_bars_closed_before("cn", kMoutai, Timeframe::M5, fives, 600000));
  ASSERT_TRUE(r.f.store->inner().store_bars_closed_before("cn", kMoutai, Timeframe::M1, ones, 60000));
  EXPECT_EQ(read_cached_closed_bars(r.hub->history(), r.adapter().source_key(), kMoutai, Timeframe::M5, 0, 900000),
            (std::vector<Bar>{fives[0], fives[1]}));
  EXPECT_EQ(read_cached_closed_bars(r.hub->history(), "cn", kMoutai, Timeframe::M1, 0, 900000),
            std::vector<Bar>{ones[0]});
  r.f.store->fail("closed_bars_between");
  // This read returns plain bars with no room for an error, so a store failure looks the same as
  // an empty range.
  EXPECT_TRUE(
      read_cached_closed_bars(r.hub->history(), r.adapter().source_key(), kMoutai, Timeframe::M5, 0, 900000).empty());
  EXPECT_TRUE(read_cached_closed_bars(r.hub->history(), "cn", kMoutai, Timeframe::M1, 0, 900000).empty());
}

TEST(DailyReferenceCacheTable, EvictsTheLeastRecentlyUsed) {
  DailyReferenceCache cache(2);
  auto key = [](const char* code) { return SourceSymbol{"cn", sym(Market::CN, "SSE", code)}; };
  auto one = cache.cell(key("1"));
  auto two = cache.cell(key("2"));
  // This lookup also counts as a use. It makes "2" the oldest entry, so adding "3" to the full
  // table drops "2" and not "1".
  EXPECT_EQ(cache.cell(key("1")), one);
  cache.cell(key("3"));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.cell(key("1")), one);
  // `two` still holds the dropped cell, so its address cannot be reused and the comparison is
  // reliable.
  EXPECT_NE(cache.cell(key("2")), two);  // dropped, a new empty cell
}

}  // namespace
}  // namespace qx
