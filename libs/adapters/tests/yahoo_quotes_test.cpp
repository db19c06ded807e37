/*
 * Pins down how fetch_yahoo_quotes turns a list of symbols into HTTP requests and the replies into
 * snapshots. Each test scripts the replies of a local service, sets a fake wall clock and calls
 * the function through an adapter set up as public, keyed or mirrored. The public adapter asks the
 * version-7 spark route alone; the other two ask the quote route first and send the symbols it
 * left unanswered to version-8 spark. The service keeps its requests in order over a whole test,
 * so later checks count on from earlier ones. The adapter holds the state that outlives a call,
 * the pause of a failing quote route.
 */
#include "qx/adapters/yahoo/yahoo_quotes.hpp"

#include <gtest/gtest.h>

#include "qx/adapters/yahoo/yahoo.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::edt_s;
using test::http_reply;
using test::TestClocks;

// The result of create is dereferenced unchecked, so callers must pass an exchange and code that
// it accepts.
SymbolId us(std::string_view exchange, std::string_view code) { return *SymbolId::create(Market::US, exchange, code); }
SymbolId nasdaq(std::string_view code) { return us("NASDAQ", code); }

// Tuesday 16 June 2026, New York summer time.
std::int64_t at_s(int hh, int mm) { return edt_s(2026, 6, 16, hh, mm); }

std::shared_ptr<YahooAdapter> as_yahoo(MarketResult<std::shared_ptr<MarketAdapter>> made) {
  EXPECT_TRUE(made) << (made ? "" : made.error().debug());
  return made ? std::dynamic_pointer_cast<YahooAdapter>(*made) : nullptr;
}

// On the stand-in's address, which the adapter takes for the public endpoint.
std::shared_ptr<YahooAdapter> public_adapter(const test::YahooService& s) {
  return as_yahoo(YahooAdapter::create(s.config(&TestClocks::wall))->with_settings(std::nullopt, std::nullopt));
}
// The stand-in as a user's mirror: the public address is elsewhere.
std::shared_ptr<YahooAdapter> mirror_adapter(const test::YahooService& s) {
  auto config = s.config(&TestClocks::wall);
  // Port 1 differs from the address given as the endpoint below, and that difference is what makes
  // the adapter treat the service as a mirror.
  config.chart_base = "http://127.0.0.1:1";
  return as_yahoo(YahooAdapter::create(config)->with_settings(std::nullopt, s.base()));
}

// The rows go in as raw JSON, so the caller writes the commas between them; an empty string gives
// a valid reply with no rows.
std::string quotes_reply(const std::string& rows) {
  return http_reply(200, R"({"quoteResponse":{"result":[)" + rows + R"(],"error":null}})");
}
const std::string kNoSpark = http_reply(200, R"({"spark":{"result":[],"error":null}})");

// For calls that are expected to succeed: a failure is recorded and turned into an empty list.
// Tests of the error itself call fetch_yahoo_quotes directly.
std::vector<QuoteSnapshot> fetch(const YahooAdapter& a, std::vector<SymbolId> symbols) {
  auto r = block_on(fetch_yahoo_quotes(a, std::move(symbols), RequestPriority::High));
  EXPECT_TRUE(r) << r.error().debug();
  return r ? *r : std::vector<QuoteSnapshot>{};
}

// The pointer leads into the vector passed in, so that vector must outlive it. It is null when no
// snapshot has the code, which is why the tests compare the list of codes before they dereference
// it.
const QuoteSnapshot* find(const std::vector<QuoteSnapshot>& v, std::string_view code) {
  for (const auto& q : v)
    if (q.symbol.code == code) return &q;
  return nullptr;
}

std::vector<std::string> codes(const std::vector<QuoteSnapshot>& v) {
  std::vector<std::string> out;
  for (const auto& q : v) out.push_back(q.symbol.code);
  return out;
}

