/*
 * Runs the Finnhub adapter against scripted loopback services, with a Yahoo service beside it as
 * the fallback for candles. A test sets the Finnhub reply on a rig, has the rig make an adapter
 * with a key and perhaps an endpoint, and waits for the coroutine with block_on. It then checks
 * the answer together with the request targets the services recorded, since many of the rules
 * concern which requests are sent or held back. Quotes and the REST probe also write the adapter's
 * price tables, which outlive a change of settings.
 */
#include "qx/adapters/finnhub/finnhub.hpp"

#include <gtest/gtest.h>

#include "qx/testing/block_on.hpp"
#include "finnhub_service.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::http_reply;
using test::TestClocks;
using namespace test_finnhub;

// The blanks around the key must be gone by the time the header is written. Comparing the whole
// target shows that symbol is the only query parameter, so the key does not travel in the URL
// either.
TEST(FinnhubAdapter, SendsTheTrimmedKeyInItsOwnHeaderOnly) {
  FinnhubRig rig;
  rig.finnhub.on("/api/v1/quote", ok(R"({"c":190.5})"));
  auto adapter = rig.make("  " + std::string(kCanary) + " ");
  ASSERT_TRUE(block_on(adapter->probe_rest(RequestPriority::High)));
  const auto requests = rig.finnhub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/quote?symbol=AAPL");
  EXPECT_EQ(requests[0].header("X-Finnhub-Token"), std::string(kCanary));
  EXPECT_FALSE(requests[0].header("Authorization"));
}

// The descriptor asks only whether a key was given, so three blanks still switch the websocket
// flag on. A request trims the key first, finds nothing left and is refused before it is sent,
// which is why the rig records no Finnhub targets at the end.
TEST(FinnhubAdapter, AKeyOfBlanksCountsForTheFlagButNotForRequests) {
  FinnhubRig rig;
  auto blank = rig.make("   ");
  EXPECT_TRUE(blank->descriptor().supports_websocket);
  auto refused = block_on(blank->probe_rest(RequestPriority::High));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid provider configuration: Enter your Finnhub API key in Data Sources to enable Finnhub real-time "
            "US streams.");
  // The stream address is refused with the same error as the REST probe, so a user gets one
  // message whichever path is tried first.
  EXPECT_EQ(finnhub_ws_url(*blank).error(), refused.error());
  auto none = rig.make(std::nullopt);
  EXPECT_FALSE(none->descriptor().supports_websocket);
  EXPECT_EQ(none->descriptor().id, "us-finnhub");
  EXPECT_TRUE(none->descriptor().requires_api_key);
  EXPECT_TRUE(none->has_session_calendar());
  EXPECT_FALSE(none->stream_quotes({kAapl}, QuoteSink(4)).started());
  EXPECT_TRUE(rig.finnhub_targets().empty());
}

TEST(FinnhubAdapter, AStoredEndpointChangesOnlyTheFinnhubSide) {
  FinnhubRig rig;
  // This service only plays a second address here. It answers the Finnhub quote path, so a request
  // that went to the stored endpoint shows up in its targets and not in the rig's.
  test::YahooService other;
  other.on("/api/v1/quote", ok(R"({"c":1})"));
  auto adapter = rig.make("k", other.base());
  EXPECT_TRUE(adapter->has_session_calendar());
  ASSERT_TRUE(block_on(adapter->probe_rest(RequestPriority::High)));
  EXPECT_EQ(other.targets().size(), 1u);
  EXPECT_TRUE(rig.finnhub_targets().empty());
  // An endpoint that does not parse makes with_settings return an error instead of an adapter.
  EXPECT_FALSE(adapter->with_settings("k", "not an address"));
}

