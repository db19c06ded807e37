/*
 * Runs the bridge adapter against loopback HTTP servers with canned replies and checks both
 * directions: the targets and headers it sends, and the bars, symbols, actions, quotes or errors
 * it makes of what comes back. Most tests go through bridge(), which starts a server, points a new
 * adapter at that server's address and returns the two together, because the server has to live as
 * long as the adapter sends requests. The JSON helpers build small well-formed bodies, and the
 * tables vary one property at a time. The settings, descriptor and streaming tests at the end look
 * at the adapter's own state and need no server.
 */
#include "qx/adapters/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include "qx/testing/block_on.hpp"
#include "loopback_server.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::http_reply;
using test::http_server;

// Keeps the server alive next to the adapter that talks to it. Members are destroyed in reverse
// order, so this reference to the adapter is released before the server goes away.
struct Bridge {
  std::unique_ptr<test::LoopbackServer> server;
  std::shared_ptr<BridgeAdapter> adapter;
};

// A bridge for `market` (none: the base instance) on a server that answers `reply`.
Bridge bridge(std::optional<Market> market, std::string reply, std::optional<std::string_view> key = std::nullopt) {
  // The handler copies the reply, since it runs on later requests, after this function's parameter
  // is gone. The request is ignored: whatever route is asked for gets the same bytes.
  auto server = http_server([reply](const test::RecordedRequest&) { return reply; });
  auto a = market ? BridgeAdapter::create(*market) : BridgeAdapter::localhost();
  // A non-fatal check, because gtest's ASSERT macros return from the enclosing function without a
  // value and this one returns a Bridge. If the settings were refused, the adapter would not be
  // pointed at the test server.
  EXPECT_TRUE(a->update_settings(key, server->base()));
  return Bridge{std::move(server), a};
}

// One-minute NVDA bars with a limit of 3. Only the time range varies, so that tests can check that
// an absent bound leaves its parameter out of the query.
HistoryRequest req(std::optional<std::int64_t> start = {}, std::optional<std::int64_t> end = {}) {
  return HistoryRequest{*SymbolId::parse("US:NASDAQ:NVDA"), Timeframe::M1, 3, start, end};
}

// Open equals close, high is one above and low one below, so a bar passes the price checks for
// whatever ordinary close is given: close 5 gives 5, 6, 4, 5. Two bars with the same time and
// close but different volumes make a conflicting pair.
std::string bar_json(std::int64_t t, double close, double volume = 1) {
  return "{\"time\":" + std::to_string(t) + ",\"open\":" + std::to_string(close) + ",\"high\":" +
         std::to_string(close + 1) + ",\"low\":" + std::to_string(close - 1) + ",\"close\":" + std::to_string(close) +
         ",\"volume\":" + std::to_string(volume) + "}";
}

// The meta block says market US even when the id starts with CN. The search test relies on this:
// CN:BRIDGE:D is still kept for a CN search, so the id decides the market, not the meta.
std::string symbol_json(const std::string& id) {
  return "{\"id\":\"" + id +
         "\",\"displayName\":\"x\",\"meta\":{\"market\":\"US\",\"timezone\":\"UTC\",\"pricePrecision\":2,"
         "\"tickSize\":0.01,\"sessions\":[],\"supportsAdjustment\":false}}";
}

