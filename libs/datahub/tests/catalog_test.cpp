/*
 * Tests how symbol lookups are ranked, loaded, stored and refused, from plain ranking of a list up
 * to refreshing several sources at once. The ranking tests call one function on a hand-made
 * directory. The others build a hub around scripted fake adapters, queue or hold the provider's
 * answers, then check both the result and how many provider calls it took. Those call counts are
 * what tell a local answer from a fetched one. Tests of overlapping work run coroutines on a
 * runtime thread and use a latch to stop the provider call midway.
 */
#include "qx/datahub/catalog.hpp"

#include <gtest/gtest.h>

#include "hub_test_kit.hpp"
#include "qx/datahub/hub.hpp"
#include "runtime_thread.hpp"

namespace qx {
namespace {

using adapters::CatalogMode;
using hubtest::block_on;
using hubtest::eventually;
using hubtest::FakeAdapter;
using hubtest::HubFixture;
using hubtest::Latch;
using hubtest::RuntimeThread;
using hubtest::sym;

// One day in milliseconds: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;

// Builds a CRYPTO symbol. Base and quote are optional because an instrument such as INDEX below
// has neither, which changes how it ranks.
SymbolInfo pair(std::string exchange, std::string code, std::optional<std::string> base,
                std::optional<std::string> quote) {
  SymbolInfo s;
  s.id = sym(Market::CRYPTO, std::move(exchange), std::move(code));
  s.baseAsset = std::move(base);
  s.quoteAsset = std::move(quote);
  return s;
}

// Nine OKX instruments, deliberately not in ranked order: ETH-BTC comes first and BTCUSDT-SWAP
// last, so a ranking that merely kept the input order would fail. Several tests compare against
// this size or spell out the expected order, so adding an entry here changes their expectations.
std::vector<SymbolInfo> crypto_directory() {
  return {
      pair("OKX", "ETH-BTC", "ETH", "BTC"),    pair("OKX", "BTC-USDC", "BTC", "USDC"),
      pair("OKX", "BTC-USDT", "BTC", "USDT"),  pair("OKX", "ETH-USDT", "ETH", "USDT"),
      pair("OKX", "SOL-USDT", "SOL", "USDT"),  pair("OKX", "ADA-USDT", "ADA", "USDT"),
      pair("OKX", "ETHW-USDT", "ETHW", "USDT"), pair("OKX", "ETH-USDC", "ETH", "USDC"),
      pair("OKX", "BTCUSDT-SWAP", "BTC", "USDT"),
  };
}

// Keeps the order of the list, so comparing the result checks ranking as well as membership.
std::vector<std::string> codes(const std::vector<SymbolInfo>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id.code);
  return out;
}

TEST(SymbolRanking, CompactQueriesFindTheExactPair) {
  const auto dir = crypto_directory();
  // Separator, letter case and outer spaces must make no difference. The swap shares base BTC and
  // quote USDT, so it matches too, but it ranks after the instrument whose whole code is the pair.
  for (const char* query : {"btc/usdt", "BTC-USDT", "  btcusdt  "}) {
    SCOPED_TRACE(query);
    auto got = rank_symbol_matches(dir, query);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().id.code, "BTC-USDT");
    EXPECT_EQ(codes(got), (std::vector<std::string>{"BTC-USDT", "BTCUSDT-SWAP"}));
  }
}

TEST(SymbolRanking, BaseMatchesAreExactAndUsdtComesFirst) {
  auto got = rank_symbol_matches(crypto_directory(), "eth");
  // ETHW-USDT comes last although it is quoted in USDT: an exact base outranks a longer base that
  // only starts with the query. Among the exact ones USDT leads, and ETH-BTC and ETH-USDC stay in
  // directory order.
  EXPECT_EQ(codes(got), (std::vector<std::string>{"ETH-USDT", "ETH-BTC", "ETH-USDC", "ETHW-USDT"}));
}

