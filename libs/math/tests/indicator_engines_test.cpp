// Value tables of every built-in engine, and the engine contract checked for every kind:
// compute equals push bar by bar, preview never changes state, clones are independent.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "qx/math/indicator_engine.hpp"
#include "qx/math/indicator_factory.hpp"

namespace qx {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kJul1 = 1'719'792'000'000;  // 2024-07-01T00:00Z
constexpr std::int64_t kJan15 = 1'705'276'800'000;  // 2024-01-15T00:00Z

// The volume of 1 gives bars equal weight in volume-based engines unless a test sets its own.
Bar bar(std::int64_t t, double o, double h, double l, double c, double v = 1) { return Bar{t, o, h, l, c, v}; }
// With four equal prices the choice of price source makes no difference, and the bar has no range
// of its own.
Bar close_bar(std::int64_t t, double c) { return bar(t, c, c, c, c, 1); }
Bar hlc(std::int64_t t, double h, double l, double c) { return bar(t, c, h, l, c, 1); }

std::vector<Bar> closes(std::initializer_list<double> cs) {
  std::vector<Bar> out;
  std::int64_t t = kJul1;
  // The time is advanced before use, so the first bar lies one minute after kJul1 and the bars are
  // one minute apart. Calling this again with the same number of prices gives the same times,
  // which the stream tests use to look up bar times.
  for (double c : cs) out.push_back(close_bar(t += 60'000, c));
  return out;
}

// Builds an engine with a default anchor and no benchmark, so results depend on the spec, the
// market and the bars alone. The market matters to engines that split their data by exchange day.
std::unique_ptr<IndicatorEngine> engine(const IndicatorSpec& spec, Market m = Market::CRYPTO) {
  return create_indicator_engine_plain(spec, m, VwapAnchor{});
}

// Output `index` of every record, for comparing with a table.
std::vector<double> column(const std::vector<IndicatorValues>& rs, std::size_t index) {
  std::vector<double> out;
  for (const auto& r : rs) out.push_back(r.values[index]);
  return out;
}

// NaN equals NaN; otherwise within a relative 1e-12 (exact tables use the same bound).
void expect_column(const std::vector<IndicatorValues>& rs, std::size_t index, const std::vector<double>& want,
                   const char* what) {
  const auto got = column(rs, index);
  // This leaves the helper on a length mismatch, before the loop could index past the shorter
  // column. The calling test carries on with its next table.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " bar " << i << " got " << got[i];
    } else {
      // The bound is relative for values above 1 and absolute below. A wanted 0 would otherwise
      // allow no error at all, while 1.7e308 needs a bound that grows with it.
      EXPECT_NEAR(got[i], want[i], 1e-12 * std::max(1.0, std::fabs(want[i]))) << what << " bar " << i;
    }
  }
}

// Compares bits, not numbers: NaN slots match when their bit patterns agree, which == would deny,
// and 0.0 differs from -0.0. The whole array is compared, so slots past count must hold the same
// filler too.
bool same_record(const IndicatorValues& a, const IndicatorValues& b) {
  return a.time == b.time && a.count == b.count && std::memcmp(a.values.data(), b.values.data(), sizeof a.values) == 0;
}

// ---- moving averages -----------------------------------------------------------------------

TEST(MovingAverageEngines, MatchTheWorkedTables) {
  // For 1, 2, 3, 4 the EMA starts from the mean of the first three closes, 2, and then moves
  // halfway to 4, giving 3. The WMA weights are 1, 2, 3 over 6, so the first value is (1 + 4 + 9)
  // / 6. A NaN or infinite close yields NaN for its own bar and is left out of the window, so the
  // value after it is built from 1, 2, 3 as if the bar were absent.
  const auto plain = closes({1, 2, 3, 4});
  expect_column(engine(SmaSpec{3})->compute(plain), 0, {NaN, NaN, 2, 3}, "SMA(3)");
  expect_column(engine(SmaSpec{3})->compute(closes({1, 2, NaN, 3, 4})), 0, {NaN, NaN, NaN, 2, 3}, "SMA(3) NaN");
  expect_column(engine(EmaSpec{3})->compute(plain), 0, {NaN, NaN, 2, 3}, "EMA(3)");
  expect_column(engine(EmaSpec{3})->compute(closes({1, 2, NaN, 3, 4})), 0, {NaN, NaN, NaN, 2, 3}, "EMA(3) NaN");
  expect_column(engine(WmaSpec{3})->compute(plain), 0, {NaN, NaN, 14.0 / 6, 20.0 / 6}, "WMA(3)");
  expect_column(engine(WmaSpec{3})->compute(closes({1, INFINITY, 2, 3})), 0, {NaN, NaN, NaN, 14.0 / 6}, "WMA inf");
}

TEST(MovingAverageEngines, PeriodZeroIsTakenAsOne) {
  const auto bars = closes({5.5, -2, 7.25, 1e6});
  for (const IndicatorSpec& s : {IndicatorSpec(SmaSpec{0}), IndicatorSpec(WmaSpec{0}), IndicatorSpec(EmaSpec{0})}) {
    auto e = engine(s);
    // These three codes are three letters long, so position 4 is where the period starts. The hash
    // must show the period in use, 1, and not the 0 that was passed in.
    EXPECT_EQ(e->spec_hash().substr(4, 2), "1_") << e->spec_hash();
    const auto rs = e->compute(bars);
    for (std::size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(rs[i].values[0], bars[i].close) << e->spec_hash();
  }
}

TEST(MovingAverageEngines, SourcesPickTheBarPrice) {
  // With open 1, high 4, low 2 and close 3, the Hlc3 price is 9 / 3 = 3 and the Ohlc4 price is 10
  // / 4 = 2.5. A period of 1 hands the source price straight through to the output.
  const Bar b = bar(1, 1, 4, 2, 3);
  const std::pair<PriceSource, double> cases[] = {
      {PriceSource::Close, 3},         {PriceSource::Open, 1}, {PriceSource::High, 4}, {PriceSource::Low, 2},
      {PriceSource::Hl2, 3},           {PriceSource::Hlc3, 3}, {PriceSource::Ohlc4, 2.5}};
  for (auto [src, want] : cases) EXPECT_EQ(engine(SmaSpec{1, src})->push(b).values[0], want);
}

TEST(MovingAverageEngines, RibbonLinesWarmUpIndependently) {
  std::vector<Bar> bars;
  for (int i = 0; i < 60; ++i) bars.push_back(close_bar(i, 100 + i));
  const auto rs = engine(EmaRibbonSpec{})->compute(bars);
  // Indexes of the first defined value of the four lines. An average over p bars is first defined
  // at index p - 1, so these stand for periods 8, 13, 21 and 55. The 60 bars above are enough for
  // the slowest line.
  const std::size_t first[] = {7, 12, 20, 54};
  for (std::size_t line = 0; line < 4; ++line) {
    EXPECT_TRUE(std::isnan(rs[first[line] - 1].values[line])) << line;
    EXPECT_FALSE(std::isnan(rs[first[line]].values[line])) << line;
  }
  EXPECT_EQ(rs[0].count, 4);
}

// ---- bands and channels ------------------------------------------------------------------------

TEST(BandEngines, BollingerBandsOfTheTable) {
  const auto rs = engine(BollSpec{3, 2})->compute(closes({2, 4, 6}));
  // The mean of 2, 4, 6 is 4 and the squared distances sum to 8. Dividing by 3, not by 2, makes
  // this the population deviation, and the multiplier 2 scales it to about 3.27.
  const double off = 2 * std::sqrt(8.0 / 3.0);
  expect_column(rs, 0, {NaN, NaN, 4 + off}, "upper");
  expect_column(rs, 1, {NaN, NaN, 4}, "middle");
  expect_column(rs, 2, {NaN, NaN, 4 - off}, "lower");
  // A multiplier of 0 is legal and puts both outer bands on the middle line. It is not replaced by
  // the default, as NaN is in the next test.
  const auto flat = engine(BollSpec{3, 0})->compute(closes({2, 4, 6}));
  EXPECT_EQ(flat[2].values[0], 4);
  EXPECT_EQ(flat[2].values[2], 4);
}

TEST(BandEngines, BollingerMultiplierIsNormalised) {
  const auto bars = closes({2, 4, 6, 3, 9});
  // 20 is the upper limit of the multiplier: 25 must give the same hash and the same records bit
  // for bit. NaN has no nearest limit and falls back to 2. Since the hash is made after this step,
  // two specs that compute the same values share one hash.
  const auto ref = engine(BollSpec{3, 20})->compute(bars);
  auto wide = engine(BollSpec{3, 25});
  EXPECT_EQ(wide->spec_hash(), "boll_3_20_close");
  const auto got = wide->compute(bars);
  for (std::size_t i = 0; i < bars.size(); ++i) EXPECT_TRUE(same_record(got[i], ref[i]));
  auto nan = engine(BollSpec{3, NaN});
  EXPECT_EQ(nan->spec_hash(), "boll_3_2_close");
  EXPECT_EQ(nan->compute(bars)[4].values[0], engine(BollSpec{3, 2})->compute(bars)[4].values[0]);
}

TEST(BandEngines, DonchianSkipsBarsWithoutHighOrLow) {
  // At the third bar the highs 10, 12, 11 and the lows 5, 6, 4 give 12 and 4, with the middle at
  // 8. By the last bar the high of 12 has left the window, so the upper line drops to 11 while the
  // low of 4 still counts.
  std::vector<Bar> bars = {hlc(1, 10, 5, 7), hlc(2, 12, 6, 7), hlc(3, 11, 4, 7), hlc(4, 9, 7, 8), hlc(5, 8, 7, 7.5)};
  const auto rs = engine(DonchianSpec{3})->compute(bars);
  expect_column(rs, 0, {NaN, NaN, 12, 12, 11}, "upper");
  expect_column(rs, 1, {NaN, NaN, 8, 8, 7.5}, "middle");
  expect_column(rs, 2, {NaN, NaN, 4, 4, 4}, "lower");
  // The added bar lacks a high, so it gives NaN and takes no place in the window. The first value
  // comes one bar later, and the values after it are those of the table above.
  bars.insert(bars.begin() + 1, hlc(1, NaN, 1, 7));
  const auto skipped = engine(DonchianSpec{3})->compute(bars);
  expect_column(skipped, 0, {NaN, NaN, NaN, 12, 12, 11}, "upper with a NaN high");
}

TEST(BandEngines, AtrUsesWilderSmoothingSeededWithTheMean) {
  // The true ranges are 2, 2, 3 and 1. The seed is their mean over three bars, 7/3, and the next
  // value is (2 * 7/3 + 1) / 3 = 17/9. The first bar has no previous close, so its range is just
  // high minus low.
  const std::vector<Bar> bars = {hlc(1, 10, 8, 9), hlc(2, 11, 9, 10), hlc(3, 12, 9, 11), hlc(4, 11, 10, 10)};
  expect_column(engine(AtrSpec{3})->compute(bars), 0, {NaN, NaN, 7.0 / 3, 17.0 / 9}, "ATR(3)");
  std::vector<Bar> gap = bars;
  gap.insert(gap.begin() + 2, hlc(2, 11, NaN, 10));
  expect_column(engine(AtrSpec{3})->compute(gap), 0, {NaN, NaN, NaN, 7.0 / 3, 17.0 / 9}, "ATR(3) NaN low");
}

TEST(BandEngines, SuperTrendFlipsWhenTheCloseFallsThroughTheLowerBand) {
  // The lower band rises from 8 to 9 and then holds: the fourth bar alone would put it at 7.75,
  // but in an up trend it does not fall. The close of 9.2 stays above it. The close of 7.5 breaks
  // it, so the value moves to the upper band, 8.5 plus an ATR of 2.625, which is 11.125. The up
  // and down columns split the value by trend, with NaN on the other side.
  const std::vector<Bar> bars = {hlc(1, 10, 8, 9),    hlc(2, 11, 9, 10.5), hlc(3, 12, 10, 11.5),
                                 hlc(4, 11, 9, 9.2), hlc(5, 10, 7, 7.5),  hlc(6, 9, 7, 8)};
  const auto rs = engine(SuperTrendSpec{2, 1})->compute(bars);
  expect_column(rs, 0, {NaN, 8, 9, 9, 11.125, 10.3125}, "value");
  expect_column(rs, 1, {NaN, 8, 9, 9, NaN, NaN}, "up");
  expect_column(rs, 2, {NaN, NaN, NaN, NaN, 11.125, 10.3125}, "down");
}

TEST(BandEngines, SuperTrendMultiplierIsNormalised) {
  const std::vector<Bar> bars = {hlc(1, 10, 8, 9), hlc(2, 11, 9, 10.5), hlc(3, 12, 10, 11.5)};
  // A negative multiplier is replaced by 3, as the hash shows, and is not turned positive. Zero
  // passes through unchanged, which the last check relies on.
  auto neg = engine(SuperTrendSpec{2, -1});
  EXPECT_EQ(neg->spec_hash(), "supertrend_2_3");
  const auto a = neg->compute(bars);
  const auto b = engine(SuperTrendSpec{2, 3})->compute(bars);
  for (std::size_t i = 0; i < bars.size(); ++i) EXPECT_TRUE(same_record(a[i], b[i]));
  const auto zero = engine(SuperTrendSpec{2, 0})->compute(bars);
  EXPECT_EQ(zero[1].values[0], 10);  // both basic bands at (high + low) / 2
}

// ---- oscillators -----------------------------------------------------------------------------

TEST(OscillatorEngines, ConstantPricesGiveNeutralValues) {
  std::vector<Bar> flat;
  // Sixty bars take every engine here past its warm-up, MACD needing the longest at 34 bars. Flat
  // prices make the ratios 0 / 0: no gain and no loss for RSI, no high-low range for KDJ, no true
  // range for ADX. Each must give its neutral value instead of NaN.
  for (int i = 0; i < 60; ++i) flat.push_back(close_bar(i, 42));
  EXPECT_EQ(engine(RsiSpec{14})->compute(flat).back().values[0], 50);
  const auto kdj = engine(KdjSpec{})->compute(flat).back();
  EXPECT_EQ(kdj.values[0], 50);
  EXPECT_EQ(kdj.values[1], 50);
  EXPECT_EQ(kdj.values[2], 50);
  const auto adx = engine(AdxSpec{})->compute(flat).back();
  EXPECT_EQ(adx.values[0], 0);
  EXPECT_EQ(adx.values[1], 0);
  EXPECT_EQ(adx.values[2], 0);
  const auto macd = engine(MacdSpec{})->compute(flat).back();
  EXPECT_EQ(macd.values[0], 0);
  EXPECT_EQ(macd.values[1], 0);
  EXPECT_EQ(macd.values[2], 0);
}

TEST(OscillatorEngines, RsiTables) {
  // The first two changes are +1 and +1, so there is no average loss and RSI is 100. The change of
  // -1 then makes both averages 0.5, which gives 50. In the last table the NaN close is stepped
  // over, and the change is taken from 1 to 2 across it.
  expect_column(engine(RsiSpec{2})->compute(closes({1, 2, 3, 2})), 0, {NaN, NaN, 100, 50}, "RSI(2)");
  expect_column(engine(RsiSpec{2})->compute(closes({5, 4, 3, 2})), 0, {NaN, NaN, 0, 0}, "falling");
  expect_column(engine(RsiSpec{2})->compute(closes({1, NaN, 2, 3, 2})), 0, {NaN, NaN, NaN, 100, 50}, "NaN");
}

TEST(OscillatorEngines, MacdWarmsUpOverSlowPlusSignal) {
  std::vector<Bar> bars;
  for (int i = 0; i < 40; ++i) bars.push_back(close_bar(i, 100 + std::sin(i) * 5 + i));
  const auto rs = engine(MacdSpec{})->compute(bars);
  // The slow average of 26 bars first gives a value at index 25. The signal line averages 9 of
  // those values, so it starts at index 25 + 8 = 33.
  EXPECT_TRUE(std::isnan(rs[24].values[0]));
  EXPECT_FALSE(std::isnan(rs[25].values[0]));
  EXPECT_TRUE(std::isnan(rs[32].values[1]));
  EXPECT_FALSE(std::isnan(rs[33].values[1]));
  // The histogram is the plain difference of the two lines, without the factor 2 that some charts
  // apply. It is compared exactly.
  EXPECT_EQ(rs[33].values[2], rs[33].values[0] - rs[33].values[1]);
}

TEST(OscillatorEngines, KdjOfTheTable) {
  const auto rs = engine(KdjSpec{3, 3, 3})->compute(std::vector<Bar>{hlc(1, 10, 8, 9), hlc(2, 11, 9, 10), hlc(3, 12, 9, 12)});
  // The third close is the highest price of the window, so its raw value is 100. K and D both
  // start from 50 and move a third of the way: K = (2 * 50 + 100) / 3, then D = (2 * 50 + K) / 3.
  // The order matters, because D uses the new K.
  const double k = 200.0 / 3, d = (100 + k) / 3;
  expect_column(rs, 0, {NaN, NaN, k}, "K");
  expect_column(rs, 1, {NaN, NaN, d}, "D");
  expect_column(rs, 2, {NaN, NaN, 3 * k - 2 * d}, "J");
}

TEST(OscillatorEngines, AdxGivesEqualMovesNoDirection) {
  // period 1: values from the second bar on
  const auto equal = engine(AdxSpec{1})->compute(std::vector<Bar>{hlc(1, 10, 8, 9), hlc(2, 11, 7, 9)});
  expect_column(equal, 0, {NaN, 0}, "adx");
  expect_column(equal, 1, {NaN, 0}, "+di");
  expect_column(equal, 2, {NaN, 0}, "-di");
  // The high rises by 2 and the low stays, so the upward move is 2 over a true range of 4, a +DI
  // of 50. With -DI at 0 the two lines differ as much as they can, and ADX is 100.
  const auto up = engine(AdxSpec{1})->compute(std::vector<Bar>{hlc(1, 10, 8, 9), hlc(2, 12, 8, 9)});
  expect_column(up, 0, {NaN, 100}, "adx");
  expect_column(up, 1, {NaN, 50}, "+di");
  expect_column(up, 2, {NaN, 0}, "-di");
  // period 3: the DIs from bar p + 1, ADX from bar 2p
  std::vector<Bar> bars;
  for (int i = 0; i < 8; ++i) bars.push_back(hlc(i, 10 + i, 8 + i * 0.5, 9 + i * 0.7));
  const auto rs = engine(AdxSpec{3})->compute(bars);
  EXPECT_TRUE(std::isnan(rs[2].values[1]));
  EXPECT_FALSE(std::isnan(rs[3].values[1]));
  EXPECT_TRUE(std::isnan(rs[4].values[0]));
  EXPECT_FALSE(std::isnan(rs[5].values[0]));
}

// ---- volume -----------------------------------------------------------------------------------

TEST(VolumeEngines, VolumeAverageOverFiniteVolumes) {
  auto vols = [](std::initializer_list<double> vs) {
    std::vector<Bar> out;
    std::int64_t t = 0;
    for (double v : vs) out.push_back(bar(++t, 1, 1, 1, 1, v));
    return out;
  };
  const auto rs = engine(VolSpec{3})->compute(vols({10, 20, 30, 40}));
  expect_column(rs, 0, {10, 20, 30, 40}, "volume");
  expect_column(rs, 1, {NaN, NaN, 20, 30}, "ma");
  // A negative volume counts as 0 and takes a place in the average, while a NaN volume takes none.
  // The fourth bar therefore averages 10, 0, 30 and the fifth 0, 30, 40.
  const auto gaps = engine(VolSpec{3})->compute(vols({10, -5, NaN, 30, 40}));
  expect_column(gaps, 0, {10, 0, NaN, 30, 40}, "volume");
  expect_column(gaps, 1, {NaN, NaN, NaN, 40.0 / 3, 70.0 / 3}, "ma");
  const auto one = engine(VolSpec{1})->compute(vols({3, 4}));
  expect_column(one, 1, {3, 4}, "ma(1)");
}

TEST(VolumeEngines, OnBalanceVolume) {
  // The total starts at 0 whatever the first volume is. A higher close adds the volume, an equal
  // close leaves the total and a lower close subtracts. The NaN close is skipped, so the last bar
  // compares 10 with 9 and adds 1 to 5.
  const std::vector<Bar> bars = {bar(1, 0, 0, 0, 10, 5), bar(2, 0, 0, 0, 11, 7), bar(3, 0, 0, 0, 11, 3),
                                 bar(4, 0, 0, 0, 9, 2),  bar(5, 0, 0, 0, NaN, 4), bar(6, 0, 0, 0, 10, 1)};
  expect_column(engine(ObvSpec{})->compute(bars), 0, {0, 7, 7, 5, NaN, 6}, "OBV");
  // A total beyond the float range gives no value and keeps the last total.
  const std::vector<Bar> huge = {bar(1, 0, 0, 0, 1, 1), bar(2, 0, 0, 0, 2, 1.7e308), bar(3, 0, 0, 0, 3, 1.7e308),
                                 bar(4, 0, 0, 0, 2, 1)};
  // The third bar would bring the total to infinity, so it reports NaN and the total stays at
  // 1.7e308. The last bar subtracts 1, which is lost in rounding at that size.
  expect_column(engine(ObvSpec{})->compute(huge), 0, {0, 1.7e308, NaN, 1.7e308}, "OBV overflow");
}

TEST(VolumeEngines, VwapRestartsAtTheExchangeDay) {
  // Crypto days split at 00:00 UTC.
  const std::vector<Bar> bars = {bar(kJul1 + 22 * kHour, 0, 12, 9, 9, 1), bar(kJul1 + 23 * kHour, 0, 15, 9, 12, 1),
                                 bar(kJul1 + 24 * kHour, 0, 30, 24, 27, 0), bar(kJul1 + 25 * kHour, 0, 33, 30, 30, 2)};
  expect_column(engine(VwapSpec{})->compute(bars), 0, {10, 11, NaN, 31}, "VWAP");
  // New York: 23:30 and 00:30 local are different days though the UTC date is the same.
  const std::int64_t ny_2330 = kJul1 + 27 * kHour + 30 * 60'000;  // 2024-07-02T03:30Z
  const std::vector<Bar> ny = {bar(ny_2330, 0, 12, 9, 9, 1), bar(ny_2330 + kHour, 0, 15, 9, 12, 1)};
  expect_column(engine(VwapSpec{}, Market::US)->compute(ny), 0, {10, 12}, "VWAP US");
  expect_column(engine(VwapSpec{}, Market::CRYPTO)->compute(ny), 0, {10, 11}, "VWAP crypto");
}

TEST(VolumeEngines, VwapAnchorSeedsOnlyItsOwnDay) {
  const VwapAnchor anchor{true, kJul1 + kHour, 100.0, 10.0};  // running VWAP 10 over volume 10
  const std::vector<Bar> same = {bar(kJul1 + 5 * kHour, 0, 21, 21, 21, 10)};
  auto e = create_indicator_engine_plain(VwapSpec{}, Market::CRYPTO, anchor);
  // The anchor supplies a sum of 100 over a volume of 10. The bar adds 21 * 10, so the result is
  // 310 / 20 = 15.5.
  EXPECT_EQ(e->compute(same)[0].values[0], 15.5);
  EXPECT_EQ(e->compute(same)[0].values[0], 15.5) << "reset keeps the anchor";
  const std::vector<Bar> later = {bar(kJul1 + 25 * kHour, 0, 21, 21, 21, 10)};
  // This bar lies on the next UTC day, so the anchor's sums are left out and the bar's own price
  // of 21 is the result.
  EXPECT_EQ(e->compute(later)[0].values[0], 21);
}

// ---- RS and session levels ----------------------------------------------------------------------

TEST(RelativeStrength, BenchmarkPricesFromSeriesAndQuote) {
  // The benchmark price for a bar is the last point at or before the bar's time: the bar at 25
  // uses the point at 20, so 10 / 4 = 2.5. A quote takes over when it is newer than that last
  // point and not later than the bar.
  const std::vector<Bar> bench_bars = {close_bar(10, 2), close_bar(20, 4), close_bar(30, 5)};
  auto series = benchmark_series(bench_bars, PriceSource::Close);
  auto quote = std::make_shared<BenchmarkQuote>();
  // The engine shares the quote object instead of copying its price, so the set calls below change
  // the result of an engine that already exists. The previews leave no state behind, which lets
  // the bar times go back and forth.
  auto make = [&](std::uint64_t ma) {
    return create_indicator_engine(RsSpec{{"ARCA", "SPY", Market::US}, ma}, Market::US, VwapAnchor{},
                                   IndicatorBenchmark{series, quote});
  };
  auto e = make(2);
  EXPECT_TRUE(std::isnan(e->preview(close_bar(5, 10)).values[0])) << "before the first point";
  EXPECT_EQ(e->preview(close_bar(25, 10)).values[0], 2.5);
  EXPECT_EQ(e->preview(close_bar(40, 10)).values[0], 2) << "no quote: last point";
  quote->set(25, 8);
  EXPECT_EQ(e->preview(close_bar(40, 10)).values[0], 2) << "quote older than the last point";
  quote->set(35, 8);
  EXPECT_EQ(e->preview(close_bar(40, 10)).values[0], 1.25);
  EXPECT_EQ(e->preview(close_bar(34, 10)).values[0], 2) << "quote after the bar is ignored";
  // The rejected price leaves the stored 8 in place. A benchmark price is a divisor, so zero or
  // less must not get in.
  quote->set(36, -1);
  EXPECT_EQ(quote->get()->price, 8) << "only positive prices are stored";

  // The ratios are 4/2, 4/4 and 10/5, and the average runs over the ratios, not over the prices.
  // The quote at 35 is later than these bars and has no effect. An average length of 0 turns the
  // second output off, leaving NaN.
  const auto rs = make(2)->compute(std::vector<Bar>{close_bar(10, 4), close_bar(20, 4), close_bar(30, 10)});
  expect_column(rs, 0, {2, 1, 2}, "value");
  expect_column(rs, 1, {NaN, 1.5, 1.5}, "ma");
  expect_column(make(0)->compute(std::vector<Bar>{close_bar(10, 4)}), 1, {NaN}, "ma off");
  expect_column(make(1)->compute(std::vector<Bar>{close_bar(10, 4)}), 1, {2}, "ma(1)");
}

TEST(RelativeStrength, WithoutBenchmarkEveryValueIsNaN) {
  // The plain factory takes no benchmark, so there is nothing to divide by. The engine still
  // answers with NaN records instead of failing to build.
  auto e = create_indicator_engine_plain(RsSpec{}, Market::US, VwapAnchor{});
  for (const auto& r : e->compute(closes({1, 2, 3}))) {
    EXPECT_TRUE(std::isnan(r.values[0]));
    EXPECT_TRUE(std::isnan(r.values[1]));
  }
}

TEST(RelativeStrength, AgainstItsOwnBarsIsOne) {
  const auto bars = closes({3, 7, NaN, 9, -1});
  auto e = create_indicator_engine(RsSpec{{"X", "Y", Market::CN}, 2}, Market::CN, VwapAnchor{},
                                   IndicatorBenchmark{benchmark_series(bars, PriceSource::Close), nullptr});
  // A non-positive price has no benchmark point of its own: the last positive one counts.
  expect_column(e->compute(bars), 0, {1, 1, NaN, 1, -1.0 / 9}, "self");
}

TEST(RelativeStrength, BenchmarkSeriesSortsAndKeepsTheFirstOfEqualTimes) {
  // The times arrive out of order and come out ascending, as a search by time needs. The point at
  // time 4 has a price of 0 and is dropped.
  const std::vector<Bar> in = {close_bar(3, 30), close_bar(1, 10), close_bar(2, 20), close_bar(1, 11),
                               close_bar(4, 0), close_bar(5, 50), close_bar(5, 51)};
  const auto s = benchmark_series(in, PriceSource::Close);
  const std::vector<BenchmarkPoint> want = {{1, 10}, {2, 20}, {3, 30}, {5, 51}};
  EXPECT_EQ(s->points, want);
  // An empty series is an object without points, not a null pointer, so it can be read without a
  // check.
  EXPECT_TRUE(empty_benchmark_series()->points.empty());
}

TEST(SessionLevels, PreviousDayExtremesAndTheDayOpen) {
  // The first day has no day before it, so its high and low levels are NaN while its open is known
  // at once. On the second day the levels stay at 14 and 9 even when the last bar reaches 25 and
  // 15, since they describe the finished day. A bar with a NaN high gives no output, but the
  // levels return on the next bar.
  const std::vector<Bar> bars = {
      bar(kJul1 + 1 * kHour, 10, 12, 9, 11), bar(kJul1 + 2 * kHour, 11, 14, 10, 13),
      bar(kJul1 + 25 * kHour, 20, 21, 19, 20), bar(kJul1 + 26 * kHour, 20, NaN, 18, 20),
      bar(kJul1 + 27 * kHour, 20, 25, 15, 20)};
  const auto rs = engine(SessionHlSpec{})->compute(bars);
  expect_column(rs, 0, {NaN, NaN, 14, NaN, 14}, "pdh");
  expect_column(rs, 1, {NaN, NaN, 9, NaN, 9}, "pdl");
  expect_column(rs, 2, {10, 10, 20, NaN, 20}, "dopen");
}

TEST(SessionLevels, DaysSplitAtTheMarketsLocalMidnight) {
  // 15:30 and 16:30 UTC: the same crypto day, two Shanghai days.
  const std::vector<Bar> bars = {bar(kJul1 + 15 * kHour + 1800000, 10, 12, 9, 11),
                                 bar(kJul1 + 16 * kHour + 1800000, 20, 21, 19, 20)};
  expect_column(engine(SessionHlSpec{}, Market::CN)->compute(bars), 0, {NaN, 12}, "CN pdh");
  expect_column(engine(SessionHlSpec{}, Market::CRYPTO)->compute(bars), 0, {NaN, NaN}, "crypto pdh");
}

// ---- structure --------------------------------------------------------------------------------

std::vector<Bar> hl_bars(std::initializer_list<std::pair<double, double>> hl, double close = 10) {
  std::vector<Bar> out;
  std::int64_t t = 0;
  for (auto [h, l] : hl) out.push_back(hlc(++t, h, l, close));
  return out;
}

TEST(FairValueGaps, DetectsAndMitigatesZones) {
  // A gap up needs the third low above the first high: 11 over 10 gives the zone 10 to 11, shown
  // by its middle, 10.5. The minimum width is a percentage of that middle. The zone measures 1 /
  // 10.5, about 9.5 percent, so a minimum of 10 rejects it.
  auto bars = hl_bars({{10, 9}, {12, 10.5}, {13, 11}});
  expect_column(engine(FvgSpec{})->compute(bars), 0, {NaN, NaN, 10.5}, "bull");
  expect_column(engine(FvgSpec{})->compute(bars), 1, {NaN, NaN, NaN}, "bear");
  expect_column(engine(FvgSpec{10})->compute(bars), 0, {NaN, NaN, NaN}, "too narrow");

  struct Case {
    FvgMitigation mode;
    double close;
    // The fourth bar's low of 10.2 enters the zone without reaching its bottom at 10: Touch
    // removes the zone and Fill keeps it. Close looks at the closing price, and a close exactly on
    // the bottom already removes the zone.
    bool kept;
  } cases[] = {{FvgMitigation::Fill, 11, true},  {FvgMitigation::Touch, 11, false},
               {FvgMitigation::Close, 10.1, true}, {FvgMitigation::Close, 10, false}};
  for (const auto& c : cases) {
    auto e = engine(FvgSpec{0, c.mode});
    e->compute(bars);
    const double bull = e->push(hlc(4, 11.5, 10.2, c.close)).values[0];
    EXPECT_EQ(!std::isnan(bull), c.kept) << static_cast<int>(c.mode) << " " << c.close;
  }
  // In a gap down the zone runs from the third high, 18.5, up to the first low, 20. Its middle is
  // 19.25, reported in the second output.
  const auto bear = engine(FvgSpec{})->compute(hl_bars({{21, 20}, {19, 18}, {18.5, 17}}));
  EXPECT_EQ(bear[2].values[1], 19.25);
}

TEST(FairValueGaps, KeepsTheNewest256ZonesAndFallsBackToSurvivors) {
  // Every bar gaps up over the bar two before it: zone i (from bar i >= 2) spans
  // 2i + 7 .. 2i + 10, so 257 zones form over 259 bars.
  std::vector<Bar> bars;
  for (int i = 0; i < 259; ++i) bars.push_back(hlc(i, 11 + i * 2, 10 + i * 2, 10 + i * 2));
  auto capped = engine(FvgSpec{});
  EXPECT_EQ(capped->compute(bars).back().values[0], 2 * 258 + 8.5);
  // A low of 12 fills every zone but the first, which the cap has already dropped.
  EXPECT_TRUE(std::isnan(capped->push(hlc(300, 600, 12, 400)).values[0]));

  auto e = engine(FvgSpec{});
  // The low of 300.5 fills zones whose bottom is at or above it. Zone 147 starts at 301 and goes,
  // zone 146 starts at 299 and stays. The preview must look past the filled zones without removing
  // them, so that the push after it finds the same answer.
  e->compute(bars);
  // Zones from bar 147 on are filled; zone 146 (mid 300.5) survives and shows.
  EXPECT_EQ(e->preview(hlc(300, 600, 300.5, 400)).values[0], 300.5);
  EXPECT_EQ(e->push(hlc(300, 600, 300.5, 400)).values[0], 300.5);
  EXPECT_TRUE(std::isnan(e->push(hlc(301, 600, 0.1, 1)).values[0]));
}

TEST(FairValueGaps, PreviewShowsTheNewZoneAndLeavesTheState) {
  auto e = engine(FvgSpec{});
  e->compute(hl_bars({{10, 9}, {12, 10.5}}));
  // The third bar would complete a gap over the first, so the preview already shows the zone. The
  // next preview sees no gap and gives NaN, which proves that the shown zone was not stored.
  EXPECT_EQ(e->preview(hlc(3, 13, 11, 12)).values[0], 10.5);
  EXPECT_TRUE(std::isnan(e->preview(hlc(3, 10, 9.5, 9.7)).values[0]));
  const auto invalid = e->push(hlc(3, 13, 11, NaN));
  EXPECT_TRUE(std::isnan(invalid.values[0])) << "no zone from a bar without a close";
}

// A plain reading of the zone rules, scanning every zone on every bar.
std::vector<std::pair<double, double>> naive_fvg(const std::vector<Bar>& bars, FvgMitigation mode, double min_gap) {
  struct Zone {
    double bottom, top;
  };
  std::vector<Zone> bull, bear;
  std::vector<std::pair<double, double>> out;
  auto mid = [](const Zone& z) { return (z.bottom + z.top) / 2; };
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    // A bar with a missing price neither fills nor creates zones, yet the line at the end of the
    // loop still reports the newest open zone for it.
    if (std::isfinite(b.high) && std::isfinite(b.low) && std::isfinite(b.close)) {
      // Filling comes before creating, and the order matters. A new zone's top is the bar's own
      // low, so in Touch mode a zone created first would be removed by the very bar that made it.
      std::erase_if(bull, [&](const Zone& z) {
        return mode == FvgMitigation::Fill ? b.low <= z.bottom
               : mode == FvgMitigation::Close ? b.close <= z.bottom
                                              : b.low <= z.top;
      });
      std::erase_if(bear, [&](const Zone& z) {
        return mode == FvgMitigation::Fill ? b.high >= z.top
               : mode == FvgMitigation::Close ? b.close >= z.top
                                              : b.high >= z.bottom;
      });
      // The bar two places back is taken by position, even when the bar between them is invalid.
      // Its close is not looked at, because the gap depends on high and low alone.
      if (i >= 2 && std::isfinite(bars[i - 2].high) && std::isfinite(bars[i - 2].low)) {
        const Bar& p2 = bars[i - 2];
        // The middle must be above zero before it serves as the divisor of the width in percent.
        auto wide = [&](const Zone& z) { return mid(z) > 0 && (z.top - z.bottom) / mid(z) * 100 >= min_gap; };
        if (b.low > p2.high) {
          if (wide({p2.high, b.low})) bull.push_back({p2.high, b.low});
        } else if (b.high < p2.low) {
          if (wide({b.high, p2.low})) bear.push_back({b.high, p2.low});
        }
        // A bar adds at most one zone, so dropping a single oldest one is enough to return to the
        // limit of 256.
        if (bull.size() > 256) bull.erase(bull.begin());
        if (bear.size() > 256) bear.erase(bear.begin());
      }
    }
    out.emplace_back(bull.empty() ? NaN : mid(bull.back()), bear.empty() ? NaN : mid(bear.back()));
  }
  return out;
}

TEST(FairValueGaps, MatchAPlainScanOfEveryZone) {
  // A fixed seed makes a failure repeatable with the same standard library. The table is computed
  // from the same bars, so the test does not depend on the actual numbers drawn.
  std::mt19937_64 rng(5);
  std::normal_distribution<double> step(0, 1.5);
  std::vector<Bar> bars;
  double p = 100;
  for (int i = 0; i < 3000; ++i) {
    p = std::max(5.0, p + step(rng));
    Bar b = hlc(i, p + std::fabs(step(rng)), p - std::fabs(step(rng)), p);
    // Regular holes check that both versions treat an invalid bar alike, including the very first
    // one.
    if (i % 97 == 0) b.close = NaN;
    bars.push_back(b);
  }
  for (FvgMitigation mode : {FvgMitigation::Fill, FvgMitigation::Close, FvgMitigation::Touch}) {
    for (double gap : {0.0, 1.0}) {
      const auto want = naive_fvg(bars, mode, gap);
      const auto got = engine(FvgSpec{gap, mode})->compute(bars);
      std::size_t zones = 0;
      for (std::size_t i = 0; i < bars.size(); ++i) {
        // Whether a value exists is compared first, because two NaN values do not compare equal.
        // The numbers must then match exactly, not within a tolerance.
        ASSERT_EQ(std::isnan(got[i].values[0]), std::isnan(want[i].first)) << i;
        ASSERT_EQ(std::isnan(got[i].values[1]), std::isnan(want[i].second)) << i;
        if (!std::isnan(want[i].first)) {
          ASSERT_EQ(got[i].values[0], want[i].first) << i;
        }
        if (!std::isnan(want[i].second)) {
          ASSERT_EQ(got[i].values[1], want[i].second) << i;
        }
        zones += !std::isnan(want[i].first);
      }
      // Guards against a walk that hardly ever shows a zone, where two columns of NaN would agree
      // without testing anything.
      EXPECT_GT(zones, 100u);
    }
  }
}

TEST(SmartMoney, ConfirmsSwingsAfterSwingLengthBars) {
  auto highs = [](std::initializer_list<double> hs) {
    std::vector<Bar> out;
    std::int64_t t = 0;
    for (double h : hs) out.push_back(hlc(++t, h, h - 10, h - 5));
    return out;
  };
  // The high of 5 at the third bar counts as a swing once two lower highs have followed, so it
  // appears at the fifth bar. An equal high on the right cancels it, while an equal high on the
  // left does not. Of two equal tops close together the later one is therefore reported. A NaN on
  // either side of the comparison leaves the swing unconfirmed, as the fourth table shows for the
  // left.
  expect_column(engine(SmcSpec{2})->compute(highs({1, 2, 5, 3, 2})), 0, {NaN, NaN, NaN, NaN, 5}, "swing");
  expect_column(engine(SmcSpec{2})->compute(highs({1, 2, 5, 3, 5})), 0, {NaN, NaN, NaN, NaN, NaN}, "right tie");
  expect_column(engine(SmcSpec{2})->compute(highs({5, 2, 5, 3, 2})), 0, {NaN, NaN, NaN, NaN, 5}, "left tie");
  expect_column(engine(SmcSpec{2})->compute(highs({1, NaN, 5, 3, 2})), 0, {NaN, NaN, NaN, NaN, NaN}, "NaN left");
  auto e = engine(SmcSpec{2});
  e->compute(highs({1, 2, 5, 3}));
  // The preview supplies the second lower high and shows the swing. The push then brings a high of
  // 9 instead, so the swing fails, which also shows that the preview was not kept.
  EXPECT_EQ(e->preview(hlc(5, 2, -8, -3)).values[0], 5);
  EXPECT_TRUE(std::isnan(e->push(hlc(5, 9, -1, 4)).values[0]));
  // The swing length is held between 2 and 50, and the 0 in the fifth field is raised to 1. As
  // with the bands, the hash shows the values in use.
  EXPECT_EQ(engine(SmcSpec{1})->spec_hash(), "smc_2_1_1_wick_6_1");
  EXPECT_EQ(engine(SmcSpec{80, true, true, ObMitigation::Wick, 0})->spec_hash(), "smc_50_1_1_wick_1_1");
}

TEST(SmartMoney, SwingLowsMirrorHighsAndLevelsPersist) {
  // The low of 5 has two higher lows on both sides and is confirmed at the fifth bar. The bars
  // added next have steadily rising lows, so no newer swing low can form and the level has to last
  // to the end.
  std::vector<Bar> bars = hl_bars({{20, 10}, {19, 9}, {18, 5}, {19, 8}, {20, 9}});
  for (int i = 0; i < 10; ++i) bars.push_back(hlc(10 + i, 100 + i, 90 + i, 95));
  const auto rs = engine(SmcSpec{2})->compute(bars);
  EXPECT_EQ(rs[4].values[1], 5);
  EXPECT_EQ(rs.back().values[1], 5) << "a level stays until a newer swing";
}

// ---- the contract, for every kind ----------------------------------------------------------------

std::vector<Bar> random_walk(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0, 1);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Bar> out;
  double price = 100;
  std::int64_t t = kJan15;
  for (std::size_t i = 0; i < n; ++i) {
    // Steps of one to three whole hours make the bars cross day boundaries at uneven places, which
    // exercises the engines that restart each day.
    t += kHour * (1 + static_cast<std::int64_t>(u(rng) * 3));
    const double open = price;
    price = std::max(1.0, price + step(rng));
    Bar b{t, open, std::max(open, price) + u(rng), std::min(open, price) - u(rng), price, 1000 * u(rng)};
    const double r = u(rng);
    // About 2 percent of the bars lose their close, 1 percent get an infinite high and 1 percent
    // lose their volume. The walk itself goes on from the finite price, so one bad bar does not
    // spoil those after it.
    if (r < 0.02) b.close = NaN;
    else if (r < 0.03) b.high = INFINITY;
    else if (r < 0.04) b.volume = NaN;
    out.push_back(b);
  }
  return out;
}