class YahooQuotes : public ::testing::Test {
 protected:
  // The clock is static and some tests move it, so each test starts again from noon in New York,
  // inside the regular session. The clock counts milliseconds, at_s seconds.
  void SetUp() override { TestClocks::wall_ms = at_s(12, 0) * 1000; }
  test::YahooService service;
};

TEST_F(YahooQuotes, EmptyInputSendsNothing) {
  EXPECT_TRUE(fetch(*public_adapter(service), {}).empty());
  EXPECT_TRUE(fetch(*mirror_adapter(service), {}).empty());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(YahooQuotes, RoutesByEndpointWithExactTargets) {
  // Only AAPL gets a quote row, which leaves ^GSPC and BRK-B for the spark request.
  service.on("/v7/finance/quote", quotes_reply(R"({"symbol":"AAPL","regularMarketPrice":190.5,"regularMarketTime":)" +
                                               std::to_string(at_s(11, 59)) + "}"));
  // Version-8 entries come back in the answer's order, not sorted.
  service.on("/v8/finance/spark", http_reply(200, R"({"^GSPC":{"timestamp":[)" + std::to_string(at_s(11, 55)) +
                                                      R"(],"close":[5000.5]},"BRK-B":{"timestamp":[)" +
                                                      std::to_string(at_s(11, 55)) + R"(],"close":[410.0]}})"));
  service.on("/v7/finance/spark", kNoSpark);
  const std::vector<SymbolId> symbols = {nasdaq("AAPL"), us("NYSE", "^GSPC"), us("NYSE", "BRK-B")};
  // The caret is percent-encoded as %5E, while the hyphen and the separating commas stay as they
  // are.
  const std::string quote = "/v7/finance/quote?symbols=AAPL,%5EGSPC,BRK-B";
  const std::string spark8 = "/v8/finance/spark?symbols=%5EGSPC,BRK-B&range=1d&interval=5m&includePrePost=true";
  const std::string spark7 = "/v7/finance/spark?symbols=AAPL,%5EGSPC,BRK-B&range=1d&interval=1m&includePrePost=true";

  auto mirrored = fetch(*mirror_adapter(service), symbols);
  EXPECT_EQ(service.targets(), (std::vector<std::string>{quote, spark8}));
  // Snapshots from the quote route come first and the spark ones follow; the source field tells
  // them apart.
  EXPECT_EQ(codes(mirrored), (std::vector<std::string>{"AAPL", "^GSPC", "BRK-B"}));
  EXPECT_EQ(mirrored[0].source, QuoteSource::Ticker);
  EXPECT_EQ(mirrored[1].source, QuoteSource::Candle);
  EXPECT_EQ(mirrored[1].last, 5000.5);
  EXPECT_EQ(mirrored[1].facts.session, SessionKind::REGULAR);
  // Exact equality works because the fake clock stands still during the call.
  EXPECT_EQ(mirrored[1].receivedAt, TestClocks::wall());

  // The public address with a key is someone's account: the quote route, with the key.
  auto keyed = as_yahoo(YahooAdapter::create(service.config(&TestClocks::wall))->with_settings("k", std::nullopt));
  EXPECT_EQ(codes(fetch(*keyed, symbols)), (std::vector<std::string>{"AAPL", "^GSPC", "BRK-B"}));
  // The service still holds the mirror's two requests, so those of the keyed adapter are at index
  // 2 and 3.
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].target, quote);
  EXPECT_EQ(requests[3].target, spark8);
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer k");
  EXPECT_EQ(requests[3].header("Authorization"), "Bearer k");

  // The public endpoint asks only the version-7 spark service.
  EXPECT_TRUE(fetch(*public_adapter(service), symbols).empty());
  requests = service.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[4].target, spark7);
  EXPECT_FALSE(requests[4].header("Authorization"));
}

