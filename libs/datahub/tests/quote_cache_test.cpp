#include "qx/datahub/quote_cache.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "hub_test_kit.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/refusals.hpp"

namespace qx {
namespace {

using hubtest::FakeAdapter;
using hubtest::HubFixture;
using hubtest::sym;

constexpr std::int64_t kNow = 1'700'000'000'000;

QuoteSnapshot q(std::optional<std::int64_t> ts, std::int64_t received, QuoteSource source = QuoteSource::Ticker,
                SymbolId s = sym(Market::CRYPTO, "BINANCE", "BTCUSDT")) {
  QuoteSnapshot out;
  out.symbol = std::move(s);
  out.last = 100;
  out.ts = ts;
  out.receivedAt = received;
  out.source = source;
  return out;
}

TEST(QuoteCacheRules, Supersedes) {
  struct Case {
    const char* name;
    std::optional<QuoteSnapshot> cached;
    QuoteSnapshot candidate;
    bool want;
  };
  const Case cases[] = {
      {"nothing cached", std::nullopt, q(1, 1, QuoteSource::Cache), true},
      {"stored bars never replace a ticker", q(1, 1), q(5000, 9000, QuoteSource::Cache), false},
      {"stored bars never replace a candle", q(1, 1, QuoteSource::Candle), q(5000, 9000, QuoteSource::Cache), false},
      {"stored bars replace older stored bars", q(1, 1, QuoteSource::Cache), q(2, 2, QuoteSource::Cache), true},
      {"stored bars lose to newer stored bars", q(2, 2, QuoteSource::Cache), q(1, 3, QuoteSource::Cache), false},
      // A day's bar is timed at the day's open, before a stored minute of the same day.
      {"a ticker replaces later stored bars", q(5000, 1, QuoteSource::Cache), q(1, 2), true},
      {"a candle replaces later stored bars", q(5000, 9000, QuoteSource::Cache), q(1, 2, QuoteSource::Candle), true},
      {"earlier exchange time loses despite later arrival", q(1000, 1), q(999, 5000), false},
      {"later exchange time wins", q(1000, 5000), q(1001, 1), true},
      {"equal times, equal arrival", q(1000, 7), q(1000, 7), true},
      {"equal times, earlier arrival", q(1000, 7), q(1000, 6), false},
      {"no time: arrival decides", q(std::nullopt, 7), q(1000, 8), true},
      {"no time: earlier arrival loses", q(1000, 7), q(std::nullopt, 6), false},
      // A bogus time a week ahead must not freeze the entry.
      {"time far ahead counts as none", q(kNow + 7 * 86'400'000LL, 10), q(kNow, 11), true},
      {"time just ahead still counts", q(kNow + 3'600'000, 10), q(kNow, 11), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_snapshot_supersedes(c.cached ? &*c.cached : nullptr, c.candidate, kNow), c.want);
  }
}

QuoteSnapshot us_post(std::optional<PricePoint> regular) {
  QuoteSnapshot t = q(kNow, 100, QuoteSource::Ticker, sym(Market::US, "NASDAQ", "AAPL"));
  t.last = 101;
  t.facts.session = SessionKind::POST;
  t.facts.regular = regular;
  t.facts.dayBase = PricePoint{50, std::nullopt};
  return t;
}

TEST(QuoteCacheRules, MergeOnlyTouchesUsQuotes) {
  for (Market m : {Market::CRYPTO, Market::CN}) {
    QuoteSnapshot t = q(1, 1, QuoteSource::Ticker, sym(m, "X", "Y"));
    QuoteSnapshot s = t;
    s.facts.dayBase = PricePoint{10, 1};
    const QuoteSnapshot before = t;
    EXPECT_FALSE(merge_quote_facts(t, s, kNow));
    EXPECT_EQ(t.facts, before.facts);
  }
}

TEST(QuoteCacheRules, MergeAdoptsATimedRegularPriceThatIsRelativelyEqual) {
  struct Case {
    double source_price;
    bool adopted;
  };
  for (const auto& c : {Case{100.005, true}, Case{100.02, false}}) {
    SCOPED_TRACE(c.source_price);
    QuoteSnapshot t = us_post(PricePoint{100.0, std::nullopt});
    t.facts.extendedBase = PricePoint{100.0, std::nullopt};
    QuoteSnapshot s = us_post(PricePoint{c.source_price, 77});
    const bool changed = merge_quote_facts(t, s, kNow);
    EXPECT_EQ(changed, c.adopted);
    if (c.adopted) {
      EXPECT_EQ(t.facts.regular, (PricePoint{100.005, 77}));
      // The extended base follows the now timed regular point.
      EXPECT_EQ(t.facts.extendedBase, (PricePoint{100.005, 77}));
      EXPECT_NEAR(*t.changePct, (100.005 / 50 - 1) * 100, 1e-9);
      EXPECT_GE(t.receivedAt, 101);
    } else {
      EXPECT_EQ(t.facts.regular, (PricePoint{100.0, std::nullopt}));
    }
  }
}

TEST(QuoteCacheRules, MergeFillingOnlyRequestTimeIsNoChange) {
  QuoteSnapshot t = us_post(PricePoint{100, 5});
  t.facts.extendedBase = PricePoint{100, 5};
  t.receivedAt = kNow + 500;
  QuoteSnapshot s = t;
  s.facts.requestMs = 42;
  EXPECT_FALSE(merge_quote_facts(t, s, kNow));
  EXPECT_EQ(t.facts.requestMs, 42u);
  EXPECT_EQ(t.receivedAt, kNow + 500);

  // A change moves the arrival past the old one even when the clock is behind it.
  t.facts.dayBase.reset();
  s.facts.dayBase = PricePoint{80, std::nullopt};
  EXPECT_TRUE(merge_quote_facts(t, s, kNow));
  EXPECT_EQ(t.receivedAt, kNow + 501);
  EXPECT_NEAR(*t.changePct, 25.0, 1e-9);
}

SymbolId nth(int i) { return sym(Market::CRYPTO, "BINANCE", "S" + std::to_string(i)); }

TEST(QuoteCacheRules, PruneKeepsWatchedSymbols) {
  struct Case {
    const char* name;
    int entries;
    int watched;
    std::size_t left;
  };
  const Case cases[] = {
      {"below the bound nothing goes", 1999, 0, 1999},
      {"at the bound, nobody watching: everything goes", 2000, 0, 0},
      {"at the bound, ten watched stay", 2000, 10, 10},
      {"watched alone reach the bound: everything goes", 2000, 2000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteMap map;
    std::unordered_set<SymbolId> watched;
    for (int i = 0; i < c.entries; ++i) map[nth(i)] = q(1, 1, QuoteSource::Ticker, nth(i));
    for (int i = 0; i < c.watched; ++i) watched.insert(nth(i));
    prune_quote_cache(map, watched);
    EXPECT_EQ(map.size(), c.left);
  }
}

struct QuoteHub {
  HubFixture f;
  std::shared_ptr<FakeAdapter> binance = FakeAdapter::make("binance");
  std::shared_ptr<DataHub> hub;
  QuoteHub() {
    f.registry.register_adapter(binance, {{Market::CRYPTO, "BINANCE"}});
    f.registry.register_adapter(FakeAdapter::make("okx"), {{Market::CRYPTO, "OKX"}});
    f.enable("binance");
    hub = f.build();
  }
  std::size_t size() {
    std::lock_guard lock(hub->quotes().cache().m);
    return hub->quotes().cache().map.size();
  }
  std::optional<QuoteSnapshot> entry(const SymbolId& s) {
    std::lock_guard lock(hub->quotes().cache().m);
    auto it = hub->quotes().cache().map.find(s);
    if (it == hub->quotes().cache().map.end()) return std::nullopt;
    return it->second;
  }
  void put(const QuoteSnapshot& s) {
    std::lock_guard lock(hub->quotes().cache().m);
    hub->quotes().cache().map[s.symbol] = s;
  }
};

TEST(LiveQuoteIngest, InsertionAtTheBoundKeepsWatchedSymbols) {
  QuoteHub h;
  for (int i = 0; i < 2000; ++i) h.put(q(1, 1, QuoteSource::Ticker, nth(i)));
  std::vector<SymbolId> shown;
  for (int i = 0; i < 10; ++i) shown.push_back(nth(i));
  h.hub->quotes().set_watchlist_viewport("panel", shown);
  h.hub->quotes().ingest_live_quote(nth(5000), Bar{kNow, 1, 1, 1, 1, 1}, "binance");
  EXPECT_EQ(h.size(), 11u);
  EXPECT_TRUE(h.entry(nth(3)));
  EXPECT_TRUE(h.entry(nth(5000)));

  h.hub->quotes().remove_watcher("panel");
  for (int i = 0; i < 2000; ++i) h.put(q(1, 1, QuoteSource::Ticker, nth(i)));
  h.hub->quotes().ingest_live_quote(nth(6000), Bar{kNow, 1, 1, 1, 1, 1}, "binance");
  EXPECT_EQ(h.size(), 1u);
}

// Stream ticker quotes and symbol checks store through the same step as candles: a new
// symbol at the bound prunes the cache, and an older quote loses to the cached one.
TEST(LiveQuoteIngest, TickerQuotesKeepTheBoundAndLoseToNewerOnes) {
  QuoteHub h;
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  for (int i = 0; i < 2000; ++i) h.put(q(1, 1, QuoteSource::Ticker, nth(i)));
  EXPECT_TRUE(h.hub->quotes().store_if_newer(q(kNow, kNow, QuoteSource::Ticker, nth(7000))));
  EXPECT_EQ(h.size(), 1u);
  ASSERT_TRUE(rx.try_recv());

  EXPECT_FALSE(h.hub->quotes().store_if_newer(q(kNow - 60'000, kNow, QuoteSource::Ticker, nth(7000))));
  EXPECT_EQ(h.entry(nth(7000))->ts, kNow);
  EXPECT_FALSE(rx.try_recv());
}

TEST(LiveQuoteIngest, StoresAndBroadcastsOnlyValidNewerBars) {
  QuoteHub h;
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  const auto btc = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");
  QuoteSnapshot cached = q(kNow, kNow, QuoteSource::Ticker, btc);
  cached.volume = 12345;
  h.put(cached);

  const double nan = std::nan("");
  h.hub->quotes().ingest_live_quote(btc, Bar{kNow + 60'000, 1, 1, 1, 1, nan}, "binance");
  h.hub->quotes().ingest_live_quote(btc, Bar{kNow + 60'000, 1, 1, 1, nan, 1}, "binance");
  h.hub->quotes().ingest_live_quote(btc, Bar{kNow - 60'000, 1, 1, 1, 2, 1}, "binance");  // older
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(h.entry(btc)->source, QuoteSource::Ticker);

  h.hub->quotes().ingest_live_quote(btc, Bar{kNow + 60'000, 1, 3, 1, 2.5, 7}, "binance");
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)->last, 2.5);
  EXPECT_EQ((*sent)->volume, 12345);  // the bar's own volume is not the day's
  EXPECT_EQ((*sent)->source, QuoteSource::Candle);
  EXPECT_EQ((*sent)->facts.session, SessionKind::CONTINUOUS);
  EXPECT_EQ((*sent)->facts.provider, "binance");
  EXPECT_EQ(h.entry(btc)->last, 2.5);
}

// A chart's live candle replaces the quote a round brought, but it knows nothing of the
// day: without the cached base the watchlist's day change flipped to "—" with every
// candle and back with every round. The base carries only within its trading day.
TEST(LiveQuoteIngest, CandleKeepsTheDayBaseOfItsTradingDay) {
  constexpr std::int64_t kHour = 3'600'000;
  constexpr std::int64_t kDay = 86'400'000;
  constexpr std::int64_t kUsOpen = 1'700'145'000'000;    // Thu 16 Nov 2023 09:30 New York
  constexpr std::int64_t kUtcDay = 1'700'092'800'000;    // Thu 16 Nov 2023 00:00 UTC
  constexpr std::int64_t kCnMorning = kUtcDay + 2 * kHour;  // 10:00 Shanghai
  struct Case {
    const char* name;
    SymbolId symbol;
    std::int64_t cached_ts;
    PricePoint base;
    std::int64_t candle_ts;
    bool carried;
  };
  const Case cases[] = {
      {"US, a bridge's daily quote, later that session", sym(Market::US, "BRIDGE", "AAPL"), kUsOpen,
       PricePoint{100, kUsOpen}, kUsOpen + kHour, true},
      {"US, the next session", sym(Market::US, "BRIDGE", "AAPL"), kUsOpen, PricePoint{100, kUsOpen},
       kUsOpen + kDay, false},
      {"CN, a previous close without a time, afternoon", sym(Market::CN, "SSE", "600000"), kCnMorning,
       PricePoint{100, std::nullopt}, kCnMorning + 3 * kHour, true},
      {"CN, a bridge's daily quote, later that day", sym(Market::CN, "BRIDGE", "600000"), kUtcDay + 90 * 60'000,
       PricePoint{100, kUtcDay + 90 * 60'000}, kUtcDay + 150 * 60'000, true},
      {"CN, the next day", sym(Market::CN, "SSE", "600000"), kCnMorning, PricePoint{100, std::nullopt},
       kCnMorning + kDay, false},
      {"crypto, the same UTC day", sym(Market::CRYPTO, "BRIDGE", "PYBTC"), kUtcDay + kHour, PricePoint{100, kUtcDay},
       kUtcDay + 5 * kHour, true},
      {"crypto, the next UTC day", sym(Market::CRYPTO, "BRIDGE", "PYBTC"), kUtcDay + kHour, PricePoint{100, kUtcDay},
       kUtcDay + kDay + kHour, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteHub h;
    auto rx = h.hub->quotes().subscribe_watchlist_quotes();
    QuoteSnapshot cached = q(c.cached_ts, c.cached_ts, QuoteSource::Ticker, c.symbol);
    cached.facts.dayBase = c.base;
    cached.changePct = 0;
    h.put(cached);
    h.f.clock->set_wall_ms(c.candle_ts + 60'000);
    h.hub->quotes().ingest_live_quote(c.symbol, Bar{c.candle_ts, 99, 99.5, 99, 99.28, 10}, "bridge");
    auto sent = rx.try_recv();
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)->source, QuoteSource::Candle);
    EXPECT_EQ(h.entry(c.symbol)->facts.dayBase, (*sent)->facts.dayBase);
    if (c.carried) {
      EXPECT_EQ((*sent)->facts.dayBase, c.base);
      ASSERT_TRUE((*sent)->changePct);
      EXPECT_NEAR(*(*sent)->changePct, -0.72, 1e-9);
    } else {
      EXPECT_FALSE((*sent)->facts.dayBase);
      EXPECT_FALSE((*sent)->changePct);
    }
  }
}

// A symbol without a cached quote stands on the newest price the store holds, whichever
// chart stored it, marked as a stand-in: the closed bar whose price is the latest.
TEST(CachedQuotes, BuildsMissesFromTheNewestStoredPriceWithoutBroadcasting) {
  QuoteHub h;
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  const auto btc = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");
  const auto eth = sym(Market::CRYPTO, "BINANCE", "ETHUSDT");
  const auto sol = sym(Market::CRYPTO, "BINANCE", "SOLUSDT");
  const auto ada = sym(Market::CRYPTO, "BINANCE", "ADAUSDT");
  const auto off = sym(Market::CRYPTO, "OKX", "BTCUSDT");
  auto& store = h.f.store->inner();
  const std::int64_t day = 1'699'920'000'000;  // a UTC midnight, before the hub's clock
  // btc: a closed minute bar later than its closed daily bar: the minute is the newer price.
  std::vector<Bar> daily{hubtest::bar_at(day - 2 * 86'400'000, 90), hubtest::bar_at(day - 86'400'000, 95, 500)};
  ASSERT_TRUE(store.store_bars_closed_before("binance", btc, Timeframe::D1, daily, day));
  std::vector<Bar> minute{hubtest::bar_at(day + 3'600'000, 96, 3)};
  ASSERT_TRUE(store.store_bars_closed_before("binance", btc, Timeframe::M1, minute, day + 3'660'000));
  // eth: only a minute bar.
  ASSERT_TRUE(store.store_bars_closed_before("binance", eth, Timeframe::M1, minute, day + 3'660'000));
  // ada: an hour bar that closed before the daily bar it is part of was last seen.
  ASSERT_TRUE(store.store_bars_detailed("binance", ada, Timeframe::H1, minute, day + 7'200'000, {}, {}, day + 7'200'000));
  std::vector<Bar> ada_day{hubtest::bar_at(day, 97, 800)};
  ASSERT_TRUE(store.store_bars_detailed("binance", ada, Timeframe::D1, ada_day, day, {}, {}, day + 86'400'000));
  // sol: cached already.
  h.put(q(5, 5, QuoteSource::Ticker, sol));

  auto got = h.hub->quotes().cached_quotes({btc, off, eth, ada, sol});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].symbol, sol);  // hits first
  struct Expected {
    SymbolId symbol;
    double last;
    std::int64_t ts;
    std::optional<double> volume;  // a bar of another timeframe holds no day's volume
  };
  const Expected expected[] = {
      {btc, 96, day + 3'600'000, std::nullopt},
      {eth, 96, day + 3'600'000, std::nullopt},
      {ada, 97, day, 800},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const QuoteSnapshot& q = got[i + 1];
    SCOPED_TRACE(e.symbol.code);
    EXPECT_EQ(q.symbol, e.symbol);
    EXPECT_EQ(q.last, e.last);
    EXPECT_EQ(q.ts, e.ts);
    EXPECT_EQ(q.volume, e.volume);
    EXPECT_EQ(q.changePct, std::nullopt);  // a crypto day has no previous close
    EXPECT_EQ(q.source, QuoteSource::Cache);
    EXPECT_TRUE(h.entry(e.symbol));  // stored
  }
  EXPECT_FALSE(rx.try_recv());  // but not sent

  // A store that cannot be read leaves the miss out.
  const auto xrp = sym(Market::CRYPTO, "BINANCE", "XRPUSDT");
  h.f.store->fail("latest_bars");
  EXPECT_TRUE(h.hub->quotes().cached_quotes({xrp}).empty());
}

TEST(CachedQuotes, IssuesOfSymbols) {
  QuoteHub h;
  const auto btc = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");
  const auto eth = sym(Market::CRYPTO, "BINANCE", "ETHUSDT");
  const auto off = sym(Market::CRYPTO, "OKX", "BTCUSDT");
  const auto lost = sym(Market::US, "NYSE", "IBM");
  auto issues = h.hub->quotes().quote_issues({btc, off, lost});
  EXPECT_EQ(issues.count(btc), 0u);
  EXPECT_EQ(issues[off], "DISABLED");
  EXPECT_EQ(issues[lost], "adapter not found for id 'US:NYSE:IBM'");
  // A failed request is no issue of the symbols until their source counts as failing,
  // by the rule a pane and the plan feeds follow; then the issue is its last error.
  auto& providers = h.hub->providers();
  providers.record_failure("binance", adapters::MarketError::network("reset"));
  EXPECT_TRUE(h.hub->quotes().quote_issues({btc, eth}).empty());
  h.f.clock->advance_ms(kSourceFailingAfterMs);
  providers.record_unavailable("binance", h.f.clock->wall_ms());
  issues = h.hub->quotes().quote_issues({btc, eth});
  EXPECT_EQ(issues[btc], "upstream network error: reset");
  EXPECT_EQ(issues[eth], "upstream network error: reset");
  providers.record_success("binance");
  EXPECT_TRUE(h.hub->quotes().quote_issues({btc, eth}).empty());
  // Failing with no text recorded (only a stream's lost polls): the source is not answering.
  providers.record_unavailable("binance", h.f.clock->wall_ms() - kSourceFailingAfterMs);
  providers.record_unavailable("binance", h.f.clock->wall_ms());
  EXPECT_EQ(h.hub->quotes().quote_issues({btc})[btc], refusals::source_not_answering().text);
}

}  // namespace
}  // namespace qx
