/*
 * Checks how steps between candle times are judged: as continuous, as a gap in regular or extended
 * hours, or as undecided. The first tests call the free functions with fake adapters, whose hooks
 * and own daily bars stand for a provider's knowledge, and with calendars passed in directly.
 * Single steps come first, then scans over whole series, which report the last gap and the breaks
 * after it. The later tests ask a DataHub built by SessionHub, so its registry, store and fake
 * clock take part as well. Times are UTC milliseconds, mostly written as New York or Shanghai wall
 * time through small helpers.
 */
#include "qx/datahub/sessions.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include "hub_test_kit.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"

namespace qx {
namespace {

using hubtest::bar_at;
using hubtest::FakeAdapter;
using hubtest::HubFixture;
using hubtest::sym;

constexpr std::int64_t kMin = 60000;

// Counts days from 1970-01-01, the day form local_time_ms takes and local_day returns; 2024-03-08
// gives 19790.
std::int64_t day_number(int y, unsigned m, unsigned d) {
  return date::sys_days(date::year{y} / date::month{m} / date::day{d}).time_since_epoch().count();
}
// New York wall time to UTC milliseconds. The offset depends on the date: 09:30 is 14:30 UTC on 8
// March 2024 but 13:30 UTC on 11 March, so adding fixed 24-hour days to one result would miss the
// later opens by an hour.
std::int64_t ny(int y, unsigned m, unsigned d, int h, int mi) {
  return local_time_ms(MarketZone::NewYork, day_number(y, m, d), h, mi);
}
// Shanghai wall time to UTC milliseconds; 09:30 is 01:30 UTC on the same date.
std::int64_t sh(int y, unsigned m, unsigned d, int h, int mi) {
  return local_time_ms(MarketZone::Shanghai, day_number(y, m, d), h, mi);
}

const SymbolId kNvda = sym(Market::US, "NASDAQ", "NVDA");
const SymbolId kMoutai = sym(Market::CN, "SSE", "600519");
const SymbolId kBtc = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");

// Keeps the times in the order given and does not sort them, so callers list them oldest first.
// The indexes the scans report refer to this order.
std::vector<Bar> series(std::initializer_list<std::int64_t> times) {
  std::vector<Bar> out;
  for (auto t : times) out.push_back(bar_at(t));
  return out;
}

TEST(LocalTime, FollowsEachZonesRules) {
  // New York moves from UTC-5 to UTC-4 on 2024-03-10; Shanghai stays at UTC+8.
  EXPECT_EQ(ny(2024, 3, 8, 9, 30), 1709908200000);
  EXPECT_EQ(ny(2024, 3, 8, 15, 55), 1709931300000);
  // 255,600,000 ms after Friday's open, which is 71 hours and not 72, because the clocks went
  // forward on the Sunday between.
  EXPECT_EQ(ny(2024, 3, 11, 9, 30), 1710163800000);
  EXPECT_EQ(sh(2024, 3, 8, 9, 30), 1709861400000);
  // Both times fall on another date in UTC: 23:59 in New York is 04:59 UTC on 9 March, and
  // midnight in Shanghai is 16:00 UTC on 7 March. Taking the day from UTC would fail here.
  EXPECT_EQ(local_day(MarketZone::NewYork, ny(2024, 3, 8, 23, 59)), day_number(2024, 3, 8));
  EXPECT_EQ(local_day(MarketZone::Shanghai, sh(2024, 3, 8, 0, 0)), day_number(2024, 3, 8));
  // The end of the time range has no local day, and the answer is empty rather than an overflowed
  // number.
  EXPECT_EQ(local_day(MarketZone::NewYork, math::kTimeMax), std::nullopt);
}

// The step between two bars, judged by the fixed hours (no calendar, no adapter answers).
TEST(BarContinuity, JudgesStepsAcrossNightsWeekendsAndClockChanges) {
  // No hook or daily bars are set on this adapter, so the verdicts below rest on the fixed hours
  // alone.
  auto a = FakeAdapter::make("x", {Market::CN, Market::US});
  struct Case {
    const char* name;
    SymbolId symbol;
    std::int64_t prev, next;
    ContinuityVerdict verdict;
  };
  // On five-minute bars a 15:55 bar ends at 16:00. In New York the step to the next 09:30 still
  // passes over post-market and pre-market time, hence ExtendedGap; in Shanghai nothing trades
  // between 15:00 and 09:30, so the same kind of step is Continuous. A step that leaves out a
  // whole weekday stays Undetermined, because the fixed hours cannot tell a holiday from lost
  // data.
  const Case cases[] = {
      {"US close to next open", kNvda, ny(2024, 3, 7, 15, 55), ny(2024, 3, 8, 9, 30),
       ContinuityVerdict::ExtendedGap},
      {"US Friday close to Monday open over the spring change", kNvda, ny(2024, 3, 8, 15, 55),
       ny(2024, 3, 11, 9, 30), ContinuityVerdict::ExtendedGap},
      {"US Friday close to Monday open over the autumn change", kNvda, ny(2024, 11, 1, 15, 55),
       ny(2024, 11, 4, 9, 30), ContinuityVerdict::ExtendedGap},
      {"US bars missing inside the session", kNvda, ny(2024, 3, 8, 10, 0), ny(2024, 3, 8, 10, 30),
       ContinuityVerdict::RegularGap},
      {"US missing Monday over the spring change", kNvda, ny(2024, 3, 8, 15, 55), ny(2024, 3, 12, 9, 30),
       ContinuityVerdict::Undetermined},
      {"US pre-market bars missing before the open", kNvda, ny(2024, 3, 8, 8, 0), ny(2024, 3, 8, 9, 0),
       ContinuityVerdict::ExtendedGap},
      {"US morning gap reaching into the session", kNvda, ny(2024, 3, 8, 8, 0), ny(2024, 3, 8, 9, 45),
       ContinuityVerdict::RegularGap},
      {"CN close to next open", kMoutai, sh(2024, 3, 7, 14, 55), sh(2024, 3, 8, 9, 30),
       ContinuityVerdict::Continuous},
      {"CN over the lunch break", kMoutai, sh(2024, 3, 8, 11, 25), sh(2024, 3, 8, 13, 0),
       ContinuityVerdict::Continuous},
      {"CN Friday close to Monday open", kMoutai, sh(2024, 3, 8, 14, 55), sh(2024, 3, 11, 9, 30),
       ContinuityVerdict::Continuous},
      {"CN afternoon bars missing", kMoutai, sh(2024, 3, 8, 13, 0), sh(2024, 3, 8, 14, 0),
       ContinuityVerdict::RegularGap},
      {"CN Friday close to Tuesday open", kMoutai, sh(2024, 3, 8, 14, 55), sh(2024, 3, 12, 9, 30),
       ContinuityVerdict::Undetermined},
      {"bars 40 days apart", kMoutai, sh(2024, 3, 8, 14, 55), sh(2024, 4, 17, 9, 30),
       ContinuityVerdict::Undetermined},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_bar_continuity(*a, c.symbol, Timeframe::M5, c.prev, c.next, {}), c.verdict) << c.name;
  }
  // A daily step gets no verdict from this function. Daily bars are judged by
  // find_regular_session_gap, tested further down.
  EXPECT_EQ(check_bar_continuity(*a, kNvda, Timeframe::D1, 0, 1, {}), ContinuityVerdict::Undetermined);
}

TEST(BarContinuity, AdaptersOwnRecordsSettleUndecidedSteps) {
  // Friday to Tuesday: Monday was a holiday when the adapter's daily bars go from one to
  // the other (at their daily bucket times).
  const std::int64_t fri = sh(2024, 3, 8, 14, 55);
  const std::int64_t tue = sh(2024, 3, 12, 9, 30);
  auto a = FakeAdapter::make("cn", {Market::CN});
  a->daily_reference_user = true;  // daily bars of its own come with a daily reference
  // The step's ends are intraday times, 14:55 and 09:30, while the adapter's bars are daily.
  // Flooring gives the times under which the two days appear in its series.
  const std::int64_t fri_day = math::floor_to_session_bucket(fri, Timeframe::D1, Market::CN);
  const std::int64_t tue_day = math::floor_to_session_bucket(tue, Timeframe::D1, Market::CN);
  // Friday and Tuesday are neighbours in this list, with no Monday between them, and that turns
  // the undecided step into a continuous one. Thursday and Wednesday only surround the pair.
  a->own_daily_bars = std::make_shared<const std::vector<Bar>>(
      series({sh(2024, 3, 7, 9, 30), fri_day, tue_day, sh(2024, 3, 13, 9, 30)}));
  EXPECT_EQ(check_bar_continuity(*a, kMoutai, Timeframe::M5, fri, tue, {}), ContinuityVerdict::Continuous);

  // The same days not adjacent in the adapter's bars (the Monday is there): a gap.
  a->own_daily_bars = std::make_shared<const std::vector<Bar>>(series({fri_day, sh(2024, 3, 11, 9, 30), tue_day}));
  // With Monday on record the bars do not vouch for the step, and the verdict is the one the fixed
  // hours gave alone: Undetermined, not RegularGap.
  EXPECT_EQ(check_bar_continuity(*a, kMoutai, Timeframe::M5, fri, tue, {}), ContinuityVerdict::Undetermined);

  // The adapter's own word on adjacency; never asked for spans beyond 32 days.
  auto b = FakeAdapter::make("us", {Market::US});
  // Says yes to whatever pair it is asked about, so a verdict other than Continuous shows that its
  // word was not used.
  b->adjacent = [](const SymbolId&, std::int64_t, std::int64_t) { return true; };
  EXPECT_EQ(check_bar_continuity(*b, kNvda, Timeframe::M5, ny(2024, 3, 8, 15, 55), ny(2024, 3, 12, 9, 30), {}),
            ContinuityVerdict::Continuous);
  // From 8 March to 17 April is more than 39 days, past the limit of 32, so the hook's yes has no
  // effect.
  EXPECT_EQ(check_bar_continuity(*b, kNvda, Timeframe::M5, ny(2024, 3, 8, 15, 55), ny(2024, 4, 17, 9, 30), {}),
            ContinuityVerdict::Undetermined);

  // A next-open answer moves the expected time.
  auto c = FakeAdapter::make("us2", {Market::US});
  // Without this hook the step from 10:00 to 10:30 is a RegularGap, as in the table of the first
  // continuity test. With 10:30 named as the next open, the later bar arrives just when expected.
  c->next_open = [](const SymbolId&, const Timeframe&, std::int64_t) { return ny(2024, 3, 8, 10, 30); };
  EXPECT_EQ(check_bar_continuity(*c, kNvda, Timeframe::M5, ny(2024, 3, 8, 10, 0), ny(2024, 3, 8, 10, 30), {}),
            ContinuityVerdict::Continuous);
}

TEST(BarContinuity, CalendarDaysAreJudgedByTheirWindows) {
  // The Friday to Monday step used here is an ExtendedGap by the fixed hours, so the first check
  // shows a calendar changing the verdict and the other two show it standing.
  auto a = FakeAdapter::make("us", {Market::US});
  const std::int64_t fri = ny(2024, 3, 8, 15, 55);
  const std::int64_t mon = ny(2024, 3, 11, 9, 30);
  // A regular window on the Saturday: a special session the bars skipped.
  SessionCalendar saturday{{ny(2024, 3, 9, 9, 30), {ny(2024, 3, 9, 12, 0), SessionKind::REGULAR}}};
  // A calendar maps each window's start to its end and kind. This window lies wholly between the
  // two bars on a day the fixed hours treat as closed, so regular trading was missed.
  EXPECT_EQ(check_bar_continuity(*a, kNvda, Timeframe::M5, fri, mon, saturday), ContinuityVerdict::RegularGap);
  // Only extended windows on a day: the fixed hours judge it.
  SessionCalendar extended{{ny(2024, 3, 8, 16, 0), {ny(2024, 3, 8, 20, 0), SessionKind::POST}}};
  EXPECT_EQ(check_bar_continuity(*a, kNvda, Timeframe::M5, fri, mon, extended), ContinuityVerdict::ExtendedGap);
  // A day with its regular window outside the step, and an overnight window inside it.
  SessionCalendar friday{{ny(2024, 3, 8, 9, 30), {ny(2024, 3, 8, 16, 0), SessionKind::REGULAR}},
                         {ny(2024, 3, 8, 20, 0), {ny(2024, 3, 8, 23, 59), SessionKind::OVERNIGHT}}};
  // The 15:55 bar ends at 16:00, exactly where Friday's regular window ends, so no regular time is
  // left uncovered. The overnight window from 20:00 is what the step skips.
  EXPECT_EQ(check_bar_continuity(*a, kNvda, Timeframe::M5, fri, mon, friday), ContinuityVerdict::ExtendedGap);
}

TEST(GapScan, CryptoCountsEveryUnevenStep) {
  auto a = FakeAdapter::make("binance");
  // Minute 2 is missing. The last argument of the scan is a cutoff for recording breaks, and
  // kTimeMax leaves it open.
  const auto bars = series({0, kMin, 3 * kMin, 4 * kMin});
  auto scan = find_regular_session_gap(*a, kBtc, Timeframe::M1, bars, std::nullopt, math::kTimeMax);
  // gap_after is the index of the bar before the hole: bar 1, at minute 1, is followed by minute
  // 3.
  EXPECT_EQ(scan.gap_after, 1u);
  EXPECT_TRUE(scan.breaks.empty());
  // The tail counts as one more step.
  auto tail = find_regular_session_gap(*a, kBtc, Timeframe::M1, series({0, kMin}), 3 * kMin, math::kTimeMax);
  // The tail at minute 3 is not part of the series, yet it is compared with the last bar, so the
  // gap is reported after bar 1, the end of the series.
  EXPECT_EQ(tail.gap_after, 1u);
  // One bar, no tail: nothing to judge.
  EXPECT_EQ(find_regular_session_gap(*a, kBtc, Timeframe::M1, series({0}), std::nullopt, math::kTimeMax),
            SessionGapScan{});
}

TEST(GapScan, ReportsTheLastGapAndTheBreaksAfterIt) {
  auto a = FakeAdapter::make("cn", {Market::CN});
  const auto bars = series({
      sh(2024, 3, 7, 14, 50), sh(2024, 3, 7, 14, 55),  // 0, 1
      sh(2024, 3, 8, 9, 30),                            // 2: break after the close
      sh(2024, 3, 8, 10, 0),                            // 3: gap (10:00 after 09:30)
      sh(2024, 3, 8, 11, 25), sh(2024, 3, 8, 13, 0),    // 4 gap, 5 lunch break
      sh(2024, 3, 8, 14, 55), sh(2024, 3, 11, 9, 30),   // 6 gap, 7 weekend break
  });
  auto scan = find_regular_session_gap(*a, kMoutai, Timeframe::M5, bars, std::nullopt, math::kTimeMax);
  // Gaps follow bars 2, 3 and 5, and the last one wins.
  EXPECT_EQ(scan.gap_after, 5u);
  // The overnight step from bar 1 to 2 and the lunch step from bar 4 to 5 are breaks too, but they
  // lie before the last gap and are dropped. Only the weekend step from bar 6 to 7 remains.
  EXPECT_EQ(scan.breaks, (std::vector<std::pair<std::int64_t, std::int64_t>>{{bars[6].time, bars[7].time}}));
  // Breaks are recorded only for steps that start before the cutoff.
  auto cut = find_regular_session_gap(*a, kMoutai, Timeframe::M5, bars, std::nullopt, bars[6].time);
  // The weekend break starts exactly at the cutoff, and the comparison is strict, so it is left
  // out.
  EXPECT_TRUE(cut.breaks.empty());

  // Runs the same scan but turns a gap into an error. The message names bar 5, the last bar before
  // the gap, in the market's local time.
  auto required = require_regular_session_candles(*a, kMoutai, Timeframe::M5, bars, std::nullopt, math::kTimeMax);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message(),
            "incomplete candle history: Missing regular-session candles after 2024-03-08 13:00 Asia/Shanghai");

