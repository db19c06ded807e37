/*
 * Checks how small bars are folded into larger ones: in plain UTC buckets, in buckets counted from
 * the exchange's open, and in the limited window a HistoryRequest asks for. Most input comes from
 * mark, whose prices follow the bar's time, and volumes are chosen so that a sum shows which bars
 * a bucket took. The cases centre on bucket edges: partial buckets, weeks across a clock change,
 * and bars in the wrong order, where the folding must still end.
 */
#include "qx/math/aggregator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace qx::math {
namespace {

constexpr std::int64_t kHour = 3600000;
constexpr std::int64_t kMin = 60000;
// 2024-03-12 09:30 New York (EDT), a Tuesday.
constexpr std::int64_t kNyOpen = 1710250200000;

Bar bar(std::int64_t t, double o, double h, double l, double c, double v) { return Bar{t, o, h, l, c, v}; }
// A bar whose prices encode its time, so folded bars show which bars they took.
Bar mark(std::int64_t t, double v = 1.0) {
  // The remainder repeats every 1e9 ms, about 11.6 days, so bars closer together than that have
  // different prices.
  const double p = static_cast<double>(t % 1000000000) / 1000.0;
  return Bar{t, p, p + 1, p - 1, p + 0.5, v};
}

std::vector<std::int64_t> times(const std::vector<Bar>& bars) {
  std::vector<std::int64_t> out;
  for (const auto& b : bars) out.push_back(b.time);
  return out;
}

// Compares volume before and after folding: an equal sum means no bar was lost or counted twice.
double volume_sum(const std::vector<Bar>& bars) {
  return std::accumulate(bars.begin(), bars.end(), 0.0, [](double s, const Bar& b) { return s + b.volume; });
}

// Leaving out start asks for the newest bars; giving one asks for bars from that time onward.
HistoryRequest request(Market market, Timeframe tf, std::uint64_t limit, std::optional<std::int64_t> start = {},
                       std::optional<std::int64_t> end = {}) {
  HistoryRequest r;
  r.symbol = SymbolId{"NASDAQ", "NVDA", market};
  r.timeframe = tf;
  r.limit = limit;
  r.start = start;
  r.end = end;
  return r;
}

TEST(FoldBarRun, SkipsNonNumbersInExtremesAndSumsVolume) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Bar> run = {bar(0, 10, nan, nan, 11, 1), bar(1, 11, 14, 9, 12, 2), bar(2, 12, nan, 8, 13, 3)};
  // Open comes from the first bar, close from the last, and the time is the 7 passed in rather
  // than a bar's own. The NaN extremes are passed over, which leaves high 14 and low 8.
  EXPECT_EQ(fold_bar_run(7, run), bar(7, 10, 14, 8, 13, 6));
}

TEST(AggregateUtc, EmitsOnlyWholeOrStillOpenBuckets) {
  std::vector<Bar> hours;
  // Bucket 0-4 whole; 4-8 lacks its first hour; 8-12 has a hole; 12-16 lacks its last
  // hour and is closed; 16-20 is the open bucket with two hours.
  for (int h : {0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17}) hours.push_back(mark(h * kHour, h));
  // The clock stands at 17:30, inside the 16-20 bucket, so that one is still open.
  const std::int64_t now = 17 * kHour + 30 * kMin;
  const auto out = aggregate_bars_utc(hours, Timeframe::H1, Timeframe::H4, now);
  ASSERT_EQ(times(out), (std::vector<std::int64_t>{0, 16 * kHour}));
  EXPECT_EQ(out[0], fold_bar_run(0, std::span(hours).first(4)));
  // Each volume is the bar's hour, so 16 + 17 = 33 shows that just these two were folded.
  EXPECT_EQ(out[1].volume, 33.0);

  // Once the clock passes 20:00 the partial bucket is closed and disappears.
  EXPECT_EQ(times(aggregate_bars_utc(hours, Timeframe::H1, Timeframe::H4, 20 * kHour)),
            (std::vector<std::int64_t>{0}));
}

TEST(AggregateUtc, MonthBucketsFollowTheCalendar) {
  // Daily bars of February 2024 (29 days) and the first of March.
  const std::int64_t feb1 = 1706745600000;
  std::vector<Bar> days;
  for (int d = 0; d < 30; ++d) days.push_back(mark(feb1 + d * 86400000LL));
  // The clock is at March 2nd, so the March bucket is still open and is kept with its single bar.
  const auto out = aggregate_bars_utc(days, Timeframe::D1, Timeframe::Mo1, feb1 + 30 * 86400000LL);
  ASSERT_EQ(times(out), (std::vector<std::int64_t>{feb1, feb1 + 29 * 86400000LL}));
  // Each bar has volume 1, so 29 counts the days and shows that the leap day was included.
  EXPECT_EQ(out[0].volume, 29.0);
}