TEST_F(YahooQuotes, CutsTheListIntoBatchesOfTwenty) {
  service.on("/v7/finance/spark", kNoSpark);
  std::vector<SymbolId> symbols;
  // 45 symbols make two full batches and a rest of 5, starting at S0, S20 and S40.
  for (int i = 0; i < 45; ++i) symbols.push_back(nasdaq("S" + std::to_string(i)));
  fetch(*public_adapter(service), symbols);
  std::vector<std::size_t> sizes;
  std::vector<std::string> firsts;
  for (const auto& target : service.targets()) {
    const std::string list = *test::query_param(target, "symbols");
    // A list of n symbols has n - 1 commas.
    sizes.push_back(std::count(list.begin(), list.end(), ',') + 1);
    firsts.push_back(list.substr(0, list.find(',')));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
  EXPECT_EQ(firsts, (std::vector<std::string>{"S0", "S20", "S40"}));
}

TEST_F(YahooQuotes, SendsACodeOnceAndAnswersTheFirstListing) {
  service.on("/v7/finance/quote", quotes_reply(R"({"symbol":"AAPL","regularMarketPrice":190},)"
                                               R"({"symbol":"MSFT","regularMarketPrice":410})"));
  const SymbolId first = nasdaq("AAPL");
  // Two listings share the code AAPL. The request names it once, and the answer goes to the
  // listing that came first in the input; the NYSE one gets no snapshot, hence two results for
  // three symbols.
  auto quotes = fetch(*mirror_adapter(service), {first, us("NYSE", "AAPL"), nasdaq("MSFT")});
  // Every symbol answered: no spark request.
  EXPECT_EQ(service.targets(), std::vector<std::string>{"/v7/finance/quote?symbols=AAPL,MSFT"});
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_EQ(quotes[0].symbol, first);
  EXPECT_EQ(quotes[1].symbol, nasdaq("MSFT"));
}

TEST_F(YahooQuotes, AFailingQuoteServiceIsLeftAloneForFiveMinutes) {
  service.on("/v7/finance/quote", http_reply(500, "{}"));
  service.on("/v8/finance/spark",
             http_reply(200, R"({"AAPL":{"timestamp":[)" + std::to_string(at_s(11, 55)) + R"(],"close":[190.25]}})"));
  // One adapter serves the whole test, because the pause is stored in it; a new adapter for each
  // call would ask the quote route every time.
  auto a = mirror_adapter(service);
  const std::string quote = "/v7/finance/quote?symbols=AAPL";
  const std::string spark = "/v8/finance/spark?symbols=AAPL&range=1d&interval=5m&includePrePost=true";

  auto quotes = fetch(*a, {nasdaq("AAPL")});
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0].last, 190.25);
  EXPECT_EQ(service.targets(), (std::vector<std::string>{quote, spark}));
  const std::int64_t now_s = TestClocks::wall() / 1000;
  // The end of the pause is kept in seconds, so a failure at now_s gives now_s + 300.
  EXPECT_EQ(a->quote_service_paused_until()->load(), now_s + 300);

  // The pause is the adapter's, shared by every call.
  TestClocks::wall_ms = (now_s + 299) * 1000;
  EXPECT_EQ(fetch(*a, {nasdaq("AAPL")}).size(), 1u);
  EXPECT_EQ(service.targets().size(), 3u);
  EXPECT_EQ(service.targets().back(), spark);

  // A reply that does not read fails the same way, and the pause starts again.
  TestClocks::wall_ms = (now_s + 300) * 1000;
  service.on("/v7/finance/quote", http_reply(200, "not json"));
  EXPECT_EQ(fetch(*a, {nasdaq("AAPL")}).size(), 1u);
  EXPECT_EQ(service.targets(), (std::vector<std::string>{quote, spark, spark, quote, spark}));
  EXPECT_EQ(a->quote_service_paused_until()->load(), now_s + 600);
}

TEST_F(YahooQuotes, RateLimitingFailsTheCallWithoutSpark) {
  service.on("/v7/finance/quote", http_reply(429, "{}"));
  auto a = mirror_adapter(service);
  // Unlike a 500, a 429 is passed on to the caller at once: spark is not asked and no pause is
  // set, so the stored time stays 0.
  auto r = block_on(fetch_yahoo_quotes(*a, {nasdaq("AAPL")}, RequestPriority::High));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MarketError::rate_limited("us-equities"));
  EXPECT_EQ(service.targets(), std::vector<std::string>{"/v7/finance/quote?symbols=AAPL"});
  EXPECT_EQ(a->quote_service_paused_until()->load(), 0);
}