  // One overnight step and one plain five-minute step: no gap, so the call succeeds and its result
  // has one entry, for the overnight break.
  const auto clean = series({sh(2024, 3, 7, 14, 55), sh(2024, 3, 8, 9, 30), sh(2024, 3, 8, 9, 35)});
  auto ok = require_regular_session_candles(*a, kMoutai, Timeframe::M5, clean, std::nullopt, math::kTimeMax);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
}

TEST(GapScan, DailyBarsUseTradingDayAdjacency) {
  auto a = FakeAdapter::make("us", {Market::US});
  auto day = [](int d) { return ny(2024, 3, d, 9, 30); };
  // Thu, Fri, Mon: weekend is a break.
  auto scan = find_regular_session_gap(*a, kNvda, Timeframe::D1, series({day(7), day(8), day(11)}), std::nullopt,
                                       math::kTimeMax);
  EXPECT_EQ(scan.gap_after, std::nullopt);
  EXPECT_EQ(scan.breaks.size(), 1u);
  // Fri to Tue: a gap, unless the adapter knows the Monday was a holiday.
  EXPECT_EQ(find_regular_session_gap(*a, kNvda, Timeframe::D1, series({day(8), day(12)}), std::nullopt,
                                     math::kTimeMax)
                .gap_after,
            0u);
  // The same Friday and Tuesday bars as just above, with only the adapter's answer changed, so the
  // gap disappears through the hook alone.
  a->adjacent = [](const SymbolId&, std::int64_t, std::int64_t) { return true; };
  EXPECT_EQ(find_regular_session_gap(*a, kNvda, Timeframe::D1, series({day(8), day(12)}), std::nullopt,
                                     math::kTimeMax)
                .gap_after,
            std::nullopt);
  // A source that also sends weekends steps into them without a gap, also across the
  // change of clocks on Sunday 3 November 2024; a weekday left out is still a gap.
  auto b = FakeAdapter::make("us", {Market::US});
  // 1 November 2024 is a Friday. Saturday 09:30 to Sunday 09:30 lasts 25 hours here, so days have
  // to be compared by local date and not by a fixed length.
  auto nov = [](int d) { return ny(2024, 11, d, 9, 30); };
  EXPECT_EQ(find_regular_session_gap(*b, kNvda, Timeframe::D1, series({nov(1), nov(2), nov(3), nov(4)}), std::nullopt,
                                     math::kTimeMax)
                .gap_after,
            std::nullopt);
  // Monday 4 November is left out, so the gap follows Sunday, index 2. Having weekend bars does
  // not excuse a missing weekday.
  EXPECT_EQ(find_regular_session_gap(*b, kNvda, Timeframe::D1, series({nov(1), nov(2), nov(3), nov(5)}), std::nullopt,
                                     math::kTimeMax)
                .gap_after,
            2u);
  // Thursday to Saturday leaves out Friday 8 November, so stepping into a weekend is not free of
  // gaps by itself.
  EXPECT_EQ(find_regular_session_gap(*b, kNvda, Timeframe::D1, series({nov(7), nov(9)}), std::nullopt, math::kTimeMax)
                .gap_after,
            0u);
  // Weeks are not checked.
  EXPECT_EQ(find_regular_session_gap(*a, kNvda, Timeframe::W1, series({day(4), day(25)}), std::nullopt,
                                     math::kTimeMax),
            SessionGapScan{});
}

