/*
 * Checks how a spark answer becomes quote snapshots. Chart fixtures are rendered to JSON, cut out
 * of their chart envelope and wrapped as spark series, then parsed and appended against a symbol
 * map and a supplied "now". The cases cover which price wins, the session it belongs to, the bases
 * that go with that session, and the series that yield nothing. One test sends the same JSON
 * through a fake service to cover the fetch path. Fixture times are in seconds, while snapshots
 * and the append call use milliseconds, hence the repeated factor of 1000.
 */
#include "qx/adapters/yahoo/yahoo_spark.hpp"

#include <gtest/gtest.h>

#include "qx/adapters/yahoo/yahoo_quotes.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

using test::ChartBar;
using test::ChartSession;
using test::ChartSpec;
using test::edt_s;

// Dereferenced during static initialization, so the market, exchange and ticker must form a valid
// id before any test can run.
const SymbolId kAapl = *SymbolId::create(Market::US, "NASDAQ", "AAPL");

// Tuesday 16 June 2026 and the Monday before, New York summer time (seconds).
std::int64_t tue(int hh, int mm, int ss = 0) { return edt_s(2026, 6, 16, hh, mm) + ss; }
std::int64_t mon(int hh, int mm) { return edt_s(2026, 6, 15, hh, mm); }

// One value fills open, high, low and close, so a null close makes the whole bar null while its
// volume stays 100.
ChartBar bar(std::int64_t ts, std::optional<double> close) { return ChartBar{ts, close, close, close, close, 100}; }

// Tuesday's sessions as the chart reports them.
ChartSpec tuesday(std::string granularity, std::vector<ChartBar> bars) {
  ChartSpec s;
  s.granularity = std::move(granularity);
  s.symbol = "AAPL";
  s.pre = {ChartSession{tue(4, 0), tue(9, 30)}};
  s.regular = {ChartSession{tue(9, 30), tue(16, 0)}};
  s.post = {ChartSession{tue(16, 0), tue(20, 0)}};
  s.bars = std::move(bars);
  return s;
}

// The chart result of a spec, with meta keys the chart writer does not know added.
std::string result_json(const ChartSpec& spec, const std::string& extra_meta = "") {
  // The cut is by length alone: the head and tail below must match the envelope written by
  // chart_body character for character, or the slice is no longer a valid result object.
  std::string body = test::chart_body(spec);
  const std::string head = R"({"chart":{"result":[)";
  const std::string tail = R"(],"error":null}})";
  std::string result = body.substr(head.size(), body.size() - head.size() - tail.size());
  // The 17 is the length of "currency":"USD", with its quotes, colon and comma. The extra keys go
  // in right after it and must come without a trailing comma. If the writer stopped emitting that
  // text, find would return npos and replace would throw.
  if (!extra_meta.empty())
    result.replace(result.find(R"("currency":"USD",)"), 17, R"("currency":"USD",)" + extra_meta + ",");
  return result;
}

// Each pair is a series symbol and a ready-made result object, pasted in unescaped. The series
// symbol is separate from the symbol in the result's meta, so tests can make the two disagree.
std::string spark_body(const std::vector<std::pair<std::string, std::string>>& series) {
  std::string out = R"({"spark":{"result":[)";
  for (std::size_t i = 0; i < series.size(); ++i)
    out +=
        std::string(i ? "," : "") + R"({"symbol":")" + series[i].first + R"(","response":[)" + series[i].second + "]}";
  return out + R"(],"error":null}})";
}

// An empty return normally means the series was read but refused. An unreadable answer also
// returns empty, but fails the test first, so a case expecting no snapshot cannot pass on broken
// JSON.
std::optional<QuoteSnapshot> convert(const std::string& result, std::int64_t now_s, std::string symbol = "AAPL") {
  auto answer = read_yahoo_spark_response_json(spark_body({{symbol, result}}));
  EXPECT_TRUE(answer) << result;
  if (!answer) return std::nullopt;
  std::vector<QuoteSnapshot> out;
  // The map holds AAPL alone, so a series under another ticker has no id to be filed under.
  append_yahoo_spark_series(*answer, YahooSymbolMap{{"AAPL", kAapl}}, now_s * 1000, out);
  EXPECT_LE(out.size(), 1u);
  if (out.empty()) return std::nullopt;
  return out.front();
}

