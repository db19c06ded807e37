/*
 * Drives the US adapter's fetch_quotes against a loopback HTTP service and checks both the
 * requests it sends and the snapshots it builds from the replies. A test installs a reply handler,
 * builds an adapter on that service and blocks on the call. Most handlers ignore the request, so
 * the adapter itself has to match reply rows to the symbols asked for. The clock also belongs to
 * the service, and the tests that depend on the trading session set it by hand.
 */
#include <gtest/gtest.h>

#include "eastmoney_us_service.hpp"
#include "qx/model/chart_answer.hpp"

namespace qx::adapters {
namespace {

using test::ok;
using test::query_text;
using test::utc_ms;

using test::sym;

// The total stays 1 however many items are passed, so a test with several rows also shows that the
// adapter does not stop at that count.
std::string rows(const std::string& items) { return R"({"rc":0,"data":{"total":1,"diff":[)" + items + "]}}"; }

// The extra text must be empty or start with a comma, because it is pasted straight after the
// name. The market is written as a JSON number, which the adapter insists on.
std::string row(const std::string& code, int market, const std::string& extra) {
  return R"({"f12":")" + code + R"(","f13":)" + std::to_string(market) + R"(,"f14":"Name")" + extra + "}";
}

TEST(EmUsQuotes, BatchesOfThirtyInOneRequestEach) {
  test::EastmoneyService service;
  service.on([](const test::RecordedRequest&) { return ok(rows("")); });
  auto a = test::us_adapter(service);
  // An empty symbol list is a success that sends no request.
  auto none = test::block_on(a->fetch_quotes({}, RequestPriority::High));
  ASSERT_TRUE(none);
  EXPECT_TRUE(service.targets().empty());

  std::vector<SymbolId> symbols;
  // One symbol more than a batch holds: S0 to S29 fill the first request and S30 travels alone in
  // the second.
  for (int i = 0; i < 31; ++i) symbols.push_back(sym("US:NASDAQ:S" + std::to_string(i)));
  auto r = test::block_on(a->fetch_quotes(symbols, RequestPriority::High));
  ASSERT_TRUE(r);
  const auto targets = service.targets();
  ASSERT_EQ(targets.size(), 2u);
  // Entries are one more than the commas, so 29 commas mean 30 secids.
  const auto count = [](const std::string& secids) { return std::count(secids.begin(), secids.end(), ',') + 1; };
  EXPECT_EQ(count(query_text(targets[0], "secids")), 30);
  EXPECT_EQ(query_text(targets[1], "secids"), "105.S30");
  EXPECT_EQ(targets[1], "/api/qt/ulist.np/get?fltt=2&secids=105.S30&fields=f12,f14,f2,f3,f5,f13,f124,f18");
}

TEST(EmUsQuotes, SecidsComeFromTheCacheOrTheExchangeAndRepeatsAreAskedOnce) {
  test::EastmoneyService service;
  service.on([](const test::RecordedRequest&) { return ok(rows(row("BRK_B", 106, R"(,"f2":410.5)"))); });
  auto a = test::us_adapter(service);
  remember_em_us_listing(*a, sym("US:NASDAQ:BRK-B"), "106.BRK_B");
  // Four symbols become two secids. The first takes 106 from the cache although NASDAQ alone would
  // give 105, SPY gets 107 from ARCA, and both NYSE spellings of BRK end at 106.BRK_B, which is
  // already in the list.
  auto r = test::block_on(a->fetch_quotes(
      {sym("US:NASDAQ:BRK-B"), sym("US:ARCA:SPY"), sym("US:NYSE:BRK.B"), sym("US:NYSE:BRK-B")}, RequestPriority::High));
  ASSERT_TRUE(r);
  EXPECT_EQ(query_text(service.targets()[0], "secids"), "106.BRK_B,107.SPY");
  // SPY has no row in the reply and is simply left out; a missing row is not an error.
  ASSERT_EQ(r->quotes.size(), 1u);
  EXPECT_EQ(r->quotes[0]->symbol.to_string(), "US:NASDAQ:BRK-B");  // the first of the repeated listing
  EXPECT_EQ(a->cached_listing_count(), 1u);                   // quotes never write the cache
}

TEST(EmUsQuotes, RowsBecomeSnapshots) {
  test::EastmoneyService service;
  service.set_now(utc_ms(2024, 3, 8, 15, 0));  // Friday 10:00 New York
  service.on([](const test::RecordedRequest&) {
    return ok(rows(row("aapl", 105, R"(,"f2":175.5,"f3":-1.25,"f5":-3,"f18":0,"f124":1709910000)") + "," +
                   row("MSFT", 105, R"(,"f2":"-","f3":1,"f5":10)") + "," +           // no price
                   row("TSLA", 105, R"(,"f2":0)") + "," + row("NVDA", 105, R"(,"f2":-1)") + "," +
                   row("AMD", 105, R"(,"f2":null)") + "," + row("XOM", 106, R"(,"f2":1)") + "," +  // not asked
                   row("META", 105, R"(,"f2":500,"f5":0,"f18":490.5,"f124":1.5)")));
  });
  auto a = test::us_adapter(service);
  auto r = test::block_on(a->fetch_quotes({sym("US:NASDAQ:AAPL"), sym("US:NASDAQ:MSFT"), sym("US:NASDAQ:TSLA"),
                                           sym("US:NASDAQ:NVDA"), sym("US:NASDAQ:AMD"), sym("US:NASDAQ:META")},
                                          RequestPriority::High));
  ASSERT_TRUE(r);
  // Only AAPL and META survive of the seven rows. A price that is a dash, zero, negative or null
  // drops its row, and XOM is dropped although its price is good. The lower-case code still
  // matches.
  ASSERT_EQ(r->quotes.size(), 2u);
  const QuoteSnapshot& aapl = *r->quotes[0];
  EXPECT_EQ(aapl.symbol.to_string(), "US:NASDAQ:AAPL");
  EXPECT_EQ(aapl.last, 175.5);
  EXPECT_EQ(aapl.changePct, -1.25);
  // A negative volume counts as unknown, while META's zero below is kept as a real value.
  EXPECT_FALSE(aapl.volume);
  // The reply counts seconds and the snapshot milliseconds: 1709910000 * 1000.
  EXPECT_EQ(aapl.ts, 1709910000000);
  EXPECT_EQ(aapl.receivedAt, utc_ms(2024, 3, 8, 15, 0));
  EXPECT_EQ(aapl.source, QuoteSource::Ticker);
  EXPECT_EQ(aapl.facts.provider, "");
  EXPECT_EQ(aapl.facts.session, SessionKind::REGULAR);
  EXPECT_FALSE(aapl.facts.marketClosed);
  EXPECT_EQ(aapl.facts.regular, (PricePoint{175.5, 1709910000000}));
  // A previous close of 0 gives no day base.
  EXPECT_FALSE(aapl.facts.dayBase);
  const QuoteSnapshot& meta = *r->quotes[1];
  EXPECT_EQ(meta.volume, 0);
  // A fractional time such as 1.5 is treated as no time at all; the price is still kept.
  EXPECT_FALSE(meta.ts);
  EXPECT_EQ(meta.facts.regular, (PricePoint{500, std::nullopt}));
  EXPECT_EQ(meta.facts.dayBase, (PricePoint{490.5, std::nullopt}));
}

TEST(EmUsQuotes, TheMarketIsClosedOutsideTheRegularSession) {
  struct Case {
    std::int64_t now;
    bool closed;
  };
  // New York is still on winter time on these dates, so its clock is UTC minus 5 hours.
  const Case cases[] = {
      {utc_ms(2024, 3, 8, 15, 0), false},  // Friday 10:00 EST
      {utc_ms(2024, 3, 8, 8, 0), true},    // 03:00
      {utc_ms(2024, 3, 8, 22, 0), true},   // 17:00
      {utc_ms(2024, 3, 9, 15, 0), true},   // Saturday 10:00
  };
  test::EastmoneyService service;
  service.on([](const test::RecordedRequest&) { return ok(rows(row("AAPL", 105, R"(,"f2":1)"))); });
  auto a = test::us_adapter(service);
  for (const Case& c : cases) {
    // The same adapter serves every case, so the clock has to be read on each call and not once at
    // creation.
    service.set_now(c.now);
    auto r = test::block_on(a->fetch_quotes({sym("US:NASDAQ:AAPL")}, RequestPriority::High));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->quotes.size(), 1u);
    EXPECT_EQ(r->quotes[0]->facts.marketClosed, c.closed) << c.now;
    // The session label stays REGULAR even when the market is closed; only marketClosed changes.
    EXPECT_EQ(r->quotes[0]->facts.session, SessionKind::REGULAR);
  }
}

TEST(EmUsQuotes, FailuresEndTheWholeCall) {
  {
    test::EastmoneyService service;
    // The market comes as a string here, and this one badly typed field fails the whole call
    // instead of dropping the row.
    service.on([](const test::RecordedRequest&) { return ok(rows(R"({"f12":"AAPL","f13":"105","f2":1})")); });
    auto a = test::us_adapter(service);
    auto r = test::block_on(a->fetch_quotes({sym("US:NASDAQ:AAPL")}, RequestPriority::High));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, MarketErrorKind::Parse);
    EXPECT_EQ(r.error().message().rfind("upstream parse error: Invalid market data (Data at 1:", 0), 0u)
        << r.error().message();
  }
  {
    test::EastmoneyService service;
    service.on([](const test::RecordedRequest& req) {
      // Only the second batch holds S30. The first batch is answered with a good row, yet the call
      // returns the error and no partial list.
      if (query_text(req.target, "secids").find("S30") != std::string::npos) return test::http_reply(429, "{}");
      return ok(rows(row("S0", 105, R"(,"f2":1)")));
    });
    auto a = test::us_adapter(service);
    std::vector<SymbolId> symbols;
    for (int i = 0; i < 31; ++i) symbols.push_back(sym("US:NASDAQ:S" + std::to_string(i)));
    auto r = test::block_on(a->fetch_quotes(symbols, RequestPriority::High));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MarketError::rate_limited("us-eastmoney"));
  }
  // Four shapes of a reply without rows, from a null data object to a missing list, all read as an
  // empty success.
  for (const char* empty : {R"({"data":null})", R"({"rc":0})", R"({"data":{"diff":null}})", R"({"data":{}})"}) {
    test::EastmoneyService service;
    service.on([&](const test::RecordedRequest&) { return ok(empty); });
    auto a = test::us_adapter(service);
    auto r = test::block_on(a->fetch_quotes({sym("US:NASDAQ:AAPL")}, RequestPriority::High));
    ASSERT_TRUE(r) << empty;
    EXPECT_TRUE(r->quotes.empty()) << empty;
  }
}

}  // namespace
}  // namespace qx::adapters