// The requests are awaited one after another, so the recorded order is the order of the calls and
// each target can be checked by index.
TEST(BridgeProtocol, BuildsRequestsWithQueryPairsAndKey) {
  auto b = bridge(Market::US, http_reply(200, "[]"), " secret ");
  // The negative start is a time before 1970. It has to reach the query as start_time=-5 and not
  // be dropped or clamped to zero.
  ASSERT_TRUE(block_on(b.adapter->fetch_bars(req(-5, 10), RequestPriority::High)));
  ASSERT_TRUE(block_on(b.adapter->fetch_bars(req(), RequestPriority::High)));
  // Blank search text is trimmed to nothing, yet the q parameter is still sent empty. No market is
  // passed here, so market=US in the expected target comes from the adapter's own market.
  ASSERT_TRUE(block_on(b.adapter->search_symbols(" \t ", std::nullopt, RequestPriority::High)));
  ASSERT_TRUE(block_on(b.adapter->fetch_corporate_actions(*SymbolId::parse("US:NASDAQ:NVDA"), RequestPriority::High)));
  auto r = b.server->requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].target, "/bars?symbol=US%3ANASDAQ%3ANVDA&timeframe=1m&limit=3&start_time=-5&end_time=10");
  EXPECT_EQ(r[1].target, "/bars?symbol=US%3ANASDAQ%3ANVDA&timeframe=1m&limit=3");
  EXPECT_EQ(r[2].target, "/symbols?q=&market=US");
  EXPECT_EQ(r[3].target, "/actions?symbol=US%3ANASDAQ%3ANVDA");
  // The headers are the same on the bars, symbols and actions routes. The key was set as " secret
  // " and must arrive trimmed.
  for (const auto& x : r) {
    EXPECT_EQ(x.header("Authorization"), "Bearer secret");
    EXPECT_EQ(x.header("User-Agent"), "Orvex-Bridge/0.1");
  }
  // An empty key counts as no key: the Authorization header is left out entirely, not sent as a
  // bare "Bearer".
  auto nokey = bridge(Market::US, http_reply(200, "[]"), "");
  ASSERT_TRUE(block_on(nokey.adapter->fetch_bars(req(), RequestPriority::High)));
  EXPECT_EQ(nokey.server->requests()[0].header("Authorization"), std::nullopt);
}

