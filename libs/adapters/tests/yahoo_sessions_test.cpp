/*
 * Checks how the Yahoo adapter learns trading periods and overnight minute bars, and what it then
 * answers about sessions, bar opens and calendars. Chart metadata goes in through
 * learn_trading_periods, live prices through note_day_value; both leave state per symbol in the
 * adapter, which the queries and overlay_overnight_bars read back. Tests therefore take a new
 * adapter wherever earlier lessons would change the outcome. Metadata counts in seconds and the
 * adapter in milliseconds, so times are built in ms and turned with secs() for the metadata.
 */
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "qx/adapters/yahoo/yahoo.hpp"

namespace qx::adapters {
namespace {

// Days from 1970-01-01 to a date of the Gregorian calendar. The year is counted from March, which
// puts the leap day last. For 1970-01-01 the year becomes 1969, era 4 and year 369 of it, doy is
// 306 and doe 135080, so 4 * 146097 + 135080 - 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down and
  // keep yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month, counted from March: March gives 2 / 5 = 0, April 155 / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// UTC ms of a New York wall time, given with the UTC offset in force then (-5 in
// winter, -4 in summer), so the expectations do not lean on the zone code under test.
std::int64_t ny(int y, unsigned mo, unsigned d, int h, int mi, int s, int offset_h) {
  // The offset is negative, so subtracting it moves the time forward: 09:30 at -5 becomes 14:30
  // UTC.
  return (days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset_h * 3600) * 1000;
}
std::int64_t secs(std::int64_t ms) { return ms / 1000; }

// A fixed wall clock: the learned periods of late 2026 stay within the retention.
std::int64_t g_now = ny(2026, 12, 13, 12, 0, 0, -5);
// A plain function, because the config takes its clock as a function pointer.
std::int64_t fixed_now() { return g_now; }

// Each call builds a new adapter that has learned nothing yet.
std::shared_ptr<YahooAdapter> adapter() {
  YahooConfig config;
  config.now_ms = &fixed_now;
  return YahooAdapter::create_public(config);
}

const SymbolId kAapl = *SymbolId::create(Market::US, "NASDAQ", "AAPL");

// A chart result that carries metadata and no bars, which is all that learning periods needs.
YahooChartResult result_with(YahooChartMeta meta) {
  meta.dataGranularity = "1m";
  return YahooChartResult{std::move(meta), std::nullopt, {}, std::nullopt};
}

TEST(YahooTradingPeriods, MetaSessionsBecomePeriodsAndTheCurrentOneWins) {
  const std::int64_t open = secs(ny(2026, 11, 25, 9, 30, 0, -5));
  const std::int64_t close = secs(ny(2026, 11, 25, 16, 0, 0, -5));
  YahooChartMeta meta;
  YahooTradingCalendar cal;
  cal.shape = YahooTradingCalendar::Shape::Extended;
  // Together the four lists cover one day without gaps: pre from 04:00 (19800 s before the open),
  // regular to 16:00, post to 20:00 and overnight to 04:00 the next morning.
  cal.pre = {{{open - 19800, open}}};
  cal.regular = {{{open, close}, {close + 10, close + 10}}};  // the second is empty and left out
  cal.post = {{{close, close + 14400}}};
  cal.overnight = {{{close + 14400, close + 43200}}};
  meta.tradingPeriods = cal;
  // The current trading day closes an hour early; it overrides the calendar.
  meta.currentTradingPeriod = YahooTradingPeriod{YahooSession{open, close - 3600}, std::nullopt,
                                                 YahooSession{close - 3600, close}, std::nullopt};
  const TradingPeriodMap m = trading_periods_from_meta(meta);
  // Periods are keyed by their start, and the override works on that key. The current day's
  // regular session replaces the one at 09:30 and now ends at 15:00. Its post session gets a key
  // of its own at 15:00, and the calendar's post session at 16:00 stays beside it.
  const TradingPeriodMap expected = {
      {(open - 19800) * 1000, {open * 1000, SessionKind::PRE}},
      {open * 1000, {(close - 3600) * 1000, SessionKind::REGULAR}},
      {(close - 3600) * 1000, {close * 1000, SessionKind::POST}},
      {close * 1000, {(close + 14400) * 1000, SessionKind::POST}},
      {(close + 14400) * 1000, {(close + 43200) * 1000, SessionKind::OVERNIGHT}},
  };
  EXPECT_EQ(m, expected);

  // The plain calendar shape is all regular sessions.
  YahooChartMeta plain;
  plain.tradingPeriods = YahooTradingCalendar{YahooTradingCalendar::Shape::Regular, {{{open, close}}}, {}, {}, {}};
  EXPECT_EQ(trading_periods_from_meta(plain), (TradingPeriodMap{{open * 1000, {close * 1000, SessionKind::REGULAR}}}));

  // What a chart answer teaches is stored per symbol and answered back.
  auto a = adapter();
  const std::vector<YahooChartResult> results = {result_with(meta), result_with(plain)};
  // The second result gives the 09:30 key an end at 16:00, but the 15:00 from the first result has
  // to stand.
  EXPECT_EQ(a->learn_trading_periods(kAapl, results), expected);
  EXPECT_EQ(a->learned_periods(kAapl), expected);
  // An answer without results teaches nothing, and the line below shows that it erases nothing
  // either.
  EXPECT_TRUE(a->learn_trading_periods(kAapl, {}).empty());
  EXPECT_EQ(a->learned_periods(kAapl), expected);
}

TEST(YahooTradingPeriods, SessionBoundPastTheMillisecondRangeIsLeftOut) {
  // A reply whose regular session is two times past the millisecond range: both used to
  // clip to the same limit and leave a session of length zero behind.
  constexpr std::string_view kReply =
      R"({"chart":{"result":[{"meta":{"currency":"USD","symbol":"AAPL","regularMarketTime":1764190800,)"
      R"("regularMarketPrice":277.55,"dataGranularity":"1h","currentTradingPeriod":{"pre":{"timezone":"EST",)"
      R"("start":1764234000,"end":1764253800,"gmtoffset":-18000},"regular":{"timezone":"EST",)"
      R"("start":176425380764266400,"end":1764226640764280800,"gmtoffset":-18000}}},)"
      R"("timestamp":[1764253800,1764253860,1764253920],"indicators":{"quote":[{"open":[276.1,277.3,null],)"
      R"("high":[277.4,277.5,null],"low":[277.0],"close":[277.3,277.4,null],"volume":[120300,80200,null]}]}}],)"
      R"("error":null}})";
  auto read = read_yahoo_chart_response_json(kReply);
  // The low list is shorter than the timestamps and some values are null; the reply must still be
  // readable.
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->chart.result && read->chart.result->size() == 1);
  // The pre session is intact and stays, though the regular session of the same reply is dropped.
  EXPECT_EQ(trading_periods_from_meta(read->chart.result->front().meta),
            (TradingPeriodMap{{1764234000000, {1764253800000, SessionKind::PRE}}}));

