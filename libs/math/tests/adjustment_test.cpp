/*
 * Checks price and volume adjustment for splits and dividends, the scale used for drawings, and
 * the mapping of times to market phases and session bands. The adjustment tests share ten
 * identical bars closing at 20, so the expected factors can be worked out by hand. The phase and
 * band tests count minutes from local midnight. Results are compared exactly, without a tolerance,
 * so a change in the order of the arithmetic can make a test fail.
 */
#include "qx/math/adjustment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qx::math {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ten daily bars at times 100, 200, ..., 1000, closing at 20.
std::vector<Bar> ten_bars() {
  std::vector<Bar> bars;
  for (int i = 0; i < 10; ++i) bars.push_back(Bar{100 * (i + 1), 20, 21, 19, 20, 1000});
  return bars;
}

// num:den is the split ratio, new shares to old, so 2 and 1 mean a 2:1 split. Zero parts stand for
// no split.
CorporateAction action(std::int64_t ex, double dividend, double num, double den) {
  return CorporateAction{SymbolId{"NASDAQ", "X", Market::US}, ex, dividend, num, den};
}

// Builds n_head copies of head followed by n_tail copies of tail. repeat(1, 10, 1, 0) is the
// expectation for ten unadjusted bars.
std::vector<double> repeat(double head, std::size_t n_head, double tail, std::size_t n_tail) {
  std::vector<double> v(n_head, head);
  v.insert(v.end(), n_tail, tail);
  return v;
}

TEST(AdjustmentFactors, SplitsAndDividendsInBothDirections) {
  const auto bars = ten_bars();
  struct Case {
    const char* what;
    std::vector<CorporateAction> actions;
    // QFQ keeps the newest prices and scales the bars before the ex-date; HFQ keeps the oldest
    // prices and scales the bars from the ex-date on.
    AdjustmentMode mode;
    // One factor per bar; the ex-date 600 is index 5. A dividend of 1 on a close of 20 gives 19 /
    // 20 = 0.95. After a 2:1 split on the same bar the close counts as 10, so the dividend gives 9
    // / 10 and the chain 0.5 * 0.9 = 0.45.
    std::vector<double> price;
    // Volume moves opposite to price for splits and ignores dividends, so the split and dividend
    // chain expects 2 and not 1 / 0.45.
    std::vector<double> volume;
  } cases[] = {
      {"2:1 split at bar 5, QFQ", {action(600, 0, 2, 1)}, AdjustmentMode::QFQ, repeat(0.5, 5, 1, 5),
       repeat(2, 5, 1, 5)},
      {"2:1 split at bar 5, HFQ", {action(600, 0, 2, 1)}, AdjustmentMode::HFQ, repeat(1, 5, 2, 5),
       repeat(1, 5, 0.5, 5)},
      {"ex-date between bars hits the next bar", {action(550, 0, 2, 1)}, AdjustmentMode::QFQ, repeat(0.5, 5, 1, 5),
       repeat(2, 5, 1, 5)},
      {"dividend 1 on close 20", {action(600, 1, 0, 0)}, AdjustmentMode::QFQ, repeat(0.95, 5, 1, 5),
       repeat(1, 10, 1, 0)},
      {"dividend above the close floors at 1%", {action(600, 50, 1, 1)}, AdjustmentMode::QFQ,
       repeat(0.01, 5, 1, 5), repeat(1, 10, 1, 0)},
      {"split then dividend on one bar chain", {action(600, 0, 2, 1), action(600, 1, 1, 1)}, AdjustmentMode::QFQ,
       repeat(0.45, 5, 1, 5), repeat(2, 5, 1, 5)},
      {"zero split part means no split, dividend applies", {action(600, 1, 0, 3)}, AdjustmentMode::QFQ,
       repeat(0.95, 5, 1, 5), repeat(1, 10, 1, 0)},
      {"dated on the first bar", {action(100, 1, 2, 1)}, AdjustmentMode::QFQ, repeat(1, 10, 1, 0),
       repeat(1, 10, 1, 0)},
      {"dated after the last bar", {action(1001, 1, 2, 1)}, AdjustmentMode::QFQ, repeat(1, 10, 1, 0),
       repeat(1, 10, 1, 0)},
      {"non-finite dividend skipped", {action(600, kNaN, 2, 1)}, AdjustmentMode::QFQ, repeat(1, 10, 1, 0),
       repeat(1, 10, 1, 0)},
      {"non-finite split part skipped", {action(600, 0, kInf, 1)}, AdjustmentMode::HFQ, repeat(1, 10, 1, 0),
       repeat(1, 10, 1, 0)},
      {"finite parts with an infinite ratio skipped", {action(600, 0, 1e300, 1e-11)}, AdjustmentMode::QFQ,
       repeat(1, 10, 1, 0), repeat(1, 10, 1, 0)},
      {"NONE adjusts nothing", {action(600, 0, 2, 1)}, AdjustmentMode::NONE, repeat(1, 10, 1, 0),
       repeat(1, 10, 1, 0)},
      {"actions sorted by ex-date first", {action(900, 0, 2, 1), action(300, 0, 2, 1)}, AdjustmentMode::HFQ,
       {1, 1, 2, 2, 2, 2, 2, 2, 4, 4}, {1, 1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.25, 0.25}},
  };
  for (const auto& c : cases) {
    const auto f = adjustment_factors(bars, c.actions, c.mode);
    EXPECT_EQ(f.price, c.price) << c.what;
    EXPECT_EQ(f.volume, c.volume) << c.what;
  }
}

