/*
 * Checks how the market cache writes and reads price bars: which bars count as closed, which of
 * two versions of a bar stays, and what is refused as a whole. Bars are written through the cache
 * and looked at again through its reads or through a second connection to the same database file,
 * which also plants rows and observation times that the cache would not write itself. The last
 * group covers rewriting a daily history together with its corporate actions, where a snapshot of
 * the earlier history lets the cache write only what differs. Observation times serve there as
 * markers: a row that still carries the planted number was not rewritten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "storage_test_util.hpp"
#include "store_lock.hpp"

namespace qx::storage {
namespace {

using namespace testing;
using Rows = std::vector<std::vector<std::string>>;

// Open equals close and the high and low lie one either side, so the bar passes the OHLCV check,
// and two bars with different closes differ in every price.
Bar bar_at(std::int64_t t, double close = 10) { return Bar{t, close, close + 1, close - 1, close, 100}; }

// The store and the raw connection work on one file, so a test can see what the cache wrote and
// change it without passing through the cache's rules.
class MarketBars : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_store(dir_.path() / "orvex.sqlite");
    ASSERT_TRUE(store_);
    c_ = raw_connection(dir_.path() / "orvex.sqlite");
  }
  MarketCache& cache() { return *store_; }
  // The bound is exclusive, so the default takes in every time but the greatest one, and at most
  // 1000 rows come back. A failed read marks the test as failed and yields an empty list, so
  // callers that use back() need a row to be there.
  std::vector<BarRow> rows_before(std::int64_t before = std::numeric_limits<std::int64_t>::max(),
                                  const Timeframe& tf = Timeframe::M1) {
    auto r = cache().bar_rows_before("p", symbol_, tf, before, 1000);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? *r : std::vector<BarRow>{};
  }
  // Time and closed flag of every stored row, ascending.
  std::vector<std::pair<std::int64_t, bool>> states() {
    std::vector<std::pair<std::int64_t, bool>> out;
    for (const auto& r : rows_before()) out.emplace_back(r.bar.time, r.is_closed);
    return out;
  }

  TempDir dir_;
  std::shared_ptr<Store> store_;
  std::unique_ptr<sql::Connection> c_;
  const SymbolId symbol_ = sym("CRYPTO:BINANCE:BTCUSDT");
};

using States = std::vector<std::pair<std::int64_t, bool>>;

TEST_F(MarketBars, StoreBarsClosesEveryBarBeforeTheLastOnesTime) {
  // The cutoff is the last bar's own time, 3000: bars before it are closed, and the bar at 3000 is
  // not before itself, so it stays forming.
  const Bar three[] = {bar_at(1000), bar_at(2000), bar_at(3000)};
  EXPECT_EQ(cache().store_bars("p", symbol_, Timeframe::M1, three).value(), 3u);
  EXPECT_EQ(states(), (States{{1000, true}, {2000, true}, {3000, false}}));

  // The last bar of the list decides, whatever its time: here 1000, so 5000 is forming
  // and so is the earlier bar with the same time as the last; neither forming 1000 may
  // replace the closed one stored.
  const Bar unordered[] = {bar_at(1000, 11), bar_at(5000), bar_at(1000, 12)};
  // Only the bar at 5000 is counted; both copies of 1000 are refused.
  EXPECT_EQ(cache().store_bars("p", symbol_, Timeframe::M1, unordered).value(), 1u);
  EXPECT_EQ(states(), (States{{1000, true}, {2000, true}, {3000, false}, {5000, false}}));

  // A list of one bar has nothing before its last time, so that bar is forming.
  const Bar single[] = {bar_at(9000)};
  EXPECT_EQ(cache().store_bars("p", symbol_, Timeframe::M1, single).value(), 1u);
  EXPECT_FALSE(rows_before().back().is_closed);
  EXPECT_EQ(cache().store_bars("p", symbol_, Timeframe::M1, {}).value(), 0u);
}

TEST_F(MarketBars, ClosedBeatsFormingAndLaterObservationBeatsEarlier) {
  // One meeting of a stored bar and a new one: the closed flag and observation time of each, and
  // whether the new one should win.
  struct Case {
    const char* name;
    bool stored_closed;
    std::int64_t stored_observed;
    bool new_closed;
    std::int64_t new_observed;
    bool applied;
  };
  // The closed flag is compared first and the observation time only between two bars of the same
  // state, where an equal time lets the new closed bar through.
  const Case cases[] = {
      {"forming never replaces closed", true, 10, false, 20, false},
      {"closed replaces forming even when observed earlier", false, 20, true, 10, true},
      {"forming observed later wins", false, 10, false, 20, true},
      {"forming observed earlier loses", false, 10, false, 5, false},
      {"closed observed at the same time wins", true, 10, true, 10, true},
      {"closed observed earlier loses", true, 10, true, 5, false},
  };
  // Every case moves on to a minute of its own, so no row left by an earlier case takes part.
  std::int64_t t = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t += 60000;
    const Bar stored[] = {bar_at(t, 10)};
    const Bar given[] = {bar_at(t, 20)};
    // With a cutoff of 0 each of these bars would be forming by its time; the flag given for that
    // time is what decides.
    ASSERT_TRUE(cache().store_bars_detailed("p", symbol_, Timeframe::M1, stored, 0, {}, {{t, c.stored_closed}},
                                            c.stored_observed));
    auto out = cache().store_bars_detailed("p", symbol_, Timeframe::M1, given, 0, {}, {{t, c.new_closed}},
                                           c.new_observed);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_EQ(out->size(), 1u);
    // The outcome describes the row as it stands after the call: when the new bar loses, it
    // carries the stored values and flag, not the given ones.
    const BarUpsertOutcome expected = c.applied ? BarUpsertOutcome{given[0], c.new_closed, true}
                                                : BarUpsertOutcome{stored[0], c.stored_closed, false};
    EXPECT_EQ(out->front(), expected);
    // Times rise from case to case, so the last row before t + 1 is this case's row.
    auto row = rows_before(t + 1).back();
    EXPECT_EQ(row.bar, expected.bar);
    EXPECT_EQ(row.is_closed, expected.is_closed);
    // A refused bar must not move the observation time either, or a later comparison would be made
    // against a time at which the stored values were not seen.
    EXPECT_EQ(scalar(*c_, "SELECT observed_at FROM raw_provider_bars WHERE time_utc_ms=" + std::to_string(t)),
              std::to_string(c.applied ? c.new_observed : c.stored_observed));
  }
}

TEST_F(MarketBars, CountsAreOfAppliedWritesEvenWhenValuesAreUnchanged) {
  const Bar bars[] = {bar_at(1000)};
  // The cutoff is given outright here: 1000 lies before 2000, so the bar is stored closed.
  EXPECT_EQ(cache().store_bars_closed_before("p", symbol_, Timeframe::M1, bars, 2000).value(), 1u);
  // The same closed bar again is applied and counted, so the count says how many writes took
  // effect and not how many values changed.
  EXPECT_EQ(cache().store_bars_closed_before("p", symbol_, Timeframe::M1, bars, 2000).value(), 1u);
  // Now a forming copy: the closed row stays and nothing is counted.
  EXPECT_EQ(cache().store_bars_closed_before("p", symbol_, Timeframe::M1, bars, 1000).value(), 0u);
  EXPECT_EQ(states(), (States{{1000, true}}));
}

TEST_F(MarketBars, AnInvalidBarAnywhereFailsTheWholeCall) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // In turn: an open that is not a number, an infinite high, a negative volume, a low of 10.5
  // above the open of 10, a high of 10.5 below the close of 11, and a volume that is not a number.
  const Bar bad[] = {
      {5000, nan, 11, 9, 10, 1}, {5000, 10, inf, 9, 10, 1}, {5000, 10, 11, 9, 10, -1},
      {5000, 10, 11, 10.5, 11, 1}, {5000, 10, 10.5, 9, 11, 1}, {5000, 10, 11, 9, 10, nan},
  };
  const Bar first = bar_at(1000);
  ASSERT_TRUE(cache().store_bars("p", symbol_, Timeframe::M1, std::span<const Bar>(&first, 1)));
  for (const Bar& b : bad) {
    // Valid bars stand on both sides of the bad one. The first would close the stored bar and
    // change its price to 50, and the others would add rows, so any partial write would show.
    const Bar list[] = {bar_at(1000, 50), bar_at(2000), b, bar_at(9000)};
    const NextOpen opens[] = {{1000, 7}};
    auto r = cache().store_bars_with_next_opens("p", symbol_, Timeframe::M1, list, 9000, opens);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid storage input: invalid OHLCV at 5000");
    auto rows = rows_before();
    ASSERT_EQ(rows.size(), 1u);
    // The stored bar is still forming, has its old price and did not take the next open of 7.
    EXPECT_EQ(rows[0], (BarRow{first, false, std::nullopt}));
  }
  // A negative zero volume is a volume of zero.
  const Bar zero[] = {{7000, 10, 11, 9, 10, -0.0}};
  EXPECT_EQ(cache().store_bars("p", symbol_, Timeframe::M1, zero).value(), 1u);
}

TEST_F(MarketBars, DetailedWriteFlagsFallBackAndNextOpensTouchOnlyClosedRows) {
  // Nothing to write: no lock, no next opens.
  const NextOpen early[] = {{1000, 99}};
  auto none = cache().store_bars_detailed("p", symbol_, Timeframe::M1, {}, 0, early, {}, 1);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // Without a flag the cutoff of 3500 decides, so 1000 and 3000 are closed; the flags turn 2000 to
  // forming and 4000 to closed.
  const Bar bars[] = {bar_at(1000), bar_at(2000), bar_at(3000), bar_at(4000)};
  // 2000 flagged forming although before 3500; 4000 flagged closed although after; 9999
  // is not a given bar and changes nothing.
  const ClosedFlags flags = {{2000, false}, {4000, true}, {9999, true}};
  // Next opens land on 1000 and 4000 only: 2000 is forming and 8000 has no row. The closed bar at
  // 3000 is given none and keeps an empty one.
  const NextOpen opens[] = {{1000, 1500}, {2000, 2500}, {4000, 4500}, {8000, 8500}};
  auto out = cache().store_bars_detailed("p", symbol_, Timeframe::M1, bars, 3500, opens, flags, 42);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  std::vector<bool> closed;
  for (const auto& o : *out) closed.push_back(o.is_closed);
  EXPECT_EQ(closed, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(rows_before(), (std::vector<BarRow>{{bars[0], true, 1500},
                                                {bars[1], false, std::nullopt},
                                                {bars[2], true, std::nullopt},
                                                {bars[3], true, 4500}}));
  // Every bar of the call carries the one observation time passed in, and the flag for 9999 has
  // created no fifth row.
  EXPECT_EQ(scalar(*c_, "SELECT count(*) FROM raw_provider_bars WHERE observed_at=42"), "4");
}

TEST_F(MarketBars, ReadsFilterOrderAndLimit) {
  const Bar bars[] = {bar_at(1000), bar_at(2000), bar_at(3000), bar_at(4000)};
  ASSERT_TRUE(cache().store_bars("p", symbol_, Timeframe::M1, bars));
  // This bar goes under another timeframe and then under another provider. Its time falls between
  // two bars of the series read below, so a read that missed a filter would show 2500.
  const Bar other[] = {bar_at(2500)};
  ASSERT_TRUE(cache().store_bars("p", symbol_, Timeframe::M5, other));
  ASSERT_TRUE(cache().store_bars("q", symbol_, Timeframe::M1, other));
  // Reduces a read to its times; a failed read marks the test as failed and gives an empty list.
  auto times = [](const StorageResult<std::vector<Bar>>& r) {
    EXPECT_TRUE(r.has_value());
    std::vector<std::int64_t> out;
    if (r)
      for (const auto& b : *r) out.push_back(b.time);
    return out;
  };
  using T = std::vector<std::int64_t>;
  // Greater than SQLite's signed 64-bit integers can hold, so the limit has to be brought into
  // range before it reaches the query; all four bars must still come back.
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The limit picks the newest bars, yet they are returned oldest first.
  EXPECT_EQ(times(cache().latest_bars("p", symbol_, Timeframe::M1, 2)), (T{3000, 4000}));
  EXPECT_EQ(times(cache().latest_bars("p", symbol_, Timeframe::M1, 0)), T{});
  EXPECT_EQ(times(cache().latest_bars("p", symbol_, Timeframe::M1, max)), (T{1000, 2000, 3000, 4000}));
  EXPECT_EQ(times(cache().bars_before("p", symbol_, Timeframe::M1, 3000, 10)), (T{1000, 2000}));
  // The limit keeps the bar nearest to the bound, 2000, and not the oldest one.
  EXPECT_EQ(times(cache().bars_before("p", symbol_, Timeframe::M1, 3000, 1)), (T{2000}));
  // The lower bound is inclusive here, while the bound of bars_before is exclusive.
  EXPECT_EQ(times(cache().bars_since("p", symbol_, Timeframe::M1, 3000)), (T{3000, 4000}));
  // The forming bar at 4000 is never among the closed ones; the range is half open.
  EXPECT_EQ(times(cache().closed_bars_between("p", symbol_, Timeframe::M1, 2000, 4001)), (T{2000, 3000}));
  EXPECT_EQ(times(cache().closed_bars_between("p", symbol_, Timeframe::M1, 1000, 3000)), (T{1000, 2000}));
  EXPECT_EQ(cache().latest_bar_time("p", symbol_, Timeframe::M1).value(), std::optional<std::int64_t>(4000));
  EXPECT_EQ(cache().latest_bar_time("p", symbol_, Timeframe::H1).value(), std::optional<std::int64_t>());
  EXPECT_EQ(times(cache().bars_since("p", sym("CRYPTO:BINANCE:ETHUSDT"), Timeframe::M1, 0)), T{});
}

// Today's daily bar is stored forming at its first fetch; a later fetch of the same day
// replaces its values and its observation time, while yesterday's closed bar, given again
// as forming, stays as it was. The state is the file's: it reads the same after a reopen.
TEST_F(MarketBars, ALaterFetchRewritesTheFormingBarAndItsStateSurvivesAReopen) {
  const SymbolId moutai = sym("CN:SSE:600519");
  constexpr std::int64_t kYesterday = 1'700'006'400'000;
  constexpr std::int64_t kToday = kYesterday + 86'400'000;
  // Five hours into the day; the second fetch follows 40 minutes later.
  constexpr std::int64_t kFirstSeen = kToday + 18'000'000;
  constexpr std::int64_t kSeenAgain = kFirstSeen + 2'400'000;
  const Bar first[] = {bar_at(kYesterday, 100), bar_at(kToday, 101)};
  // The cutoff is today's own time, which makes yesterday's bar closed and today's forming without
  // any flags.
  ASSERT_TRUE(cache().store_bars_detailed("em", moutai, Timeframe::D1, first, kToday, {}, {}, kFirstSeen));
  EXPECT_EQ(cache().bar_state("em", moutai, Timeframe::D1, kToday).value(), (BarState{false, kFirstSeen}));
  EXPECT_EQ(cache().bar_state("em", moutai, Timeframe::D1, kYesterday).value(), (BarState{true, kFirstSeen}));

  const Bar again[] = {bar_at(kYesterday, 90), bar_at(kToday, 105)};
  // Yesterday would be closed by the cutoff. Flagged as forming, its new price of 90 has to lose
  // to the closed 100 although it was observed later.
  const ClosedFlags both_forming{{kYesterday, false}, {kToday, false}};
  auto outcomes = cache().store_bars_detailed("em", moutai, Timeframe::D1, again, kToday, {}, both_forming, kSeenAgain);
  ASSERT_TRUE(outcomes);
  EXPECT_EQ(*outcomes, (std::vector<BarUpsertOutcome>{{bar_at(kYesterday, 100), true, false},
                                                      {bar_at(kToday, 105), false, true}}));

  // The fixture lets go of its store before opening the file anew, so that the reads below go
  // through a newly opened store.
  store_.reset();
  store_ = open_store(dir_.path() / "orvex.sqlite");
  ASSERT_TRUE(store_);
  auto latest = cache().latest_bars("em", moutai, Timeframe::D1, 2);
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, (std::vector<Bar>{bar_at(kYesterday, 100), bar_at(kToday, 105)}));
  EXPECT_EQ(cache().bar_state("em", moutai, Timeframe::D1, kToday).value(), (BarState{false, kSeenAgain}));
  EXPECT_EQ(cache().bar_state("em", moutai, Timeframe::D1, kYesterday).value(), (BarState{true, kFirstSeen}));
  // Nothing at that time, or in another series: no state.
  EXPECT_EQ(cache().bar_state("em", moutai, Timeframe::D1, kToday + 1).value(), std::nullopt);
  EXPECT_EQ(cache().bar_state("em", moutai, Timeframe::M1, kToday).value(), std::nullopt);
  // A row written before observation times were kept reads as observed at 0.
  exec(*c_, "INSERT INTO raw_provider_bars (provider_id,symbol_id,timeframe,time_utc_ms,open,high,low,close,volume)"
            " VALUES ('em','CN:SSE:600519','1d',5,1,1,1,1,1)");
  // The insert names no closed flag either, and such a row reads as forming.
  EXPECT_EQ(cache().bar_state("em", moutai, Timeframe::D1, 5).value(), (BarState{false, 0}));
}

TEST_F(MarketBars, AStoredValueOfTheWrongTypeFailsTheRead) {
  // SQLite keeps text that is no number as text even in a numeric column, so the insert succeeds
  // and the wrong type comes to light only when the cache reads the row.
  exec(*c_, "INSERT INTO raw_provider_bars (provider_id,symbol_id,timeframe,time_utc_ms,open,high,low,close,volume)"
            " VALUES ('p','CRYPTO:BINANCE:BTCUSDT','1m',1,'abc',1,1,1,1)");
  auto r = cache().latest_bars("p", symbol_, Timeframe::M1, 10);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "sqlite error: invalid column type TEXT at index 1, name: open");
}

TEST_F(MarketBars, LatestVintageIsTheGreatestIdWithThePrefix) {
  const Bar b[] = {bar_at(1000)};
  // The ids are stored out of order, so neither the first nor the last written is the answer. The
  // bare "p" lacks the bar character, and the capital "P" tells whether the prefix is matched by
  // case.
  for (const char* id : {"p|2024-01-02", "p|2024-03-01", "p|2023-12-31", "p", "P|2025-01-01"})
    ASSERT_TRUE(cache().store_bars(id, symbol_, Timeframe::D1, b));
  // This later vintage exists only for another timeframe and, below, for another symbol; if either
  // filter were missing it would win over 2024-03-01.
  ASSERT_TRUE(cache().store_bars("p|2026-01-01", symbol_, Timeframe::W1, b));
  ASSERT_TRUE(cache().store_bars("p|2026-01-01", sym("CRYPTO:BINANCE:ETHUSDT"), Timeframe::D1, b));
  using O = std::optional<std::string>;
  EXPECT_EQ(cache().latest_vintage("p|", symbol_, Timeframe::D1).value(), O("p|2024-03-01"));
  EXPECT_EQ(cache().latest_vintage("", symbol_, Timeframe::D1).value(), O("p|2024-03-01"));
  // Only the id with the capital letter matches; a match that ignored case would give
  // p|2024-03-01.
  EXPECT_EQ(cache().latest_vintage("P", symbol_, Timeframe::D1).value(), O("P|2025-01-01"));
  EXPECT_EQ(cache().latest_vintage("p|2024-01", symbol_, Timeframe::D1).value(), O("p|2024-01-02"));
  EXPECT_EQ(cache().latest_vintage("x", symbol_, Timeframe::D1).value(), O());
}

// Adds daily bars and actions to the bar fixture, for histories that are replaced as a whole or
// from their first difference on.
class DailyHistoryRewrite : public MarketBars {
 protected:
  static constexpr std::int64_t kDay = 86'400'000;
  // Bars for days 0 to n - 1, each closing one higher than the day before: days(3) closes at 10,
  // 11 and 12. A longer list from the same start begins with the same bars, so days(4) differs
  // from days(3) by its last day alone.
  std::vector<Bar> days(int n, double close = 10) {
    std::vector<Bar> out;
    for (int i = 0; i < n; ++i) out.push_back(bar_at(i * kDay, close + i));
    return out;
  }
  CorporateAction action(std::int64_t at, double dividend) { return {symbol_, at, dividend, 1, 1}; }
  // Shows the day number in place of the time and leaves out the other timeframes, which share the
  // table.
  Rows daily() {
    return rows(*c_, "SELECT time_utc_ms / 86400000, close, is_closed, observed_at FROM raw_provider_bars "
                     "WHERE timeframe='1d' ORDER BY time_utc_ms");
  }
};

TEST_F(DailyHistoryRewrite, RewritesOnlyFromTheFirstDifference) {
  const auto three = days(3);
  const CorporateAction a1[] = {action(kDay, 0.5)};
  ASSERT_TRUE(cache().replace_daily_history("p", symbol_, three, a1));
  // Marks all rows with an observation time that a real write would not give, so rewritten rows
  // stand out.
  exec(*c_, "UPDATE raw_provider_bars SET observed_at = 7");
  EXPECT_EQ(daily(), (Rows{{"0", "10.0", "1", "7"}, {"1", "11.0", "1", "7"}, {"2", "12.0", "0", "7"}}));

  // Unchanged: no database work at all, shown by a store whose lock is poisoned.
  const DailyHistory same{three, {a1[0]}};
  // An exception thrown while the store is held poisons it, and calls that need the connection
  // fail from then on.
  EXPECT_THROW(StoreInternals::locked(*store_, [](sql::Connection&) -> StorageStatus { throw 1; }), int);
  // Both the bars and the actions equal the snapshot, so the call succeeds without needing the
  // poisoned store.
  EXPECT_TRUE(cache().replace_daily_history_flagged("p", symbol_, same, three, a1).has_value());
  // Confirms that the store really was poisoned, without which the success above would prove
  // nothing.
  EXPECT_FALSE(cache().latest_bars("p", symbol_, Timeframe::D1, 1).has_value());
}

TEST_F(DailyHistoryRewrite, AppendedDayRewritesOnlyThatDay) {
  const auto three = days(3);
  const CorporateAction a1[] = {action(kDay, 0.5)};
  ASSERT_TRUE(cache().replace_daily_history("p", symbol_, three, a1));
  exec(*c_, "UPDATE raw_provider_bars SET observed_at = 7");
  // A minute bar of the same provider and symbol lies within the daily range, and the rewrite must
  // not remove it.
  const Bar minute[] = {bar_at(5)};
  ASSERT_TRUE(cache().store_bars("p", symbol_, Timeframe::M1, minute));

  const auto four = days(4);
  // The snapshot matches the new history on days 0 to 2, so the first difference is day 3 and
  // writing starts there.
  ASSERT_TRUE(cache().replace_daily_history_flagged("p", symbol_, DailyHistory{three, {a1[0]}}, four, a1));
  auto d = daily();
  ASSERT_EQ(d.size(), 4u);
  // The earlier days keep their rows, the previously last one still forming.
  EXPECT_EQ((Rows{d[0], d[1], d[2]}), (Rows{{"0", "10.0", "1", "7"}, {"1", "11.0", "1", "7"}, {"2", "12.0", "0", "7"}}));
  EXPECT_EQ(d[3][2], "0");
  // Day 3 was written by the call itself and so does not carry the planted 7.
  EXPECT_NE(d[3][3], "7");
  EXPECT_EQ(scalar(*c_, "SELECT count(*) FROM raw_provider_bars WHERE timeframe='1m'"), "1");

  // New actions alone leave the bars untouched.
  const CorporateAction a2[] = {action(kDay, 0.5), action(2 * kDay, 0.25)};
  // A new marker covers day 3 as well, so a rewrite of any bar would show in the count below.
  exec(*c_, "UPDATE raw_provider_bars SET observed_at = 8");
  ASSERT_TRUE(cache().replace_daily_history_flagged("p", symbol_, DailyHistory{four, {a1[0]}}, four, a2));
  EXPECT_EQ(scalar(*c_, "SELECT count(*) FROM raw_provider_bars WHERE observed_at <> 8"), "0");
  EXPECT_EQ(cache().load_actions("p", symbol_).value(), (std::vector<CorporateAction>{a2[0], a2[1]}));

  // A shorter history drops the stored days it no longer has.
  const auto two = days(2);
  // Days 0 and 1 match the snapshot, so nothing is written for them and only days 2 and 3 are
  // removed. Day 1 therefore stays closed although it is now the last day.
  ASSERT_TRUE(cache().replace_daily_history_flagged("p", symbol_, DailyHistory{four, {a2[0], a2[1]}}, two, a2));
  EXPECT_EQ(daily(), (Rows{{"0", "10.0", "1", "8"}, {"1", "11.0", "1", "8"}}));
}

TEST_F(DailyHistoryRewrite, WithoutAPreviousSnapshotEverythingIsReplaced) {
  // The first history has other prices and one day more than the second, so both an old price and
  // a day left over would be seen.
  ASSERT_TRUE(cache().replace_daily_history("p", symbol_, days(3, 50), {}));
  const CorporateAction stale[] = {action(0, 9)};
  ASSERT_TRUE(cache().store_actions("p", symbol_, stale));
  // This call takes no snapshot to compare with, so all daily bars are written anew: day 2 goes,
  // and day 1, now the last, becomes forming. The empty action list clears the stored action too.
  ASSERT_TRUE(cache().replace_daily_history("p", symbol_, days(2), {}));
  EXPECT_EQ(rows(*c_, "SELECT time_utc_ms / 86400000, close, is_closed FROM raw_provider_bars ORDER BY 1"),
            (Rows{{"0", "10.0", "1"}, {"1", "11.0", "0"}}));
  EXPECT_TRUE(cache().load_actions("p", symbol_).value().empty());
}

}  // namespace
}  // namespace qx::storage
