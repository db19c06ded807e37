#include "qx/math/daily_reference.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qx::math {
namespace {

constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kHour = 3600000;
constexpr std::int64_t kMon4 = 1709562600000;   // 2024-03-04 09:30 EST
constexpr std::int64_t kMon11 = 1710163800000;  // 2024-03-11 09:30 EDT
constexpr std::int64_t kTue12 = 1710250200000;  // 2024-03-12 09:30 EDT
constexpr std::int64_t kWed13 = 1710336600000;  // 2024-03-13 09:30 EDT
constexpr std::int64_t kMon18 = 1710768600000;  // 2024-03-18 09:30 EDT

CorporateAction action(std::int64_t ex, double dividend, double num, double den) {
  return CorporateAction{SymbolId{"NASDAQ", "X", Market::US}, ex, dividend, num, den};
}

// Two weeks of US daily bars, Mon 2024-03-04 to Fri 2024-03-15 (daylight time from the
// second week on). Bar k has open 20 + k, high 30 + k, low 10 + k, close 20, volume 100.
std::vector<Bar> two_weeks() {
  std::vector<Bar> bars;
  for (int d = 0; d < 12; ++d) {
    if (d % 7 >= 5) continue;
    const double k = static_cast<double>(bars.size());
    bars.push_back(Bar{kMon4 + d * kDay - (d >= 7 ? kHour : 0), 20 + k, 30 + k, 10 + k, 20, 100});
  }
  return bars;
}

// A dividend of 1 going ex on Wednesday 2024-03-13: earlier days get 0.95.
DailyReference with_dividend() { return DailyReference::build(two_weeks(), {action(kWed13, 1, 0, 0)}); }

TEST(DailyReference, WithoutDailyBarsEverythingIsIdentity) {
  const auto ref = DailyReference::build({}, {action(kWed13, 1, 2, 1)});
  const std::vector<Bar> bars = {Bar{kTue12, 1, 2, 0.5, 1.5, 10}};
  for (AdjustmentMode mode : {AdjustmentMode::NONE, AdjustmentMode::QFQ, AdjustmentMode::HFQ}) {
    EXPECT_EQ(ref.factors_at(kTue12, Timeframe::D1, Market::US, mode), std::make_pair(1.0, 1.0));
    EXPECT_EQ(ref.adjust_bars(bars, Timeframe::M5, Market::US, mode), bars);
    EXPECT_EQ(ref.adjust_bars(bars, Timeframe::W1, Market::US, mode), bars);
  }
}

TEST(DailyReference, AnnouncedActionsAddDaysAfterTheLastBar) {
  const auto daily = two_weeks();
  struct Case {
    const char* what;
    std::vector<CorporateAction> actions;
    std::vector<std::int64_t> extra_days;
    double real_price;
    double real_volume;
  } cases[] = {
      {"2:1 split next Monday", {action(kMon18, 0, 2, 1)}, {kMon18}, 0.5, 2},
      {"split and dividend on one date add one day", {action(kMon18, 0, 2, 1), action(kMon18, 1, 1, 1)}, {kMon18},
       0.45, 2},
      {"two dates add two days", {action(kMon18 + kDay, 0, 2, 1), action(kMon18, 0, 2, 1)},
       {kMon18, kMon18 + kDay}, 0.25, 4},
      {"zero denominator adds nothing", {action(kMon18, 0, 2, 0)}, {}, 1, 1},
      {"non-finite dividend adds nothing", {action(kMon18, std::numeric_limits<double>::infinity(), 2, 1)}, {}, 1, 1},
  };
  for (const auto& c : cases) {
    const auto ref = DailyReference::build(daily, c.actions);
    std::vector<std::int64_t> want;
    for (const Bar& b : daily) want.push_back(b.time);
    want.insert(want.end(), c.extra_days.begin(), c.extra_days.end());
    EXPECT_EQ(ref.day_times(), want) << c.what;
    ASSERT_EQ(ref.price_factors().size(), want.size()) << c.what;
    EXPECT_EQ(ref.price_factors()[daily.size() - 1], c.real_price) << c.what;
    EXPECT_EQ(ref.volume_factors()[daily.size() - 1], c.real_volume) << c.what;
    EXPECT_EQ(ref.daily_bars(), daily) << c.what;
  }

  // The newest real bar divides by its own factor under QFQ, so it stays raw.
  const auto ref = DailyReference::build(daily, {action(kMon18, 0, 2, 1)});
  EXPECT_EQ(ref.adjust_bars(daily, Timeframe::D1, Market::US, AdjustmentMode::QFQ), daily);
}

TEST(DailyReference, IntradayBarsUseTheirTradingDay) {
  const auto ref = with_dividend();
  const std::vector<Bar> bars = {Bar{kTue12 + 30 * 60000, 20, 20, 20, 20, 100},   // Tue 10:00
                                 Bar{kTue12 + 690 * 60000, 20, 20, 20, 20, 100}}; // Tue 21:00
  // New York evenings belong to the next session: the 21:00 bar is priced as Wednesday,
  // after the dividend, and is the QFQ base.
  const auto us = ref.adjust_bars(bars, Timeframe::M5, Market::US, AdjustmentMode::QFQ);
  EXPECT_EQ(us[0].close, 19.0);
  EXPECT_EQ(us[1].close, 20.0);
  EXPECT_EQ(ref.day_range(bars[1].time, Timeframe::M5, Market::US), (DailyReference::DayRange{7, 8}));
  EXPECT_EQ(ref.day_range(bars[0].time, Timeframe::M5, Market::US), (DailyReference::DayRange{6, 7}));
  // Other markets have no evening rule: both bars are Tuesday's.
  const auto cn = ref.adjust_bars(bars, Timeframe::M5, Market::CN, AdjustmentMode::QFQ);
  EXPECT_EQ(cn, bars);
}

TEST(DailyReference, HfqKeepsDayZeroRaw) {
  const auto ref = DailyReference::build(two_weeks(), {action(kWed13, 0, 2, 1)});
  EXPECT_EQ(ref.factors_at(kMon18, Timeframe::D1, Market::US, AdjustmentMode::HFQ), std::make_pair(0.5, 2.0));
  const std::vector<Bar> bars = {Bar{kTue12, 20, 20, 20, 20, 100}, Bar{kWed13, 10, 10, 10, 10, 200}};
  const auto out = ref.adjust_bars(bars, Timeframe::D1, Market::US, AdjustmentMode::HFQ);
  EXPECT_EQ(out[0], bars[0]);
  EXPECT_EQ(out[1], (Bar{kWed13, 20, 20, 20, 20, 100}));
}

TEST(DailyReference, WeeklyBarsAreRebuiltFromAdjustedDays) {
  const auto ref = with_dividend();
  EXPECT_EQ(ref.day_range(kMon11, Timeframe::W1, Market::US), (DailyReference::DayRange{5, 10}));
  EXPECT_EQ(ref.day_range(kTue12, Timeframe::W1, Market::US), (DailyReference::DayRange{}));
  // A week start answers the factors of the week's last trading day.
  EXPECT_EQ(ref.factors_at(kMon4, Timeframe::W1, Market::US, AdjustmentMode::QFQ), std::make_pair(0.95, 1.0));
  EXPECT_EQ(ref.factors_at(kMon11, Timeframe::W1, Market::US, AdjustmentMode::QFQ), std::make_pair(1.0, 1.0));

  const std::vector<Bar> weeks = {Bar{kMon4, 0, 0, 0, 0, 0}, Bar{kMon11, 0, 0, 0, 0, 0}};
  const auto out = ref.adjust_bars(weeks, Timeframe::W1, Market::US, AdjustmentMode::QFQ);
  // Week 2: Mon and Tue (opens 25, 26; highs 35, 36; lows 15, 16) at 0.95, Wed-Fri raw.
  EXPECT_EQ(out[1], (Bar{kMon11, 25 * 0.95, 39, 15 * 0.95, 20, 500}));
  EXPECT_EQ(out[0], (Bar{kMon4, 20 * 0.95, 34 * 0.95, 10 * 0.95, 20 * 0.95, 500}));

  // A weekly bar that is not its own bucket start is only scaled by its day.
  const Bar odd{kTue12, 40, 40, 40, 40, 10};
  EXPECT_EQ(ref.adjust_bar(odd, Timeframe::W1, Market::US, 1.0, 1.0), (Bar{kTue12, 38, 38, 38, 38, 10}));
}

}  // namespace
}  // namespace qx::math