TEST(AdjustmentFactors, AdjustBarsScalesPricesAndVolume) {
  const auto bars = ten_bars();
  const std::vector<CorporateAction> split = {action(600, 0, 2, 1)};
  const auto qfq = adjust_bars(bars, split, AdjustmentMode::QFQ);
  ASSERT_EQ(qfq.size(), bars.size());
  // Price factor 0.5 and volume factor 2 turn 20, 21, 19, 20 and 1000 into these values; the time
  // is unchanged.
  EXPECT_EQ(qfq[0], (Bar{100, 10, 10.5, 9.5, 10, 2000}));
  // The last bar lies after the ex-date, so QFQ leaves it as it was.
  EXPECT_EQ(qfq[9], bars[9]);
  EXPECT_EQ(adjust_bars(bars, split, AdjustmentMode::NONE), bars);
  EXPECT_EQ(adjust_bars(bars, {}, AdjustmentMode::QFQ), bars);
}

TEST(AdjustmentFactors, SummaryFactorsAndScale) {
  const auto bars = ten_bars();
  const std::vector<CorporateAction> split = {action(600, 0, 2, 1)};
  // The pair is the price factor and the volume factor of the newest bar. Under QFQ that bar is
  // unadjusted, hence 1 and 1 below.
  EXPECT_EQ(latest_hfq_factors(bars, split, AdjustmentMode::HFQ), std::make_pair(2.0, 0.5));
  EXPECT_EQ(latest_hfq_factors(bars, split, AdjustmentMode::QFQ), std::make_pair(1.0, 1.0));
  EXPECT_EQ(first_qfq_factor(bars, split), 0.5);
  // Without bars there is no first bar to scale, so the neutral factor is expected.
  EXPECT_EQ(first_qfq_factor({}, split), 1.0);

  // A 4:1 split before the loaded history still counts in the scale; the in-range split
  // counts through the first bar's factor.
  const std::vector<CorporateAction> both = {action(50, 0, 4, 1), action(600, 0, 2, 1)};
  // 1/4 from the split before the first bar times 1/2 from the split inside the range.
  EXPECT_EQ(adjustment_scale_at_first_bar(bars, both), 0.125);
  EXPECT_EQ(adjustment_scale_at_first_bar({}, both), 0.125);  // without bars every split is "before"
  EXPECT_EQ(adjustment_scale_at_first_bar(bars, {}), 1.0);
  // An infinite inverse ratio is skipped rather than collapsing the scale to 1.0.
  const std::vector<CorporateAction> huge = {action(50, 0, 1e-11, 1e300), action(60, 0, 2, 1)};
  // 1e300 / 1e-11 overflows to infinity, so that action drops out and the 2:1 split alone gives
  // 0.5.
  EXPECT_EQ(adjustment_scale_at_first_bar(bars, huge), 0.5);
}

TEST(AdjustmentFactors, DrawingPriceScaleByMode) {
  const auto bars = ten_bars();
  const std::vector<CorporateAction> both = {action(50, 0, 4, 1), action(600, 0, 2, 1)};
  // NONE expects no scale at all, which differs from a scale of 1.0.
  EXPECT_EQ(drawing_price_scale(bars, bars, both, AdjustmentMode::NONE), std::nullopt);
  // The full scale, 1/4 * 1/2 = 0.125. The HFQ case below divides the in-range 0.5 back out: 0.125
  // / 0.5 = 0.25.
  EXPECT_EQ(drawing_price_scale(bars, bars, both, AdjustmentMode::QFQ), 0.125);
  // Backward adjustment keeps the oldest prices: the forward factor of the first bar comes out.
  EXPECT_EQ(drawing_price_scale(bars, bars, both, AdjustmentMode::HFQ), 0.25);
  // A scale that collapses towards zero is refused rather than crushing every drawing.
  const std::vector<CorporateAction> absurd = {action(50, 0, 1e13, 1)};
  // The split alone would give 1e-13; the neutral scale is expected in its place.
  EXPECT_EQ(drawing_price_scale(bars, bars, absurd, AdjustmentMode::QFQ), 1.0);
}