// Covers the three steps between the reply and the caller: each row is read and checked, rows are
// put in time order, and equal rows at one time are merged. A single bad row fails the whole
// reply, so a caller never gets the good part of it.
TEST(BridgeProtocol, BarsAreCheckedSortedAndDeduplicated) {
  struct Case {
    std::string body;
    std::vector<std::int64_t> times;  // on success
    // Empty means success is expected. The word "parse" is a marker for cases where only the error
    // kind is compared; other values are compared with the whole message.
    std::string error;                // display text on failure
  };
  // Times 3, 1, 3 with equal prices become 1, 3. A row may also be an array, as [2,1,2,0,1,1] with
  // the time first. Two bars at time 1 with volumes 1 and 2 conflict and fail. In the next case
  // the last bar also disagrees with the first at time 1, but the expected error is the invalid
  // OHLCV one, so broken prices are reported ahead of the conflict. That bar's time is a few
  // milliseconds after the epoch, which is 19:00 on the previous day in New York.
  const Case cases[] = {
      {"[]", {}, ""},
      {" [" + bar_json(3, 5) + "," + bar_json(1, 5) + "," + bar_json(3, 5) + "] ", {1, 3}, ""},
      {"[[2,1,2,0,1,1]]", {2}, ""},
      {"[" + bar_json(1, 5) + "," + bar_json(1, 5, 2) + "]", {},
       "upstream parse error: conflicting bridge candles at the same timestamp"},
      {"[" + bar_json(1, 5) + ",{\"time\":7,\"open\":1,\"high\":1,\"low\":1,\"close\":2,\"volume\":1}," +
           "{\"time\":1,\"open\":1,\"high\":0,\"low\":1,\"close\":1,\"volume\":1}]",
       {}, "upstream parse error: invalid bridge OHLCV at 1969-12-31 19:00 America/New_York"},
      {"{\"bars\":[]}", {}, "parse"},
      {"[] x", {}, "parse"},
      {"[{\"time\":1.5,\"open\":1,\"high\":1,\"low\":1,\"close\":1,\"volume\":1}]", {}, "parse"},
  };
  for (const auto& c : cases) {
    auto b = bridge(Market::US, http_reply(200, c.body));
    auto r = block_on(b.adapter->fetch_bars(req(), RequestPriority::High));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().message();
      std::vector<std::int64_t> times;
      for (const auto& x : *r) times.push_back(x.time);
      EXPECT_EQ(times, c.times) << c.body;
    } else if (c.error == "parse") {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().kind, MarketErrorKind::Parse) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Bridges may stamp a daily bar at different moments of its date. The adapter has to find the date
// meant and move the bar to the market's opening time on that date, so that one day always has one
// stamp.
TEST(BridgeProtocol, EquityDailyBarsAreReadByTheirDate) {
  // Friday 11 December 2026: 00:00 UTC is 1796947200000; New York is on winter time
  // (09:30 is 14:30 UTC), Shanghai 8 hours ahead (09:30 is 01:30 UTC).
  constexpr std::int64_t fri = 1796947200000;
  // One hour in milliseconds. The New York open is then fri + 52,200,000, and the Shanghai open is
  // fri + 5,400,000.
  constexpr std::int64_t h = 3600000;
  constexpr std::int64_t ny_open = fri + 14 * h + 30 * 60000;
  constexpr std::int64_t sh_open = fri + 1 * h + 30 * 60000;
  constexpr std::int64_t mon = fri - 4 * 24 * h;  // Monday 7 December, 00:00 UTC
  struct Case {
    const char* what;
    const char* symbol;
    Timeframe tf;
    std::int64_t sent;
    std::int64_t want;
  };
  // Converting the stamp to local time is not enough: Friday 00:00 UTC is still Thursday 19:00 in
  // New York, yet it has to give Friday's open. Shanghai midnight is the opposite case, Thursday
  // 16:00 UTC for a Friday bar. Weekly bars move to Monday's open even when stamped on the Sunday
  // that ends the week, six days later. The monthly case is stamped 1 December, ten days before
  // the Friday. Crypto and hourly bars must come through unchanged.
  const Case cases[] = {
      {"UTC midnight of the date", "US:NASDAQ:AAPL", Timeframe::D1, fri, ny_open},
      {"New York midnight", "US:NASDAQ:AAPL", Timeframe::D1, fri + 5 * h, ny_open},
      {"the market's own stamp", "US:NASDAQ:AAPL", Timeframe::D1, ny_open, ny_open},
      {"the day's close", "US:BRIDGE:X", Timeframe::D1, fri + 21 * h, ny_open},
      {"A-shares at UTC midnight", "CN:SSE:600000", Timeframe::D1, fri, sh_open},
      {"A-shares at Shanghai midnight", "CN:SSE:600000", Timeframe::D1, fri - 8 * h, sh_open},
      {"a week stamped on its Monday", "US:NASDAQ:AAPL", Timeframe::W1, mon, mon + 14 * h + 30 * 60000},
      {"a week stamped on its Sunday end", "US:NASDAQ:AAPL", Timeframe::W1, mon + 6 * 24 * h,
       mon + 14 * h + 30 * 60000},
      {"a month", "US:NASDAQ:AAPL", Timeframe::Mo1, fri - 10 * 24 * h, fri - 10 * 24 * h + 14 * h + 30 * 60000},
      {"crypto keeps its clock", "CRYPTO:BRIDGE:BTC", Timeframe::D1, fri, fri},
      {"intraday bars keep theirs", "US:NASDAQ:AAPL", Timeframe::H1, fri, fri},
  };
  for (const auto& c : cases) {
    // The base instance is used because its descriptor lists all three markets in the table, so
    // US, CN and CRYPTO symbols can go through the same setup.
    auto b = bridge(std::nullopt, http_reply(200, "[" + bar_json(c.sent, 5) + "]"));
    HistoryRequest r{*SymbolId::parse(c.symbol), c.tf, 3, std::nullopt, std::nullopt};
    auto bars = block_on(b.adapter->fetch_bars(r, RequestPriority::High));
    ASSERT_TRUE(bars) << c.what << ": " << bars.error().message();
    ASSERT_EQ(bars->size(), 1u) << c.what;
    EXPECT_EQ((*bars)[0].time, c.want) << c.what;
  }

  // A start at the market's stamp of a date still gets that date's bar from a bridge
  // that stamps it earlier on the same date.
  auto b = bridge(Market::US, http_reply(200, "[]"));
  // The start is sent 24 hours early, as 1796913000000 instead of 1796999400000, while the end
  // goes out unchanged. Friday's bar stamped at 00:00 UTC lies 14.5 hours before the requested
  // start and would otherwise be outside the range.
  HistoryRequest r{*SymbolId::parse("US:NASDAQ:AAPL"), Timeframe::D1, 3, ny_open, ny_open + 24 * h};
  ASSERT_TRUE(block_on(b.adapter->fetch_bars(r, RequestPriority::High)));
  EXPECT_EQ(b.server->requests()[0].target, "/bars?symbol=US%3ANASDAQ%3AAAPL&timeframe=1d&limit=3&start_time=" +
                                                std::to_string(ny_open - 24 * h) +
                                                "&end_time=" + std::to_string(ny_open + 24 * h));
}

// The search result is filtered by the adapter, whatever the server returns: the same six symbols
// give different lists for different instances. The order of the reply is kept.
TEST(BridgeProtocol, SearchKeepsTheMarketsExchanges) {
  const std::string body = "[" + symbol_json("US:NASDAQ:A") + "," + symbol_json("US:OTC:B") + "," +
                           symbol_json("US:BRIDGE:C") + "," + symbol_json("CN:BRIDGE:D") + "," +
                           symbol_json("CN:SSE:E") + "," + symbol_json("US:AMEX:F") + "]";
  auto ids = [](const std::vector<SymbolInfo>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s.id.to_string());
    return out;
  };
  // The US instance keeps the BRIDGE exchange as well as NASDAQ and AMEX, and drops US:OTC:B and
  // both CN symbols.
  auto us = bridge(Market::US, http_reply(200, body));
  EXPECT_EQ(ids(*block_on(us.adapter->search_symbols("nv", std::nullopt, RequestPriority::High))),
            (std::vector<std::string>{"US:NASDAQ:A", "US:BRIDGE:C", "US:AMEX:F"}));
  // The base instance keeps only symbols on the BRIDGE exchange, so US:NASDAQ:A and CN:SSE:E are
  // dropped although it covers both markets. Passing a market narrows the list further.
  auto base = bridge(std::nullopt, http_reply(200, body));
  EXPECT_EQ(ids(*block_on(base.adapter->search_symbols("x", std::nullopt, RequestPriority::High))),
            (std::vector<std::string>{"US:BRIDGE:C", "CN:BRIDGE:D"}));
  EXPECT_EQ(ids(*block_on(base.adapter->search_symbols("x", Market::CN, RequestPriority::High))),
            (std::vector<std::string>{"CN:BRIDGE:D"}));
  // Without a market the base instance has none of its own to fill in, so the parameter is left
  // out. Compare the US instance, which adds market=US by itself.
  EXPECT_EQ(base.server->requests()[0].target, "/symbols?q=x");
  EXPECT_EQ(base.server->requests()[1].target, "/symbols?q=x&market=CN");
}