TEST(SymbolRanking, EmptyQueryListsTwentyFourByTiers) {
  std::vector<SymbolInfo> dir = crypto_directory();
  // With these thirty and INDEX the list holds 9 + 30 + 1 = 40 symbols, well over the 24 that may
  // come back.
  for (int i = 0; i < 30; ++i) dir.push_back(pair("OKX", "Z" + std::to_string(100 + i), "Z", "USDC"));
  dir.push_back(pair("OKX", "INDEX", std::nullopt, std::nullopt));
  for (const char* query : {"", "   "}) {
    auto got = rank_symbol_matches(dir, query);
    ASSERT_EQ(got.size(), 24u);
    EXPECT_EQ(got[0].id.code, "INDEX");  // no base: exact for the empty query
    const auto listed = codes(got);
    // Positions 1 to 7. The quote decides before the base: all six USDT instruments precede
    // BTC-USDC. Within USDT the BTC base leads, which lifts BTCUSDT-SWAP from the end of the
    // directory to second place in this group.
    EXPECT_EQ(std::vector<std::string>(listed.begin() + 1, listed.begin() + 8),
              (std::vector<std::string>{"BTC-USDT", "BTCUSDT-SWAP", "ETH-USDT", "SOL-USDT", "ADA-USDT", "ETHW-USDT",
                                        "BTC-USDC"}));
  }
}

TEST(SymbolRanking, ExchangeCodeMatchesEveryInstrumentOfIt) {
  auto dir = crypto_directory();
  dir.push_back(pair("BINANCE", "BNBUSDT", "BNB", "USDT"));
  // The nine OKX entries stay below the limit of 24, so the count shows that the BINANCE entry was
  // left out and not that the list was cut.
  EXPECT_EQ(rank_symbol_matches(dir, "okx").size(), crypto_directory().size());
}

// Fixture with one registered and enabled adapter whose directory answer falls back to the nine
// symbols. Pass build_now as false to put rows in the store before the hub exists, then call
// build() before any other helper, since they all go through hub. As f is declared first, it is
// destroyed after the other members.
struct CatalogHub {
  HubFixture f;
  std::shared_ptr<FakeAdapter> okx = FakeAdapter::make("okx");
  std::shared_ptr<DataHub> hub;
  explicit CatalogHub(CatalogMode mode = CatalogMode::Directory, bool build_now = true) {
    okx->catalog = mode;
    okx->script->directory.fallback = crypto_directory();
    f.registry.register_adapter(okx, {{Market::CRYPTO, "OKX"}});
    f.enable("okx");
    if (build_now) build();
  }
  void build() { hub = f.build(); }
  // Takes the adapter from the hub's own registry and returns a shared pointer by value, so it
  // stays valid after the registry read has ended.
  std::shared_ptr<const MarketAdapter> adapter() {
    return hub->read_registry([](const SourceRegistry& r) { return *r.adapter_by_id("okx"); });
  }
  adapters::MarketResult<SymbolList> load() { return block_on(hub->catalog().load(adapter())); }
  // Blocks until the search is finished and keeps only the answer half of the returned pair.
  adapters::MarketResult<std::vector<SymbolInfo>> search(std::string query,
                                                      std::optional<Market> market = std::nullopt) {
    return block_on(hub->catalog().search_source(adapter(), std::move(query), market, 7)).second;
  }
};

