#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "history_fixture.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/gate.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/math/time_arith.hpp"

namespace qx {
namespace {

using namespace hubtest;

constexpr std::uint32_t kNoCap = std::numeric_limits<std::uint32_t>::max();

WalkBackAnswer walk(DataHub& hub, WalkBackRequest request, const std::vector<Bar>& held) {
  return block_on(walk_back(hub.history(), std::move(request), held));
}

// A walk that asks for pages of `page` bars until `enough` bars are held (never with 0),
// noting the count it was shown before each page.
WalkBackRequest counting_walk(const SymbolId& symbol, const Timeframe& tf, std::uint64_t page, std::uint64_t enough,
                              std::vector<std::uint64_t>* asked) {
  WalkBackRequest r;
  r.symbol = symbol;
  r.timeframe = tf;
  r.next_page = [=](std::span<const Bar>, std::uint64_t held) -> std::uint64_t {
    asked->push_back(held);
    return enough != 0 && held >= enough ? 0 : page;
  };
  return r;
}

TEST(WalkBack, StopsWhenEnoughAtTheCapAtTheStartOfHistoryOnErrorsAndWhenCancelled) {
  struct Case {
    const char* name;
    std::size_t cached;          // closed minutes cached right before the held ones
    std::uint64_t enough;        // bars held that are enough; 0: never
    std::uint32_t max_pages;
    std::uint32_t cancel_after;  // pages; 0: never
    std::optional<MarketError> provider_error;
    std::optional<MarketError> timeframe_error;
    // Expected.
    std::vector<std::uint64_t> asked;
    std::uint32_t pages;
    std::int64_t oldest_from;  // minutes before the held bars where the oldest page starts
    std::size_t oldest_size;
    bool cancelled;
    std::optional<MarketError> stopped_by;
    std::size_t provider_calls;
  };
  const auto refused = MarketError::unsupported_timeframe("binance", Timeframe::M1);
  const Case cases[] = {
      {"enough", 1000, 250, kNoCap, 0, {}, {}, {10, 110, 210, 310}, 3, 300, 100, false, {}, 0},
      {"enough at once, before the source is asked", 1000, 10, kNoCap, 0, {}, refused, {10}, 0, 0, 0, false, {}, 0},
      {"page cap", 1000, 0, 2, 0, {}, {}, {10, 110}, 2, 200, 100, false, {}, 0},
      {"start of the source's history", 150, 0, kNoCap, 0, {}, {}, {10, 110, 160}, 2, 150, 50, false, {}, 1},
      {"source error keeps the pages taken", 150, 0, kNoCap, 0, MarketError::network("down"), {},
       {10, 110, 160}, 2, 150, 50, false, MarketError::network("down"), 1},
      {"timeframe refused", 1000, 0, kNoCap, 0, {}, refused, {10}, 0, 0, 0, false, refused, 0},
      {"cancelled after the second page", 1000, 0, kNoCap, 2, {}, {}, {10, 110}, 2, 200, 100, true, {}, 0},
  };
  for (const auto& c : cases) {
    HistoryFixture f;
    const std::int64_t cursor = math::floor_to_step(f.clock->wall_ms(), kMinute) - 60 * kMinute;
    f.cache("binance", kBtc, Timeframe::M1,
            run_of(cursor - static_cast<std::int64_t>(c.cached) * kMinute, c.cached));
    if (c.provider_error) f.crypto->script->errors["fetch_history"] = *c.provider_error;
    if (c.timeframe_error) f.crypto->timeframe_check = [e = *c.timeframe_error](const Timeframe&) {
      return MarketResult<void>(tl::unexpected(e));
    };
    auto hub = f.build();
    const auto held = run_of(cursor, 10);

    std::vector<std::uint64_t> asked;
    auto request = counting_walk(kBtc, Timeframe::M1, 100, c.enough, &asked);
    request.max_pages = c.max_pages;
    std::uint32_t checks = 0;
    if (c.cancel_after != 0) request.cancelled = [&] { return ++checks >= c.cancel_after; };
    const auto walked = walk(*hub, std::move(request), held);

    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(walked.pages, c.pages) << c.name;
    ASSERT_EQ(walked.raw_bars.size(), c.oldest_size) << c.name;
    if (c.oldest_size != 0) {
      EXPECT_EQ(walked.raw_bars.front().time, cursor - c.oldest_from * kMinute) << c.name;
    }
    EXPECT_EQ(walked.bars.size(), c.cancelled ? 0 : c.oldest_size) << c.name;
    EXPECT_EQ(walked.cancelled, c.cancelled) << c.name;
    EXPECT_EQ(walked.stopped_by, c.stopped_by) << c.name;
    EXPECT_TRUE(walked.from_cache) << c.name;
    EXPECT_EQ(f.crypto->script->count("fetch_history"), c.provider_calls) << c.name;
  }
}

TEST(WalkBack, AdjustsTheOldestPageWithTheDailyReferenceElseTheCachedActions) {
  enum class Want { RAW, ACTIONS, REFERENCE };
  struct Case {
    const char* name;
    SymbolId symbol;
    std::string key;
    AdjustmentMode adjustment;
    bool reference;
    Want want;
  };
  const Case cases[] = {
      {"cached actions", kNvda, "us-equities", AdjustmentMode::QFQ, false, Want::ACTIONS},
      {"the daily reference over the actions", kNvda, "us-equities", AdjustmentMode::HFQ, true, Want::REFERENCE},
      {"not adjusted", kNvda, "us-equities", AdjustmentMode::NONE, true, Want::RAW},
      {"crypto has no actions", kBtc, "binance", AdjustmentMode::QFQ, false, Want::RAW},
      {"crypto through a reference", kBtc, "binance", AdjustmentMode::HFQ, true, Want::REFERENCE},
  };
  const std::int64_t first = ny(2023, 11, 14, 9, 30);
  for (const auto& c : cases) {
    HistoryFixture f;
    // A 2:1 split inside the page walked to (the newest 6 of the 12 cached bars), and a
    // dividend inside the reference's days. A page within one day keeps its own prices
    // when forward-adjusted through the reference (its newest bar is the base), so the
    // reference cases adjust backwards, from the reference's first day.
    CorporateAction split{.symbolId = c.symbol, .exDateUtcMs = first + 8 * kM5, .splitNumerator = 2,
                          .splitDenominator = 1};
    auto stored = f.store->inner().store_actions(c.key, c.symbol, std::vector{split});
    ASSERT_TRUE(stored) << stored.error().message();
    f.cache(c.key, c.symbol, Timeframe::M5, run_of(first, 12, kM5));
    auto hub = f.build();
    const auto held = run_of(first + 12 * kM5, 4, kM5);
    std::shared_ptr<const math::DailyReference> reference;
    if (c.reference) {
      CorporateAction dividend{.symbolId = c.symbol, .exDateUtcMs = first - 2 * math::kMsPerDay, .dividendPerShare = 1};
      reference = std::make_shared<const math::DailyReference>(math::DailyReference::build(
          run_of(first - 5 * math::kMsPerDay, 6, math::kMsPerDay), {dividend}));
    }

    std::vector<std::uint64_t> asked;
    auto request = counting_walk(c.symbol, Timeframe::M5, 6, 10, &asked);
    request.adjustment = c.adjustment;
    request.daily_reference = reference;
    const auto walked = walk(*hub, std::move(request), held);

    ASSERT_EQ(walked.pages, 1u) << c.name;
    const auto cached = run_of(first, 12, kM5);
    ASSERT_EQ(walked.raw_bars, std::vector<Bar>(cached.begin() + 6, cached.end())) << c.name;
    std::vector<Bar> want = walked.raw_bars;
    if (c.want == Want::ACTIONS) want = math::adjust_bars(walked.raw_bars, std::vector{split}, c.adjustment);
    if (c.want == Want::REFERENCE)
      want = reference->adjust_bars(walked.raw_bars, Timeframe::M5, c.symbol.market, c.adjustment);
    EXPECT_EQ(walked.bars, want) << c.name;
    if (c.want != Want::RAW) {
      EXPECT_NE(walked.bars, walked.raw_bars) << c.name << ": the case adjusts nothing";
    }
  }
}

// The 5-minute bars behind the reported volumes of 1-minute pages: asked for each page
// as it comes, or once over every page at the end.
TEST(WalkBack, LoadsTheFiveMinuteBarsBehindTheVolumesPerPageOrOnceAtTheEnd) {
  struct Case {
    WalkBackVolumes volumes;
    std::vector<std::pair<std::int64_t, std::uint64_t>> asked;  // (end, limit) of each 5m request
  };
  const std::int64_t ten = ny(2023, 11, 14, 10, 0);
  const Case cases[] = {
      {WalkBackVolumes::EACH_PAGE, {{ten + 30 * kMinute - 1, 6}, {ten - 1, 6}}},
      {WalkBackVolumes::ONCE_AT_END, {{ten + 30 * kMinute - 1, 12}}},
  };
  for (const auto& c : cases) {
    HistoryFixture f;
    f.equities->ext_volume_incomplete = true;
    f.cache("us-equities", kNvda, Timeframe::M1, run_of(ny(2023, 11, 14, 9, 30), 60));
    auto hub = f.build();
    const auto held = run_of(ten + 30 * kMinute, 10);
    std::vector<std::uint64_t> asked;
    auto request = counting_walk(kNvda, Timeframe::M1, 30, 0, &asked);
    request.max_pages = 2;
    request.volumes = c.volumes;
    const auto walked = walk(*hub, std::move(request), held);
    ASSERT_EQ(walked.pages, 2u);
    std::vector<std::pair<std::int64_t, std::uint64_t>> fives;
    for (const auto& r : f.equities->script->history_requests) {
      EXPECT_EQ(r.timeframe, Timeframe::M5);
      fives.emplace_back(r.end.value_or(0), r.limit);
    }
    EXPECT_EQ(fives, c.asked) << static_cast<int>(c.volumes);
  }
}

}  // namespace
}  // namespace qx
