#include "qx/datahub/watchlist_streams.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "hub_test_kit.hpp"
#include "qx/datahub/hub.hpp"
#include "runtime_thread.hpp"

namespace qx {
namespace {

using hubtest::block_on;
using hubtest::eventually;
using hubtest::FakeAdapter;
using hubtest::HubFixture;
using hubtest::RuntimeThread;
using hubtest::sym;

SymbolId coin(int i) {
  // Codes that do not sort in the order they are made.
  return sym(Market::CRYPTO, "BINANCE", "C" + std::to_string((i * 37) % 1000 + 1000));
}

std::vector<SymbolId> coins(int from, int to) {
  std::vector<SymbolId> out;
  for (int i = from; i < to; ++i) out.push_back(coin(i));
  return out;
}

TEST(WatchlistViewports, KeepSixtyDistinctSymbolsInOrder) {
  HubFixture f;
  auto hub = f.build();
  auto seventy = coins(0, 70);
  auto kept = hub->quotes().set_watchlist_viewport("w", seventy);
  EXPECT_EQ(kept, std::vector<SymbolId>(seventy.begin(), seventy.begin() + 60));

  std::vector<SymbolId> with_duplicates;
  for (int i = 0; i < 60; ++i) {
    with_duplicates.push_back(coin(i));
    if (i < 20) with_duplicates.push_back(coin(i));
  }
  ASSERT_EQ(with_duplicates.size(), 80u);
  EXPECT_EQ(hub->quotes().set_watchlist_viewport("w", with_duplicates), coins(0, 60));
  EXPECT_TRUE(hub->quotes().watcher_wants_symbol("w", coin(59)));
  EXPECT_FALSE(hub->quotes().watcher_wants_symbol("w", coin(60)));
  EXPECT_FALSE(hub->quotes().watcher_wants_symbol("other", coin(1)));

  hub->quotes().set_watchlist_viewport("v", coins(50, 65));
  EXPECT_EQ(hub->quotes().active_watchlist_symbols(), 65u);
  EXPECT_TRUE(hub->quotes().set_watchlist_viewport("w", {}).empty());
  EXPECT_FALSE(hub->quotes().watcher_wants_symbol("w", coin(1)));
  EXPECT_EQ(hub->quotes().active_watchlist_symbols(), 15u);
  hub->quotes().remove_watcher("v");
  EXPECT_EQ(hub->quotes().active_watchlist_symbols(), 0u);
}

struct StreamHub {
  HubFixture f;
  std::shared_ptr<FakeAdapter> binance = FakeAdapter::make("binance");
  std::shared_ptr<DataHub> hub;
  explicit StreamHub(RuntimeThread* runtime = nullptr, bool streaming = true) {
    binance->desc.supports_websocket = true;
    binance->quote_streaming = streaming;
    f.registry.register_adapter(binance, {{Market::CRYPTO, "BINANCE"}});
    f.enable("binance");
    if (runtime) {
      f.tune = [runtime](HubEnvironment& env) {
        env.spawn = runtime->spawner();
        env.timings.quote_refresh_idle = std::chrono::milliseconds(20);
        env.timings.quote_refresh_rest = std::chrono::milliseconds(20);
      };
    }
    hub = f.build();
  }
  std::vector<std::vector<SymbolId>> requests() {
    std::lock_guard lock(binance->script->m);
    return binance->script->quote_requests;
  }
  adapters::QuoteSink first_sink() {
    std::lock_guard lock(binance->script->m);
    return binance->script->quote_sinks.front();
  }
  // The fake keeps every sink; a real adapter drops it when its stream stops. Dropping
  // them here closes the sinks, so the stream task ends instead of waiting forever. Once
  // the hub is gone its tasks end at their next wake-up; the runtime stops only after the
  // last of them let go of it.
  void stop(adapters::QuoteSink& sink, const std::string& watcher) {
    sink = adapters::QuoteSink(1);
    {
      std::lock_guard lock(binance->script->m);
      binance->script->quote_sinks.clear();
    }
    hub->quotes().remove_watcher(watcher);
    std::weak_ptr<DataHub> gone = hub;
    hub.reset();
    EXPECT_TRUE(eventually([&] { return gone.expired(); }));
  }
};

// A row taken off every watchlist is no longer refreshed: its cached quote stays the price
// of before it left. Put back after a while, it is answered that price as a stand-in,
// which the page marks, never as a live one, until a fresh quote comes. Put back at once,
// or refreshed meanwhile (a chart's candles), it is answered as it stands.
TEST(WatchlistViewports, ARowPutBackAfterAWhileIsAnsweredItsOldPriceAsAStandIn) {
  HubFixture f;
  auto a = FakeAdapter::make("binance");
  f.registry.register_adapter(a, {{Market::CRYPTO, "BINANCE"}});
  f.enable("binance");
  auto hub = f.build();
  auto& quotes = hub->quotes();
  auto now = [&] { return f.clock->wall_ms(); };
  auto live = [&](const SymbolId& s, double last) {
    QuoteSnapshot q;
    q.symbol = s;
    q.last = last;
    q.ts = now();
    q.receivedAt = now();
    q.source = QuoteSource::Ticker;
    return q;
  };
  auto answered = [&](const SymbolId& s) {
    auto got = quotes.cached_quotes({s});
    return got.empty() ? std::string("nothing")
                       : std::string(got[0].source == QuoteSource::Cache ? "stand-in " : "live ") +
                             std::to_string(static_cast<int>(got[0].last));
  };
  const SymbolId gone = coin(1), back_at_once = coin(2), charted = coin(3);
  quotes.set_watchlist_viewport("w", {gone, back_at_once, charted});
  for (const auto& s : {gone, back_at_once, charted}) ASSERT_TRUE(quotes.store_if_newer(live(s, 10)));

  f.clock->advance_ms(1000);
  quotes.set_watchlist_viewport("w", {});
  f.clock->advance_ms(1000);
  quotes.set_watchlist_viewport("w", {back_at_once});
  EXPECT_EQ(answered(back_at_once), "live 10");

  f.clock->advance_ms(3 * 60'000);
  quotes.ingest_live_quote(charted, Bar{now(), 12, 12, 12, 12, 1}, "binance");
  f.clock->advance_ms(1000);
  quotes.set_watchlist_viewport("w", {gone, back_at_once, charted});
  EXPECT_EQ(answered(gone), "stand-in 10");
  EXPECT_EQ(answered(back_at_once), "live 10");
  EXPECT_EQ(answered(charted), "live 12");
  // The source's next quote is live again.
  ASSERT_TRUE(quotes.store_if_newer(live(gone, 11)));
  EXPECT_EQ(answered(gone), "live 11");

  // Taken off by the watcher's going, the same.
  quotes.remove_watcher("w");
  f.clock->advance_ms(3 * 60'000);
  quotes.set_watchlist_viewport("w2", {gone});
  EXPECT_EQ(answered(gone), "stand-in 11");
}

TEST(WatchlistStreams, ChunksOfFortySortedByCode) {
  StreamHub h;
  h.hub->quotes().set_watchlist_viewport("a", coins(0, 60));
  h.hub->quotes().set_watchlist_viewport("b", coins(60, 95));
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  h.hub->quotes().rebalance_watchlist_streams();
  auto reqs = h.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].size(), 40u);
  EXPECT_EQ(reqs[1].size(), 40u);
  EXPECT_EQ(reqs[2].size(), 15u);
  std::vector<std::string> all;
  for (const auto& r : reqs) {
    for (const auto& s : r) all.push_back(s.code);
  }
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(h.hub->quotes().watchlist_stream_count("binance"), 3u);

  // The same set in another order, spread differently over the watchers: nothing restarts.
  auto everything = coins(0, 95);
  std::reverse(everything.begin(), everything.end());
  h.hub->quotes().set_watchlist_viewport("a", std::vector<SymbolId>(everything.begin(), everything.begin() + 50));
  h.hub->quotes().set_watchlist_viewport("b", std::vector<SymbolId>(everything.begin() + 45, everything.end()));
  h.hub->quotes().rebalance_watchlist_streams();
  EXPECT_EQ(h.requests().size(), 3u);

  // A new adapter instance restarts the streams though the list is the same.
  ASSERT_TRUE(h.hub->apply_provider_settings("binance", true, std::nullopt, false, std::nullopt));
  h.hub->quotes().rebalance_watchlist_streams();
  EXPECT_EQ(h.requests().size(), 6u);

  // Without a subscriber every stream stops.
  { auto gone = std::move(rx); }
  h.hub->quotes().rebalance_watchlist_streams();
  EXPECT_EQ(h.hub->quotes().watchlist_stream_count("binance"), 0u);
  EXPECT_EQ(h.hub->provider_statuses().front().activeUpstreamStreams, 0u);
}

TEST(WatchlistStreams, ProviderThatStartsNoStreamIsNotRetried) {
  StreamHub h(nullptr, false);
  h.hub->quotes().set_watchlist_viewport("a", coins(0, 50));
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  h.hub->quotes().rebalance_watchlist_streams();
  EXPECT_EQ(h.requests().size(), 1u);  // the second chunk is not tried
  EXPECT_EQ(h.hub->quotes().watchlist_stream_count("binance"), 0u);
  h.hub->quotes().rebalance_watchlist_streams();
  EXPECT_EQ(h.requests().size(), 1u);
}

TEST(WatchlistStreams, SwitchedOffOrNotStreamingProvidersGetNoStream) {
  StreamHub h;
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  h.hub->quotes().set_watchlist_viewport("a", coins(0, 5));
  ASSERT_TRUE(h.hub->apply_provider_settings("binance", false, std::nullopt, false, std::nullopt));
  h.hub->quotes().rebalance_watchlist_streams();
  EXPECT_TRUE(h.requests().empty());
}

QuoteSnapshot streamed(const SymbolId& s, double last, std::optional<double> volume = std::nullopt,
                       std::optional<double> change = std::nullopt) {
  QuoteSnapshot q;
  q.symbol = s;
  q.last = last;
  q.volume = volume;
  q.changePct = change;
  q.ts = 1'700'000'000'000;
  q.receivedAt = 1'700'000'000'000;
  return q;
}

TEST(WatchlistStreams, StreamedQuotesAreCheckedCachedAndBroadcast) {
  RuntimeThread runtime;
  StreamHub h(&runtime);
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  h.hub->quotes().set_watchlist_viewport("a", coins(0, 3));
  ASSERT_TRUE(eventually([&] { return h.hub->quotes().watchlist_stream_count("binance") == 1; }));
  adapters::QuoteSink sink = h.first_sink();
  const double nan = std::nan("");
  const double inf = INFINITY;
  for (const auto& bad : {streamed(coin(0), 0), streamed(coin(0), nan), streamed(coin(0), inf),
                          streamed(coin(0), 5, -1.0), streamed(coin(0), 5, nan), streamed(coin(0), 5, std::nullopt, nan),
                          streamed(coin(7), 5)}) {
    sink.send(std::make_shared<const QuoteSnapshot>(bad));
  }
  auto good = streamed(coin(1), 5, -0.0);  // a volume of -0 passes
  sink.send(std::make_shared<const QuoteSnapshot>(good));
  sink.send(std::make_shared<const QuoteSnapshot>(streamed(coin(2), 6)));

  std::vector<adapters::QuotePtr> got;
  ASSERT_TRUE(eventually([&] {
    while (auto m = rx.try_recv()) got.push_back(*m);
    return got.size() >= 2;
  }));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->symbol, coin(1));
  EXPECT_EQ(got[0]->facts.provider, "binance");
  EXPECT_EQ(got[1]->symbol, coin(2));
  EXPECT_TRUE(h.hub->quotes().quote_streamed_recently("binance", coin(1)));
  EXPECT_FALSE(h.hub->quotes().quote_streamed_recently("binance", coin(0)));
  EXPECT_FALSE(h.hub->quotes().quote_streamed_recently("binance", coin(7)));
  EXPECT_EQ(h.hub->providers().activity_snapshot()["binance"].last_error, std::nullopt);
  EXPECT_TRUE(h.hub->providers().activity_snapshot()["binance"].last_sync_ms.has_value());