TEST(YahooSpark, RegularMinuteBarsPreferTheFresherMetaPrice) {
  struct Case {
    std::string what;
    std::int64_t market_time;
    double last;
    std::int64_t ts;
    QuoteSource source;
  };
  const Case cases[] = {
      {"meta price newer than the bar", tue(15, 59, 30), 10.1, tue(15, 59, 30), QuoteSource::Ticker},
      {"meta price older than the bar", tue(15, 58, 30), 10.0, tue(15, 59), QuoteSource::Candle},
  };
  for (const auto& c : cases) {
    // The null 16:00 bar must be passed over, leaving 15:59 at 10.0 as the last bar to weigh
    // against the meta price. A meta time of 15:59:30 beats that bar's start, 15:58:30 does not.
    ChartSpec spec = tuesday("1m", {bar(tue(15, 58), 9.9), bar(tue(15, 59), 10.0), bar(tue(16, 0), std::nullopt)});
    spec.market_time = c.market_time;
    spec.price = 10.1;
    // The stale meta price differs from both expected values, so picking it by mistake would show
    // in the last price.
    if (c.source == QuoteSource::Candle) spec.price = 9.95;
    auto q = convert(result_json(spec, R"("chartPreviousClose":8)"), tue(15, 59, 40));
    ASSERT_TRUE(q) << c.what;
    EXPECT_EQ(q->symbol, kAapl) << c.what;
    EXPECT_EQ(q->facts.session, SessionKind::REGULAR) << c.what;
    EXPECT_EQ(q->last, c.last) << c.what;
    EXPECT_EQ(q->ts, c.ts * 1000) << c.what;
    EXPECT_EQ(q->source, c.source) << c.what;
    EXPECT_EQ(q->facts.dayBase, (PricePoint{8, std::nullopt})) << c.what;
    // Traced from a previous close of 8: 10.1 gives 26.25 percent and 10.0 gives 25 percent.
    EXPECT_DOUBLE_EQ(*q->changePct, (c.last / 8 - 1) * 100) << c.what;
    EXPECT_FALSE(q->facts.regular) << c.what;  // never in the regular session
    EXPECT_FALSE(q->facts.extendedBase) << c.what;
    EXPECT_FALSE(q->facts.marketClosed) << c.what;
  }
}

TEST(YahooSpark, FiveMinuteBarsAreStampedOnTheirBucket) {
  // The 15:57 bar lies off the five-minute grid and is stamped 15:55. The meta price of 10.6 at
  // 15:57:30 is later than the bar, yet the candle still wins, unlike with one-minute bars.
  ChartSpec spec = tuesday("5m", {bar(tue(15, 50), 10.0), bar(tue(15, 57), 10.5)});
  spec.market_time = tue(15, 57, 30);
  spec.price = 10.6;
  auto q = convert(result_json(spec), tue(15, 58));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->ts, tue(15, 55) * 1000);
  EXPECT_EQ(q->last, 10.5);
  EXPECT_EQ(q->source, QuoteSource::Candle);
  EXPECT_FALSE(q->changePct);  // no previous close
}

