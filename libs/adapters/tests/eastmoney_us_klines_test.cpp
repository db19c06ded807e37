/*
 * Follows a US kline request from the query it sends to the bars it returns, against a loopback
 * service whose handler each test writes. A symbol is tried under up to three secids until one has
 * rows; that one is remembered and used from then on. Rows are read on the New York or Shanghai
 * clock according to their kind, then folded where the timeframe needs it. If a page has a gap
 * between trading days, further daily or weekly requests check whether the market was closed.
 */
#include <gtest/gtest.h>

#include "eastmoney_us_service.hpp"

namespace qx::adapters {
namespace {

using test::em_klines;
using test::em_row;
using test::ok;
using test::query_text;
using test::utc_ms;

using test::sym;

// Spells out the whole target, so comparing with it checks the order of the parameters and the
// absence of others, not just their values.
std::string kline_target(const std::string& secid, const std::string& klt, const std::string& end,
                         const std::string& lmt) {
  return "/api/qt/stock/kline/get?secid=" + secid +
         "&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56,f57&klt=" + klt + "&fqt=0&end=" + end +
         "&lmt=" + lmt;
}

HistoryRequest req(std::string_view symbol, Timeframe tf, std::uint64_t limit,
                   std::optional<std::int64_t> end = std::nullopt) {
  HistoryRequest r;
  r.symbol = sym(symbol);
  r.timeframe = tf;
  r.limit = limit;
  r.end = end;
  return r;
}

TEST(EmUsKlines, RequestDatesAndRowCountsFollowTheTimeframe) {
  test::EastmoneyService service;
  // The clock matters to the weekly case below, whose end date may not pass today.
  service.set_now(utc_ms(2024, 3, 6, 15, 0));  // Wednesday 10:00 New York
  service.on([](const test::RecordedRequest&) { return ok(R"({"data":null})"); });
  const std::int64_t evening = utc_ms(2024, 3, 8, 20, 0);  // already Saturday in Shanghai
  struct Case {
    Timeframe tf;
    std::uint64_t limit;
    std::optional<std::int64_t> end;
    // Minute and hour rows take the end's date in Shanghai: Friday 20:00 UTC is already 04:00 on 9
    // March there. Daily rows take the New York date plus seven days, from 7 to 14 March. Weekly
    // and monthly rows take the last day of their period, so 10 February gives 29 February.
    // Without an end the date is 20500101.
    std::string klt, end_date, lmt;
  };
  // Folding multiplies the count and adds one more group: 100 three-minute bars need 100 * 3 + 3 =
  // 303 rows. The service takes a date rather than a time, so an end adds a session of rows plus
  // one: 300 + 390 + 1 = 691 for minutes, 200 + 78 + 1 = 279 for five minutes. Daily bars add 16.
  // The total stops at 5000, which cuts the 6002 rows for 3000 two-hour bars.
  const Case cases[] = {
      {Timeframe::M1, 300, std::nullopt, "1", "20500101", "300"},
      {Timeframe::M1, 300, evening, "1", "20240309", "691"},
      {Timeframe::M1, 0, std::nullopt, "1", "20500101", "1"},
      {Timeframe::M3, 100, std::nullopt, "1", "20500101", "303"},
      {Timeframe::M3, 100, evening, "1", "20240309", "694"},
      {Timeframe::M5, 200, evening, "5", "20240309", "279"},
      {Timeframe::H2, 2000, std::nullopt, "60", "20500101", "4002"},
      {Timeframe::H2, 3000, std::nullopt, "60", "20500101", "5000"},
      {Timeframe::H1, 4995, evening, "60", "20240309", "5000"},
      // A day a week later on the New York calendar: Friday 00:00 UTC is Thursday there.
      {Timeframe::D1, 100, utc_ms(2024, 3, 8), "101", "20240314", "116"},
      {Timeframe::D1, 100, std::nullopt, "101", "20500101", "116"},
      // The week's close lies ahead: capped at today.
      {Timeframe::W1, 50, utc_ms(2024, 3, 5, 15, 0), "102", "20240306", "50"},
      {Timeframe::Mo1, 12, utc_ms(2024, 2, 10), "103", "20240229", "12"},
      // A custom day asks for its own date and folds.
      {Timeframe::custom(1, TimeUnit::Day), 10, utc_ms(2024, 3, 8), "101", "20240307", "11"},
  };
  for (const Case& c : cases) {
    const auto before = service.requests().size();
    // A new adapter for each case keeps listings and links from carrying over, while the service
    // goes on collecting requests; hence the count taken before.
    auto a = test::us_adapter(service);
    auto page = test::block_on(a->fetch_bar_page(req("US:NASDAQ:AAPL", c.tf, c.limit, c.end), RequestPriority::High));
    ASSERT_TRUE(page) << c.tf.code();
    const auto targets = service.targets();
    ASSERT_EQ(targets.size(), before + 3) << c.tf.code();  // every candidate asked
    EXPECT_EQ(targets[before], kline_target("105.AAPL", c.klt, c.end_date, c.lmt)) << c.tf.code();
  }
}

TEST(EmUsKlineRows, ReadTimesOnTheRightClocks) {
  auto daily =
      parse_em_us_kline_row(std::vector<std::string>{"2024-03-08,175.1,176.0,177.2,174.9,123456,2.1e10"}, 101);
  ASSERT_TRUE(daily);
  ASSERT_EQ(daily->size(), 1u);
  // The row has the close second, after the open, but Bar has it after high and low, so 176.0
  // moves. The time is the New York opening, 09:30 EST, which is 14:30 UTC because daylight saving
  // starts two days later.
  EXPECT_EQ((*daily)[0], (Bar{utc_ms(2024, 3, 8, 14, 30), 175.1, 177.2, 174.9, 176.0, 123456}));

  // A minute row gives the end of its bar on the Shanghai clock.
  auto minute = parse_em_us_kline_row(std::vector<std::string>{"2024-03-08 22:31,1,1,1,1,5"}, 1);
  ASSERT_TRUE(minute);
  // 22:31 in Shanghai is 14:31 UTC; less the one-minute length of the bar, it opens at 14:30.
  EXPECT_EQ((*minute)[0].time, utc_ms(2024, 3, 8, 14, 30));

  // Weekly rows start their New York week: Monday 09:30 EDT.
  auto week = parse_em_us_kline_row(std::vector<std::string>{"2024-03-28,1,1,1,1,5"}, 102);
  ASSERT_TRUE(week);
  EXPECT_EQ((*week)[0].time, utc_ms(2024, 3, 25, 13, 30));

  // Halted listings report no volume: it reads as 0. Equal times keep the first row.
  auto volumes = parse_em_us_kline_row(
      std::vector<std::string>{"2024-03-07,1,1,1,1,-5", "2024-03-06,2,2,2,2,NaN", "2024-03-07,3,3,3,3,9"}, 101);
  ASSERT_TRUE(volumes);
  ASSERT_EQ(volumes->size(), 2u);
  EXPECT_EQ((*volumes)[0].volume, 0);
  EXPECT_EQ((*volumes)[1].volume, 0);
  // The rows arrive out of order and come back sorted by time, with 6 March first. A close of 1
  // rather than 3 shows which of the two rows for 7 March was kept.
  EXPECT_EQ((*volumes)[1].close, 1);
}

TEST(EmUsKlineRows, ABadRowFailsTheWholeReplyNamingTheRow) {
  const std::string bad_rows[] = {
      "2024-03-08,175.1,176.0,177.2,174.9",         // five fields
      "yesterday,175.1,176.0,177.2,174.9,1",        // no date
      "2024-03-08, 175.1,176.0,177.2,174.9,1",      // a number with a leading space
      "2024-03-08,178,176.0,177.2,174.9,1",         // high below the open
      "2024-03-10 02:30,1,1,1,1,1,extra",           // fine on the Shanghai clock, kept as a control
  };
  // Leaves out the last row, which is valid. Each bad row follows a good one, to show that the
  // good row is not returned on its own.
  for (std::size_t i = 0; i + 1 < std::size(bad_rows); ++i) {
    const std::string& row = bad_rows[i];
    auto bars = parse_em_us_kline_row(std::vector<std::string>{"2024-03-07,1,1,1,1,1", row}, 101);
    ASSERT_FALSE(bars) << row;
    EXPECT_EQ(bars.error().message(), "upstream parse error: invalid EastMoney US OHLCV row: " + row);
  }
  // 02:30 on 10 March does not exist in New York, where clocks jump from 02:00 to 03:00, so this
  // would fail if minute rows were read on that clock. The text in the seventh field does no harm
  // either.
  EXPECT_TRUE(parse_em_us_kline_row(std::vector<std::string>{bad_rows[4]}, 1));
}

TEST(EmUsKlines, CandidatesAreTriedInOrderAndTheAnsweringOneRemembered) {
  test::EastmoneyService service;
  // Both an empty list and null data mean that the secid has no rows, and the next one is tried.
  service.on([](const test::RecordedRequest& r) {
    const std::string secid = query_text(r.target, "secid");
    if (secid == "106.BRK_B") return ok(R"({"data":{"klines":[]}})");
    if (secid == "105.BRK_B") return ok(R"({"data":null})");
    return ok(em_klines({em_row("2024-03-04", 1, 1, 1, 1), em_row("2024-03-05", 2, 2, 2, 2),
                         em_row("2024-03-06", 3, 3, 3, 3)}));
  });
  auto a = test::us_adapter(service);
  auto page = test::block_on(a->fetch_bar_page(req("US:NYSE:BRK-B", Timeframe::W1, 2), RequestPriority::High));
  ASSERT_TRUE(page);
  auto secids = [&] {
    std::vector<std::string> out;
    for (const auto& t : service.targets()) out.push_back(query_text(t, "secid"));
    return out;
  };
  EXPECT_EQ(secids(), (std::vector<std::string>{"106.BRK_B", "105.BRK_B", "107.BRK_B"}));
  EXPECT_EQ(a->cached_listing(sym("US:NYSE:BRK-B")), "107.BRK_B");
  // Three weekly rows fold into one week; the limit keeps the newest.
  ASSERT_EQ(page->bars.size(), 1u);
  // The rows of 4, 5 and 6 March all move to the start of their week, Monday 09:30 EST or 14:30
  // UTC.
  EXPECT_EQ(page->newest_time, utc_ms(2024, 3, 4, 14, 30));

  // Next time the cached secid goes first.
  auto again = test::block_on(a->fetch_bars(req("US:NYSE:BRK-B", Timeframe::W1, 2), RequestPriority::High));
  ASSERT_TRUE(again);
  // Three requests for the first page and one for the second: the remembered secid answers, so the
  // others are not tried.
  EXPECT_EQ(secids().size(), 4u);
  EXPECT_EQ(secids().back(), "107.BRK_B");
}

TEST(EmUsKlines, AnErrorStopsTheCandidatesAndNoRowsAnywhereIsAnEmptyPage) {
  test::EastmoneyService service;
  service.on([](const test::RecordedRequest&) { return test::http_reply(429, "{}"); });
  auto a = test::us_adapter(service);
  auto limited = test::block_on(a->fetch_bar_page(req("US:NYSE:BRK-B", Timeframe::D1, 10), RequestPriority::High));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), MarketError::rate_limited("us-eastmoney"));
  // A rate limit says nothing about the secid, so the other two are not tried and the error goes
  // to the caller.
  EXPECT_EQ(service.targets().size(), 1u);