// Walks the kinds by their numeric value, so a kind added to the enum and to the count is covered
// without a change here. The extra specs add other price sources, another fill mode and the
// shortest swing length.
std::vector<IndicatorSpec> every_kind() {
  std::vector<IndicatorSpec> out;
  for (std::size_t i = 0; i < kBuiltinKindCount; ++i)
    out.push_back(*IndicatorSpec::from_request(IndicatorSpecRequest{static_cast<BuiltinKind>(i), {}}));
  out.push_back(SmaSpec{7, PriceSource::Hlc3});
  out.push_back(BollSpec{5, 1.5, PriceSource::Ohlc4});
  out.push_back(FvgSpec{0, FvgMitigation::Touch});
  out.push_back(SmcSpec{2});
  return out;
}

std::unique_ptr<IndicatorEngine> engine_with_benchmark(const IndicatorSpec& spec, Market m) {
  // The series is built once and shared, so engines compared with each other divide by the same
  // prices.
  static const auto bench = benchmark_series(random_walk(300, 99), PriceSource::Close);
  auto quote = std::make_shared<BenchmarkQuote>();
  // The walk of 600 bars with steps of at most three hours ends within 1800 hours. A quote at 2000
  // hours is later than all of them and leaves the ratios to the series.
  quote->set(kJan15 + 2000 * kHour, 120);
  return create_indicator_engine(spec, m, VwapAnchor{}, IndicatorBenchmark{bench, quote});
}

