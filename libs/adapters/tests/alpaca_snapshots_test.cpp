/*
 * Checks how symbols become snapshot requests and how the replies become quotes. fetch_quotes
 * splits its symbols into chunks, sends one request per chunk in turn, matches reply entries to
 * the codes asked for, and stores closes in the price maps as it goes. The tests read the recorded
 * targets for the first half and the quotes and maps for the second. The service clock, not the
 * trade time, decides whether the market counts as closed. The probe at the end uses a separate
 * address and needs only a numeric trade price.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "alpaca_service.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/testing/parse.hpp"

namespace qx::adapters {
namespace {

using test::AlpacaService;
using test::alpaca_utc;
using test::json_reply;

using test::sym;

// The codes of the "symbols" value of a snapshot target.
std::vector<std::string> asked(const std::string& target) {
  const std::string head = "/v2/stocks/snapshots?symbols=";
  EXPECT_TRUE(target.starts_with(head)) << target;
  // The feed must close the target: its text is 9 characters long, so end + 9 has to be the full
  // length.
  const std::size_t end = target.find("&feed=iex");
  EXPECT_EQ(end + 9, target.size()) << target;
  std::vector<std::string> out;
  std::string list = target.substr(head.size(), end - head.size());
  // Codes are split at bare commas and left percent-encoded, so a %2C inside a code does not split
  // it. At the last code comma is npos, and substr then takes the rest of the list.
  for (std::size_t at = 0;;) {
    const std::size_t comma = list.find(',', at);
    out.push_back(list.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

TEST(AlpacaSnapshots, ChunksOfFortyOneAfterTheOther) {
  AlpacaService service;
  service.on([](const test::RecordedRequest&) { return json_reply("{}"); });
  auto a = service.adapter();
  // An empty list succeeds without a request, which the target check below confirms.
  auto none = test::block_on(a->fetch_quotes({}, RequestPriority::High));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->quotes.empty());
  EXPECT_TRUE(service.targets().empty());

  std::vector<SymbolId> symbols;
  for (int i = 0; i < 41; ++i) symbols.push_back(sym("US:NASDAQ:S" + std::to_string(i)));
  // This makes 42 symbols, and chunks are cut before repeats are removed. The first 40 run from
  // S0, twice, to S38 and give 39 codes; S39 and S40 are left for the second request.
  symbols.insert(symbols.begin() + 1, sym("US:NYSE:S0"));  // the same code again: asked once
  ASSERT_TRUE(test::block_on(a->fetch_quotes(symbols, RequestPriority::High)));
  const auto targets = service.targets();
  ASSERT_EQ(targets.size(), 2u);
  const auto first = asked(targets[0]);
  EXPECT_EQ(first.size(), 39u);
  EXPECT_EQ(first[0], "S0");
  EXPECT_EQ(first[1], "S1");
  EXPECT_EQ(asked(targets[1]), (std::vector<std::string>{"S39", "S40"}));
  EXPECT_EQ(service.requests()[0].header("APCA-API-KEY-ID"), "PKCANARY01");
}

TEST(AlpacaSnapshots, CodesArePercentEncodedInTheList) {
  AlpacaService service;
  service.on([](const test::RecordedRequest&) { return json_reply("{}"); });
  auto a = service.adapter();
  SymbolId odd = sym("US:NASDAQ:AAPL");
  // Set directly on the field to get reserved characters into the code. Its comma is encoded while
  // the comma between the two codes stays bare, so the list still reads as two entries.
  odd.code = "x&feed=sip,y";
  ASSERT_TRUE(test::block_on(a->fetch_quotes({sym("US:NYSE:BRK.B"), odd}, RequestPriority::High)));
  EXPECT_EQ(service.targets()[0], "/v2/stocks/snapshots?symbols=BRK.B,X%26FEED%3DSIP%2CY&feed=iex");
}

// The change as the adapter computes it, in 64-bit floating point.
double pct(double price, double base) { return (price / base - 1) * 100; }

// One reply entry and what must follow from it. An empty optional means that the value must be
// absent, not that it goes unchecked.
struct SnapCase {
  const char* name;
  std::string entry;          // the snapshot object of AAPL
  std::optional<double> last; // none: no quote
  std::optional<double> change;
  // Comes from the trade alone: empty if the price was taken from the daily bar or the trade time
  // cannot be read.
  std::optional<std::int64_t> ts;
  std::optional<SessionKind> session;
  // Set only when the price is from outside the regular session and a regular close is known.
  std::optional<PricePoint> regular;
  std::optional<PricePoint> day_base;
  std::optional<double> volume;
  // Closes expected in the adapter's price maps under AAPL. They are checked even when no quote is
  // made.
  std::optional<double> prev_map, regular_map;
};

// Gives a bare member without outer braces, so the caller joins members with commas and wraps
// them.
std::string trade(double p, const std::string& t) {
  return R"("latestTrade":{"t":")" + t + R"(","x":"V","p":)" + json::format_f64(p) + R"(,"s":100})";
}
// The extra text goes just before the closing brace and must therefore begin with its own comma.
std::string daily(const std::string& key, double c, const std::string& extra = "") {
  return "\"" + key + R"(":{"t":"2024-01-09T05:00:00Z","o":1,"h":1000,"l":0.5,"c":)" + json::format_f64(c) + extra +
         "}";
}

TEST(AlpacaSnapshots, SnapshotsBecomeQuotes) {
  // Wednesday 2024-01-10 (New York is UTC-5), and Saturday 2024-01-13.
  const std::string at10 = "2024-01-10T15:00:00.250Z";
  const std::string at17 = "2024-01-10T22:00:00Z";
  const std::string saturday = "2024-01-13T15:00:00Z";
  const std::int64_t t10 = alpaca_utc(2024, 1, 10, 15, 0) + 250;
  const std::int64_t t17 = alpaca_utc(2024, 1, 10, 22, 0);
  const std::int64_t tsat = alpaca_utc(2024, 1, 13, 15, 0);
  const PricePoint p80{80, std::nullopt}, p100{100, std::nullopt}, p102{102, std::nullopt};
  // A trade price of 0 is unusable, so the daily path row falls back to the daily close: 100 / 80
  // - 1 is 25 %. In the post trade row last is 105, but the change compares the two closes, 102
  // and 100, and gives about 2 %. On Saturday a price equal to the daily close of 102 counts as
  // REGULAR, while 102.5 counts as OVERNIGHT. In the row with no usable price the maps stay empty
  // too, although a previous close of 100 is present.
  const SnapCase cases[] = {
      {"daily path", "{" + trade(0, at10) + "," + daily("dailyBar", 100) + "," + daily("prevDailyBar", 80) + "}", 100,
       25, std::nullopt, std::nullopt, std::nullopt, p80, std::nullopt, 80, 100},
      {"regular trade", "{" + trade(105, at10) + "," + daily("prevDailyBar", 100) + "}", 105, pct(105, 100), t10,
       SessionKind::REGULAR, std::nullopt, p100, std::nullopt, 100, std::nullopt},
      {"post trade", "{" + trade(105, at17) + "," + daily("dailyBar", 102, R"(,"v":123456)") + "," +
                         daily("prevDailyBar", 100) + "}",
       105, pct(102, 100), t17, SessionKind::POST, p102, p100, 123456, 100, 102},
      {"saturday at the close", "{" + trade(102, saturday) + "," + daily("dailyBar", 102) + "," +
                                    daily("prevDailyBar", 100) + "}",
       102, pct(102, 100), tsat, SessionKind::REGULAR, std::nullopt, p100, std::nullopt, 100, 102},
      {"saturday away from it", "{" + trade(102.5, saturday) + "," + daily("dailyBar", 102) + "," +
                                    daily("prevDailyBar", 100) + "}",
       102.5, pct(102, 100), tsat, SessionKind::OVERNIGHT, p102, p100, std::nullopt, 100, 102},
      {"post without closes", "{" + trade(105, at17) + "}", 105, std::nullopt, t17, SessionKind::POST, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"unreadable trade time", "{" + trade(105, "yesterday") + "," + daily("prevDailyBar", 100) + "}", 105, pct(105, 100),
       std::nullopt, std::nullopt, std::nullopt, p100, std::nullopt, 100, std::nullopt},
      {"negative volume", "{" + trade(105, at10) + "," + daily("dailyBar", 0, R"(,"v":-5)") + "}", 105, std::nullopt,
       t10, SessionKind::REGULAR, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"no usable price", "{" + trade(0, at10) + "," + daily("dailyBar", -1) + "," + daily("prevDailyBar", 100) + "}",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"nulls", R"({"latestTrade":null,"dailyBar":null,"prevDailyBar":null})", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const SnapCase& c : cases) {
    AlpacaService service;  // fresh price maps each time
    // The entry is keyed aapl in lower case, yet it must be matched to the code AAPL. MSFT is
    // added as an entry that no one asked for.
    const std::string body = R"({"aapl":)" + c.entry + R"(,"MSFT":{)" + trade(400, at10) + "}}";
    service.on([&](const test::RecordedRequest&) { return json_reply(body); });
    auto a = service.adapter();
    auto r = test::block_on(a->fetch_quotes({sym("US:NASDAQ:AAPL")}, RequestPriority::High));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(a->prev_close_by_code()->get("AAPL"), c.prev_map) << c.name;
    EXPECT_EQ(a->regular_price_by_code()->get("AAPL"), c.regular_map) << c.name;
    EXPECT_FALSE(a->prev_close_by_code()->get("MSFT")) << c.name;  // not asked for
    // An entry without a usable price is left out of the quotes; the call itself still succeeds.
    if (!c.last) {
      EXPECT_TRUE(r->quotes.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(r->quotes.size(), 1u) << c.name;
    const QuoteSnapshot& q = *r->quotes.front();
    EXPECT_EQ(q.symbol, sym("US:NASDAQ:AAPL")) << c.name;
    EXPECT_EQ(q.last, *c.last) << c.name;
    EXPECT_EQ(q.changePct, c.change) << c.name;
    EXPECT_EQ(q.ts, c.ts) << c.name;
    EXPECT_EQ(q.volume, c.volume) << c.name;
    EXPECT_EQ(q.receivedAt, service.now()) << c.name;
    EXPECT_EQ(q.source, QuoteSource::Ticker) << c.name;
    EXPECT_EQ(q.facts.provider, "") << c.name;
    EXPECT_EQ(q.facts.session, c.session) << c.name;
    EXPECT_EQ(q.facts.regular, c.regular) << c.name;
    // Whenever a regular point is given, the extended-hours change is measured from that same
    // point.
    EXPECT_EQ(q.facts.extendedBase, c.regular) << c.name;
    EXPECT_EQ(q.facts.dayBase, c.day_base) << c.name;
    EXPECT_FALSE(q.facts.marketClosed) << c.name;  // the clock reads Wednesday 10:00
    EXPECT_FALSE(q.facts.rollingBase || q.facts.volume24h || q.facts.error) << c.name;
  }
}

TEST(AlpacaSnapshots, MarketClosedFollowsTheClock) {
  AlpacaService service;
  service.on([](const test::RecordedRequest&) { return json_reply(R"({"AAPL":{)" + trade(101, "2024-01-12T20:00:00Z") + "}}"); });
  auto a = service.adapter();
  // The reply stays the same, a trade from Friday 15:00 New York, and only the clock moves. Two of
  // the clocks are earlier than that trade, which shows that its time plays no part.
  const std::pair<std::int64_t, bool> clocks[] = {
      {alpaca_utc(2024, 1, 13, 15, 0), true},    // Saturday
      {alpaca_utc(2024, 1, 12, 2, 0), true},     // Thursday 21:00 New York
      {alpaca_utc(2024, 1, 12, 10, 0), false},   // Friday 05:00, pre-market
      {alpaca_utc(2024, 1, 12, 22, 0), false},   // Friday 17:00, post-market
  };
  for (const auto& [now, closed] : clocks) {
    // The adapter was built before this and still sees the new time, because it reads the clock
    // during the call.
    service.set_now(now);
    auto r = test::block_on(a->fetch_quotes({sym("US:NASDAQ:AAPL")}, RequestPriority::High));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->quotes.size(), 1u);
    EXPECT_EQ(r->quotes.front()->facts.marketClosed, closed) << now;
  }
}

TEST(AlpacaSnapshots, AFailingChunkFailsTheCallButKeepsEarlierPrices) {
  AlpacaService service;
  service.on([](const test::RecordedRequest& r) {
    // The handler tells the chunks apart by their first code: S0 opens the first forty, and S40 is
    // alone in the second.
    if (asked(r.target).front() == "S0")
      return json_reply(R"({"S0":{)" + trade(11, "2024-01-10T15:00:00Z") + "," + daily("dailyBar", 10.5) + "," +
                        daily("prevDailyBar", 10) + "}}");
    return test::http_reply(429, "{}", {"Retry-After: 0"});
  });
  auto a = service.adapter();
  std::vector<SymbolId> symbols;
  for (int i = 0; i < 41; ++i) symbols.push_back(sym("US:NASDAQ:S" + std::to_string(i)));
  auto r = test::block_on(a->fetch_quotes(symbols, RequestPriority::High));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MarketError::rate_limited("us-alpaca"));
  // One request per chunk, so the 429 was not tried again.
  EXPECT_EQ(service.targets().size(), 2u);
  // Prices are stored as each chunk is read, so those of the first stay although the caller gets
  // no quotes.
  EXPECT_EQ(a->prev_close_by_code()->get("S0"), 10.0);
  EXPECT_EQ(a->regular_price_by_code()->get("S0"), 10.5);
  // Without this the backoff left by the 429 could hold up the next fetch on the same adapter.
  a->rate_limiter()->clear_backoff();

  // A reply the record refuses fails the whole call.
  service.on([](const test::RecordedRequest&) { return json_reply(R"({"AAPL":{"latestTrade":{"p":1}}})"); });
  // A latestTrade with nothing but p is refused as a parse error, unlike one whose time is present
  // but unreadable, which still gives a quote.
  auto bad = test::block_on(a->fetch_quotes({sym("US:NASDAQ:AAPL")}, RequestPriority::High));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, MarketErrorKind::Parse);
}

TEST(AlpacaProbe, LatestTradeOfAapl) {
  AlpacaService service;
  struct Case {
    std::string body;
    bool ok;
  };
  // Only a numeric p inside trade is needed: 187 passes without symbol or time, while the same
  // kind of value in quotes fails.
  const Case cases[] = {
      {R"({"symbol":"AAPL","trade":{"t":"2024-01-10T15:00:00Z","p":187.5,"s":10}})", true},
      {R"({"trade":{"p":187}})", true},
      {R"({"trade":{"p":"187.5"}})", false},
      {R"({"trade":{}})", false},
      {R"({"symbol":"AAPL"})", false},
      {R"([1,2])", false},
  };
  for (const Case& c : cases) {
    service.on([&](const test::RecordedRequest&) { return json_reply(c.body); });
    // Each case gets a new adapter, so no limiter state carries over from one to the next.
    auto r = test::block_on(service.adapter()->probe_rest(RequestPriority::High));
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    if (!c.ok) {
      EXPECT_EQ(r.error().message(), "upstream parse error: Invalid Alpaca trade response") << c.body;
    }
  }
  // Covers the requests of all six cases, failed ones included.
  for (const std::string& t : service.targets()) EXPECT_EQ(t, "/v2/stocks/AAPL/trades/latest?feed=iex");
}

}  // namespace
}  // namespace qx::adapters
