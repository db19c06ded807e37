// Checks of one instrument: the latest five-minute candle of its source as a quote,
// with the cache rules, and the local bridge's own listing of it; and the order in which
// the calls that read the sources' settings see a page's changes of them.
#include <algorithm>
#include <string_view>

#include "../../libs/adapters/tests/loopback_server.hpp"
#include "commands/command_table.hpp"
#include "page_wire.hpp"
#include "sources_kit.hpp"

namespace qx::app {
namespace {

using test::quoted;

Bar bar(std::int64_t t, double close) { return Bar{t, close, close + 1, close - 1, close, 10}; }

class SymbolChecks : public test::SourcesFixture {
 protected:
  std::shared_ptr<hubtest::FakeAdapter> routed() {
    return add_fake("fake-us", {Market::US}, {RouteKey(Market::US, "FAKEX")});
  }
};

TEST_F(SymbolChecks, TheLastCandleBecomesTheQuote) {
  auto fake = routed();
  const std::int64_t t = 1'700'000'000'000;
  fake->script->bars.fallback = std::vector<Bar>{bar(t - 300'000, 9), bar(t, 10.5)};
  auto answer = json::parse_json(call("verify_symbol_source", R"({"symbol":"US:FAKEX:ABC"})"));
  ASSERT_TRUE(answer && answer->is_object());
  EXPECT_EQ(answer->get("source")->as_string(), "candle");
  EXPECT_EQ(answer->get("last")->number_as_f64(), 10.5);
  EXPECT_EQ(answer->get("ts")->number_as_f64(), static_cast<double>(t));
  EXPECT_TRUE(answer->get("changePct")->is_null());
  EXPECT_TRUE(answer->get("volume")->is_null());
  EXPECT_EQ(answer->get("facts")->get("provider")->as_string(), "fake-us");
  EXPECT_EQ(answer->get("facts")->get("delayMinutes")->number_as_f64(), 0);
  ASSERT_EQ(fake->script->history_requests.size(), 1u);
  EXPECT_EQ(fake->script->history_requests[0].timeframe, Timeframe::M5);
  EXPECT_EQ(fake->script->history_requests[0].limit, 2u);
  // An answer that read: the source's record says it answered.
  EXPECT_TRUE(h.hub()->providers().activity_snapshot()["fake-us"].last_sync_ms);
  const auto id = *SymbolId::parse("US:FAKEX:ABC");
  {
    auto& cache = h.hub()->quotes().cache();
    std::lock_guard lock(cache.m);
    ASSERT_TRUE(cache.map.count(id));
    EXPECT_EQ(cache.map.at(id).last, 10.5);
  }
  // An older candle is answered but does not replace the cached quote.
  fake->script->bars.fallback = std::vector<Bar>{bar(t - 600'000, 7)};
  auto older = json::parse_json(call("verify_symbol_source", R"({"symbol":"US:FAKEX:ABC"})"));
  ASSERT_TRUE(older && older->is_object());
  EXPECT_EQ(older->get("last")->number_as_f64(), 7);
  auto& cache = h.hub()->quotes().cache();
  std::lock_guard lock(cache.m);
  EXPECT_EQ(cache.map.at(id).last, 10.5);
}

TEST_F(SymbolChecks, RefusesWhatIsNoSoundCandleOrNoSource) {
  auto fake = routed();
  const std::string none = quoted("invalid provider configuration: No valid bars for this symbol");
  Bar broken = bar(1'700'000'000'000, 10);
  broken.close = std::numeric_limits<double>::quiet_NaN();
  // The adapters hand on bars sorted and valid: a newest candle at time 0, or a page
  // whose only candle is broken, is nothing to quote.
  for (const auto& bars : std::vector<std::vector<Bar>>{{}, {bar(0, 10), bar(-300'000, 10)}, {broken}}) {
    fake->script->bars.fallback = bars;
    EXPECT_EQ(call("verify_symbol_source", R"({"symbol":"US:FAKEX:ABC"})"), none);
  }
  fake->script->errors.emplace("fetch_bars", MarketError::network("down"));
  EXPECT_EQ(call("verify_symbol_source", R"({"symbol":"US:FAKEX:ABC"})"), quoted("upstream network error: down"));
  // The source's record hears of the failure as of any other request of its data.
  EXPECT_EQ(h.hub()->providers().last_error("fake-us"), "upstream network error: down");
  EXPECT_EQ(call("verify_symbol_source", R"({"symbol":"US:NOWHERE:ABC"})"),
            quoted("adapter not found for id 'US:NOWHERE:ABC'"));
  EXPECT_EQ(call("verify_symbol_source", R"({"symbol":"nonsense"})").rfind("\"invalid args `symbol` for command `verify_symbol_source`: ", 0), 0u);
}

TEST_F(SymbolChecks, BridgeListingAsksTheBridgeForItsBridgeId) {
  auto server = test::http_server([](const test::RecordedRequest&) {
    return test::http_reply(200, R"([{"id":"CN:SSE:600519","displayName":"real","meta":{"market":"CN","timezone":"Asia/Shanghai","pricePrecision":2,"tickSize":0.01,"sessions":[],"supportsAdjustment":true}},{"id":"CN:BRIDGE:600519","displayName":"bridged","meta":{"market":"CN","timezone":"Asia/Shanghai","pricePrecision":2,"tickSize":0.01,"sessions":[],"supportsAdjustment":true}}])");
  });
  EXPECT_EQ(call("bridge_listing", R"({"symbol":"CN:SSE:600519"})"), quoted("provider 'bridge-cn' is disabled in settings"));
  ASSERT_NE(call("update_provider_config", R"({"providerId":"bridge-cn","enabled":true,"endpointUrl":")" + server->base() + "\"}")
                .find("\"enabled\":true"),
            std::string::npos);
  auto answer = json::parse_json(call("bridge_listing", R"({"symbol":"CN:SSE:600519"})"));
  ASSERT_TRUE(answer && answer->is_object());
  EXPECT_EQ(answer->get("id")->as_string(), "CN:BRIDGE:600519");
  EXPECT_EQ(answer->get("displayName")->as_string(), "bridged");
  ASSERT_FALSE(server->requests().empty());
  EXPECT_EQ(server->requests().back().target, "/symbols?q=600519&market=CN");
  EXPECT_EQ(call("bridge_listing", R"({"symbol":"CN:SSE:600000"})"),
            quoted("invalid provider configuration: Unsupported symbol: 600000"));
}

// A check, a search or a look at the bridge sent right behind a switch of its source reads
// the source as the switch left it.
TEST_F(SymbolChecks, ChecksAndSearchesReadTheSourcesAsThePageSwitchedThemBefore) {
  auto fake = routed();
  fake->script->bars.fallback = std::vector<Bar>{bar(1'700'000'000'000, 10.5)};
  auto quote = std::make_shared<QuoteSnapshot>();
  quote->symbol = *SymbolId::parse("US:FAKEX:ABC");
  quote->last = 10.5;
  quote->ts = quote->receivedAt = 1'700'000'000'000;
  quote->facts.provider = "fake-us";
  fake->script->quotes.fallback = std::vector<adapters::QuotePtr>{quote};
  auto server = test::http_server([](const test::RecordedRequest& r) {
    if (r.target.rfind("/symbols", 0) != 0) return test::http_reply(404, "{}");
    return test::http_reply(200, R"([{"id":"CN:BRIDGE:600519","displayName":"bridged","meta":{"market":"CN",)"
                                 R"("timezone":"Asia/Shanghai","pricePrecision":2,"tickSize":0.01,"sessions":[],)"
                                 R"("supportsAdjustment":true}}])");
  });
  using Sent = std::pair<std::string, std::string>;
  const Sent bridge_on{"update_provider_config",
                       R"({"providerId":"bridge-cn","enabled":true,"endpointUrl":")" + server->base() + "\"}"};
  const Sent bridge_off{"update_provider_config", R"({"providerId":"bridge-cn","enabled":false})"};
  const Sent fake_off{"update_provider_config", R"({"providerId":"fake-us","enabled":false})"};
  const struct {
    Sent change, read;
    std::string holds;  // in the read's answer
    bool whole = false;  // the read's whole answer
  } cases[] = {
      {fake_off,
       {"verify_symbol_source", R"({"symbol":"US:FAKEX:ABC"})"},
       "provider 'fake-us' is disabled in settings"},
      {bridge_on, {"list_symbols", R"({"query":"600519","providerId":"bridge-cn"})"}, R"("id":"CN:BRIDGE:600519")"},
      {bridge_off, {"bridge_listing", R"({"symbol":"CN:SSE:600519"})"}, "provider 'bridge-cn' is disabled in settings"},
      {bridge_on, {"bridge_listing", R"({"symbol":"CN:SSE:600519"})"}, R"("id":"CN:BRIDGE:600519")"},
      {bridge_off, {"fetch_bridge_studies", R"({"symbol":"CN:SSE:600519","timeframe":"1d"})"}, R"("enabled":false)"},
      {bridge_on, {"fetch_bridge_studies", R"({"symbol":"CN:SSE:600519","timeframe":"1d"})"}, R"("enabled":true)"},
      // What asks the source for bars, quotes or sessions.
      {fake_off,
       {"fetch_bars_binary", R"({"symbolId":"US:FAKEX:ABC","timeframe":"1h","limit":10,"sessionKey":"p1"})"},
       "provider 'fake-us' is disabled in settings"},
      {fake_off, {"fetch_quote_round", R"({"symbols":["US:FAKEX:ABC"]})"}, "[]", true},
      {fake_off, {"quote_issues", R"({"symbols":["US:FAKEX:ABC"]})"}, R"("US:FAKEX:ABC":"DISABLED")"},
  };
  const Sent fake_on{"update_provider_config", R"({"providerId":"fake-us","enabled":true})"};
  std::uint64_t next = 900000;
  for (const auto& c : cases) {
    call(fake_on.first, fake_on.second);
    std::vector<std::uint64_t> ids;
    {
      test::PageWire wire(h.app, h.dispatcher);
      ids = wire.send_first_held({c.change, c.read}, page, next, LaneKey{page->serial(), "providers", ""});
    }
    EXPECT_NE(page->wait(ids[0]).body.find(R"("id":")"), std::string::npos) << page->wait(ids[0]).body;
    const auto read = page->wait(ids[1]).body;
    if (c.whole) EXPECT_EQ(read, c.holds) << c.change.second << ", then " << c.read.first;
    else EXPECT_NE(read.find(c.holds), std::string::npos) << c.change.second << ", then " << c.read.first << ": " << read;
  }
  // What those reads answer of the source when it is on.
  call(fake_on.first, fake_on.second);
  EXPECT_NE(call("fetch_quote_round", R"({"symbols":["US:FAKEX:ABC"]})"), "[]");
  EXPECT_EQ(call("quote_issues", R"({"symbols":["US:FAKEX:ABC"]})").find("DISABLED"), std::string::npos);
}

// Every command that asks a market source for bars, quotes, sessions or symbols, or that
// lists or checks the sources, starts once the provider changes the page sent before it
// have answered (a few of them have their order forced above), and holds none up.
TEST(ProviderReaders, StartAfterTheProviderChangesSentBeforeThem) {
  const std::string_view readers[] = {
      "fetch_bars_binary",         "fetch_plan_chart_bars",       "fetch_bars_adjusted_cached",
      "fetch_earlier_bars_binary", "fetch_earlier_chart_page",    "compute_chart_indicators",
      "get_adjustment_scale",      "subscribe_live_chart_stream", "subscribe_live_bars",
      "set_watchlist_viewport",    "subscribe_watchlist_quotes",  "fetch_quote_round",
      "quote_issues",              "plan_sessions",               "search_local_symbols",
      "list_symbols",              "bridge_listing",              "verify_symbol_source",
      "fetch_bridge_studies",
  };
  for (const auto name : readers) {
    const auto table = command_table();
    const auto spec = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
    ASSERT_NE(spec, table.end()) << name;
    ASSERT_TRUE(spec->order) << name;
    const auto& reads = spec->order->reads;
    EXPECT_NE(std::find(reads.begin(), reads.end(), "providers"), reads.end()) << name;
    EXPECT_NE(spec->order->kind, "providers") << name << " holds up the provider changes sent after it";
  }
}

}  // namespace
}  // namespace qx::app