TEST(FinnhubAdapter, TimeframesCountedInSecondsAreRefused) {
  FinnhubRig rig;
  auto adapter = rig.make("k");
  // Both the predefined one-second frame and a custom count of seconds are tried, so the refusal
  // has to go by the unit and not by one listed value.
  for (const auto& tf : {Timeframe::S1, Timeframe::custom(30, TimeUnit::Second)}) {
    auto refused = adapter->check_timeframe(tf);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, MarketErrorKind::UnsupportedTimeframe);
  }
  for (const auto& tf : {Timeframe::M1, Timeframe::Mo1, Timeframe::custom(2, TimeUnit::Hour)})
    EXPECT_TRUE(adapter->check_timeframe(tf));
}

// The probe stores c as the regular price and pc as the previous close: 150 and 100 here. The
// adapter made by with_settings must read the same values without a request of its own, and must
// keep the same Yahoo adapter.
TEST(FinnhubAdapter, ReconfiguringKeepsThePriceTables) {
  FinnhubRig rig;
  rig.finnhub.on("/api/v1/quote", ok(R"({"c":150,"pc":100})"));
  auto first = rig.make("a");
  ASSERT_TRUE(block_on(first->probe_rest(RequestPriority::High)));
  // The result of with_settings has to be cast back, because prices() and yahoo() are reached
  // through the concrete adapter type.
  auto second = std::dynamic_pointer_cast<FinnhubAdapter>(*first->with_settings("b", std::nullopt));
  EXPECT_EQ(second->prices().prev_close->get("AAPL"), 100);
  EXPECT_EQ(second->prices().regular_price->get("AAPL"), 150);
  EXPECT_EQ(second->yahoo(), first->yahoo());
}

// ---- search -----------------------------------------------------------------------------

TEST(FinnhubSearch, MergesLocalMatchesWithFilteredHits) {
  FinnhubRig rig;
  // Two of these hits survive as new entries. AAPL is already a local match, BRK.B and TSLA:US
  // have punctuation in the symbol, Warrant is not an accepted type, and "common stock" fails
  // because the type is compared with its case. The code aapf is put in upper case, and AAPN
  // passes with an empty type.
  rig.finnhub.on("/api/v1/search", ok(R"({"result":[
      {"symbol":"AAPL","description":"APPLE INC","type":"Common Stock"},
      {"symbol":"BRK.B","description":"BERKSHIRE","type":"Common Stock"},
      {"symbol":"TSLA:US","description":"TESLA","type":"Common Stock"},
      {"symbol":"AAPW","description":"WARRANT","type":"Warrant"},
      {"symbol":"AAPC","description":"lower","type":"common stock"},
      {"symbol":"aapf","description":"FUND","type":"ETF"},
      {"symbol":"AAPN","type":""}]})"));
  auto adapter = rig.make(std::string(kCanary));
  auto found = block_on(adapter->search_symbols("  aapl ", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(found);
  // The text is trimmed and put in upper case before it is sent, so "  aapl " asks for AAPL.
  EXPECT_EQ(rig.finnhub_targets(), std::vector<std::string>{"/api/v1/search?q=AAPL"});
  std::vector<std::string> codes;
  for (const auto& s : *found) codes.push_back(s.id.exchange + ":" + s.id.code);
  // The checks below use front() and begin() + 1, which need at least one element, so an empty
  // result has to end the test here.
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front().substr(codes.front().find(':') + 1), "AAPL");  // the default list's entry
  // Matching on the suffix counts AAPL under any exchange, so a second copy listed elsewhere would
  // be noticed too.
  EXPECT_EQ(std::count_if(codes.begin(), codes.end(), [](const auto& c) { return c.ends_with(":AAPL"); }), 1);
  EXPECT_EQ(std::vector<std::string>(codes.begin() + 1, codes.end()), (std::vector<std::string>{"NASDAQ:AAPF", "NASDAQ:AAPN"}));
  EXPECT_EQ(found->at(1).displayName, "FUND");
  // A hit without a description shows its code as the name.
  EXPECT_EQ(found->at(2).displayName, "AAPN");
  EXPECT_EQ(found->at(2).quoteAsset, "USD");
}