TEST(SymbolCatalogLoad, StoredDirectoryIsFreshForADay) {
  struct Case {
    std::int64_t age;
    std::size_t fetches;
  };
  // The boundary is exact: a row aged 86,399,999 ms is used without a fetch, while one aged
  // 86,400,000 ms is already stale and costs one fetch.
  for (const auto& c : {Case{kDay - 1, 0}, Case{kDay, 1}}) {
    SCOPED_TRACE(c.age);
    CatalogHub h(CatalogMode::Directory, false);
    // A single symbol, so the size alone tells the stored list (1) from the fetched one (9).
    std::vector<SymbolInfo> stored{pair("OKX", "OLD-USDT", "OLD", "USDT")};
    ASSERT_TRUE(h.f.store->inner().save_symbol_catalog("okx", "", h.f.clock->wall_ms() - c.age, stored));
    h.build();
    EXPECT_EQ(h.hub->catalog().directory_size("okx"), std::nullopt);  // no entry yet
    auto list = h.load();
    ASSERT_TRUE(list);
    EXPECT_EQ(h.okx->script->count("load_symbol_directory"), c.fetches);
    EXPECT_EQ((*list)->size(), c.fetches ? crypto_directory().size() : 1u);
    EXPECT_EQ(h.hub->catalog().directory_size("okx"), (*list)->size());
  }
}

TEST(SymbolCatalogLoad, FailuresKeepWhatTheEntryHad) {
  CatalogHub h;
  // Queued answers are used before the fallback, so the two loads see a network error and then an
  // empty list. An empty directory counts as a failure, and neither outcome leaves an entry
  // behind.
  h.okx->script->directory.queue.push_back(tl::unexpected(MarketError::network("reset")));
  auto failed = h.load();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "upstream network error: reset");
  h.okx->script->directory.queue.push_back(std::vector<SymbolInfo>{});
  auto empty = h.load();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "upstream parse error: Instrument directory is empty");
  EXPECT_EQ(h.hub->catalog().directory_size("okx"), std::nullopt);
}

TEST(SymbolCatalogLoad, DirectoryThatCannotBeStoredIsStillAnswered) {
  CatalogHub h;
  // Saving is best effort: the load still succeeds and the entry in memory is still filled.
  h.f.store->fail("save_symbol_catalog");
  auto list = h.load();
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)->size(), crypto_directory().size());
  EXPECT_EQ(h.hub->catalog().directory_size("okx"), crypto_directory().size());
}

TEST(SymbolCatalogLoad, ConcurrentLoadsFetchOnce) {
  RuntimeThread runtime;
  CatalogHub h;
  auto latch = std::make_shared<Latch>();
  h.okx->script->holds["load_symbol_directory"] = latch;
  std::atomic<int> done{0};
  auto load = [&]() -> rt::Task<void> {
    auto r = co_await h.hub->catalog().load(h.adapter());
    // Counts only complete answers, so reaching 2 means that both callers received the full
    // directory.
    if (r && (*r)->size() == crypto_directory().size()) done.fetch_add(1);
  };
  auto t1 = runtime.spawner()(load());
  auto t2 = runtime.spawner()(load());
  // Waits until one load is held inside the provider call before letting it go. The fallback would
  // serve a second fetch just as well, so only the final call count proves that the fetch was
  // shared.
  ASSERT_TRUE(eventually([&] { return latch->arrived() == 1; }));
  latch->open();
  ASSERT_TRUE(eventually([&] { return done.load() == 2; }));
  EXPECT_EQ(h.okx->script->count("load_symbol_directory"), 1u);
}

TEST(SourceSearch, LoadedDirectoryAnswersWithoutProviderEvenWhenSwitchedOff) {
  CatalogHub h;
  ASSERT_TRUE(h.load());
  // The second argument is the enabled flag. Switching the source off leaves its loaded directory
  // searchable, and the one directory call counted below is the explicit load above.
  ASSERT_TRUE(h.hub->apply_provider_settings("okx", false, std::nullopt, false, std::nullopt));
  auto got = h.search("sol");
  ASSERT_TRUE(got);
  EXPECT_EQ(codes(*got), (std::vector<std::string>{"SOL-USDT"}));
  EXPECT_EQ(h.okx->script->count("search_symbols"), 0u);
  EXPECT_EQ(h.okx->script->count("load_symbol_directory"), 1u);
}

