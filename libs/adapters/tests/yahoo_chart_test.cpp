#include <gtest/gtest.h>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/yahoo/yahoo_chart.hpp"
#include "qx/model/percent_encoding.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::ChartBar;
using test::ChartSession;
using test::ChartSpec;
using test::edt_s;

const SymbolId kAapl = *SymbolId::create(Market::US, "NASDAQ", "AAPL");

// Goes through the JSON text rather than filling the structs by hand, so nulls and missing fields
// reach the parser as they would from the service. A body that can't be read fails the test and
// yields empty results.
YahooChartResults results_of(const ChartSpec& spec) {
  auto read = read_yahoo_chart_response_json(test::chart_body(spec));
  EXPECT_TRUE(read) << test::chart_body(spec);
  return read ? read->chart.result : YahooChartResults{};
}

// Open and close both equal the price, with the high one above and the low one below, so the bar
// passes the OHLC check: a price of 10 gives 10, 11, 9, 10.
ChartBar bar(std::int64_t ts, double price, double volume = 100) {
  return ChartBar{ts, price, price + 1, price - 1, price, volume};
}

// Tuesday 16 June 2026, New York summer time.
std::int64_t at(int hh, int mm) { return edt_s(2026, 6, 16, hh, mm); }

// Neither a key nor an endpoint is given, which makes the adapter public; the refill test depends
// on that.
std::shared_ptr<YahooAdapter> public_adapter(const test::YahooService& service) {
  auto made = YahooAdapter::create(service.config(&test::TestClocks::wall, &test::TestClocks::mono))
                  ->with_settings(std::nullopt, std::nullopt);
  EXPECT_TRUE(made);
  return std::dynamic_pointer_cast<YahooAdapter>(*made);
}

// Letters and the marks - . _ ~ pass through, and other bytes become % with two upper-case hex
// digits. The encoding works on bytes, not characters, so the two UTF-8 bytes of one accented
// letter give two escapes, and a literal % is escaped as well.
TEST(YahooChart, PercentEncodesByteByByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"BRK-B", "BRK-B"},       {"a.b_c~d", "a.b_c~d"},      {"A B", "A%20B"}, {"^GSPC", "%5EGSPC"},
      {"\xc3\xa9", "%C3%A9"},   {"x/y", "x%2Fy"},            {"", ""},        {"%", "%25"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

// The first query asks for daily bars from period1=0 and gets 90 seconds. Daily bars alone are not
// enough, as range=5d shows, and neither is an explicit period, as the 5m query shows; both get
// 25.
TEST(YahooChart, OnlyWholeHistoryQueriesGetTheLongTimeOut) {
  const YahooConfig config;
  EXPECT_EQ(yahoo_chart_timeout(config, "interval=1d&period1=0&period2=1781000000&events=div%2Csplits"),
            std::chrono::seconds(90));
  EXPECT_EQ(yahoo_chart_timeout(config, "interval=1d&range=5d&events=div%2Csplits"), std::chrono::seconds(25));
  EXPECT_EQ(yahoo_chart_timeout(config, "interval=5m&period1=10&period2=20"), std::chrono::seconds(25));
}

TEST(YahooChart, SendsTheEncodedSymbolAndChecksTheListing) {
  test::YahooService service;
  auto a = public_adapter(service);
  ChartSpec spec;
  // Captures spec by reference, so the bars added further down appear in later replies. The symbol
  // in the answer is changed by the requested path: NVDA comes back in lower case and MSFT comes
  // back as AMD.
  service.handle([&](const test::RecordedRequest& r) -> std::optional<std::string> {
    ChartSpec s = spec;
    if (r.target.find("NVDA") != std::string::npos) s.symbol = "nvda";
    if (r.target.find("MSFT") != std::string::npos) s.symbol = "AMD";
    return test::chart_reply(s);
  });

  // The code is trimmed and upper-cased before it is encoded: " ^gspc " becomes "^GSPC" and then
  // "%5EGSPC". Upper-casing touches ASCII letters only; the accented letter keeps its bytes C3 A9,
  // where a Unicode upper-case would have sent C3 89.
  const std::pair<std::string, std::string> paths[] = {
      {" ^gspc ", "/v8/finance/chart/%5EGSPC?q=1"},
      {"A B", "/v8/finance/chart/A%20B?q=1"},
      {"\xc3\xa9", "/v8/finance/chart/%C3%A9?q=1"},
      {"brk-b.x", "/v8/finance/chart/BRK-B.X?q=1"},
  };
  for (const auto& [code, path] : paths) {
    auto r = block_on(send_yahoo_chart(*a, code, "q=1", RequestPriority::High));
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(service.requests().back().target, path);
  }

  // Another case of the same listing passes; another listing is refused even with bars.
  spec.bars = {bar(at(9, 30), 10)};
  EXPECT_TRUE(block_on(send_yahoo_chart(*a, "NVDA", "q=1", RequestPriority::High)));
  auto other = block_on(send_yahoo_chart(*a, "MSFT", "q=1", RequestPriority::High));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), MarketError::invalid_config("Unsupported symbol: source returned a different listing"));
  EXPECT_EQ(other.error().message(), "invalid provider configuration: Unsupported symbol: source returned a different listing");
}