TEST(FinnhubSearch, QueriesArePercentEncoded) {
  FinnhubRig rig;
  rig.finnhub.on("/api/v1/search", ok(R"({"result":[]})"));
  auto adapter = rig.make("k");
  ASSERT_TRUE(block_on(adapter->search_symbols("a&b=c d", std::nullopt, RequestPriority::High)));
  // Without encoding, the & and = would split the query into further parameters. A space becomes
  // %20 here, not a plus sign, and the letters are in upper case before the encoding.
  EXPECT_EQ(rig.finnhub_targets(), std::vector<std::string>{"/api/v1/search?q=A%26B%3DC%20D"});
}

// Search does not report an upstream failure: a 500 reply leaves the local matches as a successful
// answer. Without a key the same list comes back and no request is made.
TEST(FinnhubSearch, FailuresAndMissingKeysAnswerTheLocalMatches) {
  FinnhubRig rig;
  rig.finnhub.on("/api/v1/search", http_reply(500, "oops"));
  auto keyed = rig.make("k");
  auto local = block_on(keyed->search_symbols("MSFT", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(local);
  ASSERT_EQ(local->size(), 1u);
  EXPECT_EQ(local->front().id.code, "MSFT");
  auto keyless = rig.make(std::nullopt);
  EXPECT_EQ(*block_on(keyless->search_symbols("MSFT", std::nullopt, RequestPriority::High)), *local);
  EXPECT_EQ(rig.finnhub_targets().size(), 1u);  // the keyless search sent nothing
  // A blank query matches the whole default list, which has 36 US entries.
  EXPECT_EQ(block_on(keyless->search_symbols("  ", std::nullopt, RequestPriority::High))->size(), 36u);
  // Asking for the CN market gives an empty list even though MSFT is a local match, because the
  // default entries searched here belong to the US.
  EXPECT_TRUE(block_on(keyed->search_symbols("MSFT", Market::CN, RequestPriority::High))->empty());
}

// ---- probes -------------------------------------------------------------------------------

TEST(FinnhubProbes, EmptyQuotesFailTheRestProbe) {
  // A price of zero, a null price and a missing one all count as no quote. The probe has to fail
  // on them although the HTTP request itself succeeded.
  for (const char* body : {R"({"c":0,"pc":0})", R"({"c":null})", "{}"}) {
    SCOPED_TRACE(body);
    FinnhubRig rig;
    rig.finnhub.on("/api/v1/quote", ok(body));
    auto failed = block_on(rig.make("k")->probe_rest(RequestPriority::High));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "upstream parse error: Finnhub returned empty AAPL quote");
  }
}

// The missing key is found before a connection is tried, so the error is one of configuration and
// not of the network.
TEST(FinnhubProbes, TheWebSocketProbeWithoutAKeyOpensNothing) {
  FinnhubRig rig;
  auto failed = block_on(rig.make(std::nullopt)->probe_websocket());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, MarketErrorKind::InvalidConfig);
}

TEST(FinnhubProbes, AFailedConnectionNeverShowsTheKey) {
  FinnhubRig rig;
  // The endpoint's host refuses connections; its stream address carries the key.
  auto adapter = rig.make(std::string(kCanary), "http://127.0.0.1:9");
  auto failed = block_on(adapter->probe_websocket());
  ASSERT_FALSE(failed);
  // The prefix proves that the failure came from the connection attempt. Without it, the check for
  // the key could pass on an error raised before the stream address was ever used.
  EXPECT_TRUE(failed.error().message().starts_with("upstream network error: Finnhub WS: ")) << failed.error().message();
  EXPECT_EQ(failed.error().message().find(kCanary), std::string::npos) << failed.error().message();
}

// ---- candles -------------------------------------------------------------------------------