TEST(AggregateSession, DropsPartialLeadingBucketKeepsPartialLast) {
  // 30m bars from 10:00: the 09:30 hour is partial and dropped; 11:30 is partial and kept.
  std::vector<Bar> bars;
  // Bars at 10:00, 10:30, 11:00 and 11:30. Hours are counted from the 09:30 open, so their buckets
  // start at 10:30 and 11:30 and not on the full hour.
  for (int k = 0; k < 4; ++k) bars.push_back(mark(kNyOpen + (30 + 30 * k) * kMin));
  const auto out = aggregate_bars_session(bars, Timeframe::H1, Market::US);
  ASSERT_EQ(times(out), (std::vector<std::int64_t>{kNyOpen + 60 * kMin, kNyOpen + 120 * kMin}));
  // Skips the 10:00 bar and folds the bars of 10:30 and 11:00.
  EXPECT_EQ(out[0], fold_bar_run(kNyOpen + 60 * kMin, std::span(bars).subspan(1, 2)));

  // Daily and longer keep every run, the first included.
  const auto daily = aggregate_bars_session(bars, Timeframe::D1, Market::US);
  // The daily bar is stamped with the session open at 09:30, though its first bar is from 10:00.
  ASSERT_EQ(times(daily), (std::vector<std::int64_t>{kNyOpen}));
  EXPECT_EQ(daily[0].volume, 4.0);
}

TEST(AggregateSession, SubMinuteBucketsKeepTheirSeconds) {
  // One minute of 1s bars from 10:00:00 local folds into two 30s bars, not one minute bar.
  struct Case {
    Market market;
    // Both times are 30 minutes after a 09:30 local open, one in New York and one in Shanghai.
    std::int64_t ten_am;
  } cases[] = {{Market::US, kNyOpen + 30 * kMin}, {Market::CN, 1710207000000 + 30 * kMin}};
  for (const auto& c : cases) {
    std::vector<Bar> secs;
    for (int s = 0; s < 60; ++s) secs.push_back(mark(c.ten_am + s * 1000));
    const auto out = aggregate_bars_session(secs, Timeframe::custom(30, TimeUnit::Second), c.market);
    ASSERT_EQ(times(out), (std::vector<std::int64_t>{c.ten_am, c.ten_am + 30000}));
    EXPECT_EQ(out[0].volume, 30.0);
    EXPECT_EQ(out[1].volume, 30.0);
  }
}

TEST(AggregateSession, UnsortedInputStillEndsAndKeepsEveryBar) {
  std::vector<Bar> bars;
  // Times run backward from 140 minutes after the open to 7 minutes after it, with volumes 20 down
  // to 1.
  for (int k = 20; k > 0; --k) bars.push_back(mark(kNyOpen + k * 7 * kMin, k));
  const auto out = aggregate_bars_session(bars, Timeframe::D1, Market::US);
  EXPECT_LE(out.size(), bars.size());
  // How unsorted bars are grouped is left open; just the total of 210 has to survive.
  EXPECT_EQ(volume_sum(out), volume_sum(bars));
}

class AggregateInWindow : public ::testing::Test {
 protected:
  // 30m US bars 09:30-15:30 on Tue 2024-03-12 and Wed 2024-03-13.
  void SetUp() override {
    // 13 half-hour bars make seven hourly buckets a day, the last holding only the 15:30 bar.
    for (int day = 0; day < 2; ++day)
      for (int k = 0; k < 13; ++k) bars.push_back(mark(kNyOpen + day * 24 * kHour + k * 30 * kMin));
  }
  std::vector<Bar> bars;
};