// Separate symbols select the replies, so one adapter meets each kind of failure in turn.
TEST(YahooChart, MapsStatusesAndUnreadableBodies) {
  test::YahooService service;
  auto a = public_adapter(service);
  service.on("/v8/finance/chart/RL", test::http_reply(429, "{}"));
  service.on("/v8/finance/chart/GONE", test::http_reply(404, "{}", {}, "Not Found"));
  service.on("/v8/finance/chart/BAD", test::http_reply(200, "{\"chart\":"));
  service.on("/v8/finance/chart/DOWN", test::http_reply(503, "<html><body>unavailable</body></html>"));
  service.on("/v8/finance/chart/NONE", test::chart_reply(ChartSpec{.no_result = true}));

  auto rl = block_on(send_yahoo_chart(*a, "RL", "q", RequestPriority::High));
  ASSERT_FALSE(rl);
  // Status 429 has an error of its own and does not come back as a general network failure like
  // the 404 below.
  EXPECT_EQ(rl.error(), MarketError::rate_limited("us-equities"));
  auto gone = block_on(send_yahoo_chart(*a, "GONE", "q", RequestPriority::High));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, MarketErrorKind::Network);
  EXPECT_NE(gone.error().text.find("Market API returned HTTP 404"), std::string::npos);
  // The chart service's word that it has no chart of the symbol; any other status is a
  // failure of the service.
  EXPECT_EQ(gone.error().answer, SourceAnswer::NotServed);
  auto down = block_on(send_yahoo_chart(*a, "DOWN", "q", RequestPriority::High));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().answer, SourceAnswer::NotData);
  // A 503 is still an answer from the host, so it must not be taken for an unreachable source,
  // even though it carries no data.
  EXPECT_FALSE(source_unreachable(down.error()));
  auto bad = block_on(send_yahoo_chart(*a, "BAD", "q", RequestPriority::High));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, MarketErrorKind::Parse);
  EXPECT_TRUE(bad.error().text.starts_with("Invalid market data (Eof at 1:")) << bad.error().text;
  // No result passes the call; the parse then refuses it.
  auto none = block_on(send_yahoo_chart(*a, "NONE", "q", RequestPriority::High));
  ASSERT_TRUE(none);
  EXPECT_EQ(parse_yahoo_chart_result(*none, "5m").error(), MarketError::parse("empty Yahoo Finance chart result"));

  // Without an address nothing is sent.
  auto bare = YahooAdapter::create(service.config());
  // create() alone gives the registry's instance, which has no address until with_settings() is
  // called.
  auto refused = block_on(send_yahoo_chart(*bare, "AAPL", "q", RequestPriority::High));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::invalid_config("Set your market API address in Data sources."));
}