TEST(SourceSearch, RefusalsBeforeAnyRequest) {
  CatalogHub h(CatalogMode::Live);
  // Only CRYPTO is registered, so the market is refused while the source is still enabled. The
  // call count at the end covers both refusals.
  auto market = h.search("aapl", Market::US);
  ASSERT_FALSE(market);
  EXPECT_EQ(market.error().message(), "no adapter registered for market US");
  ASSERT_TRUE(h.hub->apply_provider_settings("okx", false, std::nullopt, false, std::nullopt));
  auto off = h.search("btc");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(), "provider 'okx' is disabled in settings");
  EXPECT_EQ(h.okx->script->count("search_symbols"), 0u);
}

TEST(SourceSearch, SearchCacheKeepsAnswersPerQuery) {
  CatalogHub h(CatalogMode::SearchCache);
  h.okx->script->search.queue.push_back(std::vector<SymbolInfo>{});
  auto first = h.search(" doge ");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  // An empty answer with no earlier row is not kept: the provider is asked again.
  h.okx->script->search.queue.push_back(std::vector<SymbolInfo>{pair("OKX", "DOGE-USDT", "DOGE", "USDT")});
  auto second = h.search("doge");
  ASSERT_TRUE(second);
  EXPECT_EQ(codes(*second), (std::vector<std::string>{"DOGE-USDT"}));
  EXPECT_EQ(h.okx->script->count("search_symbols"), 2u);
  // Now stored under "DOGE": answered locally, at any age.
  h.f.clock->advance_ms(3 * kDay);
  auto third = h.search("Doge");
  ASSERT_TRUE(third);
  EXPECT_EQ(codes(*third), (std::vector<std::string>{"DOGE-USDT"}));
  EXPECT_EQ(h.okx->script->count("search_symbols"), 2u);
  // The stale row is replaced by a fresh search, even an empty one.
  h.okx->script->search.queue.push_back(std::vector<SymbolInfo>{});
  // Unlike search_source, which just answered from the three-day-old row, this call goes to the
  // provider. Because a row already exists, the empty answer overwrites it, whereas the first
  // empty answer was dropped.
  auto refreshed = block_on(h.hub->catalog().search(h.adapter(), "doge", std::nullopt));
  ASSERT_TRUE(refreshed);
  auto row = h.f.store->inner().load_symbol_catalog("okx", "DOGE");
  // The outer check is that the read succeeded, the inner one that a row was found: the row is
  // emptied, not removed.
  ASSERT_TRUE(row && *row);
  EXPECT_TRUE((*row)->symbols.empty());
}

TEST(SourceSearch, AnswerThatCannotBeStoredIsStillAnswered) {
  CatalogHub h(CatalogMode::SearchCache);
  h.okx->script->search.fallback = std::vector<SymbolInfo>{pair("OKX", "DOGE-USDT", "DOGE", "USDT")};
  h.f.store->fail("save_symbol_catalog");
  auto got = h.search("doge");
  ASSERT_TRUE(got);
  EXPECT_EQ(codes(*got), (std::vector<std::string>{"DOGE-USDT"}));
}