TEST_F(AggregateInWindow, SelectsBucketsFromStartOrNewest) {
  // Adding 24 hours gives the same wall time because no clock change falls between these two days.
  const std::int64_t wed = kNyOpen + 24 * kHour;
  struct Case {
    const char* what;
    HistoryRequest req;
    // Expected bucket start times, oldest first even when the newest are selected. In the end
    // case, kNyOpen + 6 hours names the 15:30 bucket, so that bucket is returned along with the
    // one before it.
    std::vector<std::int64_t> want;
  } cases[] = {
      {"newest three, oldest first", request(Market::US, Timeframe::H1, 3),
       {wed + 4 * kHour, wed + 5 * kHour, wed + 6 * kHour}},
      {"start compares bucket starts: 10:45 skips the 10:30 hour",
       request(Market::US, Timeframe::H1, 2, kNyOpen + 75 * kMin), {kNyOpen + 2 * kHour, kNyOpen + 3 * kHour}},
      {"end includes the whole bucket it names", request(Market::US, Timeframe::H1, 2, {}, kNyOpen + 6 * kHour),
       {kNyOpen + 5 * kHour, kNyOpen + 6 * kHour}},
      {"limit 0", request(Market::US, Timeframe::H1, 0), {}},
      {"start after end", request(Market::US, Timeframe::H1, 5, wed, kNyOpen), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(times(aggregate_bars_in_window(bars, c.req)), c.want) << c.what;

  const auto newest = aggregate_bars_in_window(bars, request(Market::US, Timeframe::H1, 1));
  ASSERT_EQ(newest.size(), 1u);
  // Folding a single bar that starts on its bucket's edge must give back the same bar.
  EXPECT_EQ(newest[0], bars.back());  // the lone 15:30 bar
}

TEST_F(AggregateInWindow, DailyBarsAreSelectedNotFolded) {
  std::vector<Bar> days;
  for (int d = 0; d < 5; ++d) days.push_back(mark(kNyOpen + d * 24 * kHour));
  auto got = aggregate_bars_in_window(days, request(Market::US, Timeframe::D1, 2));
  // With no start, the limit counts back from the newest bar.
  EXPECT_EQ(got, (std::vector<Bar>{days[3], days[4]}));
  got = aggregate_bars_in_window(days, request(Market::US, Timeframe::D1, 2, days[1].time));
  // With a start, the limit counts forward, so days[3] and days[4] are left out.
  EXPECT_EQ(got, (std::vector<Bar>{days[1], days[2]}));
}

TEST_F(AggregateInWindow, WeeksRunToTheNextLocalWeekInBothDirections) {
  // Daily bars Mon 2024-03-04 (EST) .. Fri 2024-03-15 (EDT), weekends skipped.
  const std::int64_t mon4 = 1709562600000;  // 09:30 EST
  std::vector<Bar> days;
  for (int d = 0; d < 12; ++d) {
    // Day 0 is a Monday, so remainders 5 and 6 are Saturday and Sunday.
    if (d % 7 >= 5) continue;
    // After the spring-forward Sunday the same 09:30 is one hour earlier in UTC.
    days.push_back(mark(mon4 + d * 24 * kHour - (d >= 6 ? kHour : 0)));
  }
  // 09:30 EDT, which is seven days less one hour after mon4. A fixed week of 168 hours would miss
  // this start.
  const std::int64_t mon11 = 1710163800000;
  const auto newest = aggregate_bars_in_window(days, request(Market::US, Timeframe::W1, 5));
  // The limit of 5 is above the number of weeks present, so both are returned.
  ASSERT_EQ(times(newest), (std::vector<std::int64_t>{mon4, mon11}));
  EXPECT_EQ(newest[0].volume, 5.0);
  EXPECT_EQ(newest[1].volume, 5.0);
  const auto oldest = aggregate_bars_in_window(days, request(Market::US, Timeframe::W1, 5, mon4));
  // Walking forward from a start and back from the newest bar must find the same week edges.
  EXPECT_EQ(oldest, newest);
}

TEST_F(AggregateInWindow, NewestFirstWalkNeverFoldsAnEmptyRun) {
  // The last bar is stamped Monday 00:00 local, before its week's 09:30 start.
  const std::int64_t mon4 = 1709562600000;
  std::vector<Bar> days;
  for (int d = 0; d < 5; ++d) days.push_back(mark(mon4 + d * 24 * kHour));
  const std::int64_t mon11_midnight = 1710129600000;  // 2024-03-11 00:00 EDT
  days.push_back(mark(mon11_midnight, 7));
  const auto out = aggregate_bars_in_window(days, request(Market::US, Timeframe::W1, 5));
  // The second week is stamped 09:30 on Monday, later than the one bar it holds. A backward walk
  // that looked only for bars at or after the bucket start would find none.
  ASSERT_EQ(times(out), (std::vector<std::int64_t>{mon4, 1710163800000}));
  EXPECT_EQ(out[0].volume, 5.0);
  // The volume of 7 shows that the midnight bar was put in the new week and not in the old one.
  EXPECT_EQ(out[1].volume, 7.0);
}

TEST_F(AggregateInWindow, UnsortedInputEnds) {
  // The fixture's bars in exact reverse order, newest first.
  std::vector<Bar> shuffled(bars.rbegin(), bars.rend());
  for (Timeframe tf : {Timeframe::H1, Timeframe::W1}) {
    EXPECT_LE(aggregate_bars_in_window(shuffled, request(Market::US, tf, 100)).size(), shuffled.size());
    // A start of 0 lies before all bars and takes the forward walk, while the line above takes the
    // backward one. Both must end and return no more bars than they were given.
    EXPECT_LE(aggregate_bars_in_window(shuffled, request(Market::US, tf, 100, 0)).size(), shuffled.size());
  }
}

}  // namespace
}  // namespace qx::math
