#include "qx/adapters/kline_pager.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "qx/adapters/market_adapter.hpp"
#include "qx/testing/block_on.hpp"

namespace qx::adapters {
namespace {

using test::block_on;

std::vector<Bar> bars_at(std::vector<std::int64_t> times) {
  std::vector<Bar> out;
  for (std::int64_t t : times) out.push_back(Bar{t, 1, 1, 1, 1, 0});
  return out;
}

std::vector<std::int64_t> times_of(const std::vector<Bar>& bars) {
  std::vector<std::int64_t> out;
  for (const Bar& b : bars) out.push_back(b.time);
  return out;
}

// Answers the scripted pages in order (an empty page once they run out) and records
// every ask.
struct ScriptedPages {
  std::deque<MarketResult<KlinePage>> answers;
  std::vector<KlineAsk> asks;

  KlinePageFetch fetch() {
    return [this](KlineAsk ask) {
      asks.push_back(ask);
      MarketResult<KlinePage> next = KlinePage{};
      if (!answers.empty()) {
        next = std::move(answers.front());
        answers.pop_front();
      }
      return answer_now<KlinePage>(std::move(next));
    };
  }
};

rt::Task<std::vector<MarketResult<std::vector<Bar>>>> ready_group(std::vector<MarketResult<std::vector<Bar>>> pages) {
  co_return pages;
}

KlinePage page(std::vector<std::int64_t> times) { return KlinePage{bars_at(std::move(times)), {}}; }

TEST(KlinePager, BackwardAsksSizesEndsAndStopsAsTheVenueAnswers) {
  constexpr auto none = std::nullopt;
  struct Case {
    const char* what;
    BackwardPaging paging;
    std::vector<std::vector<std::int64_t>> pages;  // answered in order
    std::vector<KlineAsk> asks;
    std::size_t kept;  // pages answered back
  };
  const std::vector<Case> cases = {
      {"full pages until the wanted count, the last one smaller",
       {.wanted = 5, .page_size = 2, .end = 100},
       {{90, 95}, {80, 85}, {75}},
       {{none, 100, 2}, {none, 89, 2}, {none, 79, 1}},
       3},
      {"a short page is the start of the venue's history",
       {.wanted = 10, .page_size = 3},
       {{7, 8, 9}, {5, 6}, {1, 2, 3}},
       {{none, none, 3}, {none, 6, 3}},
       2},
      {"an empty page ends the paging",
       {.wanted = 10, .page_size = 3},
       {{7, 8, 9}, {}},
       {{none, none, 3}, {none, 6, 3}},
       1},
      {"a page that repeats the last one is kept and ends the paging",
       {.wanted = 10, .page_size = 3, .keep_stalled_page = true},
       {{7, 8, 9}, {7, 8, 9}, {4, 5, 6}},
       {{none, none, 3}, {none, 6, 3}},
       2},
      {"an overlapping page under an exclusive end is dropped",
       {.wanted = 10, .page_size = 3, .end_exclusive = true},
       {{7, 8, 9}, {8, 9, 10}},
       {{none, none, 3}, {none, 7, 3}},
       1},
      {"a first page past its own end is dropped",
       {.wanted = 10, .page_size = 3, .end = 10, .end_exclusive = true, .first_stall_bound = 10},
       {{10, 11, 12}},
       {{none, 10, 3}},
       0},
      {"a page that reaches the floor ends the paging",
       {.wanted = 10, .page_size = 3, .end_exclusive = true, .floor = 7},
       {{7, 8, 9}, {4, 5, 6}},
       {{none, none, 3}},
       1},
  };
  for (const Case& c : cases) {
    ScriptedPages script;
    for (const auto& p : c.pages) script.answers.push_back(page(p));
    auto pages = block_on(page_backward(c.paging, script.fetch()));
    ASSERT_TRUE(pages) << c.what;
    EXPECT_EQ(script.asks, c.asks) << c.what;
    ASSERT_EQ(pages->size(), c.kept) << c.what;
    for (std::size_t i = 0; i < c.kept; ++i) EXPECT_EQ(times_of((*pages)[i].bars), c.pages[i]) << c.what;
  }
}

TEST(KlinePager, BackwardFailsWithThePageErrorAndKeepsClosedFlags) {
  ScriptedPages script;
  KlinePage flagged = page({7, 8, 9});
  flagged.closed = {{9, false}};
  script.answers.push_back(flagged);
  script.answers.push_back(tl::unexpected(MarketError::network("down")));
  auto failed = block_on(page_backward({.wanted = 10, .page_size = 3}, script.fetch()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MarketError::network("down"));

  script.answers.push_back(flagged);
  auto kept = block_on(page_backward({.wanted = 3, .page_size = 3}, script.fetch()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->front().closed, (std::map<std::int64_t, bool>{{9, false}}));
}

TEST(KlinePager, ForwardAsksFromTheNextTimeUntilShortStaleOrEnough) {
  constexpr auto none = std::nullopt;
  struct Case {
    const char* what;
    ForwardPaging paging;
    std::vector<std::vector<std::int64_t>> pages;
    std::vector<KlineAsk> asks;
    std::vector<std::int64_t> bars;
  };
  const std::vector<Case> cases = {
      {"until a short page",
       {10, 2, 1, 50, 100},
       {{1, 2}, {3, 4}, {5}},
       {{1, 50, 2}, {3, 50, 2}, {5, 50, 2}},
       {1, 2, 3, 4, 5}},
      {"until the wanted count", {3, 2, 1, none, 100}, {{1, 2}, {3}}, {{1, none, 2}, {3, none, 1}}, {1, 2, 3}},
      {"a page older than asked is left out",
       {10, 2, 1, none, 100},
       {{1, 2}, {0}},
       {{1, none, 2}, {3, none, 2}},
       {1, 2}},
      {"an empty page", {10, 2, 1, none, 100}, {{1, 2}, {}}, {{1, none, 2}, {3, none, 2}}, {1, 2}},
      {"nothing after the last time", {10, 2, 5, none, 4}, {{5, 6}}, {}, {}},
  };
  for (const Case& c : cases) {
    ScriptedPages script;
    for (const auto& p : c.pages) script.answers.push_back(page(p));
    auto bars = block_on(page_forward(c.paging, script.fetch()));
    ASSERT_TRUE(bars) << c.what;
    EXPECT_EQ(script.asks, c.asks) << c.what;
    EXPECT_EQ(times_of(*bars), c.bars) << c.what;
  }
}

TEST(KlinePager, WindowsArePlannedBackFromTheNewestEnd) {
  constexpr auto none = std::nullopt;
  EXPECT_EQ(plan_kline_windows({.wanted = 2500, .page_size = 1000, .newest_end = 10'000'000, .step_ms = 1000}),
            (std::vector<KlineAsk>{{none, 10'000'000, 1000}, {none, 9'000'000, 1000}, {none, 8'000'000, 500}}));
  // No window ends at or before the epoch.
  EXPECT_EQ(plan_kline_windows({.wanted = 3000, .page_size = 1000, .newest_end = 1'500'000, .step_ms = 1000}),
            (std::vector<KlineAsk>{{none, 1'500'000, 1000}, {none, 500'000, 1000}}));
}

TEST(KlinePager, WindowGroupsStopAfterAShortPageAndFailInWindowOrder) {
  struct Groups {
    std::vector<std::vector<KlineAsk>> asked;
    std::deque<std::vector<MarketResult<std::vector<Bar>>>> answers;
    KlineGroupFetch fetch() {
      return [this](std::vector<KlineAsk> asks) {
        asked.push_back(asks);
        auto next = std::move(answers.front());
        answers.pop_front();
        return ready_group(std::move(next));
      };
    }
  };
  const WindowPaging paging{.wanted = 5, .page_size = 2, .newest_end = 100, .step_ms = 10, .group = 2};

  Groups full;
  full.answers.push_back({bars_at({90, 100}), bars_at({70, 80})});
  full.answers.push_back({bars_at({60})});
  auto all = block_on(page_windows(paging, full.fetch()));
  ASSERT_TRUE(all);
  EXPECT_EQ(times_of(*all), (std::vector<std::int64_t>{90, 100, 70, 80, 60}));
  ASSERT_EQ(full.asked.size(), 2u);
  EXPECT_EQ(full.asked[0].size(), 2u);
  EXPECT_EQ(full.asked[1], (std::vector<KlineAsk>{{std::nullopt, 60, 1}}));

  Groups short_first;
  short_first.answers.push_back({bars_at({100}), bars_at({70, 80})});
  auto cut = block_on(page_windows(paging, short_first.fetch()));
  ASSERT_TRUE(cut);
  EXPECT_EQ(times_of(*cut), (std::vector<std::int64_t>{100, 70, 80}));
  EXPECT_EQ(short_first.asked.size(), 1u);

  Groups failing;
  failing.answers.push_back(
      {tl::unexpected(MarketError::parse("first")), tl::unexpected(MarketError::parse("second"))});
  auto failed = block_on(page_windows(paging, failing.fetch()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MarketError::parse("first"));
}

}  // namespace
}  // namespace qx::adapters