TEST(IndicatorEngineContract, PushEqualsComputeAndPreviewNeverChangesState) {
  const auto bars = random_walk(600, 1);
  for (Market m : {Market::US, Market::CN}) {
    for (const auto& spec : every_kind()) {
      SCOPED_TRACE(spec.hash());
      auto batch = engine_with_benchmark(spec, m);
      const auto want = batch->compute(bars);
      ASSERT_EQ(want.size(), bars.size());
      auto live = engine_with_benchmark(spec, m);
      std::size_t defined = 0;
      for (std::size_t i = 0; i < bars.size(); ++i) {
        // The same bar is previewed twice with an unrelated one in between. If a preview left
        // anything behind, the second answer or the push after it would differ from the first.
        const auto p1 = live->preview(bars[i]);
        const auto p2 = live->preview(bars[(i * 7) % bars.size()]);  // an unrelated bar in between
        (void)p2;
        const auto p3 = live->preview(bars[i]);
        const auto got = live->push(bars[i]);
        ASSERT_TRUE(same_record(p1, p3)) << "bar " << i;
        ASSERT_TRUE(same_record(p1, got)) << "bar " << i;
        ASSERT_TRUE(same_record(got, want[i])) << "bar " << i;
        ASSERT_EQ(got.count, live->output_count());
        ASSERT_EQ(got.time, bars[i].time);
        // The unused slots must be NaN, since same_record compares the full array and would
        // otherwise see leftovers.
        for (std::size_t k = got.count; k < kMaxIndicatorOutputs; ++k) ASSERT_TRUE(std::isnan(got.values[k]));
        defined += !std::isnan(got.values[0]);
      }
      EXPECT_GT(defined, 0u) << "the series must produce values";
      // A stream rebuilt with an unfinished last bar gives the same records.
      IndicatorStream stream(engine_with_benchmark(spec, m));
      // With the last bar marked unfinished, its record comes from a preview instead of a push. By
      // the rule checked above, the history must still equal the batch result.
      const auto hist = stream.compute_history(bars, false);
      ASSERT_EQ(hist.size(), want.size());
      for (std::size_t i = 0; i < hist.size(); ++i) ASSERT_TRUE(same_record(hist[i], want[i])) << "bar " << i;
      // compute continues with push, and a clone continues independently
      auto clone = batch->clone_box();
      const Bar next{bars.back().time + kHour, 100, 101, 99, 100.5, 10};
      const auto a = batch->push(next);
      const auto b = clone->push(next);
      EXPECT_TRUE(same_record(a, b));
      EXPECT_TRUE(same_record(a, live->push(next)));
      clone->reset();
      EXPECT_TRUE(same_record(clone->compute(bars).back(), want.back()));
    }
  }
}

