// Symbol search: the built-in lists with their Chinese aliases, the local search with
// what the hub's catalogs hold, and the live search of one source or of all of them,
// with the order of its checks, its merge and the source that changes while it waits.
#include <thread>

#include "sources_kit.hpp"

namespace qx::app {
namespace {

using test::ids_of;
using test::info;
using test::quoted;

// Calls the search function directly, with no application or command layer between. Each case pins
// the total number of hits and the first ids in order, so a long answer is checked without
// spelling out its tail.
TEST(BuiltinSymbols, MatchesAliasesNamesCodesAndExchanges) {
  struct Case {
    std::string query;
    std::optional<Market> market;
    std::vector<std::string> first;  // the answer begins with these
    std::size_t size;
  };
  // The cases show three rules. Blanks around a query are ignored. A query longer than an alias
  // does not match it, so "苹果公司" finds nothing although "苹果" does. One code may name instruments
  // on several exchanges: "000001" gives the Shenzhen entry and then the Shanghai one, and nothing
  // once the market is US.
  const std::vector<Case> cases = {
      {" 苹果 ", std::nullopt, {"US:NASDAQ:AAPL"}, 1},
      {"蘋果", std::nullopt, {"US:NASDAQ:AAPL"}, 1},
      {"比特币", std::nullopt, {"CRYPTO:BINANCE:BTCUSDT"}, 1},
      {"比特幣", std::nullopt, {"CRYPTO:BINANCE:BTCUSDT"}, 1},
      {"英伟达", std::nullopt, {"US:NASDAQ:NVDA"}, 1},
      {"輝達", std::nullopt, {"US:NASDAQ:NVDA"}, 1},
      {"微软", std::nullopt, {"US:NASDAQ:MSFT"}, 1},
      {"微軟", std::nullopt, {"US:NASDAQ:MSFT"}, 1},
      {"苹果公司", std::nullopt, {}, 0},
      {"APPLE", std::nullopt, {"US:NASDAQ:AAPL"}, 1},
      {"binance", std::nullopt, {"CRYPTO:BINANCE:BTCUSDT", "CRYPTO:BINANCE:ETHUSDT"}, 20},
      {"600519", std::nullopt, {"CN:SSE:600519"}, 1},
      {"000001", std::nullopt, {"CN:SZSE:000001", "CN:SSE:000001"}, 2},
      {"000001", Market::US, {}, 0},
      {"", Market::US, {"US:NASDAQ:NVDA", "US:NASDAQ:AAPL", "US:NASDAQ:MSFT"}, 36},
      {"", std::nullopt, {"US:NASDAQ:NVDA"}, 86},
      {"茅台", Market::CN, {"CN:SSE:600519"}, 1},
  };
  for (const auto& c : cases) {
    auto got = search_builtin_symbols(c.query, c.market);
    // Must stop the test on a mismatch: the loop below indexes got up to first.size(), which is at
    // most size in each case.
    ASSERT_EQ(got.size(), c.size) << c.query;
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(got[i].id.to_string(), c.first[i]) << c.query;
  }
  // Every NASDAQ entry of the US list, through the exchange.
  auto nasdaq = search_builtin_symbols("nasdaq", std::nullopt);
  // 22 of the 36 US entries. The loop below then proves that the hits come from the exchange and
  // not from a name that happens to contain the word.
  EXPECT_EQ(nasdaq.size(), 22u);
  for (const auto& s : nasdaq) EXPECT_EQ(s.id.exchange, "NASDAQ");
  // The built-in entries carry their lists' metadata.
  auto aapl = search_builtin_symbols("aapl", Market::US).at(0);
  EXPECT_EQ(aapl.displayName, "Apple Inc.");
  EXPECT_EQ(aapl.quoteAsset, std::optional<std::string>("USD"));
  EXPECT_EQ(aapl.meta.timezone, "America/New_York");
  auto maotai = search_builtin_symbols("600519", Market::CN).at(0);
  EXPECT_EQ(maotai.displayName, "贵州茅台");
  EXPECT_EQ(maotai.meta.timezone, "Asia/Shanghai");
  // Guards the index in the next check. The lunch break is the middle one of the three sessions.
  ASSERT_EQ(maotai.meta.sessions.size(), 3u);
  EXPECT_EQ(maotai.meta.sessions[1].kind, SessionKind::LUNCH_BREAK);
}

class SymbolSearch : public test::SourcesFixture {};

TEST_F(SymbolSearch, LocalSearchAppendsCatalogEntriesOnceAfterTheBuiltIns) {
  // A stored search answer of the US source for the empty query: one built-in
  // instrument under another name, one of its own, and that one again.
  auto store = h.app.objects().store.get();
  std::vector<SymbolInfo> stored = {info("US:NASDAQ:AAPL", "Apple from the source"), info("US:NYSE:IBM", "IBM"),
                                    info("US:NYSE:IBM", "IBM again")};
  // A stored catalog is filed under the adapter's source_key(), not its id, so the key is read
  // from the registered adapter. The source itself is switched off at this point, and the local
  // search still uses its stored catalog.
  const std::string key(
      (*h.hub()->read_registry([](const SourceRegistry& r) { return r.adapter_by_id("us-equities"); }))->source_key());
  ASSERT_TRUE(store->save_symbol_catalog(key, "", 1, stored).has_value());

  const auto ids = ids_of(call("search_local_symbols", R"({"query":"","market":"US"})"));
  // 36 built-in US entries plus one: the stored AAPL is already in the list and the second IBM
  // repeats the first. AAPL therefore keeps its built-in place at index 1, and IBM follows the
  // last built-in at index 36.
  ASSERT_EQ(ids.size(), 37u);
  EXPECT_EQ(ids[1], "US:NASDAQ:AAPL");
  EXPECT_EQ(ids[36], "US:NYSE:IBM");
  const auto text = call("search_local_symbols", R"({"query":"","market":"US"})");
  EXPECT_NE(text.find("Apple Inc."), std::string::npos);
  // For an id found in both places the built-in entry wins whole, its display name included.
  EXPECT_EQ(text.find("Apple from the source"), std::string::npos);

  EXPECT_EQ(ids_of(call("search_local_symbols", R"({"query":" 苹果 "})")).at(0), "US:NASDAQ:AAPL");
  // Leaving the key out is an argument error, which is different from giving a query that holds no
  // text.
  EXPECT_EQ(call("search_local_symbols", R"({"market":"US"})"),
            quoted("invalid args `query` for command `search_local_symbols`: command search_local_symbols missing "
                   "required key query"));
}

TEST_F(SymbolSearch, OneSourceFailsInTheOrderOfItsChecks) {
  auto fake = add_fake("fake-crypto", {Market::CRYPTO});
  fake->script->search.fallback = std::vector<SymbolInfo>{info("CRYPTO:FAKE:AAAUSDT")};
  struct Case {
    // Either the exact error text or, when it begins with '[', the expected ids alone.
    std::string args, answer;
  };
  const std::vector<Case> cases = {
      {R"({"providerId":"nobody"})", quoted("adapter not found for id 'nobody'")},
      {R"({"providerId":""})", quoted("adapter not found for id ''")},
      // Built-in sources start switched off.
      {R"({"providerId":"us-equities","query":"AAPL"})", quoted("provider 'us-equities' is disabled in settings")},
      {R"({"providerId":"fake-crypto","market":"US"})", quoted("no adapter registered for market US")},
      {R"({"providerId":"fake-crypto","market":"CRYPTO"})", "[\"CRYPTO:FAKE:AAAUSDT\"]"},
  };
  for (const auto& c : cases) {
    auto got = call("list_symbols", c.args);
    // An error is a JSON string and starts with a quote, while a success is an array. Only ids are
    // compared for a success, because the symbols in the real answer carry further fields.
    if (c.answer.front() == '[') {
      auto ids = ids_of(got);
      ASSERT_EQ(ids.size(), 1u) << got;
      EXPECT_EQ("[\"" + ids[0] + "\"]", c.answer);
    } else {
      EXPECT_EQ(got, c.answer) << c.args;
    }
  }
  // rfind with position 0 asks whether the text starts with the prefix, which leaves the wording
  // of the parser's detail open.
  EXPECT_EQ(call("list_symbols", R"({"market":"EU"})").rfind("\"invalid args `market` for command `list_symbols`: ", 0),
            0u);
}

TEST_F(SymbolSearch, ASourceOverItsTimeLimitTimesOut) {
  auto fake = add_fake("fake-slow", {Market::CRYPTO});
  auto latch = std::make_shared<hubtest::Latch>();
  // The search stays inside the source until the latch opens, so the fixture's 300 ms search limit
  // is what ends the call.
  fake->script->holds["search_symbols"] = latch;
  EXPECT_EQ(call("list_symbols", R"({"providerId":"fake-slow","query":"x"})"), quoted("upstream request timed out"));
  // In the all-sources search it only adds nothing while another source finds something.
  auto quick = add_fake("fake-quick", {Market::CRYPTO});
  quick->script->search.fallback = std::vector<SymbolInfo>{info("CRYPTO:FAKE:QQQUSDT")};
  // fake-slow is still held and serves this market too, so its timeout happens again here but is
  // not reported.
  EXPECT_EQ(ids_of(call("list_symbols", R"({"query":"q","market":"CRYPTO"})")),
            std::vector<std::string>{"CRYPTO:FAKE:QQQUSDT"});
  // Lets the held searches finish instead of leaving them waiting while the fixture is torn down.
  latch->open();
}

TEST_F(SymbolSearch, ASettingsChangeDuringTheSearchThrowsItsAnswerAway) {
  auto fake = add_fake("fake-moving", {Market::US});
  fake->script->search.fallback = std::vector<SymbolInfo>{info("US:FAKE:ABC")};
  auto latch = std::make_shared<hubtest::Latch>();
  fake->script->holds["search_symbols"] = latch;
  // Raised from the fixture's 300 ms, or the search could time out before the settings change is
  // through and give a different error.
  timings->search_limit = std::chrono::seconds(30);
  // The search waits inside the source while the user changes the source's settings.
  std::string answer;
  // The call blocks until the search ends, so it needs its own thread. Its answer may be read only
  // after the join.
  std::thread searching([&] { answer = call("list_symbols", R"({"providerId":"fake-moving","query":"abc"})"); });
  while (latch->arrived() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Runs only once the latch has seen the search arrive. A change made earlier would simply be the
  // settings that the search starts with.
  auto changed = call("update_provider_config", R"({"providerId":"fake-moving","enabled":true,"apiKey":"k2"})");
  ASSERT_NE(changed.find("\"id\":\"fake-moving\""), std::string::npos) << changed;
  latch->open();
  searching.join();
  // The source did deliver its symbol after the latch opened, yet the caller gets an error in
  // place of a result from the old settings.
  EXPECT_EQ(answer, quoted("invalid provider configuration: Source changed during search"));
}

TEST_F(SymbolSearch, AllSourcesMergeInRegistrationOrderAndTheLastFailureWinsOnlyWhenNothingWasFound) {
  auto first = add_fake("fake-a", {Market::CN});
  auto second = add_fake("fake-b", {Market::CN});
  auto third = add_fake("fake-c", {Market::CN});
  auto other = add_fake("fake-us", {Market::US});
  // This symbol would show up in the merged answer if a source of another market were asked.
  other->script->search.fallback = std::vector<SymbolInfo>{info("US:FAKE:NOPE")};

  first->script->search.fallback = std::vector<SymbolInfo>{info("CN:SSE:600000", "first"), info("CN:SSE:600001")};
  second->script->search.fallback = std::vector<SymbolInfo>{info("CN:SSE:600000", "second"), info("CN:SZSE:000002")};
  third->script->errors.emplace("search_symbols", MarketError::network("third down"));
  auto merged = call("list_symbols", R"({"query":"6","market":"CN"})");
  // 600000 comes from both fake-a and fake-b but is listed once, with the name from fake-a, which
  // was registered first. The failure of fake-c stays silent because something was found.
  EXPECT_EQ(ids_of(merged), (std::vector<std::string>{"CN:SSE:600000", "CN:SSE:600001", "CN:SZSE:000002"}));
  EXPECT_NE(merged.find("\"first\""), std::string::npos);
  EXPECT_EQ(merged.find("\"second\""), std::string::npos);
  EXPECT_EQ(other->script->count("search_symbols"), 0u);

  first->script->search.fallback = std::vector<SymbolInfo>{};
  second->script->errors.emplace("search_symbols", MarketError::network("second down"));
  // fake-a answers with an empty list, fake-b and fake-c fail: with nothing found, the later
  // failure is the one reported.
  EXPECT_EQ(call("list_symbols", R"({"query":"6","market":"CN"})"), quoted("upstream network error: third down"));
  first->script->errors.emplace("search_symbols", MarketError::network("first down"));
  third->script->errors.clear();
  third->script->search.fallback = std::vector<SymbolInfo>{};
  // Now fake-a and fake-b fail and fake-c succeeds with nothing. An empty success after a failure
  // does not hide it, so the error from fake-b is reported.
  EXPECT_EQ(call("list_symbols", R"({"query":"6","market":"CN"})"), quoted("upstream network error: second down"));
  // Nobody enabled serves crypto besides the switched-off built-ins.
  EXPECT_EQ(call("list_symbols", R"({"query":"btc","market":"CRYPTO"})"), "[]");
}

}  // namespace
}  // namespace qx::app
