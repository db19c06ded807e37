#include "qx/datahub/quote_facts.hpp"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <cmath>

#include "hub_test_kit.hpp"
#include "qx/adapters/bridge/bridge.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/quote_cache.hpp"

namespace qx {
namespace {

using hubtest::block_on;
using hubtest::FakeAdapter;
using hubtest::HubFixture;
using hubtest::sym;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
// New York, November 2023 (UTC-5).
constexpr std::int64_t kThuOpen = 1'700'145'000'000;  // Thu 16th 09:30
constexpr std::int64_t kFriOpen = kThuOpen + kDay;    // Fri 17th 09:30
constexpr std::int64_t kFri1700 = 1'700'258'400'000;  // Fri 17th 17:00
constexpr std::int64_t kMonOpen = 1'700'490'600'000;  // Mon 20th 09:30

TEST(QuoteFactRules, SameUsTradingDay) {
  struct Case {
    const char* name;
    std::int64_t a, b;
    bool want;
  };
  const Case cases[] = {
      {"over the weekend, before the open", kFri1700, kMonOpen - 30 * 60'000, true},
      {"the Monday open itself", kFri1700, kMonOpen, false},
      {"b not after a", kMonOpen, kFri1700, true},
      {"eight days apart", kFri1700, kFri1700 + 8 * kDay, false},
      {"within the same session", kMonOpen + kHour, kMonOpen + 5 * kHour, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_us_trading_day(c.a, c.b), c.want);
  }
}

QuoteSnapshot us(std::int64_t ts, SessionKind session, double last = 100) {
  QuoteSnapshot q;
  q.symbol = sym(Market::US, "NASDAQ", "AAPL");
  q.last = last;
  q.ts = ts;
  q.receivedAt = ts;
  q.facts.session = session;
  return q;
}

TEST(QuoteFactRules, RegularQuoteAfterAnExtendedOne) {
  const auto post_friday = us(kFri1700, SessionKind::POST);
  // 09:31 Monday: a new trading day, the regular quote replaces the POST one.
  EXPECT_FALSE(prefer_cached_extended_quote(us(kMonOpen + 60'000, SessionKind::REGULAR), post_friday));
  // 09:25 Monday, labelled regular but timed before the open: merged instead.
  EXPECT_TRUE(prefer_cached_extended_quote(us(kMonOpen - 5 * 60'000, SessionKind::REGULAR), post_friday));
  // Same evening: merged.
  EXPECT_TRUE(prefer_cached_extended_quote(us(kFri1700 + kHour, SessionKind::REGULAR), post_friday));
  // After a PRE quote, once the regular session has begun: replaced.
  EXPECT_FALSE(prefer_cached_extended_quote(us(kMonOpen + 60'000, SessionKind::REGULAR),
                                            us(kMonOpen - kHour, SessionKind::PRE)));
  // Not US: never.
  auto crypto = us(kMonOpen, SessionKind::REGULAR);
  crypto.symbol.market = Market::CRYPTO;
  EXPECT_FALSE(prefer_cached_extended_quote(crypto, post_friday));
}

// A quote that loses to the cached one by its time still gives it the day's base it
// lacks, outside the US, when both belong to the same trading day.
TEST(QuoteFactRules, OlderQuoteOfTheSameDayGivesItsDayBase) {
  constexpr std::int64_t kUtcDay = 1'700'092'800'000;              // Thu 16 Nov 2023 00:00 UTC
  constexpr std::int64_t kCnOpen = kUtcDay + kHour + 30 * 60'000;  // 09:30 Shanghai
  const SymbolId a_share = sym(Market::CN, "SSE", "601318");
  const SymbolId coin = sym(Market::CRYPTO, "BRIDGE", "PYBTC");
  auto quote = [](const SymbolId& s, std::int64_t ts, std::optional<PricePoint> base) {
    QuoteSnapshot q;
    q.symbol = s;
    q.last = 99;
    q.ts = ts;
    q.receivedAt = ts;
    q.facts.dayBase = base;
    return q;
  };
  struct Case {
    const char* name;
    QuoteSnapshot cached, older;
    std::optional<PricePoint> want;
  };
  const Case cases[] = {
      {"CN: a candle of 14:00 and the morning's daily-bar quote", quote(a_share, kUtcDay + 6 * kHour, std::nullopt),
       quote(a_share, kCnOpen, PricePoint{100, kCnOpen}), PricePoint{100, kCnOpen}},
      {"CN: a candle at the close, a base without a time", quote(a_share, kUtcDay + 7 * kHour, std::nullopt),
       quote(a_share, kCnOpen, PricePoint{100, std::nullopt}), PricePoint{100, std::nullopt}},
      {"CN: the quote of the trading day before", quote(a_share, kUtcDay + 6 * kHour, std::nullopt),
       quote(a_share, kCnOpen - kDay, PricePoint{100, kCnOpen - kDay}), std::nullopt},
      {"CN: the cached quote has a base of its own", quote(a_share, kUtcDay + 6 * kHour, PricePoint{98, kCnOpen}),
       quote(a_share, kCnOpen, PricePoint{100, kCnOpen}), PricePoint{98, kCnOpen}},
      {"crypto: the base of the same UTC day", quote(coin, kUtcDay + 5 * kHour, std::nullopt),
       quote(coin, kUtcDay + kHour, PricePoint{100, kUtcDay}), PricePoint{100, kUtcDay}},
      {"crypto: the base of the UTC day before", quote(coin, kUtcDay + 5 * kHour, std::nullopt),
       quote(coin, kUtcDay - kHour, PricePoint{100, kUtcDay - kDay}), std::nullopt},
      // A bridge's days begin where its daily bars do: here at 00:00 UTC+8.
      {"crypto bridge: the base of its day from 16:00 UTC", quote(coin, kUtcDay + kDay + 2 * kHour, std::nullopt),
       quote(coin, kUtcDay + 16 * kHour, PricePoint{100, kUtcDay + 16 * kHour}), PricePoint{100, kUtcDay + 16 * kHour}},
      {"crypto bridge: the base of its day before", quote(coin, kUtcDay + 17 * kHour, std::nullopt),
       quote(coin, kUtcDay - 8 * kHour, PricePoint{100, kUtcDay - 8 * kHour}), std::nullopt},
      {"US: merge_quote_facts completes it", us(kThuOpen + kHour, SessionKind::REGULAR),
       [] {
         auto q = us(kThuOpen, SessionKind::REGULAR);
         q.facts.dayBase = PricePoint{100, kThuOpen};
         return q;
       }(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteSnapshot cached = c.cached;
    const bool took = take_older_day_base(cached, c.older);
    EXPECT_EQ(cached.facts.dayBase, c.want);
    EXPECT_EQ(took, !c.cached.facts.dayBase && c.want.has_value());
    if (took) {
      ASSERT_TRUE(cached.changePct);
      EXPECT_NEAR(*cached.changePct, -1.0, 1e-9);
    }
  }
}

// A quote read from the day's bar is timed at the day's open, before every candle of
// that day, yet holds the day up to when it was fetched: against a candle of its day
// (from the bar's own open for one day, outside the extended hours) the later fetch
// wins, both ways. Everything else goes by time.
TEST(QuoteFactRules, ADayBarQuoteAndACandleOfItsDayGoByWhenTheyWereFetched) {
  constexpr std::int64_t kUtcDay = 1'700'092'800'000;              // Thu 16 Nov 2023 00:00 UTC
  constexpr std::int64_t kCnOpen = kUtcDay + kHour + 30 * 60'000;  // 09:30 Shanghai
  constexpr std::int64_t kBridgeDay = kUtcDay + 16 * kHour;        // 00:00 UTC+8, Friday
  constexpr std::int64_t kMinute = 60'000;
  const std::int64_t later = kFri1700 + kDay;  // fetched after every other quote below
  auto at = [&](Market m, std::int64_t ts, std::int64_t fetched, SessionKind session = SessionKind::REGULAR) {
    auto q = us(ts, session);
    q.symbol = m == Market::CN ? sym(Market::CN, "SSE", "601318")
               : m == Market::CRYPTO ? sym(Market::CRYPTO, "BRIDGE", "PYBTC")
                                     : q.symbol;
    if (m == Market::CRYPTO) q.facts.session = SessionKind::CONTINUOUS;
    q.receivedAt = fetched;
    q.source = QuoteSource::Candle;
    return q;
  };
  auto day_bar = [&](Market m, std::int64_t open, std::int64_t fetched) {
    auto q = at(m, open, fetched);
    q.dayBar = true;
    return q;
  };
  auto ticker = [](QuoteSnapshot q) {
    q.source = QuoteSource::Ticker;
    q.dayBar = false;
    return q;
  };
  struct Case {
    const char* name;
    QuoteSnapshot cached, fresh;
    bool want;
  };
  const Case cases[] = {
      {"US: a 14:30 candle, then the day's bar fetched after it", at(Market::US, kThuOpen + 5 * kHour, kThuOpen + 5 * kHour),
       day_bar(Market::US, kThuOpen, later), true},
      {"CN: a 14:00 candle, then the day's bar", at(Market::CN, kUtcDay + 6 * kHour, kUtcDay + 6 * kHour),
       day_bar(Market::CN, kCnOpen, later), true},
      {"crypto: a 05:00 candle, then the bar of the UTC day", at(Market::CRYPTO, kUtcDay + 5 * kHour, kUtcDay + 5 * kHour),
       day_bar(Market::CRYPTO, kUtcDay, later), true},
      {"crypto bridge, days from 16:00 UTC: a candle of 02:00 UTC on the next date, then its day's bar",
       at(Market::CRYPTO, kBridgeDay + 10 * kHour, kBridgeDay + 10 * kHour), day_bar(Market::CRYPTO, kBridgeDay, later),
       true},
      {"crypto bridge: a candle from 16:00 UTC on belongs to the next day",
       at(Market::CRYPTO, kBridgeDay + kDay, kBridgeDay + kDay), day_bar(Market::CRYPTO, kBridgeDay, later), false},
      {"the day's bar fetched before the candle", at(Market::US, kThuOpen + 5 * kHour, later),
       day_bar(Market::US, kThuOpen, later - 1), false},
      {"a candle polled before the day's bar was fetched", day_bar(Market::CN, kCnOpen, kUtcDay + 6 * kHour),
       at(Market::CN, kUtcDay + 6 * kHour, kUtcDay + 6 * kHour - 1), false},
      {"a candle polled after the day's bar was fetched", day_bar(Market::CN, kCnOpen, kUtcDay + 6 * kHour),
       at(Market::CN, kUtcDay + 6 * kHour, kUtcDay + 6 * kHour + 1), true},
      {"the bar of the day before", at(Market::US, kFriOpen + kHour, kFriOpen + kHour),
       day_bar(Market::US, kThuOpen, later), false},
      {"a 5-minute quote of the 09:30 bar made at 09:34, after a 1-minute candle of 09:33",
       at(Market::US, kThuOpen + 3 * kMinute, kThuOpen + 3 * kMinute + 30'000),
       at(Market::US, kThuOpen, kThuOpen + 4 * kMinute), false},
      {"the 1-minute candle of 09:33 after the 5-minute quote of 09:30", at(Market::US, kThuOpen, kThuOpen + 4 * kMinute),
       at(Market::US, kThuOpen + 3 * kMinute, kThuOpen + 3 * kMinute + 30'000), true},
      {"a ticker's trade time at the open", at(Market::US, kThuOpen + 5 * kHour, kThuOpen + 5 * kHour),
       ticker(day_bar(Market::US, kThuOpen, later)), false},
      {"an after-hours candle, then the day's bar", at(Market::US, kFri1700, kFri1700, SessionKind::POST),
       day_bar(Market::US, kFriOpen, later), false},
      {"an after-hours candle fetched before the day's bar", day_bar(Market::US, kFriOpen, later),
       at(Market::US, kFri1700, kFri1700, SessionKind::POST), true},
      {"the day's bar fetched again", day_bar(Market::CN, kCnOpen, kUtcDay + 6 * kHour),
       day_bar(Market::CN, kCnOpen, kUtcDay + 6 * kHour + 1), true},
  };
  // Both writers of such quotes apply the rule: the quote refresh that stores a source's
  // quotes, and the live stream's that stores a chart's candles.
  HubFixture f;
  auto a = FakeAdapter::make("bars", {Market::US, Market::CN, Market::CRYPTO});
  f.registry.register_adapter(a, {{Market::US, "NASDAQ"}, {Market::CN, "SSE"}, {Market::CRYPTO, "BRIDGE"}});
  f.enable("bars");
  f.clock->set_wall_ms(later);
  auto hub = f.build();
  auto current = hub->read_registry([](const SourceRegistry& r) { return *r.adapter_by_id("bars"); });
  auto stored = [&](const QuoteSnapshot& cached, QuoteSnapshot fresh, bool live) {
    fresh.last = cached.last + 1;
    {
      std::lock_guard lock(hub->quotes().cache().m);
      hub->quotes().cache().map.clear();
      hub->quotes().cache().map[cached.symbol] = cached;
    }
    if (live) {
      hub->quotes().store_if_newer(fresh);
    } else {
      a->script->quotes.queue.push_back(std::vector<adapters::QuotePtr>{std::make_shared<QuoteSnapshot>(fresh)});
      block_on(hub->quotes().refresh_quote_facts("bars", current, {fresh.symbol}));
    }
    std::lock_guard lock(hub->quotes().cache().m);
    return hub->quotes().cache().map.at(cached.symbol).last == fresh.last;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_snapshot_supersedes(&c.cached, c.fresh, later), c.want);
    EXPECT_EQ(stored(c.cached, c.fresh, false), c.want) << "by the quote refresh";
    EXPECT_EQ(stored(c.cached, c.fresh, true), c.want) << "by the live candles' writer";
  }
}

struct UsHub {
  HubFixture f;
  std::shared_ptr<FakeAdapter> a = FakeAdapter::make("us-equities", {Market::US});
  std::shared_ptr<DataHub> hub;
  UsHub(std::vector<Bar> daily) {
    a->daily_reference_user = true;
    a->own_daily_bars = std::make_shared<const std::vector<Bar>>(std::move(daily));
    a->next_open = [](const SymbolId&, const Timeframe&, std::int64_t t) { return std::optional<std::int64_t>(t + kDay); };
    f.registry.register_adapter(a, {{Market::US, "NASDAQ"}});
    f.enable("us-equities");
    hub = f.build();
  }
};

TEST(QuoteFactsFor, CompletesUsBasesBySession) {
  const Bar thu = hubtest::bar_at(kThuOpen, 98);
  const Bar fri = hubtest::bar_at(kFriOpen, 100);
  const Bar mon = hubtest::bar_at(kMonOpen, 103);
  // Pre-market Monday 08:00, daily bars up to Friday.
  {
    UsHub h({thu, fri});
    auto q = us(kMonOpen - 90 * 60'000, SessionKind::PRE, 101);
    h.hub->quotes().quote_facts_for(*h.a, q);
    EXPECT_EQ(q.facts.regular, (PricePoint{100, kFriOpen + kDay}));
    EXPECT_EQ(q.facts.dayBase, (PricePoint{98, kThuOpen + kDay}));
    EXPECT_EQ(q.facts.extendedBase, std::nullopt);
    EXPECT_NEAR(*q.changePct, (100.0 / 98 - 1) * 100, 1e-9);
  }
  // After hours Monday with Monday's bar.
  {
    UsHub h({thu, fri, mon});
    auto q = us(kMonOpen + 8 * kHour, SessionKind::POST, 104);
    h.hub->quotes().quote_facts_for(*h.a, q);
    EXPECT_EQ(q.facts.regular, (PricePoint{103, kMonOpen + kDay}));
    EXPECT_EQ(q.facts.extendedBase, q.facts.regular);
    EXPECT_EQ(q.facts.dayBase, (PricePoint{100, kFriOpen + kDay}));
    EXPECT_NEAR(*q.changePct, 3.0, 1e-9);
  }
  // Regular session with today's bar: only the day base.
  {
    UsHub h({thu, fri, mon});
    auto q = us(kMonOpen + kHour, SessionKind::REGULAR, 105);
    h.hub->quotes().quote_facts_for(*h.a, q);
    EXPECT_EQ(q.facts.dayBase, (PricePoint{100, kFriOpen + kDay}));
    EXPECT_EQ(q.facts.regular, std::nullopt);
    EXPECT_EQ(q.facts.extendedBase, std::nullopt);
    EXPECT_NEAR(*q.changePct, 5.0, 1e-9);
  }
}

// ---- the batch refresh --------------------------------------------------------------------------

constexpr std::int64_t kMidnight = 1'699'920'000'000;  // a UTC midnight

struct BatchHub {
  HubFixture f;
  std::shared_ptr<FakeAdapter> a = FakeAdapter::make("binance");
  std::shared_ptr<DataHub> hub;
  BatchHub() {
    f.registry.register_adapter(a, {{Market::CRYPTO, "BINANCE"}, {Market::CRYPTO, "BRIDGE"}});
    f.enable("binance");
    f.clock->set_wall_ms(kMidnight + 10 * 60'000);
    hub = f.build();
  }
  std::vector<QuoteSnapshot> refresh(std::vector<SymbolId> symbols) {
    // The hub runs the instance it rebuilt from the stored settings.
    auto current = hub->read_registry([](const SourceRegistry& r) { return *r.adapter_by_id("binance"); });
    return block_on(hub->quotes().refresh_quote_facts("binance", current, std::move(symbols))).quotes;
  }
  void put(const QuoteSnapshot& q) {
    std::lock_guard lock(hub->quotes().cache().m);
    hub->quotes().cache().map[q.symbol] = q;
  }
};

SymbolId coin(int i) { return sym(Market::CRYPTO, "BINANCE", "C" + std::to_string(i)); }

adapters::QuotePtr ticker(const SymbolId& s, double last, std::optional<double> change = std::nullopt,
                          std::optional<std::int64_t> ts = kMidnight + 5 * 60'000) {
  auto q = std::make_shared<QuoteSnapshot>();
  q->symbol = s;
  q->last = last;
  q->changePct = change;
  q->ts = ts;
  q->receivedAt = kMidnight + 5 * 60'000;
  q->facts.dayBase = PricePoint{1, kMidnight};  // as crypto adapters fill it
  return q;
}

TEST(QuoteBatch, AsksInChunksOfTwenty) {
  BatchHub h;
  std::vector<SymbolId> symbols;
  for (int i = 0; i < 45; ++i) symbols.push_back(coin(i));
  h.refresh(symbols);
  std::lock_guard lock(h.a->script->m);
  const auto& reqs = h.a->script->quote_requests;
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0], std::vector<SymbolId>(symbols.begin(), symbols.begin() + 20));
  EXPECT_EQ(reqs[1], std::vector<SymbolId>(symbols.begin() + 20, symbols.begin() + 40));
  EXPECT_EQ(reqs[2], std::vector<SymbolId>(symbols.begin() + 40, symbols.end()));
}

TEST(QuoteBatch, KeepsOnlyValidQuotesOfAskedSymbols) {
  BatchHub h;
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  h.a->script->quotes.queue.push_back(std::vector<adapters::QuotePtr>{
      ticker(coin(1), 10), ticker(coin(2), 11, std::nan("")), ticker(coin(99), 12), ticker(coin(3), INFINITY),
      ticker(coin(4), 13, 2.5)});
  auto got = h.refresh({coin(1), coin(2), coin(3), coin(4)});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].symbol, coin(1));
  EXPECT_EQ(got[0].facts.provider, "binance");
  EXPECT_TRUE(got[0].facts.requestMs.has_value());
  EXPECT_EQ(got[1].symbol, coin(4));
  std::lock_guard lock(h.hub->quotes().cache().m);
  EXPECT_EQ(h.hub->quotes().cache().map.size(), 2u);
  EXPECT_TRUE(h.hub->providers().activity_snapshot()["binance"].last_sync_ms.has_value());
}

TEST(QuoteBatch, RateLimitEndsTheBatch) {
  BatchHub h;
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  QuoteSnapshot cached = *ticker(coin(0), 5);
  h.put(cached);
  h.a->script->errors["fetch_quotes"] = MarketError::rate_limited("binance");
  std::vector<SymbolId> symbols;
  for (int i = 0; i < 45; ++i) symbols.push_back(coin(i));
  EXPECT_TRUE(h.refresh(symbols).empty());
  EXPECT_EQ(h.a->script->count("fetch_quotes"), 1u);
  EXPECT_EQ(h.hub->providers().activity_snapshot()["binance"].last_error, "rate limited (backing off 2s)");
  auto marked = rx.try_recv();
  ASSERT_TRUE(marked);
  EXPECT_EQ((*marked)->facts.error, "rate limited by provider 'binance'");
  // The provider is now backing off: the next batch asks nothing and records nothing.
  h.hub->record_provider_success("binance");
  EXPECT_TRUE(h.refresh(symbols).empty());
  EXPECT_EQ(h.a->script->count("fetch_quotes"), 1u);
  EXPECT_EQ(h.hub->providers().activity_snapshot()["binance"].last_error, std::nullopt);
}

TEST(QuoteBatch, OtherErrorsMarkTheChunkAndGoOn) {
  BatchHub h;
  h.put(*ticker(coin(0), 5));
  h.a->script->quotes.queue.push_back(tl::unexpected(MarketError::network("reset")));
  h.a->script->quotes.queue.push_back(std::vector<adapters::QuotePtr>{ticker(coin(25), 10)});
  std::vector<SymbolId> symbols;
  for (int i = 0; i < 30; ++i) symbols.push_back(coin(i));
  auto got = h.refresh(symbols);
  EXPECT_EQ(h.a->script->count("fetch_quotes"), 2u);
  ASSERT_EQ(got.size(), 1u);
  std::lock_guard lock(h.hub->quotes().cache().m);
  EXPECT_EQ(h.hub->quotes().cache().map.at(coin(0)).facts.error, "upstream network error: reset");
}

// The legend's "connection error" comes from the quote on view: the source's next answer
// clears it, even when the price it answers is the one already shown (a market that did
// not move while the source was down).
TEST(QuoteBatch, AnAnswerAfterAnErrorClearsItWhateverItsPrice) {
  BatchHub h;
  auto rx = h.hub->quotes().subscribe_watchlist_quotes();
  // On view: the same price, last heard from the chart's live stream after the round's
  // answer was stamped.
  QuoteSnapshot on_view = *ticker(coin(0), 5);
  on_view.receivedAt = kMidnight + 6 * 60'000;
  h.put(on_view);
  h.a->script->quotes.queue.push_back(tl::unexpected(MarketError::network("connection refused")));
  h.a->script->quotes.queue.push_back(std::vector<adapters::QuotePtr>{ticker(coin(0), 5)});
  h.refresh({coin(0)});
  {
    std::lock_guard lock(h.hub->quotes().cache().m);
    ASSERT_EQ(h.hub->quotes().cache().map.at(coin(0)).facts.error, "upstream network error: connection refused");
  }
  while (rx.try_recv()) {
  }
  h.refresh({coin(0)});
  {
    std::lock_guard lock(h.hub->quotes().cache().m);
    EXPECT_EQ(h.hub->quotes().cache().map.at(coin(0)).facts.error, std::nullopt);
  }
  auto told = rx.try_recv();
  ASSERT_TRUE(told) << "the pages were not told the error is gone";
  EXPECT_EQ((*told)->facts.error, std::nullopt);
}

TEST(QuoteBatch, CryptoDayBaseFromOneDailyBarThenFromTheCache) {
  BatchHub h;
  auto bare = [](const SymbolId& s) {
    auto q = std::make_shared<QuoteSnapshot>(*ticker(s, 10));
    q->facts.dayBase.reset();
    return adapters::QuotePtr(q);
  };
  const auto btc = coin(1);
  h.a->script->bars.queue.push_back(std::vector<Bar>{Bar{kMidnight, 9.5, 10, 9, 9.8, 3}});
  h.a->script->quotes.queue.push_back(std::vector<adapters::QuotePtr>{bare(btc)});
  auto got = h.refresh({btc});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].facts.dayBase, (PricePoint{9.5, kMidnight}));
  {
    std::lock_guard lock(h.a->script->m);
    ASSERT_EQ(h.a->script->history_requests.size(), 1u);
    const auto& r = h.a->script->history_requests[0];
    EXPECT_EQ(r.timeframe, Timeframe::D1);
    EXPECT_EQ(r.limit, 1u);
    EXPECT_EQ(r.start, kMidnight);
    EXPECT_EQ(r.end, kMidnight + 5 * 60'000);
  }
  auto stored = h.f.store->inner().latest_bars("binance", btc, Timeframe::D1, 1);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);

  // The next refresh of the day takes the base from the cached quote.
  h.a->script->quotes.queue.push_back(std::vector<adapters::QuotePtr>{bare(btc)});
  h.refresh({btc});
  EXPECT_EQ(h.a->script->count("fetch_bars"), 1u);

  // A symbol of the local bridge never gets one.
  const auto bridged = sym(Market::CRYPTO, "BRIDGE", "X");
  h.a->script->quotes.queue.push_back(std::vector<adapters::QuotePtr>{bare(bridged)});
  auto again = h.refresh({bridged});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].facts.dayBase, std::nullopt);
  EXPECT_EQ(h.a->script->count("fetch_bars"), 1u);
}

// A US quote's "market closed" by the clock of the moment, for a source that trades only
// the regular session (a local bridge) and one that also quotes the extended hours: the
// first is shut from 16:00 New York, through the after-hours and the night, until 09:30,
// in summer and winter time and across both changes of clocks.
TEST(MarketClosed, ASourceWithoutExtendedHoursIsShutOutsideTheRegularSession) {
  auto bridge = adapters::BridgeAdapter::create(Market::US);
  auto extended = FakeAdapter::make("extended", {Market::US});
  extended->extended_hours = true;
  const SymbolId aapl = sym(Market::US, "NASDAQ", "AAPL");
  // Unix ms of a UTC date and time (days from the civil date, proleptic Gregorian).
  auto utc = [](int y, unsigned m, unsigned d, int hh, int mm) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t days = era * 146097 + static_cast<std::int64_t>(yoe * 365 + yoe / 4 - yoe / 100 + doy) - 719468;
    return ((days * 24 + hh) * 60 + mm) * 60'000;
  };
  struct Case {
    const char* when;
    std::int64_t at;
    bool bridge_closed;
    bool extended_closed;
  };
  const Case cases[] = {
      {"Wednesday 15 July, 15:59 New York", utc(2026, 7, 15, 19, 59), false, false},
      {"Wednesday 15 July, 16:00", utc(2026, 7, 15, 20, 0), true, false},
      {"Wednesday 15 July, 16:30", utc(2026, 7, 15, 20, 30), true, false},
      {"Wednesday 15 July, 19:59", utc(2026, 7, 15, 23, 59), true, false},
      {"Wednesday 15 July, 20:00: the night", utc(2026, 7, 16, 0, 0), true, true},
      {"Thursday 16 July, 04:00: the pre-market", utc(2026, 7, 16, 8, 0), true, false},
      {"Thursday 16 July, 09:30", utc(2026, 7, 16, 13, 30), false, false},
      {"Friday 6 March, 15:30 in winter time", utc(2026, 3, 6, 20, 30), false, false},
      {"Monday 9 March, 16:30, the day after clocks went forward", utc(2026, 3, 9, 20, 30), true, false},
      {"Monday 9 March, 19:59", utc(2026, 3, 9, 23, 59), true, false},
      {"Friday 30 October, 19:59 in summer time", utc(2026, 10, 30, 23, 59), true, false},
      {"Monday 2 November, 16:30, the day after clocks went back", utc(2026, 11, 2, 21, 30), true, false},
      {"Monday 2 November, 19:59, which is 00:59 UTC", utc(2026, 11, 3, 0, 59), true, false},
      {"Monday 2 November, 20:00, which is 01:00 UTC", utc(2026, 11, 3, 1, 0), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    EXPECT_EQ(market_closed_at(*bridge, aapl, c.at), c.bridge_closed);
    EXPECT_EQ(market_closed_at(*extended, aapl, c.at), c.extended_closed);
  }
  // Other markets keep their own hours: an A-share's call auction is no shut market.
  const SymbolId moutai = sym(Market::CN, "SSE", "600519");
  EXPECT_FALSE(market_closed_at(*bridge, moutai, utc(2026, 7, 15, 1, 20)));  // 09:20 Shanghai
  EXPECT_TRUE(market_closed_at(*bridge, moutai, utc(2026, 7, 15, 7, 30)));   // 15:30 Shanghai
}

// The quote requests of a batch whose caller gave up on it before they went out: none is
// sent, each token of the provider's bucket goes back, and nothing is told of the source.
// The same of the day-base request that completes a crypto quote.
TEST(QuoteRound, ARequestDroppedBeforeItIsSentGivesItsTokenBack) {
  BatchHub h;
  h.a->script->quotes.fallback = std::vector<adapters::QuotePtr>{ticker(coin(1), 10)};
  auto limiter = h.hub->providers().rate_limiter("binance");
  ASSERT_TRUE(limiter);
  ASSERT_EQ(h.a->rate_limiter(), nullptr);  // the hub's token is the only one
  // Refilling nothing until long after the test: every token is counted.
  const auto frozen = adapters::SteadyClock::now() + std::chrono::hours(1);
  const double full = limiter->tokens_at(frozen);
  auto current = h.hub->read_registry([](const SourceRegistry& r) { return *r.adapter_by_id("binance"); });

  QuoteRound dropped;
  auto refresh = [&](boost::asio::cancellation_signal& caller) -> rt::Task<void> {
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    caller.emit(boost::asio::cancellation_type::terminal);
    // Named, not braced into the call: GCC 12 cannot build a list's array in a co_await.
    std::vector<SymbolId> asked{coin(1), coin(2)};
    dropped = co_await h.hub->quotes().refresh_quote_facts("binance", current, std::move(asked));
  };
  EXPECT_FALSE(hubtest::block_on_given_up(refresh));
  EXPECT_EQ(h.a->script->count("fetch_quotes"), 0u);
  EXPECT_EQ(limiter->tokens_at(frozen), full);
  EXPECT_TRUE(dropped.quotes.empty());
  EXPECT_TRUE(h.hub->providers().activity_snapshot().empty());

  QuoteSnapshot without_base = *ticker(coin(1), 10);
  without_base.facts.dayBase.reset();
  auto complete = [&](boost::asio::cancellation_signal& caller) -> rt::Task<void> {
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    caller.emit(boost::asio::cancellation_type::terminal);
    co_await h.hub->quotes().ensure_crypto_day_base(current, without_base);
  };
  EXPECT_FALSE(hubtest::block_on_given_up(complete));
  EXPECT_EQ(h.a->script->count("fetch_bars"), 0u);
  EXPECT_EQ(limiter->tokens_at(frozen), full);

  // Sent, a request keeps its token.
  EXPECT_EQ(h.refresh({coin(1)}).size(), 1u);
  EXPECT_EQ(limiter->tokens_at(frozen), full - 1.0);
}

TEST(QuoteRound, RoutesGroupsAndSkips) {
  BatchHub h;
  EXPECT_TRUE(block_on(h.hub->quotes().quote_round({})).quotes.empty());
  EXPECT_EQ(h.a->script->count("fetch_quotes"), 0u);
  h.a->script->quotes.fallback = std::vector<adapters::QuotePtr>{ticker(coin(1), 10), ticker(coin(2), 11)};
  const auto nowhere = sym(Market::US, "NYSE", "IBM");
  auto got = block_on(h.hub->quotes().quote_round({coin(1), nowhere, coin(2)}));
  EXPECT_EQ(got.quotes.size(), 2u);
  EXPECT_TRUE(got.failed.empty());
  std::lock_guard lock(h.a->script->m);
  ASSERT_EQ(h.a->script->quote_requests.size(), 1u);
  EXPECT_EQ(h.a->script->quote_requests[0], (std::vector<SymbolId>{coin(1), coin(2)}));
}

// A symbol whose cached quote shows no day's change (none cached, or one without a base)
// is asked first: on a source asked one symbol after another, a symbol just charted would
// otherwise wait for every symbol of the watchlist before it.
TEST(QuoteRound, AsksFirstForSymbolsWithoutADayChange) {
  BatchHub h;
  QuoteSnapshot based = *ticker(coin(1), 10);
  QuoteSnapshot baseless = *ticker(coin(3), 12);
  baseless.facts.dayBase.reset();
  h.put(based);
  h.put(baseless);
  h.a->script->quotes.fallback = std::vector<adapters::QuotePtr>{};
  block_on(h.hub->quotes().quote_round({coin(1), coin(2), coin(3), coin(4)}));
  std::lock_guard lock(h.a->script->m);
  ASSERT_EQ(h.a->script->quote_requests.size(), 1u);
  EXPECT_EQ(h.a->script->quote_requests[0], (std::vector<SymbolId>{coin(2), coin(3), coin(4), coin(1)}));
}

}  // namespace
}  // namespace qx