TEST(YahooSpark, ExtendedSessionsTakeTheirBases) {
  // After hours, with today's regular close in the meta.
  ChartSpec post = tuesday("1m", {bar(tue(16, 59), 10.5), bar(tue(17, 0), 10.4)});
  // The meta point is the regular close here, not a rival for the last price. It serves as regular
  // point and extended base, and the day's change compares it with the previous close: 10.2 over
  // 10 is 2 percent, where the post-market 10.4 would give 4.
  post.market_time = tue(16, 0);
  post.price = 10.2;
  auto q = convert(result_json(post, R"("chartPreviousClose":10)"), tue(17, 1));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->facts.session, SessionKind::POST);
  EXPECT_EQ(q->last, 10.4);
  EXPECT_EQ(q->ts, tue(17, 0) * 1000);
  EXPECT_EQ(q->facts.regular, (PricePoint{10.2, tue(16, 0) * 1000}));
  EXPECT_EQ(q->facts.extendedBase, q->facts.regular);
  EXPECT_EQ(q->facts.dayBase, (PricePoint{10, std::nullopt}));
  EXPECT_NEAR(*q->changePct, 2.0, 1e-9);

  // Before the open, with yesterday's regular close in the meta.
  ChartSpec pre = tuesday("1m", {bar(tue(8, 0), 10.3)});
  // Monday's close is the base for Tuesday's pre-market. No day base or change is expected even
  // though a previous close of 10 is present, because Tuesday has no regular price yet.
  pre.market_time = mon(16, 0);
  pre.price = 10.2;
  q = convert(result_json(pre, R"("chartPreviousClose":10)"), tue(8, 0, 30));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->facts.session, SessionKind::PRE);
  EXPECT_EQ(q->facts.extendedBase, (PricePoint{10.2, mon(16, 0) * 1000}));
  EXPECT_FALSE(q->facts.dayBase);
  EXPECT_FALSE(q->changePct);

  // Before the open without a usable regular point: the previous close is the base.
  pre.market_time.reset();
  // Without a market time the meta price of 10.2 cannot be placed, so the base drops to 10 and
  // carries no timestamp.
  q = convert(result_json(pre, R"("chartPreviousClose":10)"), tue(8, 0, 30));
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->facts.regular);
  EXPECT_EQ(q->facts.extendedBase, (PricePoint{10, std::nullopt}));
}

TEST(YahooSpark, TheFullDayPriceIsTheOvernightMarket) {
  ChartSpec spec = tuesday("1m", {bar(tue(19, 58), 9.9), bar(tue(19, 59), 10.0)});
  spec.market_time = tue(16, 0);
  spec.price = 9.8;
  // At 21:00 the post session has ended, so the differing full-day price becomes the last price.
  // It has no time of its own in this JSON and is stamped with "now".
  auto q = convert(result_json(spec, R"("fulldayPrice":10.2,"chartPreviousClose":9.6)"), tue(21, 0));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->facts.session, SessionKind::OVERNIGHT);
  EXPECT_EQ(q->last, 10.2);
  EXPECT_EQ(q->ts, tue(21, 0) * 1000);
  EXPECT_EQ(q->source, QuoteSource::Ticker);
  // Today's regular close: extended base, and the day's change from it.
  EXPECT_EQ(q->facts.extendedBase, (PricePoint{9.8, tue(16, 0) * 1000}));
  EXPECT_EQ(q->facts.dayBase, (PricePoint{9.6, std::nullopt}));
  EXPECT_NEAR(*q->changePct, (9.8 / 9.6 - 1) * 100, 1e-9);

  // Equal to the last close (within 1e-6) it is that bar, not an overnight print.
  q = convert(result_json(spec, R"("fulldayPrice":10.0000005)"), tue(21, 0));
  // The difference is 0.0000005, inside the tolerance, so the result keeps the bar's exact 10.0.
  ASSERT_TRUE(q);
  EXPECT_EQ(q->facts.session, SessionKind::POST);
  EXPECT_EQ(q->last, 10.0);
  // And outside an overnight window the chart's own session holds.
  q = convert(result_json(spec, R"("fulldayPrice":10.2)"), tue(19, 59, 30));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->facts.session, SessionKind::POST);
}