TEST(IndicatorEngineContract, OutputKeysFollowTheKind) {
  const std::pair<BuiltinKind, std::vector<std::string_view>> cases[] = {
      {BuiltinKind::SMA, {"value"}},
      {BuiltinKind::VOL, {"volume", "ma"}},
      {BuiltinKind::RS, {"value", "ma"}},
      {BuiltinKind::MACD, {"dif", "dea", "hist"}},
      {BuiltinKind::KDJ, {"k", "d", "j"}},
      {BuiltinKind::ADX, {"adx", "plus_di", "minus_di"}},
      {BuiltinKind::SUPERTREND, {"value", "up", "down"}},
      {BuiltinKind::EMA_RIBBON, {"e1", "e2", "e3", "e4"}},
      {BuiltinKind::SESSION_HL, {"pdh", "pdl", "dopen"}},
      {BuiltinKind::BOLL, {"upper", "middle", "lower"}},
      {BuiltinKind::DONCHIAN, {"upper", "middle", "lower"}},
      {BuiltinKind::FVG, {"bull", "bear"}},
      {BuiltinKind::SMC, {"bull", "bear"}},
  };
  // The order of the keys is the order of the value slots, so it is compared as a list. Reordering
  // an engine's outputs would shift the index that a resolved reference holds.
  for (const auto& [kind, keys] : cases) {
    auto e = engine(*IndicatorSpec::from_request(IndicatorSpecRequest{kind, {}}));
    const auto got = e->output_keys();
    EXPECT_EQ(std::vector<std::string_view>(got.begin(), got.end()), keys) << builtin_kind_code(kind);
    EXPECT_EQ(e->output_count(), keys.size());
    EXPECT_EQ(e->output_key(keys.size() - 1), keys.back());
  }
}

