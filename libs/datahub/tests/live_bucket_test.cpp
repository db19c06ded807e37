/*
 * Folds source bars into the running bucket of a larger timeframe and checks which events come
 * out. A LiveBucketState carries everything between calls: merge_live_bar answers with the event
 * for the bucket or with nothing when earlier source bars are absent, missing_source_range then
 * names the hole, and fold_source_bars fills it so that a repeated merge succeeds. The order of
 * calls therefore matters within a test, since each step builds on the state left by the one
 * before.
 */
#include "qx/datahub/live_bucket.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "live_test_kit.hpp"

namespace qx::hubtest {
namespace {

const SymbolId kPair = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");
constexpr std::int64_t kMin = 60000;
// Integer division rounds down to a whole quarter hour: 1'700'000'000'000 becomes
// 1'699'999'200'000.
constexpr std::int64_t k10 = 1'700'000'000'000 / 900000 * 900000;  // a 15m boundary ("10:00")

Bar ohlcv(std::int64_t t, double o, double h, double l, double c, double v) { return Bar{t, o, h, l, c, v}; }
StreamEvent updated(Bar b) { return BarUpdated{kPair, Timeframe::M1, b}; }
StreamEvent closed(Bar b) { return BarClosed{kPair, Timeframe::M1, b}; }

TEST(LiveBucket, FoldsMinutesIntoAFifteenMinuteBucket) {
  LiveBucketState s(kPair, Timeframe::M1, Timeframe::M15);
  // First live bar mid-bucket: nothing yet, and the hole is the bucket's start.
  EXPECT_TRUE(merge_live_bar(s, updated(ohlcv(k10 + 7 * kMin, 5, 6, 4, 5, 1))).empty());
  // The second value is the first missing minute, not the last: minutes 0 to 6 are all absent, yet
  // it is k10.
  EXPECT_EQ(missing_source_range(s, k10 + 7 * kMin), (std::optional<std::pair<std::int64_t, std::int64_t>>({k10, k10})));

  std::vector<Bar> early;
  // Highs rise to 26, lows fall to 4.4 and the seven volumes add up to 14; the expected bars below
  // are built from these.
  for (int i = 0; i < 7; ++i) early.push_back(ohlcv(k10 + i * kMin, 10 + i, 20 + i, 5 - i * 0.1, 11, 2));
  fold_source_bars(s, k10, early);
  EXPECT_EQ(s.watermark, k10 + 6 * kMin);
  EXPECT_FALSE(missing_source_range(s, k10 + 7 * kMin).has_value());

  auto forming = merge_live_bar(s, updated(ohlcv(k10 + 7 * kMin, 9, 40, 1, 33, 3)));
  ASSERT_EQ(forming.size(), 1u);
  const auto& u = std::get<BarUpdated>(forming[0]);
  EXPECT_EQ(u.timeframe, Timeframe::M15);
  // Open 10 comes from minute 0, while high 40, low 1 and close 33 come from the forming minute,
  // which beats the folded 26 and 4.4.
  EXPECT_EQ(u.bar, ohlcv(k10, 10, 40, 1, 33, 14 + 3));
  EXPECT_EQ(s.volume, 14);  // a forming source bar is never stored

  // Closed minutes up to the bucket's last one close it; the next bucket then opens.
  std::vector<Bar> rest;
  for (int i = 7; i < 14; ++i) rest.push_back(ohlcv(k10 + i * kMin, 11, 12, 10, 11, 1));
  fold_source_bars(s, k10, rest);
  auto last = merge_live_bar(s, closed(ohlcv(k10 + 14 * kMin, 11, 50, 10, 12, 1)));
  ASSERT_EQ(last.size(), 1u);
  // The low is 4.4 again, not 1: the forming minute 7 left no trace, and its closed form with low
  // 10 took its place. Volume is 14 for minutes 0 to 6, 7 for minutes 7 to 13 and 1 for the last.
  EXPECT_EQ(std::get<BarClosed>(last[0]).bar, ohlcv(k10, 10, 50, 4.4, 12, 14 + 7 + 1));
  EXPECT_FALSE(s.bucket_open);
  // The first minute of a bucket has nothing before it to miss, so it is answered at once.
  auto next = merge_live_bar(s, updated(ohlcv(k10 + 15 * kMin, 12, 13, 11, 12, 1)));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(std::get<BarUpdated>(next[0]).bar.time, k10 + 15 * kMin);
}

TEST(LiveBucket, FoldStopsAtAHoleAndFoldsNothingTwice) {
  LiveBucketState s(kPair, Timeframe::M1, Timeframe::M15);
  // Minute 2 is absent. Folding must stop at minute 1, so the high stays 3 and the 9 of minute 3
  // is not taken in.
  std::vector<Bar> bars{ohlcv(k10, 1, 2, 1, 1, 1), ohlcv(k10 + kMin, 1, 3, 1, 1, 1), ohlcv(k10 + 3 * kMin, 1, 9, 1, 1, 1)};
  fold_source_bars(s, k10, bars);
  EXPECT_EQ(s.watermark, k10 + kMin);
  EXPECT_EQ(s.volume, 2);
  EXPECT_EQ(s.high, 3);
  // The same bars again: the first two are at or before the watermark and are skipped, and the
  // third still lies behind the hole.
  fold_source_bars(s, k10, bars);
  EXPECT_EQ(s.volume, 2);
  // A merge over the hole answers nothing and names the hole.
  EXPECT_TRUE(merge_live_bar(s, closed(ohlcv(k10 + 3 * kMin, 1, 9, 1, 1, 1))).empty());
  EXPECT_EQ(missing_source_range(s, k10 + 3 * kMin)->second, k10 + 2 * kMin);
}

TEST(LiveBucket, EqualTimeframesDropRepeatsAndStaleBars) {
  LiveBucketState s(kPair, Timeframe::M1, Timeframe::M1);
  const Bar a = ohlcv(k10, 1, 2, 1, 2, 5);
  EXPECT_FALSE(same_bar_values(s, a));  // nothing emitted yet
  struct Step {
    StreamEvent event;
    const char* want;  // empty: no event
  };
  // The steps share one state and must run in this order. A repeat is judged by event kind as well
  // as by values: the same bar passes once as updated and once more as closed.
  const Step steps[] = {
      {updated(a), "updated"},
      {updated(a), ""},                                 // the same forming bar again
      {closed(a), "closed"},                            // now closed
      {closed(a), ""},                                  // repeated close
      {updated(ohlcv(k10, 1, 2, 1, 3, 6)), "closed"},   // a change of the closed bar: a correction
      {updated(ohlcv(k10 - kMin, 1, 1, 1, 1, 1)), ""},  // older than the last closed bar
      {updated(ohlcv(k10 + kMin, 1, 1, 1, 1, 1)), "updated"},
  };
  int i = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(i++);
    auto out = merge_live_bar(s, step.event);
    if (std::string(step.want).empty()) {
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_EQ(out.size(), 1u);
      // Compared as std::string so that the text counts, not the pointers.
      EXPECT_EQ(std::holds_alternative<BarClosed>(out[0]) ? "closed" : "updated", std::string(step.want));
    }
  }
  EXPECT_TRUE(same_bar_values(s, ohlcv(k10 + kMin, 1, 1, 1, 1, 1)));
  // NaN equals nothing, so a bar with a NaN volume cannot match the last one emitted.
  EXPECT_FALSE(same_bar_values(s, ohlcv(k10 + kMin, 1, 1, 1, 1, std::nan(""))));
  EXPECT_TRUE(merge_live_bar(s, StreamEvent{StreamInterrupted{}}).empty());
}

TEST(LiveBucket, WeeklyAndMonthlyBucketsFromDailyBars) {
  constexpr std::int64_t kDay = 86400000;
  constexpr std::int64_t kMonday = 1'699'833'600'000;  // 2023-11-13 00:00 UTC, a Monday
  LiveBucketState week(kPair, Timeframe::D1, Timeframe::W1);
  // A closed day inside the week only updates the week's bar; the week itself closes with its
  // Sunday.
  auto first = merge_live_bar(week, closed(ohlcv(kMonday, 1, 2, 1, 2, 1)));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(std::get<BarUpdated>(first[0]).bar.time, kMonday);
  auto sunday = merge_live_bar(week, closed(ohlcv(kMonday + 6 * kDay, 1, 2, 1, 2, 1)));
  EXPECT_TRUE(sunday.empty());  // five days missing in between
  std::vector<Bar> days;
  for (int d = 1; d < 6; ++d) days.push_back(ohlcv(kMonday + d * kDay, 1, 3, 1, 2, 1));
  fold_source_bars(week, kMonday, days);
  // Sunday is sent again because the first attempt was not counted: volume 7 is Monday, five
  // folded days and one Sunday.
  auto end = merge_live_bar(week, closed(ohlcv(kMonday + 6 * kDay, 1, 2, 1, 2, 1)));
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(std::get<BarClosed>(end[0]).bar, ohlcv(kMonday, 1, 3, 1, 2, 7));

  constexpr std::int64_t kNov30 = 1'701'302'400'000;  // 2023-11-30 00:00 UTC
  LiveBucketState month(kPair, Timeframe::D1, Timeframe::Mo1);
  // The state is set by hand as if November 1st to 29th were folded, so the 30th follows the
  // watermark without a hole. Prices and volume are not filled in, which is why only the time of
  // the closed bar is checked. The close has to follow the calendar, as November ends after 30
  // days.
  month.watermark = kNov30 - kDay;  // everything before the last day folded
  month.bucket_open = true;
  month.bucket_start = kNov30 - 29 * kDay;
  auto close = merge_live_bar(month, closed(ohlcv(kNov30, 1, 2, 1, 2, 1)));
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(std::get<BarClosed>(close[0]).bar.time, kNov30 - 29 * kDay);  // November 1st
}

}  // namespace
}  // namespace qx::hubtest