TEST(MarketPhase, FixedExchangeHours) {
  constexpr std::int64_t kMin = 60000;
  // Midnight is 04:00 UTC on this day and 05:00 UTC on the Friday below, so adding 240 minutes to
  // either gives 04:00 local time although the UTC hours differ.
  const std::int64_t ny_tue = 1710216000000;   // 2024-03-12 00:00 EDT
  const std::int64_t ny_fri = 1709874000000;   // 2024-03-08 00:00 EST
  const std::int64_t sh_tue = 1710172800000;   // 2024-03-12 00:00 CST
  const std::int64_t ny_sat = 1709996400000;   // 2024-03-09 10:00 EST
  struct Case {
    Market market;
    std::int64_t time;
    // LUNCH_BREAK is also the expected answer for nights and weekends. The US cases sit on the
    // edges 04:00 (240), 09:30 (570), 16:00 (960) and 20:00 (1200), and minute 239 is the last
    // closed one. The CN cases use 09:15 (555), 11:30 (690), 13:00 (780) and 15:00 (900). The
    // largest int64 time expects CONTINUOUS.
    SessionKind want;
  } cases[] = {
      {Market::US, ny_tue + 239 * kMin, SessionKind::LUNCH_BREAK},
      {Market::US, ny_tue + 240 * kMin, SessionKind::PRE},
      {Market::US, ny_fri + 240 * kMin, SessionKind::PRE},  // same wall clock in standard time
      {Market::US, ny_tue + 570 * kMin, SessionKind::REGULAR},
      {Market::US, ny_tue + 960 * kMin, SessionKind::POST},
      {Market::US, ny_tue + 1200 * kMin, SessionKind::LUNCH_BREAK},
      {Market::US, ny_sat, SessionKind::LUNCH_BREAK},
      {Market::CN, sh_tue + 555 * kMin, SessionKind::PRE},
      {Market::CN, sh_tue + 690 * kMin, SessionKind::LUNCH_BREAK},
      {Market::CN, sh_tue + 780 * kMin, SessionKind::REGULAR},
      {Market::CN, sh_tue + 900 * kMin, SessionKind::LUNCH_BREAK},
      {Market::CN, sh_tue + 4 * 24 * 60 * kMin + 600 * kMin, SessionKind::LUNCH_BREAK},  // Saturday 10:00
      {Market::CRYPTO, ny_sat, SessionKind::CONTINUOUS},
      {Market::US, std::numeric_limits<std::int64_t>::max(), SessionKind::CONTINUOUS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(market_phase_at(c.market, c.time), c.want) << static_cast<int>(c.market) << " " << c.time;
  }
}

TEST(SessionBands, RunsOfPreAndPostBars) {
  constexpr std::int64_t kMin = 60000;
  const std::int64_t ny_tue = 1710216000000;
  std::vector<Bar> day;
  // Gives 192 bars from 04:00 to 19:55.
  for (int m = 240; m < 1200; m += 5) day.push_back(Bar{ny_tue + m * kMin, 1, 1, 1, 1, 1});
  // Bands hold bar indexes with both ends included. 09:30 is index (570 - 240) / 5 = 66, so PRE
  // ends at 65; 16:00 is index (960 - 240) / 5 = 144, where POST begins.
  EXPECT_EQ(extended_session_bands(Market::US, day, 300000),
            (std::vector<SessionBand>{{0, 65, SessionKind::PRE}, {144, 191, SessionKind::POST}}));
  // Daily bars and markets without extended hours expect no bands, even for the same bar times.
  EXPECT_TRUE(extended_session_bands(Market::US, day, 86400000).empty());
  EXPECT_TRUE(extended_session_bands(Market::CRYPTO, day, 300000).empty());

  // A PRE bar followed directly by a POST bar closes one band and opens the next.
  const std::vector<Bar> jump = {Bar{ny_tue + 500 * kMin, 1, 1, 1, 1, 1}, Bar{ny_tue + 1000 * kMin, 1, 1, 1, 1, 1}};
  // The bars stand at 08:20 and 16:40 with no regular bar between them, so a change of kind alone
  // must end a band.
  EXPECT_EQ(extended_session_bands(Market::US, jump, 3600000),
            (std::vector<SessionBand>{{0, 0, SessionKind::PRE}, {1, 1, SessionKind::POST}}));
}

}  // namespace
}  // namespace qx::math