TEST(IndicatorEngineContract, PlaceholderGivesEmptyRecords) {
  // A custom spec gets an engine without outputs. Its records carry the bar's time and a count of
  // 0, so code that walks records by time needs no special case.
  auto e = create_indicator_engine_continuous(CustomSpec{"cf_x", "abc", {}, 10});
  EXPECT_EQ(e->output_count(), 0u);
  EXPECT_EQ(e->spec_hash(), "custom~cf_x~abc");
  const Bar b = close_bar(7, 1);
  for (const auto& r : {e->preview(b), e->push(b), e->compute(std::vector<Bar>{b})[0]}) {
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.time, 7);
    for (double v : r.values) EXPECT_TRUE(std::isnan(v));
  }
}

// ---- exchange days ------------------------------------------------------------------------------

TEST(ExchangeDay, SplitsAtLocalMidnight) {
  struct Case {
    ExchangeZone zone;
    std::int64_t boundary;
  } cases[] = {
      {ExchangeZone::Utc, kJul1},
      {ExchangeZone::AsiaShanghai, kJul1 + 16 * kHour},
      {ExchangeZone::AmericaNewYork, kJul1 + 28 * kHour},   // 04:00 UTC in summer
      {ExchangeZone::AmericaNewYork, kJan15 + 5 * kHour},   // 05:00 UTC in winter
  };
  // The boundary is the first millisecond of a new local day, so one millisecond earlier is the
  // day before. Adding 23 hours stays within the day. New York appears twice because its midnight
  // moves by an hour between summer and winter.
  for (const auto& c : cases) {
    EXPECT_EQ(exchange_day(c.zone, c.boundary) - exchange_day(c.zone, c.boundary - 1), 1);
    EXPECT_EQ(exchange_day(c.zone, c.boundary + 23 * kHour), exchange_day(c.zone, c.boundary));
  }
  // Day numbers round down, so the millisecond before the epoch belongs to day -1. Plain integer
  // division would give 0.
  EXPECT_EQ(exchange_day(ExchangeZone::Utc, -1), -1);
  EXPECT_EQ(exchange_zone(Market::CN), ExchangeZone::AsiaShanghai);
  EXPECT_EQ(exchange_zone(Market::US), ExchangeZone::AmericaNewYork);
  EXPECT_EQ(exchange_zone(Market::CRYPTO), ExchangeZone::Utc);
}