  h.f.clock->advance_ms(14'900);
  EXPECT_TRUE(h.hub->quotes().quote_streamed_recently("binance", coin(1)));
  h.f.clock->advance_ms(100);
  EXPECT_FALSE(h.hub->quotes().quote_streamed_recently("binance", coin(1)));

  // A quote built from stored bars does not replace the streamed one.
  auto from_cache = streamed(coin(1), 9);
  from_cache.source = QuoteSource::Cache;
  from_cache.receivedAt += 10'000;
  sink.send(std::make_shared<const QuoteSnapshot>(from_cache));
  sink.send(std::make_shared<const QuoteSnapshot>(streamed(coin(2), 7)));  // a marker after it
  ASSERT_TRUE(eventually([&] {
    while (auto m = rx.try_recv()) got.push_back(*m);
    return got.size() >= 3;
  }));
  EXPECT_EQ(got[2]->symbol, coin(2));
  {
    std::lock_guard lock(h.hub->quotes().cache().m);
    EXPECT_EQ(h.hub->quotes().cache().map.at(coin(1)).last, 5);
  }
  h.stop(sink, "a");
}

TEST(WatchlistStreams, RoundAnswersRecentlyStreamedSymbolsFromTheCacheFirst) {
  RuntimeThread runtime;
  StreamHub h(&runtime);
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  h.hub->quotes().set_watchlist_viewport("a", coins(0, 2));
  ASSERT_TRUE(eventually([&] { return h.hub->quotes().watchlist_stream_count("binance") == 1; }));
  adapters::QuoteSink sink = h.first_sink();
  sink.send(std::make_shared<const QuoteSnapshot>(streamed(coin(1), 5)));
  ASSERT_TRUE(eventually([&] { return h.hub->quotes().quote_streamed_recently("binance", coin(1)); }));
  {
    std::lock_guard lock(h.binance->script->m);
    h.binance->script->quotes.fallback =
        std::vector<adapters::QuotePtr>{std::make_shared<const QuoteSnapshot>(streamed(coin(0), 7))};
  }

  // The hub's own refresh loop may have begun a round before the streamed quote arrived
  // and asked about both; its rounds run one after another, so the first request without
  // coin 1 was decided after it, and so is every later one.
  auto without_streamed = [](const std::vector<SymbolId>& r) { return std::count(r.begin(), r.end(), coin(1)) == 0; };
  std::size_t from = 0;
  ASSERT_TRUE(eventually([&] {
    const auto reqs = h.requests();
    const auto it = std::find_if(reqs.begin(), reqs.end(), without_streamed);
    from = static_cast<std::size_t>(it - reqs.begin());
    return it != reqs.end();
  }));

  auto got = block_on(h.hub->quotes().quote_round({coin(0), coin(1)})).quotes;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].symbol, coin(1));
  EXPECT_EQ(got[0].last, 5);
  EXPECT_EQ(got[1].symbol, coin(0));
  EXPECT_EQ(got[1].last, 7);
  // From then on no round asked the provider about the streamed symbol.
  const auto reqs = h.requests();
  ASSERT_GT(reqs.size(), from);
  EXPECT_TRUE(std::all_of(reqs.begin() + static_cast<std::ptrdiff_t>(from), reqs.end(), without_streamed));

  h.stop(sink, "a");
}

}  // namespace
}  // namespace qx