TEST(FinnhubCandles, WindowsInWholeSeconds) {
  // The current time is passed in as a fixed number of seconds, so the expected windows do not
  // depend on the clock.
  constexpr std::int64_t now = 1'800'000'000;
  struct Case {
    Timeframe tf;
    std::uint64_t limit;
    std::optional<std::int64_t> start, end;
    std::int64_t from, to;
  };
  // Without a start, the span is limit times bar length times four, and at least 604,800 s. For
  // 1000 daily bars that is 1000 * 86,400 * 4 = 345,600,000 s; for one daily bar it is 345,600 s,
  // which is raised to the minimum. A given end is turned from milliseconds into seconds and moved
  // on by 60 s for M1, while a given start loses its fraction: 1,650,000,000,500 ms becomes
  // 1,650,000,000 s.
  const Case cases[] = {
      {Timeframe::M1, 300, {}, {}, now - 604'800, now},                   // 72,000 s raised to seven days
      {Timeframe::D1, 1000, {}, {}, now - 345'600'000, now},
      {Timeframe::M1, 10, {}, 1'700'000'000'000, 1'700'000'060 - 604'800, 1'700'000'060},
      {Timeframe::M1, 10, 1'650'000'000'500, {}, 1'650'000'000, now},
      {Timeframe::D1, 0, {}, {}, now - 604'800, now},                     // a limit of 0 counts as 1
      {Timeframe::custom(999, TimeUnit::Month), 5000, {}, {}, 0, now},  // long spans stop at 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tf.code() + " " + std::to_string(c.limit));
    HistoryRequest r{kAapl, c.tf, c.limit, c.start, c.end};
    const auto w = finnhub_candle_window(r, now);
    EXPECT_EQ(w.from, c.from);
    EXPECT_EQ(w.to, c.to);
  }
}

TEST(FinnhubCandles, ResolutionsByTimeframe) {
  struct Case {
    Timeframe tf;
    const char* code;
    bool aggregate;
  };
  // The code is the largest resolution that divides the timeframe evenly, and aggregate says that
  // its bars still have to be merged. For 90 minutes, 60 leaves a remainder but 30 fits three
  // times; for 45 minutes it is 15, and for 7 minutes only 1 is left.
  const Case cases[] = {
      {Timeframe::M1, "1", false},  {Timeframe::M3, "1", true},   {Timeframe::H4, "60", true},
      {Timeframe::Mo1, "M", false}, {Timeframe::custom(90, TimeUnit::Minute), "30", true},
      {Timeframe::custom(45, TimeUnit::Minute), "15", true}, {Timeframe::custom(10, TimeUnit::Minute), "5", true},
      {Timeframe::custom(7, TimeUnit::Minute), "1", true},   {Timeframe::custom(3, TimeUnit::Hour), "60", true},
      {Timeframe::custom(2, TimeUnit::Day), "D", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tf.code());
    auto r = finnhub_resolution(c.tf);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->aggregate, c.aggregate);
  }
  // No resolution is finer than a minute, so frames in seconds get no value at all. The candle
  // path then has to go to Yahoo.
  EXPECT_FALSE(finnhub_resolution(Timeframe::S1));
  EXPECT_FALSE(finnhub_resolution(Timeframe::custom(30, TimeUnit::Second)));
}

// The arrays are read as columns, one bar per index, and arrive out of order. Sorted, the times
// are 1, 1, 2, 3: the first bar at 1 stays with volume 1, the bar at 2 has its volume of -5 raised
// to 0, and the bar at 3 is dropped. Times go from seconds to milliseconds, so 1 becomes 1000.
TEST(FinnhubCandles, SortsDropsRepeatsAndInvalidBars) {
  FinnhubRig rig;
  rig.finnhub.on("/api/v1/stock/candle",
                 ok(R"({"s":"ok","t":[2,1,1,3],"o":[1,1,1,5],"h":[1,1,1,1],"l":[1,1,1,1],"c":[1,1,1,1],"v":[-5,1,2,1]})"));
  auto adapter = rig.make("k");
  // The code has a leading blank and small letters, yet the request below must name AAPL. The
  // limit of 5 spans only 1,200 s, so the window is raised to seven days.
  HistoryRequest r{SymbolId{"NASDAQ", " aapl", Market::US}, Timeframe::M1, 5, std::nullopt, 1'700'000'000'000};
  auto page = block_on(adapter->fetch_bar_page(r, RequestPriority::High));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->bars.size(), 2u);  // the bar at 3 has an open above its high
  EXPECT_EQ(page->bars[0].time, 1000);
  EXPECT_EQ(page->bars[0].volume, 1);
  EXPECT_EQ(page->bars[1].time, 2000);
  EXPECT_EQ(page->bars[1].volume, 0);
  EXPECT_EQ(page->newest_time, 2000);
  const auto targets = rig.finnhub_targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], "/api/v1/stock/candle?symbol=AAPL&resolution=1&from=" + std::to_string(1'700'000'060 - 604'800) +
                            "&to=1700000060");
  // A usable Finnhub answer must not cost a Yahoo request as well.
  EXPECT_TRUE(rig.yahoo.targets().empty());
}