TEST(YahooSpark, UnusableSeriesGiveNoSnapshot) {
  const ChartSpec good = tuesday("1m", {bar(tue(11, 0), 187.2), bar(tue(11, 1), std::nullopt)});
  // A null last close falls back to the bar before it.
  auto q = convert(result_json(good), tue(11, 2));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->last, 187.2);
  EXPECT_EQ(q->ts, tue(11, 0) * 1000);

  ChartSpec lower = good;
  lower.symbol = "aapl";
  EXPECT_TRUE(convert(result_json(lower), tue(11, 2))) << "meta symbol in lower case";
  EXPECT_TRUE(convert(result_json(good), tue(11, 2), "aapl")) << "series symbol in lower case";

  ChartSpec two_minutes = good;
  two_minutes.granularity = "2m";
  ChartSpec other_listing = good;
  other_listing.symbol = "MSFT";
  ChartSpec no_symbol = good;
  no_symbol.symbol.reset();
  // A zero close counts as no price, just like a null one, which leaves this series without a bar
  // to fall back on.
  ChartSpec no_valid_bar = tuesday("1m", {bar(tue(11, 0), 0), bar(tue(11, 1), std::nullopt)});
  // 02:00 lies in no reported period and outside the regular hours.
  ChartSpec no_period = tuesday("1m", {bar(tue(2, 0), 10)});
  const std::pair<std::string, ChartSpec> cases[] = {
      {"2m granularity", two_minutes}, {"another listing", other_listing}, {"no meta symbol", no_symbol},
      {"no valid bar", no_valid_bar},  {"no period", no_period},
  };
  for (const auto& [what, spec] : cases) EXPECT_FALSE(convert(result_json(spec), tue(11, 2))) << what;
  EXPECT_FALSE(convert(result_json(good), tue(11, 2), "MSFT")) << "symbol not asked";

  // One bad series costs only its own snapshot.
  auto answer = read_yahoo_spark_response_json(
      spark_body({{"AAPL", result_json(two_minutes)}, {"MSFT", result_json(other_listing)}}));
  ASSERT_TRUE(answer);
  std::vector<QuoteSnapshot> out;
  // Both ids are in the map this time, so the missing AAPL snapshot can only come from its 2m
  // granularity. The MSFT result was refused above under the AAPL series and is accepted here
  // under its own.
  const SymbolId msft = *SymbolId::create(Market::US, "NASDAQ", "MSFT");
  append_yahoo_spark_series(*answer, YahooSymbolMap{{"AAPL", kAapl}, {"MSFT", msft}}, tue(11, 2) * 1000, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].symbol, msft);
}

TEST(YahooSpark, PublicEndpointQuotesComeFromTheSparkSeries) {
  test::YahooService service;
  // The wall clock is static state shared by tests using it, so it is set before the fetch. It
  // decides the session and is expected back as receivedAt.
  test::TestClocks::wall_ms = tue(11, 2) * 1000;
  const ChartSpec good = tuesday("1m", {bar(tue(11, 0), 187.2)});
  ChartSpec two_minutes = good;
  two_minutes.granularity = "2m";
  service.on("/v7/finance/spark",
             test::http_reply(200, spark_body({{"MSFT", result_json(two_minutes)}, {"AAPL", result_json(good)}})));
  auto made = YahooAdapter::create(service.config(&test::TestClocks::wall))->with_settings(std::nullopt, std::nullopt);
  ASSERT_TRUE(made);
  // The reference form of dynamic_cast throws if with_settings returns another adapter type, which
  // ends the test at once.
  const auto& adapter = dynamic_cast<const YahooAdapter&>(**made);
  auto quotes = test::block_on(
      fetch_yahoo_quotes(adapter, {*SymbolId::create(Market::US, "NASDAQ", "MSFT"), kAapl}, RequestPriority::High));
  ASSERT_TRUE(quotes) << quotes.error().debug();
  // MSFT was requested but its 2m series is dropped. The fetch still succeeds with the remaining
  // quote instead of reporting an error.
  ASSERT_EQ(quotes->size(), 1u);
  EXPECT_EQ((*quotes)[0].symbol, kAapl);
  EXPECT_EQ((*quotes)[0].last, 187.2);
  EXPECT_EQ((*quotes)[0].receivedAt, tue(11, 2) * 1000);
}

// Only top-level keys count, so "close", "a" and "b" are left out, and the repeated "^GSPC" keeps
// its first position.
TEST(YahooSpark, ListsVersionEightKeysInAnswerOrder) {
  EXPECT_EQ(yahoo_spark_item_order(R"( {"^GSPC":{"close":[1]},"BRK-B":{"a":[{"b":2}]},"^GSPC":{}} )"),
            (std::vector<std::string>{"^GSPC", "BRK-B"}));
  EXPECT_TRUE(yahoo_spark_item_order("{}").empty());
}

}  // namespace
}  // namespace qx::adapters