// Separates three outcomes: a bar that is dropped quietly, an answer that is refused as a whole,
// and bars that are put in order with duplicates removed.
TEST(YahooChart, ParseKeepsUsableTimestampsOnTheGrid) {
  ChartSpec regular;
  regular.regular = {ChartSession{at(9, 30), at(16, 0)}};

  struct Case {
    std::string what;
    ChartSpec spec;
    std::string interval;
    // Expected bar starts in the order the parser returns them, which is ascending even where the
    // answer is not.
    std::vector<std::int64_t> times;  // seconds; empty with an error
    std::string error;
  };
  // Takes the base by value, so each case gets its own copy and the regular spec can be reused.
  auto with = [&](std::string granularity, std::vector<ChartBar> bars, ChartSpec base) {
    base.granularity = std::move(granularity);
    base.bars = std::move(bars);
    return base;
  };
  // The interval must match the answered granularity, with 60m and 1h as two names for one thing.
  // On the 5-minute grid 09:32 is 120 seconds past a step and is dropped, while 09:30 and 09:35
  // stay. Without periods in the meta the fixed regular session applies, so 03:00 falls out and
  // 10:00 stays. A null close costs one bar, but a null volume or a high below the close fails the
  // whole answer and names the timestamp.
  const Case cases[] = {
      {"60m answered as 1h", with("1h", {bar(at(9, 30), 10), bar(at(10, 30), 11)}, regular), "60m",
       {at(9, 30), at(10, 30)}, ""},
      {"1h answered as 60m", with("60m", {bar(at(9, 30), 10)}, regular), "1h", {at(9, 30)}, ""},
      {"another granularity", with("1m", {bar(at(9, 30), 10)}, regular), "5m", {},
       "Yahoo returned 1m for requested 5m"},
      {"off the 5-minute grid", with("5m", {bar(at(9, 30), 10), bar(at(9, 32), 10), bar(at(9, 35), 10)}, regular),
       "5m", {at(9, 30), at(9, 35)}, ""},
      {"no periods: the fixed regular session", with("1m", {bar(at(3, 0), 10), bar(at(10, 0), 10)}, ChartSpec{}),
       "1m", {at(10, 0)}, ""},
      {"a null close is skipped",
       with("5m", {ChartBar{at(9, 30), 1, 2, 0.5, std::nullopt, 10}, bar(at(9, 35), 10)}, regular), "5m",
       {at(9, 35)}, ""},
      {"a null volume fails the answer",
       with("5m", {bar(at(9, 30), 10), ChartBar{at(9, 35), 1, 2, 0.5, 1.5, std::nullopt}}, regular), "5m", {},
       "missing Yahoo volume at " + std::to_string(at(9, 35))},
      {"a high below the close", with("5m", {ChartBar{at(9, 30), 1, 1, 0.5, 2, 10}}, regular), "5m", {},
       "invalid Yahoo OHLCV at " + std::to_string(at(9, 30))},
      {"a repeated timestamp keeps the first",
       with("5m", {bar(at(9, 35), 10), bar(at(9, 30), 20), bar(at(9, 35), 30)}, regular), "5m",
       {at(9, 30), at(9, 35)}, ""},
  };
  for (const auto& c : cases) {
    auto bars = parse_yahoo_chart_result(results_of(c.spec), c.interval);
    if (!c.error.empty()) {
      ASSERT_FALSE(bars) << c.what;
      EXPECT_EQ(bars.error(), MarketError::parse(c.error)) << c.what;
      continue;
    }
    ASSERT_TRUE(bars) << c.what << ": " << bars.error().debug();
    std::vector<std::int64_t> times;
    for (const Bar& b : *bars) times.push_back(b.time / 1000);
    EXPECT_EQ(times, c.times) << c.what;
  }
  // Index 8 is the last row, the repeated timestamp, so a row added before it has to move this
  // number. The times alone can't show which of the two 09:35 bars survived; an open of 10 instead
  // of 30 shows it was the first.
  auto repeated = parse_yahoo_chart_result(results_of(cases[8].spec), "5m");
  EXPECT_EQ(repeated->back().open, 10);
}

// The meta fills the gaps of today's bar: the close becomes the market price 101 and the volume
// 5000. The meta's high of 103 lies below the open of 104, so the high is raised to 104 to keep
// the bar valid. The 15th gets no such help, because the meta describes the day of market_time.
TEST(YahooChart, TodaysDailyBarIsCompletedFromTheMeta) {
  ChartSpec spec;
  spec.granularity = "1d";
  spec.market_time = at(15, 0);
  spec.price = 101;
  spec.day_high = 103;
  spec.day_volume = 5000;
  spec.bars = {ChartBar{edt_s(2026, 6, 15, 9, 30), 100, 102, 99, std::nullopt, 10},
               ChartBar{at(9, 30), 104, std::nullopt, 99, std::nullopt, std::nullopt}};
  auto bars = parse_yahoo_chart_result(results_of(spec), "1d");
  ASSERT_TRUE(bars) << bars.error().debug();
  ASSERT_EQ(bars->size(), 1u);  // yesterday's bar without a close is skipped
  EXPECT_EQ((*bars)[0], (Bar{at(9, 30) * 1000, 104, 104, 99, 101, 5000}));
}