  test::EastmoneyService empty;
  empty.on([](const test::RecordedRequest&) { return ok(R"({"data":{"klines":null}})"); });
  auto b = test::us_adapter(empty);
  auto page = test::block_on(b->fetch_bar_page(req("US:NASDAQ:AAPL", Timeframe::D1, 10), RequestPriority::High));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->bars.empty());
  EXPECT_FALSE(page->newest_time);
  EXPECT_EQ(empty.targets().size(), 3u);
  // A secid is remembered only once it has returned rows, so the next page would try all three
  // again.
  EXPECT_FALSE(b->cached_listing(sym("US:NASDAQ:AAPL")));

  test::EastmoneyService broken;
  broken.on([](const test::RecordedRequest&) { return ok(em_klines({"2024-03-08,1,1,1"})); });
  auto c = test::us_adapter(broken);
  auto bad = test::block_on(c->fetch_bar_page(req("US:NASDAQ:AAPL", Timeframe::D1, 10), RequestPriority::High));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), MarketError::parse("invalid EastMoney US OHLCV row: 2024-03-08,1,1,1"));
  // A malformed row counts as an error, not as a missing listing: the search ends at the first
  // secid.
  EXPECT_EQ(broken.targets().size(), 1u);
}

TEST(EmUsKlines, CodesAreEncodedWhereTheyEnterTheQuery) {
  test::EastmoneyService service;
  service.on([](const test::RecordedRequest&) { return ok(R"({"data":null})"); });
  auto a = test::us_adapter(service);
  auto page = test::block_on(a->fetch_bar_page(req("US:NASDAQ:A&LMT=1", Timeframe::W1, 5), RequestPriority::High));
  ASSERT_TRUE(page);
  ASSERT_FALSE(service.targets().empty());
  // `&` and `=` are sent as %26 and %3D. Unencoded, they would end the secid and add a parameter
  // of their own to the query.
  EXPECT_EQ(service.targets()[0], kline_target("105.A%26LMT%3D1", "102", "20500101", "5"));
}