TEST(FinnhubCandles, AnythingUnusableIsAnsweredByYahoo) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;  // none: no Finnhub request expected
    Timeframe tf = Timeframe::M1;
    // The defaults describe an ordinary keyed one-minute request, so a row names only what differs
    // from it.
    std::optional<std::string> key = "k";
  };
  // The "no data" row carries complete lists on purpose for this check: the status field alone has
  // to reject the reply, even when a bar could be built from it.
  const Case cases[] = {
      {"401", http_reply(401, "{}")},
      {"403", http_reply(403, "{}")},
      {"429", http_reply(429, "{}")},
      {"no data", ok(R"({"s":"no_data","t":[1],"o":[1],"h":[1],"l":[1],"c":[1],"v":[1]})")},
      {"missing lists", ok(R"({"s":"ok"})")},
      {"not json", ok("<html>")},
      {"1s", std::nullopt, Timeframe::S1},
      {"no key", std::nullopt, Timeframe::M1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FinnhubRig rig;
    if (c.reply) rig.finnhub.on("/api/v1/stock/candle", *c.reply);
    auto adapter = rig.make(c.key);
    HistoryRequest r{kAapl, c.tf, 30, std::nullopt, std::nullopt};
    auto page = block_on(adapter->fetch_bar_page(r, RequestPriority::High));
    // The same request put straight to the Yahoo adapter gives the expected answer. Success or
    // failure is compared first, because the one-second row may end either way and only has to
    // match Yahoo.
    auto direct = block_on(adapter->yahoo()->fetch_bar_page(r, RequestPriority::High));
    ASSERT_EQ(page.has_value(), direct.has_value());
    if (page) {
      EXPECT_EQ(page->bars, direct->bars);
      if (c.tf == Timeframe::M1) {
        EXPECT_FALSE(page->bars.empty());
      }
    }
    if (c.tf == Timeframe::M1) {
      EXPECT_FALSE(rig.yahoo.targets().empty());
    }
    // One scripted reply means exactly one Finnhub request, so a refused call is not repeated
    // before the fallback. The one-second and keyless rows must send none.
    EXPECT_EQ(rig.finnhub_targets().size(), c.reply ? 1u : 0u);
  }
}

// ---- quotes ----------------------------------------------------------------------------------