TEST(GapScan, CalendarIsAskedOnceAndOnlyWhenNeeded) {
  auto a = FakeAdapter::make("us", {Market::US});
  const auto even = series({ny(2024, 3, 8, 10, 0), ny(2024, 3, 8, 10, 5), ny(2024, 3, 8, 10, 10)});
  // The result is dropped on purpose; what matters is that evenly spaced bars cause no calendar
  // request, which the count below confirms.
  find_regular_session_gap(*a, kNvda, Timeframe::M5, even, std::nullopt, math::kTimeMax);
  EXPECT_EQ(a->script->count("session_calendar"), 0u);
  const auto uneven = series({ny(2024, 3, 7, 15, 55), ny(2024, 3, 8, 9, 30), ny(2024, 3, 8, 15, 55),
                              ny(2024, 3, 11, 9, 30)});
  auto scan = find_regular_session_gap(*a, kNvda, Timeframe::M5, uneven, std::nullopt, math::kTimeMax);
  // Three uneven steps share one request. Asking per step would make the count 3.
  EXPECT_EQ(a->script->count("session_calendar"), 1u);
  // 09:30 to 15:55 misses the session; the closes are extended-hours steps only.
  EXPECT_EQ(scan.gap_after, 1u);
  // The step from Friday's close to Monday's open comes after the gap and is still not listed:
  // steps judged ExtendedGap are not breaks, unlike the continuous ones in the Shanghai series.
  EXPECT_TRUE(scan.breaks.empty());
}