TEST(ExchangeDay, ExtremeTimesUseUtcDays) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  for (ExchangeZone z : {ExchangeZone::AsiaShanghai, ExchangeZone::AmericaNewYork}) {
    // Integer division rounds toward zero, and the extra -1 turns that into rounding down for this
    // negative time. Applying New York's negative offset to the smallest value would overflow, so
    // the UTC day is used.
    EXPECT_EQ(exchange_day(z, lo), lo / 86'400'000 - 1);
    EXPECT_EQ(exchange_day(z, hi), hi / 86'400'000);
    EXPECT_EQ(exchange_day(z, 300'000'000'000'000), 300'000'000'000'000 / 86'400'000);
  }
  // Engines survive such bars too.
  auto e = engine(VwapSpec{}, Market::US);
  // The typical price is 4.5 / 3 = 1.5 for both bars, so the average is 1.5 whether or not the
  // second bar starts a new day.
  EXPECT_EQ(e->push(bar(lo, 1, 2, 1, 1.5, 2)).values[0], 1.5);
  EXPECT_EQ(e->push(bar(hi, 1, 2, 1, 1.5, 2)).values[0], 1.5);
}

// ---- streams ------------------------------------------------------------------------------------

TEST(IndicatorStreamOrder, FinishedAndLiveBarsMoveForwardOnly) {
  IndicatorStream s(engine(SmaSpec{2}));
  // An empty history marks no bar as finished, even when the last bar is said to be closed.
  EXPECT_TRUE(s.compute_history(std::vector<Bar>{}, true).empty());
  EXPECT_FALSE(s.last_closed_time);

  // Since the last bar is unfinished, 1 and 3 are pushed and 5 is held as pending. The third value
  // is a preview, (3 + 5) / 2 = 4.
  const auto hist = s.compute_history(closes({1, 3, 5}), false);
  ASSERT_EQ(hist.size(), 3u);
  EXPECT_EQ(hist[2].values[0], 4);  // preview of the unfinished bar
  const std::int64_t t2 = closes({1, 3, 5})[1].time, t3 = closes({1, 3, 5})[2].time;
  EXPECT_EQ(s.last_closed_time, t2);
  ASSERT_TRUE(s.pending_bar);

  EXPECT_FALSE(s.push_closed(close_bar(t2, 100))) << "not after the last finished bar";
  // This time lies after the last finished bar but before the pending one. Checking against the
  // finished bar alone would let it through.
  EXPECT_FALSE(s.update_live(close_bar(t3 - 1, 100))) << "older than the pending bar";
  EXPECT_EQ(s.update_live(close_bar(t3, 7))->values[0], 5) << "replaces the pending bar";
  // The result is (3 + 9) / 2 = 6. The pending 7 was never pushed into the engine, so the finished
  // bar can take its place with nothing to undo.
  EXPECT_EQ(s.push_closed(close_bar(t3, 9))->values[0], 6) << "the finished bar replaces the pending one";
  EXPECT_EQ(s.last_closed_time, t3);

  EXPECT_EQ(s.update_live(close_bar(t3 + 10, 11))->values[0], 10);
  // A later finished bar first pushes the pending one (result discarded).
  EXPECT_EQ(s.push_closed(close_bar(t3 + 20, 13))->values[0], 12);
  EXPECT_EQ(s.last_closed_time, t3 + 20);
  EXPECT_FALSE(s.pending_bar);

  // A fresh engine has the same settings but none of the history, so the two-bar average is
  // undefined after one bar.
  auto fresh = s.fresh_engine();
  EXPECT_TRUE(std::isnan(fresh->push(close_bar(1, 1)).values[0]));
}

