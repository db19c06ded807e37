/*
 * Checks the small functions the adapters share: trimming text, ordering bars and removing
 * repeated times, and building symbol entries from the default tables and market metadata. They
 * are called directly on fixed values, with no server involved. The bar functions change the list
 * they are given, so the tests compare that list afterwards.
 */
#include "qx/adapters/helpers.hpp"

#include <gtest/gtest.h>

namespace qx::adapters {
namespace {

TEST(Helpers, TrimsTrailingCharacters) {
  EXPECT_EQ(trim_trailing_char("http://h///", U'/'), "http://h");
  EXPECT_EQ(trim_trailing_char("///", U'/'), "");
  EXPECT_EQ(trim_trailing_char("0.00010", U'0'), "0.0001");
  EXPECT_EQ(trim_trailing_char("abc", U'/'), "abc");
  // The middle dot takes two bytes in UTF-8. Trimming has to remove whole characters, here four
  // bytes, and not compare single bytes.
  EXPECT_EQ(trim_trailing_char("a\xC2\xB7\xC2\xB7", U'\u00B7'), "a");
}

TEST(Helpers, RemovesRepeatedTimesKeepingTheFirstOfEachRun) {
  auto bars = [](std::initializer_list<std::pair<std::int64_t, double>> v) {
    std::vector<Bar> out;
    // All four prices hold the same number, so the bar stays valid and its price shows which of
    // several equal times was kept.
    for (auto [t, c] : v) out.push_back(Bar{t, c, c, c, c, 0});
    return out;
  };
  auto b = bars({{1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 6}});
  dedup_bars_by_time(b);
  EXPECT_EQ(b, bars({{1, 1}, {2, 3}, {3, 6}}));
  // Only neighbours are compared, so a time of 1 that returns after a 2 stays. Unsorted lists need
  // sort_unique_by_time instead.
  auto c = bars({{1, 1}, {2, 2}, {1, 3}});
  dedup_bars_by_time(c);
  EXPECT_EQ(c.size(), 3u);
  std::vector<Bar> empty;
  dedup_bars_by_time(empty);
  EXPECT_TRUE(empty.empty());

  // Ordering keeps the first of equal times as given, whether the list needed sorting
  // or was already in order.
  struct Case {
    std::vector<Bar> given;
    std::vector<Bar> ordered;
  };
  const Case cases[] = {
      {bars({{3, 1}, {1, 2}, {2, 3}, {1, 4}, {3, 5}}), bars({{1, 2}, {2, 3}, {3, 1}})},
      {bars({{1, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 5}}), bars({{1, 1}, {2, 3}, {3, 4}})},
      {{}, {}},
  };
  // Each case is copied because the sort works in place and the table is const.
  for (auto c : cases) {
    sort_unique_by_time(c.given);
    EXPECT_EQ(c.given, c.ordered);
  }
}

TEST(Helpers, MarketMetadata) {
  auto us = us_market_meta();
  EXPECT_EQ(us.timezone, "America/New_York");
  ASSERT_EQ(us.sessions.size(), 3u);
  // Session limits are minutes after midnight in the market's time zone: 240 is 04:00, 570 is
  // 09:30, 960 is 16:00 and 1200 is 20:00. Each session starts where the one before it ends.
  EXPECT_EQ(us.sessions[0], (SessionRule{SessionKind::PRE, 240, 570}));
  EXPECT_EQ(us.sessions[1], (SessionRule{SessionKind::REGULAR, 570, 960}));
  EXPECT_EQ(us.sessions[2], (SessionRule{SessionKind::POST, 960, 1200}));
  EXPECT_TRUE(us.supportsAdjustment);
  auto c = crypto_market_meta(8, 0.00000001);
  EXPECT_EQ(c.pricePrecision, 8);
  EXPECT_EQ(c.tickSize, 0.00000001);
  EXPECT_EQ(c.sessions, (std::vector<SessionRule>{{SessionKind::CONTINUOUS, 0, 1440}}));
  EXPECT_FALSE(c.supportsAdjustment);
}

TEST(Helpers, DefaultTablesBecomeSymbolInfos) {
  auto pairs = symbol_infos_from_pairs(binance_default_pairs());
  ASSERT_EQ(pairs.size(), 20u);
  EXPECT_EQ(pairs[0].id.to_string(), "CRYPTO:BINANCE:BTCUSDT");
  EXPECT_EQ(pairs[0].displayName, "BTC / USDT");
  EXPECT_EQ(pairs[0].meta, crypto_market_meta(2, 0.01));
  EXPECT_EQ(pairs[19].id.code, "WIFUSDT");
  EXPECT_EQ(pairs[6].meta.tickSize, 0.00000001);

  auto us = symbol_infos_from_listings(us_default_symbols(), Market::US, "USD", us_market_meta());
  ASSERT_EQ(us.size(), 36u);
  EXPECT_EQ(us[0].id.to_string(), "US:NASDAQ:NVDA");
  EXPECT_EQ(us[0].baseAsset, "NVDA");
  EXPECT_EQ(us[0].quoteAsset, "USD");
  EXPECT_EQ(us[34].id.to_string(), "US:NYSE:BRK-B");

  auto cn = symbol_infos_from_listings(cn_default_symbols(), Market::CN, "CNY", us_market_meta());
  ASSERT_EQ(cn.size(), 30u);
  EXPECT_EQ(cn[0].id.to_string(), "CN:SSE:600519");
  EXPECT_EQ(cn[0].displayName, "贵州茅台");
  // The code alone does not identify a symbol; the exchange must be part of the comparison.
  EXPECT_NE(cn[16].id, cn[28].id);  // 000001 on two exchanges
}

}  // namespace
}  // namespace qx::adapters