TEST(CloseState, CryptoClosesByTheClockEquitiesByWhatWasSeen) {
  auto a = FakeAdapter::make("x", {Market::CRYPTO, Market::US});
  // A one-minute bar that opens at 600000 and therefore ends at 660000, the boundary the cases
  // below sit on.
  const Bar newest = bar_at(600000);
  struct Case {
    const char* name;
    SymbolId symbol;
    std::optional<std::int64_t> observed;
    std::int64_t now;
    std::int64_t closed_before;
  };
  // closed_before is an exclusive bound: 600000 leaves the newest bar open, and kTimeMax counts it
  // as closed. For crypto, now decides, and reaching 660000 exactly is enough. For equities only
  // the observation counts: a very late now does not close the bar, while an observation at 660000
  // closes it even with now at 0.
  const Case cases[] = {
      {"crypto before its end", kBtc, std::nullopt, 650000, 600000},
      {"crypto at its end", kBtc, std::nullopt, 660000, math::kTimeMax},
      {"equity without observation", kNvda, std::nullopt, 999999999, 600000},
      {"equity seen before its end", kNvda, 650000, 999999999, 600000},
      {"equity seen past its end", kNvda, 660000, 0, math::kTimeMax},
  };
  for (const auto& c : cases) {
    auto state = last_bar_close_state(*a, c.symbol, Timeframe::M1, newest, c.observed, c.now);
    EXPECT_EQ(state.closed_before, c.closed_before) << c.name;
    EXPECT_EQ(state.next_open, 660000) << c.name;
  }
  // With no bar, nothing counts as closed and there is no next open.
  EXPECT_EQ(last_bar_close_state(*a, kBtc, Timeframe::M1, std::nullopt, std::nullopt, 0),
            (CloseState{math::kTimeMin, std::nullopt}));
}