  // Division drops the remainder, so this is the largest second whose milliseconds fit:
  // 9223372036854775 * 1000 is in range, and one second more is not.
  constexpr std::int64_t kLastSecond = std::numeric_limits<std::int64_t>::max() / 1000;
  constexpr std::int64_t kFirstSecond = std::numeric_limits<std::int64_t>::min() / 1000;
  const std::int64_t open = secs(ny(2026, 11, 25, 9, 30, 0, -5));
  // A session is dropped whole as soon as one of its bounds does not fit; it is not clipped to the
  // limit.
  struct Case {
    YahooSession session;
    bool kept;
  } const cases[] = {
      {{open, kLastSecond + 1}, false},  // would have become an endless session
      {{kFirstSecond - 1, open}, false},
      {{kLastSecond + 1, kLastSecond + 2}, false},
      {{kLastSecond - 1, kLastSecond}, true},  // the last whole second still fits
      {{kFirstSecond, kFirstSecond + 1}, true},
  };
  for (const Case& c : cases) {
    YahooChartMeta meta;
    meta.currentTradingPeriod = YahooTradingPeriod{c.session, {}, {}, {}};
    const TradingPeriodMap m = trading_periods_from_meta(meta);
    EXPECT_EQ(m.size(), c.kept ? 1u : 0u) << c.session.start << ".." << c.session.end;
    // EXPECT_EQ does not end the test, so the check for an empty map keeps begin() from being
    // dereferenced after a failure.
    if (c.kept && !m.empty()) {
      EXPECT_EQ(m.begin()->first, c.session.start * 1000);
      EXPECT_EQ(m.begin()->second.end_ms, c.session.end * 1000);
    }
  }
}

TEST(YahooTradingPeriods, EarlyCloseEndsTheDayAtOnePm) {
  // The Friday after Thanksgiving: regular 09:30-13:00.
  const std::int64_t open = ny(2026, 11, 27, 9, 30, 0, -5);
  const std::int64_t early = ny(2026, 11, 27, 13, 0, 0, -5);
  const std::int64_t two_pm = ny(2026, 11, 27, 14, 0, 0, -5);
  YahooChartMeta regular_only;
  // The first member is the regular session. Post is left out on purpose, so that nothing covers
  // the afternoon.
  regular_only.currentTradingPeriod = YahooTradingPeriod{YahooSession{secs(open), secs(early)}, {}, {}, {}};

  auto a = adapter();
  a->learn_trading_periods(kAapl, std::vector{result_with(regular_only)});
  // The learned end under the 09:30 key replaces the six and a half hours.
  EXPECT_FALSE(trading_period_at(a->learned_periods(kAapl), two_pm));
  // Noon lies before the early close and is still answered with the learned period, now ending at
  // 13:00.
  EXPECT_EQ(trading_period_at(a->learned_periods(kAapl), ny(2026, 11, 27, 12, 0, 0, -5)),
            (TradingPeriodSpan{open, early, SessionKind::REGULAR}));
  // Nothing learned covers 14:00, so the fixed clock answers.
  EXPECT_EQ(a->session_kind_at(kAapl, two_pm), SessionKind::REGULAR);
  // The daily bar ends with the learned session, so the next one opens at 13:00 instead of 16:00.
  EXPECT_EQ(a->next_bar_open(kAapl, Timeframe::D1, open), early);
  // A half-hour bar from 12:45 would run to 13:15; the close cuts it off at 13:00.
  EXPECT_EQ(a->next_bar_open(kAapl, Timeframe::M30, ny(2026, 11, 27, 12, 45, 0, -5)), early);

  YahooChartMeta with_post = regular_only;
  with_post.currentTradingPeriod->post = YahooSession{secs(early), secs(ny(2026, 11, 27, 17, 0, 0, -5))};
  auto b = adapter();
  b->learn_trading_periods(kAapl, std::vector{result_with(with_post)});
  // A learned post session covers 14:00, so the fixed clock, which would say REGULAR, does not get
  // its turn.
  EXPECT_EQ(b->session_kind_at(kAapl, two_pm), SessionKind::POST);

  // Without anything learned the daily bar closes at the fixed 16:00.
  EXPECT_EQ(adapter()->next_bar_open(kAapl, Timeframe::D1, open), ny(2026, 11, 27, 16, 0, 0, -5));
}

TEST(YahooTradingPeriods, HourBarAtHalfPastThreeOpensTheNextAtTheClose) {
  const std::int64_t bar = ny(2026, 11, 25, 15, 30, 0, -5);
  auto learned = adapter();
  learned->learn_trading_periods(kAapl, {});  // an answer without sessions still opens a map
  // One hour after 15:30 is 16:30, past the close. With a map, even an empty one, the next bar
  // opens at 16:00; without one, the next line expects the plain step of an hour.
  EXPECT_EQ(learned->next_bar_open(kAapl, Timeframe::H1, bar), ny(2026, 11, 25, 16, 0, 0, -5));
  EXPECT_EQ(adapter()->next_bar_open(kAapl, Timeframe::H1, bar), ny(2026, 11, 25, 16, 30, 0, -5));
  // A symbol without a map answers the fixed clock directly.
  EXPECT_EQ(adapter()->session_kind_at(kAapl, ny(2026, 11, 25, 17, 0, 0, -5)), SessionKind::POST);
  // A Saturday noon: the fixed clock answers LUNCH_BREAK for closed time, so the kind is not
  // limited to a midday pause.
  EXPECT_EQ(adapter()->session_kind_at(kAapl, ny(2026, 11, 28, 12, 0, 0, -5)), SessionKind::LUNCH_BREAK);
}

TEST(YahooTradingPeriods, OvernightWindowsAcrossBothDaylightSavingChanges) {
  // An empty window means that the instant belongs to no overnight session.
  struct Case {
    std::string what;
    std::int64_t t;
    std::optional<OvernightWindow> window;
  };
  // The clocks move early on the Sunday, before its 20:00, so both ends of each window carry the
  // new offset and the window lasts eight hours.
  const OvernightWindow march{ny(2026, 3, 8, 20, 0, 0, -4), ny(2026, 3, 9, 4, 0, 0, -4)};
  const OvernightWindow november{ny(2026, 11, 1, 20, 0, 0, -5), ny(2026, 11, 2, 4, 0, 0, -5)};
  // The start belongs to the window and the end does not: 20:00 is inside, 04:00 outside. Friday
  // and Saturday evenings open none. The last row makes sure that an instant too large for the
  // calendar gets no window.
  const Case cases[] = {
      {"Friday 21:00 before the spring change", ny(2026, 3, 6, 21, 0, 0, -5), std::nullopt},
      {"Saturday 02:00", ny(2026, 3, 7, 2, 0, 0, -5), std::nullopt},
      {"Saturday 21:00", ny(2026, 3, 7, 21, 0, 0, -5), std::nullopt},
      {"Sunday 01:30, before the clocks move", ny(2026, 3, 8, 1, 30, 0, -5), std::nullopt},
      {"Sunday 20:00 in summer time", ny(2026, 3, 8, 20, 0, 0, -4), march},
      {"Sunday 21:00 in summer time", ny(2026, 3, 8, 21, 0, 0, -4), march},
      {"Monday 03:59 in summer time", ny(2026, 3, 9, 3, 59, 0, -4), march},
      {"Monday 04:00 in summer time", ny(2026, 3, 9, 4, 0, 0, -4), std::nullopt},
      {"Monday noon", ny(2026, 3, 9, 12, 0, 0, -4), std::nullopt},
      {"Thursday 23:00", ny(2026, 3, 12, 23, 0, 0, -4),
       OvernightWindow{ny(2026, 3, 12, 20, 0, 0, -4), ny(2026, 3, 13, 4, 0, 0, -4)}},
      {"Friday 21:00 before the autumn change", ny(2026, 10, 30, 21, 0, 0, -4), std::nullopt},
      {"Sunday 21:00 in standard time", ny(2026, 11, 1, 21, 0, 0, -5), november},
      {"Monday 03:59 in standard time", ny(2026, 11, 2, 3, 59, 0, -5), november},
      {"Monday 04:00 in standard time", ny(2026, 11, 2, 4, 0, 0, -5), std::nullopt},
      {"beyond the calendar", std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overnight_window_at(c.t), c.window) << c.what;
    // A new adapter for each case, so that the bar count and the learned periods come from this
    // one price.
    auto a = adapter();
    // The price is offered in every case; outside a window it must leave no bar behind.
    a->note_day_value(kAapl, c.t, 10.0, 1.0);
    EXPECT_EQ(a->overnight_bars(kAapl).size(), c.window ? 1u : 0u) << c.what;
    if (c.window) {
      // One price is enough to teach the whole window as a period, without any chart answer.
      EXPECT_EQ(a->learned_periods(kAapl),
                (TradingPeriodMap{{c.window->start_ms, {c.window->end_ms, SessionKind::OVERNIGHT}}}))
          << c.what;
      EXPECT_EQ(a->session_kind_at(kAapl, c.t), SessionKind::OVERNIGHT) << c.what;
    }
  }
}

TEST(YahooTradingPeriods, OvernightPricesBecomeMinuteBars) {
  auto a = adapter();
  const std::int64_t minute = ny(2026, 11, 29, 21, 0, 0, -5);  // a Sunday night
  // Both prices fall in the same minute and the bar is keyed by the start of that minute: open
  // 10.5, high and close 10.7, volume 1 + 2 = 3.
  a->note_day_value(kAapl, minute + 30000, 10.5, 1.0);
  a->note_day_value(kAapl, minute + 59000, 10.7, 2.0);
  a->note_day_value(kAapl, minute + 60000, 10.6, std::nan(""));  // a volume that is no number counts 0
  // These prices aim at the minute that already has a bar, so one that slipped through would show
  // in its low, high or close, or in its volume of 0.
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
    a->note_day_value(kAapl, minute + 61000, bad, 5.0);
  const std::map<std::int64_t, Bar> expected = {
      {minute, Bar{minute, 10.5, 10.7, 10.5, 10.7, 3.0}},
      {minute + 60000, Bar{minute + 60000, 10.6, 10.6, 10.6, 10.6, 0.0}},
  };
  EXPECT_EQ(a->overnight_bars(kAapl), expected);

  // Two nights later the Sunday minutes are more than a day older than the window.
  const std::int64_t tuesday = ny(2026, 12, 1, 21, 0, 0, -5);
  // Old minutes are cleared when a new price is recorded. Tuesday's window opens at 20:00, a day
  // earlier is Monday 20:00, and the bar of Sunday 21:00 lies before that.
  a->note_day_value(kAapl, tuesday, 11.0, 1.0);
  EXPECT_EQ(a->overnight_bars(kAapl), (std::map<std::int64_t, Bar>{{tuesday, Bar{tuesday, 11, 11, 11, 11, 1}}}));
}

TEST(YahooTradingPeriods, SessionCalendarOfOneInstant) {
  const std::int64_t from = ny(2026, 11, 25, 10, 0, 0, -5);
  auto a = adapter();
  const std::int64_t hour = 3600000;
  YahooChartMeta meta;
  // The lists stand in the order regular, pre, post, overnight, so the first line is the regular
  // one although pre comes earlier in the day.
  meta.tradingPeriods = YahooTradingCalendar{
      YahooTradingCalendar::Shape::Extended,
      {{{secs(from - 48 * hour), secs(from - 42 * hour)}, {secs(from), secs(from + hour)}}},  // too old; starts at from
      {{{secs(from - 20 * hour), secs(from + hour)}}},                                       // ends after from
      {{{secs(from - 3 * hour), secs(from)}}},                                               // ends at from
      {{{secs(from + 1000), secs(from + hour)}}}};                                           // starts after to
  a->learn_trading_periods(kAapl, std::vector{result_with(meta)});
  // With both bounds at one instant, a session counts when it starts at or before it and ends
  // after it. The post session ending exactly at from is out, the regular one starting there is
  // in, and the answer is ordered by start.
  EXPECT_EQ(a->session_calendar(kAapl, from, from),
            (std::vector<SessionSpan>{{from - 20 * hour, from + hour, SessionKind::PRE},
                                      {from, from + hour, SessionKind::REGULAR}}));
  // A symbol that learned nothing has an empty calendar, not none.
  EXPECT_EQ(a->session_calendar(*SymbolId::create(Market::US, "NYSE", "IBM"), from, from),
            std::vector<SessionSpan>{});
}

TEST(YahooTradingPeriods, LearnedPeriodsStayWithinRetentionAndCap) {
  auto a = adapter();
  const std::int64_t day = 86400000;
  YahooChartMeta meta;
  YahooTradingCalendar cal;
  // One session ends 801 days before now, one 799 days before.
  cal.regular = {{{secs(g_now - 801 * day - 3600000), secs(g_now - 801 * day)}},
                 {{secs(g_now - 799 * day - 3600000), secs(g_now - 799 * day)}}};
  meta.tradingPeriods = cal;
  // The return value holds what this answer taught, before retention is applied; the stored map
  // checked below has already lost the older session.
  const auto taught = a->learn_trading_periods(kAapl, std::vector{result_with(meta)});
  EXPECT_EQ(taught.size(), 2u);  // the answer's own periods are answered whole
  EXPECT_EQ(a->learned_periods(kAapl),
            (TradingPeriodMap{{g_now - 799 * day - 3600000, {g_now - 799 * day, SessionKind::REGULAR}}}));

  // Many short recent sessions: only the latest ones up to the cap stay.
  YahooTradingCalendar many;
  // Opens a single trading day that takes all the sessions of the loop.
  many.regular.emplace_back();
  // Starts 7000 minutes before now, so the last session, 6004 minutes later, is still in the past
  // and retention removes none of them. What goes missing is the work of the cap.
  const std::int64_t first = secs(g_now) - 7000 * 60;
  // One session a minute, each 30 seconds long, so no two share a start key.
  for (int i = 0; i < 6005; ++i) many.regular.back().push_back({first + i * 60, first + i * 60 + 30});
  YahooChartMeta busy;
  busy.tradingPeriods = many;
  a->learn_trading_periods(kAapl, std::vector{result_with(busy)});
  const auto kept = a->learned_periods(kAapl);
  EXPECT_EQ(kept.size(), kLearnedPeriodCap);
  // Sessions 5 to 6004 remain, which is 6000. The five oldest of the loop went, and so did the one
  // from 799 days ago that was learned before.
  EXPECT_EQ(kept.begin()->first, (first + 5 * 60) * 1000);
  EXPECT_EQ(kept.rbegin()->first, (first + 6004 * 60) * 1000);
}

TEST(YahooTradingPeriods, OverlayRecordsALivePrintOnlyWhenItAddsSomething) {
  // A Monday night, 23:07: the 5m bucket forming now starts at 23:05.
  const std::int64_t now = ny(2026, 11, 30, 23, 7, 0, -5);
  // The start of Monday's overnight window, which also serves as the start of the requested page.
  const std::int64_t from = ny(2026, 11, 30, 20, 0, 0, -5);
  const std::int64_t at_2100 = ny(2026, 11, 30, 21, 0, 0, -5);
  const std::int64_t at_2305 = ny(2026, 11, 30, 23, 5, 0, -5);
  const std::int64_t at_2306 = ny(2026, 11, 30, 23, 6, 0, -5);
  const std::int64_t at_2307 = ny(2026, 11, 30, 23, 7, 0, -5);
  const std::int64_t page_bar = ny(2026, 11, 30, 22, 55, 0, -5);
  // recorded lists the minutes already noted, and prints says whether the overlay should add one
  // at now from the prices in the metadata.
  struct Case {
    std::string what;
    std::vector<std::int64_t> recorded;
    double fullday;
    std::optional<double> regular;
    bool prints;
  };
  // A minute in the 23:05 bucket rules a print out. Otherwise one is made if the window already
  // has minutes, if the full-day price differs from the page's last close of 50, or if it differs
  // from a given regular price.
  const Case cases[] = {
      {"same as the last close, nothing recorded", {}, 50.0, std::nullopt, false},
      {"same as the last close, the window has minutes", {at_2100}, 50.0, std::nullopt, true},
      {"same as the last close, the bucket has a minute", {at_2100, at_2306}, 50.0, std::nullopt, false},
      {"another price than the last close", {}, 51.0, std::nullopt, true},
      {"another price, the bucket has a minute", {at_2306}, 51.0, std::nullopt, false},
      {"same as the last close, another regular price", {}, 50.0, 49.0, true},
      {"same as the last close and the regular price", {}, 50.0, 50.0, false},
  };
  for (const auto& c : cases) {
    auto a = adapter();
    // Ten seconds into the minute; the bar is still keyed by the minute's start.
    for (std::int64_t t : c.recorded) a->note_day_value(kAapl, t + 10000, 49.0, 1.0);
    YahooChartMeta meta;
    meta.fulldayPrice = c.fullday;
    meta.regularMarketPrice = c.regular;
    std::vector<Bar> bars = {Bar{page_bar, 50, 50, 50, 50, 10}};
    std::optional<std::int64_t> newest = page_bar;
    TradingPeriodMap page_periods;
    // bars, newest and page_periods are changed in place, so each case sets up its own.
    a->overlay_overnight_bars(kAapl, Timeframe::M5, std::vector{result_with(meta)}, bars, newest, page_periods, from,
                              now, std::nullopt, now);
    // The print is stored under the minute of now, 23:07, while the page shows it in the 5m bar of
    // 23:05.
    EXPECT_EQ(a->overnight_bars(kAapl).contains(at_2307), c.prints) << c.what;
    // Whatever was recorded is folded into the page where it has no bar of its own.
    std::vector<std::int64_t> times;
    for (const Bar& b : bars) times.push_back(b.time);
    std::vector<std::int64_t> expected_times;
    // The expected times are built in ascending order: 21:00 goes in front of the page's own bar
    // at 22:55 and 23:05 after it.
    if (!c.recorded.empty() && c.recorded.front() == at_2100) expected_times.push_back(at_2100);
    expected_times.push_back(page_bar);
    // 23:06 and 23:07 both fall in the bucket of 23:05, so a recorded minute and a print lead to
    // the same bar.
    if (c.prints || (!c.recorded.empty() && c.recorded.back() == at_2306)) expected_times.push_back(at_2305);
    EXPECT_EQ(times, expected_times) << c.what;
    if (expected_times.size() > 1) {
      // newest moves to now itself and not to 23:05, the open of the last bar.
      EXPECT_EQ(newest, now) << c.what;
      EXPECT_EQ(page_periods, (TradingPeriodMap{{from, {ny(2026, 12, 1, 4, 0, 0, -5), SessionKind::OVERNIGHT}}}))
          << c.what;
    } else {
      // With nothing folded in, the page keeps its old newest time.
      EXPECT_EQ(newest, page_bar) << c.what;
    }
  }
}

TEST(YahooTradingPeriods, OverlayFoldsMinutesButKeepsTheServicesOwnBar) {
  const std::int64_t now = ny(2026, 11, 30, 23, 7, 0, -5);
  const std::int64_t from = ny(2026, 11, 30, 20, 0, 0, -5);
  const std::int64_t at_2100 = ny(2026, 11, 30, 21, 0, 0, -5);
  auto a = adapter();
  // Three minutes of the 21:00 bucket; the fourth price below opens the next one.
  a->note_day_value(kAapl, at_2100 + 5000, 49.0, 1.0);
  a->note_day_value(kAapl, at_2100 + 65000, 49.5, 2.0);
  a->note_day_value(kAapl, at_2100 + 125000, 48.5, 3.0);
  a->note_day_value(kAapl, at_2100 + 305000, 48.0, 4.0);  // 21:05, the next 5m bucket

  std::vector<Bar> bars = {Bar{at_2100, 77, 77, 77, 77, 7}};
  std::optional<std::int64_t> newest;
  TradingPeriodMap page_periods;
  // No chart results are passed, so there is no full-day price to print and only the recorded
  // minutes can be folded in.
  a->overlay_overnight_bars(kAapl, Timeframe::M5, {}, bars, newest, page_periods, from, now, std::nullopt, now);
  // The service's bar at 21:00 wins over the three recorded minutes, which are not merged into it.
  // The bucket of 21:05 had no bar and gets one from the fourth price.
  EXPECT_EQ(bars, (std::vector<Bar>{Bar{at_2100, 77, 77, 77, 77, 7}, Bar{at_2100 + 300000, 48, 48, 48, 48, 4}}));
  EXPECT_EQ(newest, now);

  // A 15m page folds all four minutes into one bar; the service's 21:00 bar stays.
  std::vector<Bar> quarter = {Bar{at_2100, 77, 77, 77, 77, 7}};
  std::optional<std::int64_t> untouched = at_2100;
  // 21:00 to 21:05 all lie in one quarter of an hour, whose bar the service already supplied.
  // Nothing is added, so newest stays as it was.
  a->overlay_overnight_bars(kAapl, Timeframe::M15, {}, quarter, untouched, page_periods, from, now, std::nullopt, now);
  EXPECT_EQ(quarter, (std::vector<Bar>{Bar{at_2100, 77, 77, 77, 77, 7}}));
  EXPECT_EQ(untouched, at_2100);

  std::vector<Bar> empty_page;
  a->overlay_overnight_bars(kAapl, Timeframe::M15, {}, empty_page, untouched, page_periods, from, now, std::nullopt,
                            now);
  // Without a bar of the service the four minutes become one: open 49 from the first, high 49.5,
  // low and close 48 from the last, volume 1 + 2 + 3 + 4 = 10.
  EXPECT_EQ(empty_page, (std::vector<Bar>{Bar{at_2100, 49, 49.5, 48, 48, 10}}));

  // Daily pages are left alone.
  std::vector<Bar> daily;
  // The recorded minutes are still there, so the empty page shows that the timeframe alone keeps
  // them out.
  a->overlay_overnight_bars(kAapl, Timeframe::D1, {}, daily, untouched, page_periods, from, now, std::nullopt, now);
  EXPECT_TRUE(daily.empty());
}

}  // namespace
}  // namespace qx::adapters