TEST(EmUsKlines, MinuteBarsFoldIntoThreeMinuteBuckets) {
  test::EastmoneyService service;
  std::vector<std::string> rows;
  for (int m = 1; m <= 9; ++m)  // 09:30 to 09:38 New York, by their Shanghai end times
    rows.push_back(em_row(test::sh_text(utc_ms(2024, 3, 8, 14, 30 + m)), 10 + m, 10 + m, 10 + m, 10 + m, 1));
  service.on([body = em_klines(rows)](const test::RecordedRequest&) { return ok(body); });
  auto a = test::us_adapter(service);
  auto page = test::block_on(a->fetch_bar_page(req("US:NASDAQ:AAPL", Timeframe::M3, 100), RequestPriority::High));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->bars.size(), 3u);
  // The first bucket takes the minutes opening at 14:30, 14:31 and 14:32 UTC, with prices 11, 12
  // and 13: open and low 11, high and close 13, and a volume of 3.
  EXPECT_EQ(page->bars[0], (Bar{utc_ms(2024, 3, 8, 14, 30), 11, 13, 11, 13, 3}));
  EXPECT_EQ(page->bars[2].time, utc_ms(2024, 3, 8, 14, 36));
  // This is the opening of the last minute row received, not of the last bucket, which starts at
  // 14:36.
  EXPECT_EQ(page->newest_time, utc_ms(2024, 3, 8, 14, 38));
  EXPECT_EQ(service.targets().size(), 1u);  // no gap between days: nothing to learn
}