// Each failure also says what it tells of the bridge: not there or refusing for load
// (asking it for the next symbol is pointless), an answer that is not data, or, for a
// request about one symbol, a 404: the bridge's word that it has no such symbol.
TEST(BridgeProtocol, FailedStatusesMapLikeEveryOtherSource) {
  struct Case {
    std::string reply;
    std::string error;
    SourceAnswer about_a_symbol;  // bars and actions
    SourceAnswer about_a_list;    // the symbol search
  };
  // Only the 404 row differs between its last two columns: for one symbol it means the symbol is
  // not served, for a list it is just an answer without data. The 302 carries a valid "[]" body
  // and still fails, so redirects are not followed and the body of a failed status is not used as
  // data. The error text in the 500 body does not appear in the message.
  const Case cases[] = {
      {http_reply(429, ""), "rate limited by provider 'bridge-us'", SourceAnswer::None, SourceAnswer::None},
      {http_reply(404, ""), "upstream network error: Bridge HTTP 404 Not Found", SourceAnswer::NotServed,
       SourceAnswer::NotData},
      {http_reply(302, "[]", {"Location: /x"}), "upstream network error: Bridge HTTP 302 Found", SourceAnswer::NotData,
       SourceAnswer::NotData},
      {http_reply(503, ""), "upstream network error: Bridge HTTP 503 Service Unavailable", SourceAnswer::NotData,
       SourceAnswer::NotData},
      {http_reply(500, R"({"error":"data tool crashed"})"),
       "upstream network error: Bridge HTTP 500 Internal Server Error", SourceAnswer::NotData, SourceAnswer::NotData},
  };
  const SymbolId nvda = *SymbolId::parse("US:NASDAQ:NVDA");
  // A fresh bridge per request: a 429 blocks the next request of the same bridge.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Tests whether the raw reply starts with the 429 status line. Of the statuses in the table,
    // this is the one that must count as the bridge being unreachable and leave a waiting time on
    // the adapter.
    const bool refused = c.reply.rfind("HTTP/1.1 429", 0) == 0;
    auto b1 = bridge(Market::US, c.reply);
    auto bars = block_on(b1.adapter->fetch_bars(req(), RequestPriority::High));
    EXPECT_EQ(bars.error().message(), c.error);
    EXPECT_EQ(bars.error().answer, c.about_a_symbol);
    EXPECT_EQ(source_unreachable(bars.error()), refused);
    auto b2 = bridge(Market::US, c.reply);
    auto hits = block_on(b2.adapter->search_symbols("", std::nullopt, RequestPriority::High));
    EXPECT_EQ(hits.error().message(), c.error);
    EXPECT_EQ(hits.error().answer, c.about_a_list);
    auto b3 = bridge(Market::US, c.reply);
    auto actions = block_on(b3.adapter->fetch_corporate_actions(nvda, RequestPriority::High));
    EXPECT_EQ(actions.error().message(), c.error);
    EXPECT_EQ(actions.error().answer, c.about_a_symbol);
    // The wait is set by the failed request itself, so it is read afterwards on the same adapter.
    // The other statuses must leave it unset, or an ordinary error would hold back later requests.
    EXPECT_EQ(b3.adapter->rate_limit_wait().has_value(), refused);
  }
  // Nothing answering at all: the bridge is not there.
  auto gone = bridge(Market::US, "");
  auto bars = block_on(gone.adapter->fetch_bars(req(), RequestPriority::High));
  ASSERT_FALSE(bars);
  EXPECT_TRUE(source_unreachable(bars.error())) << bars.error().debug();
}