// Buckets are counted from the start of the trading period that holds the bars, not from midnight
// or the full hour, so two-hour bars begin at 09:30.
TEST(YahooChart, AggregatesInsideTradingPeriods) {
  TradingPeriodMap periods;
  periods[at(4, 0) * 1000] = TradingPeriod{at(9, 30) * 1000, SessionKind::PRE};
  periods[at(9, 30) * 1000] = TradingPeriod{at(16, 0) * 1000, SessionKind::REGULAR};
  // Makes count bars, step seconds apart, leaving out the one at skip; a skip of 0 leaves out
  // none, since no bar here has that time. Bar i opens at 10 + i and closes at 10.5 + i with
  // volume 1, so an aggregate shows which bars it was built from.
  auto minutes = [](std::int64_t from, int count, std::int64_t skip, std::int64_t step) {
    std::vector<Bar> out;
    for (int i = 0; i < count; ++i) {
      const std::int64_t t = (from + i * step) * 1000;
      if (t != skip * 1000) out.push_back(Bar{t, 10.0 + i, 11.0 + i, 9.0 + i, 10.5 + i, 1});
    }
    return out;
  };

  // Hours into 2h: 09:30, 11:30, 13:30 and a last half-hour bucket at 15:30.
  auto hours = minutes(at(9, 30), 7, 0, 3600);
  auto two = aggregate_by_trading_period(hours, periods, 3600000, Timeframe::H2, 0, at(16, 0) * 1000);
  std::vector<std::int64_t> starts;
  for (const Bar& b : two) starts.push_back(b.time / 1000);
  EXPECT_EQ(starts, (std::vector<std::int64_t>{at(9, 30), at(11, 30), at(13, 30), at(15, 30)}));
  // Bars 0 and 1 together: the first open 10, the higher high 12, the lower low 9, the last close
  // 11.5 and the summed volume 2.
  EXPECT_EQ(two[0], (Bar{at(9, 30) * 1000, 10, 12, 9, 11.5, 2}));
  // The last bucket holds just the seventh hour, i = 6, hence the open of 16.
  EXPECT_EQ(two[3].open, 16);

  // Well past the 09:35 end of the first regular bucket, so a gap in it can no longer be explained
  // by minutes still to come.
  const std::int64_t newest = at(10, 0) * 1000;
  // A regular bucket with a gap is dropped, a complete one kept; the pre-market keeps gaps.
  EXPECT_EQ(aggregate_by_trading_period(minutes(at(9, 30), 5, 0, 60), periods, 60000, Timeframe::M5, 0, newest).size(), 1u);
  EXPECT_TRUE(aggregate_by_trading_period(minutes(at(9, 30), 5, at(9, 32), 60), periods, 60000, Timeframe::M5, 0, newest).empty());
  EXPECT_EQ(aggregate_by_trading_period(minutes(at(4, 0), 5, at(4, 2), 60), periods, 60000, Timeframe::M5, 0, newest).size(), 1u);
  // An incomplete regular bucket survives only while it may still be running.
  auto four = minutes(at(9, 30), 4, 0, 60);
  // Four of the five minutes are present. With the newest time at 10:00 the bucket is over and is
  // dropped; with 09:34 it still lies inside 09:30 to 09:35 and is kept.
  EXPECT_TRUE(aggregate_by_trading_period(four, periods, 60000, Timeframe::M5, 0, newest).empty());
  EXPECT_EQ(aggregate_by_trading_period(four, periods, 60000, Timeframe::M5, 0, at(9, 34) * 1000).size(), 1u);
  // A bucket before `from` is dropped even when complete.
  EXPECT_TRUE(aggregate_by_trading_period(minutes(at(9, 30), 5, 0, 60), periods, 60000, Timeframe::M5,
                                          at(9, 31) * 1000, newest).empty());
}

// Counts the bars that end within the first seven days. A 15-minute bar lasts 900,000 ms, so the
// one starting 900,000 ms before the limit ends exactly on it and counts, while the next ends 1 ms
// later and does not. That makes 3 of 5, and an empty list gives 0.
TEST(YahooChart, PartitionsFillChunksByWeek) {
  const std::int64_t day = 86400000;
  const std::vector<std::int64_t> starts{0, 3 * day, 7 * day - 900000, 7 * day - 899999, 10 * day};
  EXPECT_EQ(partition_by_bar_end(starts, Timeframe::M15, 0), 3u);
  EXPECT_EQ(partition_by_bar_end({}, Timeframe::M15, 0), 0u);
}