TEST_F(YahooQuotes, AnErrorInALaterBatchDiscardsTheEarlierSnapshots) {
  std::string rows;
  for (int i = 0; i < 20; ++i)
    rows += std::string(i ? "," : "") + R"({"symbol":"S)" + std::to_string(i) + R"(","regularMarketPrice":10})";
  service.handle([&](const test::RecordedRequest& r) -> std::optional<std::string> {
    // The batch of 20 starts with S0 and is answered in full, so it needs no spark request. The
    // batch of 5 starts with S20, does not match, and gets a 500 on both routes.
    if (r.target.find("symbols=S0,") != std::string::npos) return quotes_reply(rows);
    return http_reply(500, "{}");
  });
  std::vector<SymbolId> symbols;
  for (int i = 0; i < 25; ++i) symbols.push_back(nasdaq("S" + std::to_string(i)));
  auto r = block_on(fetch_yahoo_quotes(*mirror_adapter(service), symbols, RequestPriority::High));
  ASSERT_FALSE(r);
  // The quote failure alone would only lead to spark; it is the spark failure that ends the call,
  // and the 20 snapshots already read are not returned.
  EXPECT_EQ(r.error().message(), "upstream network error: Market API returned HTTP 500 Internal Server Error");
  EXPECT_EQ(service.targets().size(), 3u);  // quote (answered), quote (500), spark (500)

  // On the public route the same: the second batch's spark failure ends the call.
  service.handle([&](const test::RecordedRequest& r) -> std::optional<std::string> {
    // This handler takes the place of the one above. The first batch gets a valid empty answer,
    // the second a JSON text that stops after its opening brace, hence the Eof error.
    if (r.target.find("symbols=S0,") != std::string::npos) return kNoSpark;
    return http_reply(200, "{");
  });
  r = block_on(fetch_yahoo_quotes(*public_adapter(service), symbols, RequestPriority::High));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, MarketErrorKind::Parse);
  EXPECT_EQ(r.error().text.rfind("Invalid market data (Eof at 1:", 0), 0u) << r.error().text;
}