TEST(EmUsProbe, AsksForFiveDailyAaplRows) {
  test::EastmoneyService service;
  service.on([](const test::RecordedRequest&) { return ok(em_klines({em_row("2024-03-08", 1, 1, 1, 1)})); });
  auto a = test::us_adapter(service);
  auto probe = test::block_on(a->probe_rest(RequestPriority::High));
  ASSERT_TRUE(probe);
  EXPECT_EQ(service.targets(), std::vector<std::string>{kline_target("105.AAPL", "101", "20500101", "5")});
  // The probe uses a fixed secid and leaves the listing cache alone, even when it succeeds.
  EXPECT_EQ(a->cached_listing_count(), 0u);

  service.on([](const test::RecordedRequest&) { return ok(R"({"data":{"klines":[]}})"); });
  auto empty = test::block_on(a->probe_rest(RequestPriority::High));
  ASSERT_FALSE(empty);
  // An answer without rows fails the probe, although the same answer gives an ordinary page that
  // is merely empty.
  EXPECT_EQ(empty.error(), MarketError::parse("No EastMoney US kline data"));
  EXPECT_EQ(empty.error().message(), "upstream parse error: No EastMoney US kline data");

  service.on([](const test::RecordedRequest&) { return test::http_reply(503, "{}"); });
  auto down = test::block_on(a->probe_rest(RequestPriority::High));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), MarketError::network("Market API returned HTTP 503 Service Unavailable"));
}

// Daily bars from Friday 2024-03-22 to Friday 2024-04-05, without Good Friday (03-29).
std::vector<std::string> easter_days() {
  // With 100 a day, the four days from 25 March add up to 400 and the five from 1 April to 500,
  // the sums that the weekly replies below are measured against.
  std::vector<std::string> rows;
  for (const char* d : {"2024-03-22", "2024-03-25", "2024-03-26", "2024-03-27", "2024-03-28", "2024-04-01",
                        "2024-04-02", "2024-04-03", "2024-04-04", "2024-04-05"})
    rows.push_back(em_row(d, 1, 1, 1, 1, 100));
  return rows;
}