TEST(FinnhubQuotes, FourAtATimeInTheOrderOfTheSymbols) {
  FinnhubRig rig;
  std::atomic<int> in_flight{0}, most{0};
  // The handler can run for several connections at once, so the counts are atomic. It records the
  // highest number of requests open together and gives each symbol its own price, which ties a
  // quote to its symbol.
  rig.finnhub.handle([&](const test::RecordedRequest& r) -> std::optional<std::string> {
    const int now = ++in_flight;
    int seen = most.load();
    // A failed exchange loads the current maximum into seen, so the loop ends once this count is
    // stored or another thread has recorded one at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The pause keeps requests open long enough to overlap; with instant replies, a breach of the
    // limit of four could go unseen.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --in_flight;
    // For S3 the target ends in "=S3", so the second character gives 3 and the price is 103.
    const std::string code = r.target.substr(r.target.find('=') + 1);
    return ok(R"({"c":)" + std::to_string(100 + (code[1] - '0')) + "}");
  });
  auto adapter = rig.make("k");
  adapter->rate_limiter();  // shared with every copy
  std::vector<SymbolId> symbols;
  for (int i = 0; i < 9; ++i) symbols.push_back(SymbolId{"NASDAQ", "S" + std::to_string(i), Market::US});
  // The limiter holds 15 tokens: nine requests go without waiting.
  auto quotes = block_on(adapter->fetch_quotes(symbols, RequestPriority::High));
  ASSERT_TRUE(quotes);
  ASSERT_EQ(quotes->quotes.size(), 9u);
  // Replies within a chunk may finish in any order, but position i must still hold the price of
  // symbol i.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(quotes->quotes[i]->last, 100 + i);
  EXPECT_LE(most.load(), 4);
  EXPECT_EQ(rig.finnhub_targets().size(), 9u);
  EXPECT_TRUE(block_on(adapter->fetch_quotes({}, RequestPriority::High))->quotes.empty());
}