// The bridge has no quote route: each symbol's quote is its own bars request. Asked with
// two symbols it serves, each other symbol is answered as the bridge answered its
// request: with nothing (it does not have the symbol), as a failure of that symbol (an
// answer that is not data), or as the failure of the whole request (the bridge not
// there, or refusing for load), after which nobody asks it for the rest.
TEST(BridgeQuotes, EachSymbolIsAnsweredAsTheBridgeAnsweredItsBars) {
  auto server = http_server([](const test::RecordedRequest& r) {
    // Matches the whole symbol code: it is preceded by the encoded colon and followed by the "&"
    // of the next parameter. This depends on symbol not being the last pair in the bars query.
    auto code_is = [&](std::string_view code) {
      return r.target.find("%3A" + std::string(code) + "&") != std::string::npos;
    };
    if (code_is("GONE")) return http_reply(404, R"({"error":"unknown symbol"})");
    if (code_is("NONE")) return http_reply(200, "[]");
    if (code_is("CRASH")) return http_reply(500, R"x({"error":"Traceback (most recent call last)"})x");
    if (code_is("HTML")) return http_reply(503, "<html><body><h1>503 Service Unavailable</h1></body></html>");
    if (code_is("TEXT")) return http_reply(200, "not json");
    if (code_is("SHAPE")) return http_reply(200, R"({"bars":[]})");
    if (code_is("LIMITED")) return http_reply(429, "{}");
    if (code_is("HANGUP")) return std::string();
    // Reached by the two served symbols, A1 and A2. Two daily bars close at 10 and then 11, and
    // the quote's last price is expected to be that of the newer one, 11.
    return http_reply(200, "[" + bar_json(86'400'000, 10) + "," + bar_json(2 * 86'400'000, 11) + "]");
  });
  // NoQuote is a successful call with neither a quote nor a failure. Failed is a successful call
  // that lists the symbol among its failures. RequestFails is an error for the call as a whole.
  enum class Outcome { NoQuote, Failed, RequestFails };
  struct Case {
    std::string code;
    Outcome outcome;
    // GONE and NONE both end without a quote and differ only here: the empty list was read as
    // bars, while the 404 gave nothing to read.
    bool read;  // whether any answer of the bridge read
    // Empty where there is no fixed text to compare. For a Failed row the kind must then be Parse;
    // for HANGUP only the unreachable state is checked.
    std::string error;
  };
  const Case cases[] = {
      {"GONE", Outcome::NoQuote, false, ""},
      {"NONE", Outcome::NoQuote, true, ""},
      {"CRASH", Outcome::Failed, false, "upstream network error: Bridge HTTP 500 Internal Server Error"},
      {"HTML", Outcome::Failed, false, "upstream network error: Bridge HTTP 503 Service Unavailable"},
      {"TEXT", Outcome::Failed, false, ""},
      {"SHAPE", Outcome::Failed, false, ""},
      {"LIMITED", Outcome::RequestFails, false, "rate limited by provider 'bridge-crypto'"},
      {"HANGUP", Outcome::RequestFails, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A new adapter for each case, because the rate limit left by LIMITED would hold back the next
    // case's requests. The server is shared, as its handler keeps no state.
    auto a = BridgeAdapter::create(Market::CRYPTO);
    ASSERT_TRUE(a->update_settings(std::nullopt, server->base()));
    const SymbolId asked = *SymbolId::parse("CRYPTO:BRIDGE:" + c.code);
    // Alone, the symbol shows what its own answer says of the bridge.
    auto alone = block_on(a->fetch_quotes({asked}, RequestPriority::High));
    if (c.outcome == Outcome::RequestFails) {
      ASSERT_FALSE(alone);
      if (!c.error.empty()) {
        EXPECT_EQ(alone.error().message(), c.error);
      }
      EXPECT_TRUE(source_unreachable(alone.error())) << alone.error().debug();
      // The mixed request below expects a successful result, which these two outcomes rule out:
      // one such answer ends the call for the served symbols too.
      continue;
    }
    ASSERT_TRUE(alone) << alone.error().message();
    EXPECT_TRUE(alone->quotes.empty());
    EXPECT_EQ(alone->read, c.read);
    if (c.outcome == Outcome::NoQuote) {
      EXPECT_TRUE(alone->failed.empty());
    } else {
      ASSERT_EQ(alone->failed.size(), 1u);
      EXPECT_EQ(alone->failed[0].first, asked);
      const MarketError& e = alone->failed[0].second;
      if (!c.error.empty()) {
        EXPECT_EQ(e.message(), c.error);
      } else {
        EXPECT_EQ(e.kind, MarketErrorKind::Parse) << e.debug();
      }
      // A failure kept for one symbol must not look like a missing bridge, since that would stop
      // callers from asking for the remaining symbols.
      EXPECT_FALSE(source_unreachable(e)) << e.debug();
    }
    // Between two served symbols, both still get their quotes.
    auto mixed = block_on(a->fetch_quotes(
        {*SymbolId::parse("CRYPTO:BRIDGE:A1"), asked, *SymbolId::parse("CRYPTO:BRIDGE:A2")}, RequestPriority::High));
    ASSERT_TRUE(mixed) << mixed.error().message();
    // Only served symbols take a place in the list, in the order asked, so A2 moves up to index 1
    // although it was third in the request.
    ASSERT_EQ(mixed->quotes.size(), 2u);
    EXPECT_EQ(mixed->quotes[0]->symbol.code, "A1");
    EXPECT_EQ(mixed->quotes[1]->symbol.code, "A2");
    EXPECT_EQ(mixed->quotes[1]->last, 11);
    EXPECT_TRUE(mixed->read);
    // GONE and NONE leave no trace in the failure list even here. A caller that needs to know
    // which symbols got no quote has to compare the quotes with what it asked for.
    EXPECT_EQ(mixed->failed.size(), c.outcome == Outcome::Failed ? 1u : 0u);
  }
}

// A bridge answers 400 (or 422, where its framework checks the parameter) for the
// timeframes its data tool does not export: that is the timeframe refused, not a network
// failure. Symbols and actions have no timeframe; their 400 stays a failed status.
TEST(BridgeProtocol, BarsRefusedAsABadRequestAreATimeframeTheBridgeDoesNotServe) {
  struct Case {
    int status;
    Timeframe timeframe;
    std::string bars;
  };
  const Case cases[] = {
      {400, Timeframe::M15, "provider 'bridge-us' does not support timeframe 15m"},
      {400, Timeframe::H4, "provider 'bridge-us' does not support timeframe 4h"},
      {422, Timeframe::M5, "provider 'bridge-us' does not support timeframe 5m"},
  };
  for (const auto& c : cases) {
    auto b = bridge(Market::US, http_reply(c.status, R"({"error":"unsupported timeframe"})"));
    // Starts from the one-minute request and replaces the timeframe, which the expected error has
    // to name: 15m, 4h or 5m.
    HistoryRequest r = req();
    r.timeframe = c.timeframe;
    auto bars = block_on(b.adapter->fetch_bars(r, RequestPriority::High));
    ASSERT_FALSE(bars);
    // Compared with a freshly built error through its debug text, in addition to the user-facing
    // message on the next line.
    EXPECT_EQ(bars.error().debug(), MarketError::unsupported_timeframe("bridge-us", c.timeframe).debug());
    EXPECT_EQ(bars.error().message(), c.bars);
  }
  // The same 400 without a timeframe in the request. It must keep its status text and the Network
  // kind, so the special reading has to stay limited to the bars route.
  auto b = bridge(Market::US, http_reply(400, "{}"));
  EXPECT_EQ(block_on(b.adapter->search_symbols("", std::nullopt, RequestPriority::High)).error().message(),
            "upstream network error: Bridge HTTP 400 Bad Request");
  EXPECT_EQ(block_on(b.adapter->fetch_corporate_actions(*SymbolId::parse("US:NASDAQ:NVDA"), RequestPriority::High))
                .error()
                .kind,
            MarketErrorKind::Network);
}

TEST(BridgeProtocol, ActionsMustAllBelongToTheSymbolAndBeSane) {
  // Every action has the ex-date 5, so the rows differ only in symbol, dividend and split ratio.
  auto action = [](const std::string& id, double div, double num, double den) {
    return "{\"symbolId\":\"" + id + "\",\"exDateUtcMs\":5,\"dividendPerShare\":" + std::to_string(div) +
           ",\"splitNumerator\":" + std::to_string(num) + ",\"splitDenominator\":" + std::to_string(den) + "}";
  };
  const SymbolId nvda = *SymbolId::parse("US:NASDAQ:NVDA");
  const std::string bad = "upstream parse error: Invalid corporate action in Bridge response";
  struct Case {
    std::string body;
    std::size_t count;
    std::string error;
  };
  // A negative dividend of -0.5 and a 4-for-1 split are both accepted. One action for another
  // symbol rejects the whole reply, including the valid action before it. A split numerator of 0
  // or a denominator of -1 is rejected too, as both parts of the ratio must be positive.
  const Case cases[] = {
      {"[" + action("US:NASDAQ:NVDA", -0.5, 1, 1) + "," + action("US:NASDAQ:NVDA", 0, 4, 1) + "]", 2, ""},
      {"[" + action("US:NASDAQ:NVDA", 0, 1, 1) + "," + action("US:NASDAQ:AAPL", 0, 1, 1) + "]", 0, bad},
      {"[" + action("US:NASDAQ:NVDA", 0, 0, 1) + "]", 0, bad},
      {"[" + action("US:NASDAQ:NVDA", 0, 1, -1) + "]", 0, bad},
  };
  for (const auto& c : cases) {
    auto b = bridge(Market::US, http_reply(200, c.body));
    auto r = block_on(b.adapter->fetch_corporate_actions(nvda, RequestPriority::High));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->size(), c.count);
      EXPECT_EQ((*r)[0].dividendPerShare, -0.5);
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(BridgeAdapter, SettingsAndRebuilds) {
  auto a = BridgeAdapter::create(Market::US);
  // Key and address are trimmed and the trailing slash is removed, so that paths such as /bars can
  // be appended without a double slash.
  EXPECT_TRUE(a->update_settings(" key ", " http://127.0.0.1:9000/ "));
  EXPECT_EQ(a->read_bridge_settings().endpoint, "http://127.0.0.1:9000");
  EXPECT_EQ(a->read_bridge_settings().api_key, "key");
  EXPECT_TRUE(a->update_settings(" k2 ", "  "));  // blank endpoint keeps the stored one
  EXPECT_EQ(a->read_bridge_settings().endpoint, "http://127.0.0.1:9000");
  EXPECT_EQ(a->read_bridge_settings().api_key, "k2");
  // The two arguments treat absence differently: no key clears the stored key, while a blank
  // address, as above, keeps the stored address.
  EXPECT_TRUE(a->update_settings(std::nullopt, "http://localhost:1"));
  EXPECT_EQ(a->read_bridge_settings().api_key, std::nullopt);
  // An update is applied whole or not at all. The refused address must also keep the key "zzz"
  // from being stored, which the two checks after it confirm.
  auto refused = a->update_settings("zzz", "http://10.0.0.1");
  EXPECT_FALSE(refused);
  EXPECT_EQ(a->read_bridge_settings().endpoint, "http://localhost:1");
  EXPECT_EQ(a->read_bridge_settings().api_key, std::nullopt);
  EXPECT_FALSE(a->update_settings(std::nullopt, "http://127.0.0.1:1/?x"));

  // With no address given, the rebuilt adapter goes to the default on port 8787 and does not take
  // over localhost:1 from the adapter it was made from. Its source key carries the address, while
  // the original keeps the plain "bridge-us" even after its address was changed.
  auto rebuilt = a->with_settings(std::nullopt, std::nullopt);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ((*rebuilt)->source_key(), "bridge-us@http://127.0.0.1:8787");
  // The same limiter object is shared, so requests through the old and the rebuilt adapter count
  // against one allowance.
  EXPECT_EQ((*rebuilt)->rate_limiter(), a->rate_limiter());
  EXPECT_EQ(a->source_key(), "bridge-us");
  EXPECT_FALSE(a->with_settings(std::nullopt, "http://example.com"));
}

// Pins the values other code reads from the descriptors. The base instance lists three markets and
// a preset address; each per-market instance lists just its own market and has no preset.
TEST(BridgeAdapter, Descriptors) {
  auto base = BridgeAdapter::localhost()->descriptor();
  EXPECT_EQ(base.id, "localhost-bridge");
  EXPECT_EQ(base.markets, (std::vector<Market>{Market::CN, Market::US, Market::CRYPTO}));
  EXPECT_EQ(base.preset_endpoint, "http://127.0.0.1:8787");
  for (Market m : {Market::CRYPTO, Market::US, Market::CN}) {
    auto a = BridgeAdapter::create(m);
    auto d = a->descriptor();
    EXPECT_EQ(d.markets, std::vector<Market>{m});
    EXPECT_EQ(d.preset_endpoint, std::nullopt);
    EXPECT_EQ(d.display_name, "Localhost Bridge (Python / AkShare / Custom)");
    EXPECT_EQ(d.max_bars_per_request, 10000u);
    EXPECT_EQ(d.rate_capacity, 30.0);
    EXPECT_EQ(d.rate_per_second, 15.0);
    EXPECT_FALSE(d.supports_websocket);
    EXPECT_TRUE(d.supports_endpoint_config);
    EXPECT_EQ(a->catalog_mode(), CatalogMode::Live);
    EXPECT_FALSE(a->uses_utc_day());
    EXPECT_FALSE(a->supports_websocket());
    EXPECT_EQ(a->upstream_key(), a->id());
  }
  EXPECT_EQ(BridgeAdapter::create(Market::CRYPTO)->id(), "bridge-crypto");
  EXPECT_EQ(BridgeAdapter::create(Market::CN)->id(), "bridge-cn");
}

TEST(BridgeAdapter, LiveBarsGoThroughThePollingDriverOnACopy) {
  std::shared_ptr<const MarketAdapter> seen;
  Duration interval{};
  // Takes the place of the polling driver and only records what it is handed. Capturing the locals
  // by reference works because the call happens inside the block_on below, while they still exist.
  auto a = BridgeAdapter::create(Market::US, [&](std::shared_ptr<const MarketAdapter> ad, StreamRequest, EventSink,
                                                 Duration d) -> MarketResult<StreamHandle> {
    seen = std::move(ad);
    interval = d;
    return StreamHandle{};
  });
  // The receiving end stays in scope under the name events, so the channel is not closed from that
  // side while the stream is being started.
  auto [sink, events] = rt::channel<StreamEvent>(16);
  ASSERT_TRUE(block_on(a->stream_bars(StreamRequest{*SymbolId::parse("US:BRIDGE:X"), Timeframe::M1}, std::move(sink))));
  ASSERT_TRUE(seen);
  // The driver gets another object than the one the caller holds, but with the same limiter, so
  // polling every 2 seconds draws on the same allowance as direct requests.
  EXPECT_NE(seen.get(), a.get());
  EXPECT_EQ(seen->rate_limiter(), a->rate_limiter());
  EXPECT_EQ(interval, std::chrono::seconds(2));
}

}  // namespace
}  // namespace qx::adapters