TEST(Stepping, EvenStepsAndBoundedSteps) {
  EXPECT_TRUE(bars_step_evenly(series({}), Timeframe::M1));
  EXPECT_TRUE(bars_step_evenly(series({0, kMin, 2 * kMin}), Timeframe::M1));
  EXPECT_FALSE(bars_step_evenly(series({0, kMin, 3 * kMin}), Timeframe::M1));
  // The last argument limits the number of steps: 0 stays at the start, 3 reaches minute 3, and 30
  // stops at the target, minute 10, without passing it.
  EXPECT_EQ(step_timeframe(0, 10 * kMin, Timeframe::M1, 0), 0);
  EXPECT_EQ(step_timeframe(0, 10 * kMin, Timeframe::M1, 3), 3 * kMin);
  EXPECT_EQ(step_timeframe(0, 10 * kMin, Timeframe::M1, 30), 10 * kMin);
  EXPECT_TRUE(is_intraday(Timeframe::H4));
  EXPECT_FALSE(is_intraday(Timeframe::D1));
  EXPECT_FALSE(is_intraday(Timeframe::custom(999, TimeUnit::Month)));
}

// ---- the hub's session questions -------------------------------------------------------------

struct SessionHub {
  // Owns the registry, store and clock behind the hub. It is declared before hub, so members being
  // destroyed in reverse order, the hub pointer is released first.
  HubFixture f;
  std::shared_ptr<FakeAdapter> us = FakeAdapter::make("us", {Market::US});
  std::shared_ptr<FakeAdapter> crypto = FakeAdapter::make("binance");
  std::shared_ptr<DataHub> hub;
  SessionHub() {
    // Each adapter answers for one exchange. Symbols elsewhere, such as those on NYSE, have no
    // adapter in these tests.
    f.registry.register_adapter(us, {{Market::US, "NASDAQ"}});
    f.registry.register_adapter(crypto, {{Market::CRYPTO, "BINANCE"}});
    // The ids must match the names the fake adapters were made with.
    f.enable("us");
    f.enable("binance");
  }
  // Set what the hub should find at its start on us before this call. Until it has run, hub is
  // null and live_us cannot be used.
  DataHub& build() {
    hub = f.build();
    return *hub;
  }
  // The adapter the hub holds (settings rebuilt it from `us`).
  FakeAdapter& live_us() {
    // Changes made after build go through this reference. It does not own the adapter, so it is
    // good only while the hub's registry holds it. The cast relies on the entry for us being a
    // FakeAdapter.
    return static_cast<FakeAdapter&>(*hub->read_registry([](const SourceRegistry& r) { return *r.adapter_by_id("us"); }));
  }
};