TEST(YahooChart, RefillsAMissingPreMarketBucketFromMinutes) {
  test::YahooService service;
  // The afternoon after the charted day, so the missing bucket lies in the past and is not one
  // that is still forming.
  test::TestClocks::wall_ms = edt_s(2026, 6, 17, 14, 0) * 1000;
  auto a = public_adapter(service);
  ChartSpec main;
  main.granularity = "15m";
  main.pre = {ChartSession{at(4, 0), at(9, 30)}};
  main.regular = {ChartSession{at(9, 30), at(16, 0)}};
  main.post = {ChartSession{at(16, 0), at(20, 0)}};
  // 04:00 to 20:00 is 16 hours, or 64 quarter-hours; leaving out 07:00 makes 63 bars.
  for (std::int64_t t = at(4, 0); t < at(20, 0); t += 900)
    if (t != at(7, 0)) main.bars.push_back(bar(t, 50));
  ChartSpec minutes = main;
  minutes.granularity = "1m";
  minutes.bars.clear();
  // The fifteen minutes of the missing quarter, priced from 60 upward, well apart from the 50 of
  // the other bars, so a filled bucket can't be mistaken for a copied neighbour.
  for (int i = 0; i < 15; ++i) minutes.bars.push_back(ChartBar{at(7, i), 60.0 + i, 61.0 + i, 59.0 + i, 60.5 + i, 2});
  ChartSpec daily = main;
  daily.granularity = "1d";
  service.handle([&](const test::RecordedRequest& r) -> std::optional<std::string> {
    if (r.target.find("interval=1d") != std::string::npos) return test::chart_reply(daily);
    return test::chart_reply(r.target.find("interval=1m") != std::string::npos ? minutes : main);
  });

  HistoryRequest request{kAapl, Timeframe::M15, 100, std::nullopt, std::nullopt};
  auto page = block_on(build_yahoo_chart_request(*a, YahooChartWindow{at(4, 0), at(20, 0), "15m", at(4, 0), false},
                                                 request, nullptr, RequestPriority::High));
  ASSERT_TRUE(page) << page.error().debug();
  const auto targets = service.targets();
  // One request for the window and one for the hole. The second covers exactly 07:00 to 07:15 and
  // does not ask for events again.
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0], "/v8/finance/chart/AAPL?interval=15m&period1=" + std::to_string(at(4, 0)) +
                            "&period2=" + std::to_string(at(20, 0)) + "&includePrePost=true&events=div%2Csplits");
  EXPECT_EQ(targets[1], "/v8/finance/chart/AAPL?interval=1m&period1=" + std::to_string(at(7, 0)) +
                            "&period2=" + std::to_string(at(7, 15)) + "&includePrePost=true");
  ASSERT_EQ(page->bars.size(), 64u);
  // 07:00 is three hours after the first bar, so its index is 12. The minutes add up to open 60,
  // high 61 + 14 = 75, low 59, close 60.5 + 14 = 74.5 and volume 15 × 2 = 30.
  const Bar& filled = page->bars[12];
  EXPECT_EQ(filled, (Bar{at(7, 0) * 1000, 60, 75, 59, 74.5, 30}));
  EXPECT_EQ(page->newest_time, at(19, 45) * 1000);

  // A user-set address never refills.
  auto own = std::dynamic_pointer_cast<YahooAdapter>(*a->with_settings(std::string("key"), std::nullopt));
  auto plain = block_on(build_yahoo_chart_request(*own, YahooChartWindow{at(4, 0), at(20, 0), "15m", at(4, 0), false},
                                                  request, nullptr, RequestPriority::High));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->bars.size(), 63u);
  EXPECT_EQ(service.targets().size(), 3u);

  // An aggregated window whose interval is no minute count.
  auto odd = block_on(build_yahoo_chart_request(*own, YahooChartWindow{at(4, 0), at(20, 0), "1d", 0, true},
                                                request, nullptr, RequestPriority::High));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), MarketError::parse("invalid Yahoo minute interval 1d"));
}

// Both bounds belong to the range: 2000 to 3000 keeps the bars at exactly those times. A missing
// bound does not limit its side. The function edits the vector in place, so the second check
// starts from a fresh copy.
TEST(YahooChart, RetainsTheRequestRangeInclusive) {
  std::vector<Bar> bars{Bar{1000, 1, 1, 1, 1, 1}, Bar{2000, 1, 1, 1, 1, 1}, Bar{3000, 1, 1, 1, 1, 1}};
  auto kept = bars;
  retain_bars_in_range(kept, HistoryRequest{kAapl, Timeframe::M1, 10, 2000, 3000});
  EXPECT_EQ(kept.size(), 2u);
  kept = bars;
  retain_bars_in_range(kept, HistoryRequest{kAapl, Timeframe::M1, 10, std::nullopt, std::nullopt});
  EXPECT_EQ(kept.size(), 3u);
}

}  // namespace
}  // namespace qx::adapters