TEST(IndicatorStreamOrder, OneUnfinishedBarThenItsFinishedValue) {
  IndicatorStream s(engine(SmaSpec{1}));
  const auto h = s.compute_history(closes({4}), false);
  ASSERT_EQ(h.size(), 1u);
  // The lone bar is still pending, so no finished time exists. That is why the finished bar with
  // the same time is accepted next.
  EXPECT_FALSE(s.last_closed_time);
  EXPECT_EQ(s.push_closed(close_bar(h[0].time, 6))->values[0], 6);
  // A new engine knows none of the old bars, so the finished time and the pending bar are cleared
  // with the swap.
  s.replace_engine(engine(SmaSpec{1}));
  EXPECT_FALSE(s.last_closed_time);
  EXPECT_FALSE(s.pending_bar);
}

// ---- references ----------------------------------------------------------------------------------

TEST(IndicatorReference, ResolvesEngineAndOutputIndex) {
  auto ok = resolve_indicator_ref(ValueRef::indicator("boll_20_2_close", "lower"), Market::US);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->index, 2u);
  EXPECT_EQ(ok->output_key, "lower");
  EXPECT_EQ(ok->engine->spec_hash(), "boll_20_2_close");

  struct Case {
    ValueRef ref;
    std::string error;
  } cases[] = {
      {ValueRef::last_price(), "ValueRef 'price:last' is not an indicator reference"},
      {ValueRef::indicator("sma_20_close", "Value"), "unknown output key 'Value' for indicator 'sma_20_close'"},
      {ValueRef::indicator("custom~a~b", "value"), "invalid indicator spec hash 'custom~a~b'"},
      {ValueRef::indicator("sma_0_close", "value"),
       "invalid indicator parameter 'period': must be in 1..=2000, got 0"},
      {ValueRef::indicator("rs_us~arca~spy_20_close", "value"),
       "indicator 'rs_us~arca~spy_20_close' needs benchmark prices, which only chart sessions supply"},
  };
  for (const auto& c : cases) {
    auto r = resolve_indicator_ref(c.ref, Market::US);
    ASSERT_FALSE(r) << c.ref.to_string();
    // The full message is compared, including the names and limits in it, so a change of wording
    // has to be made here as well.
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_EQ(resolve_indicator_ref(ValueRef::indicator("SMA_20_CLOSE", "value"), Market::US).value().index, 0u);
  // An empty series is enough to resolve the reference. What counts is that a benchmark was
  // supplied, not that it holds any prices yet.
  auto with_bench = resolve_indicator_ref(ValueRef::indicator("rs_us~arca~spy_20_close", "ma"), Market::US,
                                          IndicatorBenchmark{empty_benchmark_series(), nullptr});
  ASSERT_TRUE(with_bench);
  EXPECT_EQ(with_bench->index, 1u);
}

}  // namespace
}  // namespace qx