TEST(FinnhubQuotes, ChangesBasesAndTheTables) {
  struct Case {
    const char* body;
    std::optional<double> change;
    std::optional<double> day_base;
    std::optional<std::int64_t> ts;
  };
  // Without dp the change is worked out from the previous close: (150 - 100) / 100 is 50 percent.
  // A dp in the reply wins, so the second row gives 2.5. A pc of 0 means there is no base, and so
  // no change either. The time t goes from seconds to milliseconds.
  const Case cases[] = {
      {R"({"c":150,"pc":100})", 50.0, 100.0, std::nullopt},
      {R"({"c":150,"pc":100,"dp":2.5,"t":1700000000})", 2.5, 100.0, 1'700'000'000'000},
      {R"({"c":150,"pc":0})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FinnhubRig rig;
    rig.finnhub.on("/api/v1/quote", ok(c.body));
    auto adapter = rig.make("k");
    auto quotes = block_on(adapter->fetch_quotes({SymbolId{"NASDAQ", " aapl ", Market::US}}, RequestPriority::High));
    ASSERT_TRUE(quotes);
    ASSERT_EQ(quotes->quotes.size(), 1u);
    const auto& q = *quotes->quotes.front();
    EXPECT_EQ(rig.finnhub_targets(), std::vector<std::string>{"/api/v1/quote?symbol=AAPL"});
    EXPECT_EQ(q.last, 150);
    EXPECT_EQ(q.changePct, c.change);
    EXPECT_EQ(q.ts, c.ts);
    EXPECT_FALSE(q.volume);
    EXPECT_EQ(q.facts.session, SessionKind::REGULAR);
    EXPECT_EQ(q.facts.dayBase, PricePoint::checked(c.day_base, std::nullopt));
    EXPECT_EQ(q.facts.regular, (PricePoint{150, c.ts}));
    EXPECT_FALSE(q.facts.marketClosed);  // 14:00 on a Wednesday
    // With a pc of 0 the previous close stays unset, while the regular price is still stored. The
    // tables use the normalised code AAPL, not the " aapl " that was asked for.
    EXPECT_EQ(adapter->prices().prev_close->get("AAPL"), c.day_base);
    EXPECT_EQ(adapter->prices().regular_price->get("AAPL"), 150);
  }
}

TEST(FinnhubQuotes, NoPriceLeavesTheTablesAlone) {
  FinnhubRig rig;
  // The previous close of 99 is valid by itself, but without a price it must not reach the table.
  rig.finnhub.on("/api/v1/quote", ok(R"({"c":0,"pc":99})"));
  auto adapter = rig.make("k");
  auto quotes = block_on(adapter->fetch_quotes({kAapl}, RequestPriority::High));
  ASSERT_TRUE(quotes);
  EXPECT_TRUE(quotes->quotes.empty());
  // Finnhub's answer for a symbol it does not know: it read, and nothing failed.
  EXPECT_TRUE(quotes->read);
  EXPECT_TRUE(quotes->failed.empty());
  EXPECT_FALSE(adapter->prices().prev_close->get("AAPL"));
  EXPECT_FALSE(adapter->prices().regular_price->get("AAPL"));
}

// Finnhub is asked symbol by symbol: an answer that is not data fails its symbol only, and
// the symbol says why; a refusal for load fails the call, as the rest would be refused too.
TEST(FinnhubQuotes, ARateLimitFailsTheCallAfterItsChunkOtherErrorsOnlyTheirSymbol) {
  FinnhubRig rig;
  // The replies cover a plain server error, an error with an HTML body, a success that is not
  // JSON, and a rate limit for S5. The remaining symbols get a price of 10.
  rig.finnhub.handle([](const test::RecordedRequest& r) -> std::optional<std::string> {
    if (r.target.ends_with("=S1")) return http_reply(500, R"({"error":"internal"})");
    if (r.target.ends_with("=S2")) return http_reply(503, "<html><body>down for maintenance</body></html>");
    if (r.target.ends_with("=S3")) return ok("<html>");
    if (r.target.ends_with("=S5")) return http_reply(429, "{}");
    return ok(R"({"c":10})");
  });
  auto adapter = rig.make("k");
  std::vector<SymbolId> symbols;
  for (int i = 0; i < 9; ++i) symbols.push_back(SymbolId{"NASDAQ", "S" + std::to_string(i), Market::US});
  // Five symbols stop short of S5, so this call meets no rate limit. S0 and S4 give quotes, and S1
  // to S3 land in failed.
  auto first = block_on(adapter->fetch_quotes({symbols.begin(), symbols.begin() + 5}, RequestPriority::High));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->quotes.size(), 2u);
  EXPECT_EQ(first->quotes[0]->symbol, symbols[0]);
  EXPECT_EQ(first->quotes[1]->symbol, symbols[4]);
  EXPECT_TRUE(first->read);
  std::vector<std::string> failures;
  for (const auto& [symbol, error] : first->failed) {
    failures.push_back(symbol.code + " " + error.message());
    // The server did answer, so these errors must not count as an unreachable source.
    EXPECT_FALSE(source_unreachable(error)) << error.debug();
  }
  // The messages carry the status and its standard reason, not the text of the reply, so the
  // maintenance page does not reach the user.
  EXPECT_EQ(failures,
            (std::vector<std::string>{"S1 upstream network error: Market API returned HTTP 500 Internal Server Error",
                                      "S2 upstream network error: Market API returned HTTP 503 Service Unavailable",
                                      "S3 upstream parse error: Invalid market data (Syntax at 1:1)"}));
  // Nine symbols make chunks of S0 to S3, S4 to S7 and S8. The 429 for S5 falls in the second
  // chunk, so eight requests are sent and the quotes already read are not returned.
  auto failed = block_on(adapter->fetch_quotes(symbols, RequestPriority::High));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, MarketErrorKind::RateLimited);
  EXPECT_EQ(rig.finnhub_targets().size(), 5u + 8u);  // the second chunk finished, the third never began
  // Without a key the call succeeds with no quotes instead of failing.
  EXPECT_TRUE(block_on(rig.make(std::nullopt)->fetch_quotes(symbols, RequestPriority::High))->quotes.empty());
}

}  // namespace
}  // namespace qx::adapters