TEST(SourceSearch, SourceChangedDuringSearch) {
  // Both cases change the key, but the second leaves the source enabled. A new configuration alone
  // is therefore enough to discard an answer that was requested under the old one.
  for (bool switch_off : {true, false}) {
    SCOPED_TRACE(switch_off ? "switched off" : "reconfigured");
    RuntimeThread runtime;
    CatalogHub h(CatalogMode::Live);
    auto latch = std::make_shared<Latch>();
    h.okx->script->holds["search_symbols"] = latch;
    h.okx->script->search.fallback = std::vector<SymbolInfo>{pair("OKX", "BTC-USDT", "BTC", "USDT")};
    std::optional<adapters::MarketResult<std::vector<SymbolInfo>>> result;
    std::atomic<bool> finished{false};
    // The lambda captures nothing and takes its inputs as parameters, which are copied into the
    // coroutine frame. Captures would live in the temporary closure, which is gone once this
    // statement ends, while the coroutine is still suspended.
    auto task = runtime.spawner()([](std::shared_ptr<DataHub> hub, std::shared_ptr<const MarketAdapter> a,
                                     std::optional<adapters::MarketResult<std::vector<SymbolInfo>>>* out,
                                     std::atomic<bool>* flag) -> rt::Task<void> {
      *out = (co_await hub->catalog().search_source(a, "btc", std::nullopt, 3)).second;
      // Set after the result is written, so the test thread may read the result once it sees the
      // flag.
      flag->store(true);
    }(h.hub, h.adapter(), &result, &finished));
    // The settings must change only after the search has reached the provider. Any earlier, the
    // switched-off case would be refused up front with a different message.
    ASSERT_TRUE(eventually([&] { return latch->arrived() == 1; }));
    ASSERT_TRUE(h.hub->apply_provider_settings("okx", !switch_off, std::string("new-key"), false, std::nullopt));
    latch->open();
    ASSERT_TRUE(eventually([&] { return finished.load(); }));
    // The outer optional shows that the coroutine stored something, the inner test that it stored
    // an error.
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().message(), "invalid provider configuration: Source changed during search");
  }
}

TEST(SourceSearch, SlowProviderTimesOut) {
  CatalogHub h(CatalogMode::Live);
  h.okx->script->holds["search_symbols"] = std::make_shared<Latch>();  // never opened
  auto got = h.search("btc");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "upstream request timed out");
}

TEST(CatalogRefresh, LoadsEveryCatalogSourceAndRecordsFailures) {
  HubFixture f;
  auto dir = FakeAdapter::make("okx");
  dir->catalog = CatalogMode::Directory;
  dir->script->directory.fallback = crypto_directory();
  auto broken = FakeAdapter::make("bitget");
  broken->catalog = CatalogMode::Directory;
  broken->script->errors["load_symbol_directory"] = MarketError::network("down");
  auto live = FakeAdapter::make("bridge");
  live->catalog = CatalogMode::Live;
  f.registry.register_adapter(dir, {{Market::CRYPTO, "OKX"}});
  f.registry.register_adapter(broken, {{Market::CRYPTO, "BITGET"}});
  f.registry.register_adapter(live, {{Market::CRYPTO, "BRIDGE"}});
  for (const char* id : {"okx", "bitget", "bridge"}) f.enable(id);
  auto hub = f.build();

  // Naming a source limits the refresh to it, so okx is not touched. The failure is not returned
  // here but shows up in the provider's activity.
  block_on(hub->catalog().refresh(std::string("bitget")));
  EXPECT_EQ(dir->script->count("load_symbol_directory"), 0u);
  EXPECT_EQ(hub->providers().activity_snapshot()["bitget"].last_error, "upstream network error: down");

  // Without a name the refresh covers the remaining sources too. The failing bitget does not keep
  // okx from loading, and the Live source is never asked for a directory.
  block_on(hub->catalog().refresh(std::nullopt));
  EXPECT_EQ(dir->script->count("load_symbol_directory"), 1u);
  EXPECT_EQ(live->script->count("load_symbol_directory"), 0u);
  EXPECT_EQ(hub->catalog().directory_size("okx"), crypto_directory().size());
  auto statuses = hub->provider_statuses();
  // Statuses follow the registration order above: index 0 is okx and index 2 is bridge, which has
  // no catalog size because nothing was loaded for it.
  EXPECT_EQ(statuses[0].catalogSize, crypto_directory().size());
  EXPECT_EQ(statuses[2].catalogSize, std::nullopt);

  // The local catalog answers from what is loaded or stored, switched on or not.
  auto local = hub->catalog().local_search("eth", Market::CRYPTO);
  EXPECT_EQ(codes(local), (std::vector<std::string>{"ETH-USDT", "ETH-BTC", "ETH-USDC", "ETHW-USDT"}));
}

}  // namespace
}  // namespace qx