TEST_F(YahooQuotes, QuoteRowsChooseTheNewestSession) {
  // A pre or post price wins only if its time is strictly later than that of the price it would
  // replace. PRE has regular 1000, pre 1001 and post 1001, so pre wins and post does not. UNTIMED
  // has no regular time to compare with and stays regular. POST has 1002 against 1000 and becomes
  // post.
  service.on("/v7/finance/quote", quotes_reply(R"(
    {"symbol":"PRE","regularMarketPrice":100,"regularMarketTime":1000,"preMarketPrice":101,"preMarketTime":1001,
     "postMarketPrice":99,"postMarketTime":1001,"regularMarketPreviousClose":80,"exchangeDataDelayedBy":15,
     "marketState":"PRE"},
    {"symbol":"UNTIMED","regularMarketPrice":100,"preMarketPrice":101,"preMarketTime":1001,
     "regularMarketPreviousClose":50},
    {"symbol":"ZERO","regularMarketPrice":0,"regularMarketTime":1000},
    {"symbol":"LOWER","regularMarketPrice":5,"marketState":"closed"},
    {"symbol":"UPPER","regularMarketPrice":5,"marketState":"CLOSED"},
    {"symbol":"POST","regularMarketPrice":100,"regularMarketTime":1000,"postMarketPrice":102,"postMarketTime":1002,
     "regularMarketPreviousClose":50},
    {"symbol":"post","regularMarketPrice":1},
    {"symbol":"OTHER","regularMarketPrice":1})"));
  service.on("/v8/finance/spark", http_reply(200, "{}"));
  auto quotes = fetch(*mirror_adapter(service), {nasdaq("PRE"), nasdaq("UNTIMED"), nasdaq("ZERO"), nasdaq("LOWER"),
                                                 nasdaq("UPPER"), nasdaq("POST")});
  // Rows for symbols not asked (as sent: no case folding) are ignored.
  EXPECT_EQ(codes(quotes), (std::vector<std::string>{"PRE", "UNTIMED", "LOWER", "UPPER", "POST"}));
  // The price 0 is no price: the symbol goes to the spark service.
  EXPECT_EQ(service.targets().back(), "/v8/finance/spark?symbols=ZERO&range=1d&interval=5m&includePrePost=true");

  const QuoteSnapshot& pre = *find(quotes, "PRE");
  EXPECT_EQ(pre.facts.session, SessionKind::PRE);  // post is not strictly later than pre
  EXPECT_EQ(pre.last, 101);
  // Yahoo's seconds become milliseconds: 1001 turns into 1001000.
  EXPECT_EQ(pre.ts, 1001000);
  EXPECT_EQ(pre.facts.regular, (PricePoint{100, 1000000}));
  EXPECT_EQ(pre.facts.extendedBase, (PricePoint{100, 1000000}));
  // The previous close comes without a time, so its point has none either.
  EXPECT_EQ(pre.facts.dayBase, (PricePoint{80, std::nullopt}));
  // (100 - 80) / 80 is 25%; the pre-market price 101 would give 26.25%.
  EXPECT_DOUBLE_EQ(*pre.changePct, 25.0);  // from the regular price, not the pre-market one
  EXPECT_EQ(pre.facts.delayMinutes, 15u);
  EXPECT_FALSE(pre.facts.marketClosed);
  EXPECT_EQ(pre.facts.provider, "");
  EXPECT_EQ(pre.source, QuoteSource::Ticker);
  EXPECT_FALSE(pre.volume);

  const QuoteSnapshot& untimed = *find(quotes, "UNTIMED");
  EXPECT_EQ(untimed.facts.session, SessionKind::REGULAR);
  EXPECT_EQ(untimed.last, 100);
  // The row gives no time for the regular price that was chosen, and the pre-market time is not
  // borrowed for it.
  EXPECT_FALSE(untimed.ts);
  EXPECT_FALSE(untimed.facts.extendedBase);
  EXPECT_DOUBLE_EQ(*untimed.changePct, 100.0);

  // The market state is compared with its case: "closed" does not count, "CLOSED" does.
  EXPECT_FALSE(find(quotes, "LOWER")->facts.marketClosed);
  // Without a previous close there is nothing to measure a change against.
  EXPECT_FALSE(find(quotes, "LOWER")->changePct);
  EXPECT_TRUE(find(quotes, "UPPER")->facts.marketClosed);

  const QuoteSnapshot& post = *find(quotes, "POST");
  EXPECT_EQ(post.facts.session, SessionKind::POST);
  EXPECT_EQ(post.last, 102);
  EXPECT_EQ(post.ts, 1002000);
  EXPECT_EQ(post.facts.extendedBase, (PricePoint{100, 1000000}));
  // Again from the regular price: 100 against 50 is 100%, where the post price 102 would give
  // 104%.
  EXPECT_DOUBLE_EQ(*post.changePct, 100.0);
}

TEST_F(YahooQuotes, SparkItemsTakeTheLastValidCloseAndTheDaysRegularClose) {
  // No quote rows, so every symbol goes on to spark.
  service.on("/v7/finance/quote", quotes_reply(""));
  auto ts = [](int hh, int mm) { return std::to_string(at_s(hh, mm)); };
  // A close of null or 0 is not valid. In p1 the last valid one is 101.5 at index 1, but there is
  // a timestamp for index 0 only. ZZZ was not asked for and NONE has no valid close, so neither
  // gives a snapshot.
  service.on("/v8/finance/spark", http_reply(200, R"({
    "p1":{"timestamp":[)" + ts(9, 30) + R"(],"close":[100,101.5,0,null]},
    "PRE":{"timestamp":[)" + ts(8, 0) + R"(],"close":[20],"previousClose":10},
    "POST":{"timestamp":[)" + ts(15, 50) + "," + ts(15, 55) +
                                                      "," + ts(16, 0) + "," + ts(17, 0) +
                                                      R"(],"close":[49,50,null,51],"chartPreviousClose":40},
    "NOBASE":{"timestamp":[)" + ts(11, 0) + R"(],"close":[10],"chartPreviousClose":0,"previousClose":99},
    "ZZZ":{"close":[1]},
    "NONE":{"close":[null,0]}})"));
  auto quotes =
      fetch(*mirror_adapter(service), {nasdaq("P1"), nasdaq("POST"), nasdaq("PRE"), nasdaq("NOBASE"), nasdaq("NONE")});
  // The order is that of the answer, not of the request, and the key p1 is matched to P1 without
  // regard to case, unlike the quote rows.
  EXPECT_EQ(codes(quotes), (std::vector<std::string>{"P1", "PRE", "POST", "NOBASE"}));

  const QuoteSnapshot& p1 = *find(quotes, "P1");
  EXPECT_EQ(p1.last, 101.5);  // its index lies past the one timestamp
  EXPECT_FALSE(p1.ts);
  EXPECT_FALSE(p1.facts.session);
  EXPECT_FALSE(p1.facts.dayBase);
  EXPECT_FALSE(p1.changePct);
  EXPECT_EQ(p1.source, QuoteSource::Candle);

  const QuoteSnapshot& pre = *find(quotes, "PRE");
  EXPECT_EQ(pre.facts.session, SessionKind::PRE);
  // For a pre-market price the previous close 10 becomes the extended base instead of the day
  // base, and the change is (20 - 10) / 10.
  EXPECT_FALSE(pre.facts.dayBase);
  EXPECT_EQ(pre.facts.extendedBase, (PricePoint{10, std::nullopt}));
  EXPECT_DOUBLE_EQ(*pre.changePct, 100.0);

  const QuoteSnapshot& post = *find(quotes, "POST");
  EXPECT_EQ(post.facts.session, SessionKind::POST);
  EXPECT_EQ(post.last, 51);
  EXPECT_EQ(post.ts, at_s(17, 0) * 1000);
  // The 15:55 bar ends with the regular session: its close is the day's close.
  EXPECT_EQ(post.facts.regular, (PricePoint{50, at_s(16, 0) * 1000}));
  EXPECT_EQ(post.facts.extendedBase, post.facts.regular);
  EXPECT_EQ(post.facts.dayBase, (PricePoint{40, std::nullopt}));
  // Here the change uses the last price, (51 - 40) / 40 = 27.5%; the quote route would take the
  // regular close 50 and get 25%.
  EXPECT_DOUBLE_EQ(*post.changePct, 27.5);

  const QuoteSnapshot& nobase = *find(quotes, "NOBASE");
  EXPECT_EQ(nobase.facts.session, SessionKind::REGULAR);
  // A chartPreviousClose of 0 gives no base, and the previousClose of 99 beside it is not used in
  // its place.
  EXPECT_FALSE(nobase.facts.dayBase);
  EXPECT_FALSE(nobase.changePct);
}

TEST(YahooQuoteHelpers, RetainsOnlyTheUnansweredRequests) {
  QuoteSnapshot answered;
  answered.symbol = us("NYSE", "^GSPC");
  // Requests hold codes in percent-encoded form while snapshots hold them plain, so %5EGSPC has to
  // be recognised as ^GSPC. The rest keeps its order.
  std::vector<std::string> requests = {"AAPL", "%5EGSPC", "BRK-B"};
  retain_missing_symbols(requests, std::vector<QuoteSnapshot>{answered});
  EXPECT_EQ(requests, (std::vector<std::string>{"AAPL", "BRK-B"}));
}

}  // namespace
}  // namespace qx::adapters