// A stored forming bar is behind when it was observed before its period ended by the
// market's clock and not just now; a closed bar, or one seen after its end, is not.
TEST(StoredBars, OutdatedWhileFormingAndSeenBeforeItsEnd) {
  const std::int64_t cn_day = sh(2024, 3, 5, 9, 30);
  const std::int64_t cn_close = sh(2024, 3, 5, 15, 0);
  // 40 minutes before the 15:00 close, so the daily bar was still forming when it was seen.
  const std::int64_t seen = sh(2024, 3, 5, 14, 20);
  // Rounds down to a full hour, because an hourly crypto bar opens on one.
  const std::int64_t btc_hour = 1'700'000'000'000 - 1'700'000'000'000 % 3'600'000;
  // An hour after the regular close in New York, inside the evening session.
  const std::int64_t post = ny(2024, 3, 5, 17, 0);
  struct Case {
    const char* name;
    SymbolId symbol;
    Timeframe tf;
    std::int64_t bar;
    bool closed;
    std::int64_t observed;
    std::int64_t now;
    bool outdated;
  };
  // Two limits are tested from both sides. Age: 14,999 ms after the observation still counts as
  // just now, 15,000 ms does not. End of the period: a bar seen exactly at its end is complete,
  // however late it is read. An observation time of 0 lies before the period's end, so such a row
  // is outdated.
  const Case cases[] = {
      {"forming, seen 40 minutes ago in the session", kMoutai, Timeframe::D1, cn_day, false, seen, seen + 40 * kMin, true},
      {"the same bar once written closed", kMoutai, Timeframe::D1, cn_day, true, seen, seen + 40 * kMin, false},
      {"forming, seen at the close", kMoutai, Timeframe::D1, cn_day, false, cn_close, cn_close + 600 * kMin, false},
      {"forming, seen before the close, read the next morning", kMoutai, Timeframe::D1, cn_day, false, seen,
       seen + 1200 * kMin, true},
      {"forming, seen just under 15 s ago", kMoutai, Timeframe::D1, cn_day, false, seen, seen + 14'999, false},
      {"forming, seen 15 s ago", kMoutai, Timeframe::D1, cn_day, false, seen, seen + 15'000, true},
      {"a row from before observation times", kMoutai, Timeframe::D1, cn_day, false, 0, seen, true},
      {"a crypto hour seen in its middle", kBtc, Timeframe::H1, btc_hour, false, btc_hour + 30 * kMin,
       btc_hour + 31 * kMin, true},
      {"a crypto hour seen at its end", kBtc, Timeframe::H1, btc_hour, false, btc_hour + 60 * kMin,
       btc_hour + 90 * kMin, false},
      // The regular close must not count as the end of a minute of the evening session.
      {"a US minute after the close, seen within it", kNvda, Timeframe::M1, post, false, post + 30'000, post + 10 * kMin,
       true},
      {"a US minute after the close, seen after it", kNvda, Timeframe::M1, post, false, post + kMin, post + 10 * kMin,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stored_bar_outdated(c.symbol, c.tf, c.bar, c.closed, c.observed, c.now), c.outdated);
  }
}

TEST(HubSessions, CryptoHasNoSessions) {
  SessionHub s;
  auto& hub = s.build();
  EXPECT_EQ(hub.session_kind_at(kBtc, Timeframe::M1, 0), std::nullopt);
  EXPECT_TRUE(hub.session_kinds_for(kBtc, Timeframe::M1).empty());
  EXPECT_TRUE(hub.session_bands(kBtc, Timeframe::M1, series({0, kMin})).empty());
  // Asking for a kind rejects a crypto bar, even the kind CONTINUOUS, because the bar has no kind
  // at all. An empty filter lets it through.
  EXPECT_FALSE(hub.bar_in_session(kBtc, Timeframe::M1, 0, SessionKind::CONTINUOUS));
  EXPECT_TRUE(hub.bar_in_session(kBtc, Timeframe::M1, 0, std::nullopt));
}

TEST(HubSessions, DailyBarsPassTheRegularFilterOnly) {
  SessionHub s;
  auto& hub = s.build();
  // The time 0 plays no part: a daily bar counts as regular in the filter, although
  // session_kind_at gives it no kind.
  EXPECT_TRUE(hub.bar_in_session(kNvda, Timeframe::D1, 0, SessionKind::REGULAR));
  EXPECT_FALSE(hub.bar_in_session(kNvda, Timeframe::D1, 0, SessionKind::PRE));
  EXPECT_EQ(hub.session_kind_at(kNvda, Timeframe::D1, ny(2024, 3, 8, 10, 0)), std::nullopt);
  // Intraday without a calendar: the fixed hours.
  EXPECT_EQ(hub.session_kind_at(kNvda, Timeframe::M5, ny(2024, 3, 8, 8, 0)), SessionKind::PRE);
  EXPECT_TRUE(hub.bar_in_session(kNvda, Timeframe::M5, ny(2024, 3, 8, 10, 0), SessionKind::REGULAR));
  EXPECT_EQ(hub.next_bar_open(kNvda, Timeframe::M5, 0), 300000);
  // No adapter is registered for NYSE, and the answer is still the plain step of five minutes,
  // 300000 ms.
  EXPECT_EQ(hub.next_bar_open(sym(Market::US, "NYSE", "IBM"), Timeframe::M5, 0), 300000);
}

TEST(HubSessions, ProviderCalendarIsStoredAndPreferred) {
  SessionHub s;
  const std::int64_t t = ny(2024, 3, 8, 19, 0);
  // Set before build, because the hub holds an adapter rebuilt from this one.
  s.us->has_calendar = true;
  s.us->calendar = std::vector<hubtest::SessionSpan>{{ny(2024, 3, 8, 16, 0), ny(2024, 3, 8, 20, 0), SessionKind::POST}};
  auto& hub = s.build();
  EXPECT_EQ(hub.session_kind_at(kNvda, Timeframe::M5, t), SessionKind::POST);
  // One merge shows that the provider's window went through the store while the question was
  // answered.
  EXPECT_EQ(s.f.store->calls("merge_sessions"), 1u);
  // The store keeps the windows: a later, calendar-less question still reads them back.
  auto stored = s.f.store->inner().merge_sessions("us", kNvda, t, t, {});
  // The merge above was given no new windows, so it works as a read, and the one entry must come
  // from the hub's earlier question.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);
  // A failing store falls back on the adapter's own windows.
  s.f.store->fail("merge_sessions");
  // The store now refuses the merge, and the answer must stay the same.
  EXPECT_EQ(hub.session_kind_at(kNvda, Timeframe::M5, t), SessionKind::POST);
  EXPECT_EQ(hub.sessions_between(kNvda, ny(2024, 3, 8, 0, 0), ny(2024, 3, 9, 0, 0))->size(), 1u);
}

TEST(HubSessions, KindsOfASymbolFollowItsCalendar) {
  SessionHub s;
  // The windows are placed relative to the hub's own clock, so they end at its present whatever
  // time the fixture starts with.
  const std::int64_t now = s.f.clock->wall_ms();
  s.us->has_calendar = true;
  s.us->calendar = std::vector<hubtest::SessionSpan>{
      {now - 3 * 3600000, now - 2 * 3600000, SessionKind::OVERNIGHT},
      {now - 2 * 3600000, now - 3600000, SessionKind::POST},
      {now - 3600000, now, SessionKind::PRE},
  };
  auto& hub = s.build();
  // The calendar lists overnight first and has no regular window, yet REGULAR is present and
  // leads. The order of the result is fixed and does not follow the calendar.
  EXPECT_EQ(hub.session_kinds_for(kNvda, Timeframe::M5),
            (std::vector<SessionKind>{SessionKind::REGULAR, SessionKind::PRE, SessionKind::POST,
                                      SessionKind::OVERNIGHT}));
  EXPECT_EQ(hub.session_kinds_for(kNvda, Timeframe::D1), std::vector<SessionKind>{SessionKind::REGULAR});
  // Turned off on the adapter the hub holds, after build. The calendar is unchanged, so the empty
  // answer below comes from the missing websocket alone.
  s.live_us().websocket = false;
  EXPECT_TRUE(hub.session_kinds_for(kNvda, Timeframe::M5).empty());
}

TEST(HubSessions, BandsMarkExtendedRuns) {
  SessionHub s;
  auto& hub = s.build();
  // Fixed hours: 09:20 and 09:25 pre-market, then the session, then 16:00 post-market.
  const auto bars = series({ny(2024, 3, 8, 9, 20), ny(2024, 3, 8, 9, 25), ny(2024, 3, 8, 9, 30),
                            ny(2024, 3, 8, 16, 0), ny(2024, 3, 8, 16, 5)});
  // A band holds the first and last index of a run, both included, and its kind. Bar 2, at 09:30,
  // is regular and gets none.
  EXPECT_EQ(hub.session_bands(kNvda, Timeframe::M5, bars),
            (std::vector<SessionBand>{{0, 1, SessionKind::PRE}, {3, 4, SessionKind::POST}}));
  // A calendar overrides: an overnight window right after the post-market bar.
  s.live_us().calendar = std::vector<hubtest::SessionSpan>{
      {ny(2024, 3, 8, 16, 5), ny(2024, 3, 8, 20, 0), SessionKind::OVERNIGHT}};
  // The window starts at 16:05 and takes in bar 4 but not bar 3, so the former post-market band
  // splits in two. Bars outside the window keep the kind the fixed hours give them.
  EXPECT_EQ(hub.session_bands(kNvda, Timeframe::M5, bars),
            (std::vector<SessionBand>{{0, 1, SessionKind::PRE}, {3, 3, SessionKind::POST},
                                      {4, 4, SessionKind::OVERNIGHT}}));
  EXPECT_TRUE(hub.session_bands(kNvda, Timeframe::D1, bars).empty());
}

}  // namespace
}  // namespace qx