TEST(EmUsTradingDays, WeeklyVolumesConfirmAMarketClosure) {
  struct Case {
    double weekly_excess;
    bool confirmed;
  };
  // The difference counts in both directions and must stay below 0.5, so 400.25 against 400
  // confirms the closure while 400.5 and 399.5 do not.
  const Case cases[] = {{0, true}, {0.25, true}, {0.5, false}, {-0.5, false}};
  const SymbolId aapl = sym("US:NASDAQ:AAPL");
  const std::int64_t thursday = utc_ms(2024, 3, 28, 13, 30);
  const std::int64_t monday = utc_ms(2024, 4, 1, 13, 30);
  for (const Case& c : cases) {
    test::EastmoneyService service;
    service.on([&](const test::RecordedRequest& r) {
      // There is no weekly row for 22 March, although that day is on the daily page. Only the
      // weeks on either side of the gap have to agree.
      if (query_text(r.target, "klt") == "102")  // four days, then five days of 100
        return ok(em_klines({em_row("2024-03-28", 1, 1, 1, 1, 400 + c.weekly_excess),
                             em_row("2024-04-05", 1, 1, 1, 1, 500)}));
      return ok(em_klines(easter_days()));
    });
    auto a = test::us_adapter(service);
    auto page = test::block_on(a->fetch_bar_page(req("US:NASDAQ:AAPL", Timeframe::D1, 50), RequestPriority::High));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bars.size(), 10u);
    EXPECT_EQ(a->trading_days_adjacent(aapl, thursday, monday), c.confirmed) << c.weekly_excess;
    EXPECT_FALSE(a->trading_days_adjacent(aapl, monday, thursday));
    // Friday to Monday is no gap at all.
    EXPECT_FALSE(a->trading_days_adjacent(aapl, utc_ms(2024, 3, 22, 13, 30), utc_ms(2024, 3, 25, 13, 30)));
    const auto targets = service.targets();
    ASSERT_EQ(targets.size(), 2u);
    // The weekly request reuses the secid that answered the daily one, and its end date lies a
    // week after Monday 1 April.
    EXPECT_EQ(targets[1], kline_target("105.AAPL", "102", "20240408", "4"));
  }
}

TEST(EmUsTradingDays, GapPairsNeedAWeekdayBetween) {
  const auto bar = [](std::int64_t t) { return Bar{t, 1, 1, 1, 1, 1}; };
  const std::int64_t thu = utc_ms(2024, 3, 28, 13, 30);
  const std::int64_t fri = utc_ms(2024, 3, 29, 13, 30);
  const std::int64_t mon = utc_ms(2024, 4, 1, 13, 30);
  // Thursday to Monday skips Friday and is a gap; Friday to Monday skips only the weekend, and
  // Thursday to Friday skips nothing.
  EXPECT_EQ(em_us_day_gap(bar(thu), bar(mon)), (EmUsDayPair{thu, mon}));
  EXPECT_FALSE(em_us_day_gap(bar(fri), bar(mon)));
  EXPECT_FALSE(em_us_day_gap(bar(thu), bar(fri)));
  // Intraday bars pair their session opens.
  EXPECT_EQ(em_us_day_gap(bar(utc_ms(2024, 3, 28, 19, 0)), bar(utc_ms(2024, 4, 1, 14, 0))), (EmUsDayPair{thu, mon}));
}

TEST(EmUsTradingDays, IntradayGapsAreConfirmedThroughDailyAndWeeklyKlines) {
  test::EastmoneyService service;
  service.on([](const test::RecordedRequest& r) {
    const std::string klt = query_text(r.target, "klt");
    if (klt == "102")
      return ok(em_klines({em_row("2024-03-28", 1, 1, 1, 1, 400), em_row("2024-04-05", 1, 1, 1, 1, 500)}));
    if (klt == "101") return ok(em_klines(easter_days()));
    // The last hour of Thursday and the first of Monday (EDT), by their Shanghai ends.
    return ok(em_klines({em_row(test::sh_text(utc_ms(2024, 3, 28, 20, 0)), 1, 1, 1, 1),
                         em_row(test::sh_text(utc_ms(2024, 4, 1, 14, 30)), 1, 1, 1, 1)}));
  });
  auto a = test::us_adapter(service);
  auto page = test::block_on(a->fetch_bar_page(req("US:NASDAQ:AAPL", Timeframe::H1, 10), RequestPriority::High));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bars.size(), 2u);
  const auto targets = service.targets();
  // Three requests in order: the hourly page, then daily rows to find the days around its gap,
  // then weekly rows to confirm it.
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(query_text(targets[1], "klt"), "101");
  EXPECT_EQ(query_text(targets[1], "end"), "20240408");
  // The gap covers four calendar days, and 20 rows more than that are requested.
  EXPECT_EQ(query_text(targets[1], "lmt"), "24");
  EXPECT_EQ(query_text(targets[2], "klt"), "102");
  EXPECT_TRUE(a->trading_days_adjacent(sym("US:NASDAQ:AAPL"), utc_ms(2024, 3, 28, 13, 30), utc_ms(2024, 4, 1, 13, 30)));

  // Confirmed gaps are not asked about again.
  auto again = test::block_on(a->fetch_bar_page(req("US:NASDAQ:AAPL", Timeframe::H1, 10), RequestPriority::High));
  ASSERT_TRUE(again);
  // Only the hourly page is requested again, which takes the count from three to four.
  EXPECT_EQ(service.targets().size(), 4u);
}

}  // namespace
}  // namespace qx::adapters
