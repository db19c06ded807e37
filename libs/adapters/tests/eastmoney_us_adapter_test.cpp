/*
 * Pins down the US adapter's behaviour apart from its kline parsing: fixed answers, default
 * listings, settings, secid rules, refused timeframes and live polling. No test here starts a
 * loopback service; results come from the adapter's own state, from errors raised without an
 * address, or from a polling function put into the config. An adapter from `create` has no
 * addresses, and `with_settings` returns a further instance that has them. The instances share
 * rate limiters and the listing cache, but not the trading-day links.
 */
#include <gtest/gtest.h>

#include "eastmoney_us_service.hpp"
#include "qx/adapters/helpers.hpp"

namespace qx::adapters {
namespace {

using test::sym;

// Fills the fields directly instead of parsing text, so that lower-case codes, surrounding blanks
// and an empty exchange reach the secid functions exactly as written.
SymbolId raw(std::string exchange, std::string code) {
  SymbolId id;
  id.market = Market::US;
  id.exchange = std::move(exchange);
  id.code = std::move(code);
  return id;
}

// The cast to a reference throws std::bad_cast if the adapter is of another type, which fails the
// test at once. The result refers to the object owned by `a`, so that pointer must outlive it.
const EastmoneyUsAdapter& us(const std::shared_ptr<MarketAdapter>& a) {
  return dynamic_cast<const EastmoneyUsAdapter&>(*a);
}

TEST(EmUsAdapter, DescriptorAndFixedAnswers) {
  auto a = EastmoneyUsAdapter::create();
  EXPECT_EQ(a->id(), "us-eastmoney");
  EXPECT_EQ(a->upstream_key(), "us-eastmoney");
  EXPECT_EQ(a->source_key(), "us-eastmoney");
  EXPECT_EQ(a->catalog_mode(), CatalogMode::SearchCache);
  EXPECT_TRUE(a->seed_symbols().empty());
  EXPECT_EQ(a->search_timeout(), std::chrono::milliseconds(2500));
  EXPECT_EQ(a->max_bars_per_request(Timeframe::M1), 5000u);
  EXPECT_TRUE(a->supports_websocket());
  EXPECT_FALSE(a->supports_extended_hours());
  EXPECT_EQ(a->daily_reference(), nullptr);
  EXPECT_EQ(a->adjustment(), nullptr);
  // An hourly bar opening at 15:30 New York closes with the session at 16:00.
  EXPECT_EQ(a->next_bar_open(SymbolId{}, Timeframe::H1, test::utc_ms(2024, 3, 8, 20, 30)),
            test::utc_ms(2024, 3, 8, 21, 0));

  const ProviderDescriptor d = a->descriptor();
  EXPECT_EQ(d.id, "us-eastmoney");
  EXPECT_EQ(d.display_name, "EastMoney · Fast US Direct (CN)");
  EXPECT_EQ(d.markets, std::vector<Market>{Market::US});
  EXPECT_EQ(d.preset_endpoint, "https://push2his.eastmoney.com");
  EXPECT_EQ(d.max_bars_per_request, 5000u);
  EXPECT_EQ(d.rate_capacity, 18);
  EXPECT_EQ(d.rate_per_second, 8);
  // The adapter's own `supports_websocket` is true above while the descriptor's is false. The two
  // answers are separate, and a change to one must not be copied to the other.
  EXPECT_FALSE(d.supports_websocket);
  EXPECT_FALSE(d.requires_api_key);
  EXPECT_TRUE(d.supports_endpoint_config);
  EXPECT_EQ(a->config().search_token, "5E1B0C9D2A7F4E6830B9C1D5A2F7E8C4");

  // Each context has its own limiter, and none has an address until settings arrive.
  EXPECT_NE(a->history_api().limiter(), a->quote_api().limiter());
  EXPECT_NE(a->quote_api().limiter(), a->search_api().limiter());
  EXPECT_FALSE(a->history_api().base_url());
  // With no base address the call ends in a configuration error that tells the user what to set,
  // rather than in a network error.
  auto probe = test::block_on(a->probe_rest(RequestPriority::High));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), MarketError::invalid_config("Set your market API address in Data sources."));
  auto quotes = test::block_on(a->fetch_quotes({sym("US:NASDAQ:AAPL")}, RequestPriority::High));
  ASSERT_FALSE(quotes);
  EXPECT_EQ(quotes.error(), MarketError::invalid_config("Set your market API address in Data sources."));
  auto ws = test::block_on(probe_websocket(*a));  // no WebSocket probe of its own
  EXPECT_EQ(ws.error(), MarketError::invalid_config("No WebSocket health endpoint"));
}

TEST(EmUsAdapter, HoldsTheThirtySixDefaultUsListings) {
  auto a = EastmoneyUsAdapter::create();
  const auto list = a->default_symbols();
  ASSERT_EQ(list.size(), 36u);
  EXPECT_EQ(list.front().id.to_string(), "US:NASDAQ:NVDA");
  EXPECT_EQ(list.back().id.to_string(), "US:NASDAQ:COST");
  // Share classes are written with a dash in the listing, in both the code and the base asset; the
  // underscore form appears only in secids.
  EXPECT_EQ(list[34].id.to_string(), "US:NYSE:BRK-B");
  EXPECT_EQ(list[34].baseAsset, "BRK-B");
  for (const SymbolInfo& s : list) {
    EXPECT_EQ(s.id.market, Market::US) << s.id.to_string();
    EXPECT_EQ(s.quoteAsset, "USD") << s.id.to_string();
    EXPECT_EQ(s.baseAsset, s.id.code) << s.id.to_string();
  }
  // The four-iterator form of std::equal also compares the lengths, so a missing or extra listing
  // fails as well as a changed one.
  const auto fresh = default_us_symbols();
  EXPECT_TRUE(std::equal(list.begin(), list.end(), fresh.begin(), fresh.end()));
  // The directory is the blank search: the whole list, without a request.
  auto dir = test::block_on(a->load_symbol_directory(RequestPriority::High));
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->size(), 36u);
}

TEST(EmUsAdapter, SettingsChooseTheThreeAddresses) {
  auto a = EastmoneyUsAdapter::create();
  const std::string h = "https://push2his.eastmoney.com";
  const std::string q = "https://push2.eastmoney.com";
  const std::string s = "https://searchapi.eastmoney.com";
  const std::string custom = "https://em.example.com";
  struct Case {
    std::optional<std::string_view> key;
    std::optional<std::string_view> endpoint;
    std::string history, quote, search;
  };
  // No endpoint, a blank one and the preset with a trailing slash all give the three separate
  // public hosts. Any other endpoint serves all three purposes, without its trailing slash. A key
  // with no endpoint puts all three on the history host.
  const Case cases[] = {
      {std::nullopt, std::nullopt, h, q, s},
      {std::nullopt, "https://push2his.eastmoney.com/", h, q, s},
      {std::nullopt, "  ", h, q, s},
      {std::nullopt, "https://em.example.com/", custom, custom, custom},
      {"k1", std::nullopt, h, h, h},  // a key means the user's own service
  };
  for (const Case& c : cases) {
    auto r = a->with_settings(c.key, c.endpoint);
    ASSERT_TRUE(r) << c.endpoint.value_or("-");
    const auto& n = us(*r);
    EXPECT_EQ(n.history_api().base_url(), c.history) << c.endpoint.value_or("-");
    EXPECT_EQ(n.quote_api().base_url(), c.quote) << c.endpoint.value_or("-");
    EXPECT_EQ(n.search_api().base_url(), c.search) << c.endpoint.value_or("-");
    // The source key carries the history address, so instances set to different history services
    // have different keys, while the unconfigured adapter's key has no suffix.
    EXPECT_EQ(n.source_key(), "us-eastmoney@" + c.history);
    // Reconfigured contexts keep their own limiters.
    EXPECT_EQ(n.history_api().limiter(), a->history_api().limiter());
    EXPECT_EQ(n.quote_api().limiter(), a->quote_api().limiter());
    EXPECT_EQ(n.search_api().limiter(), a->search_api().limiter());
  }
  // The same host is accepted above with https; with plain http the settings are refused and no
  // adapter is returned.
  auto bad = a->with_settings(std::nullopt, "http://em.example.com");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, MarketErrorKind::InvalidConfig);
}

TEST(EmUsAdapter, SettingsKeepTheListingCacheButNotTheTradingDayLinks) {
  auto a = EastmoneyUsAdapter::create();
  auto first = a->with_settings(std::nullopt, std::nullopt);
  ASSERT_TRUE(first);
  const SymbolId aapl = sym("US:NASDAQ:AAPL");
  remember_em_us_listing(us(*first), aapl, "105.AAPL");
  // Stores a link by hand with the made-up times 1 and 2, so the lookup can be tested without a
  // fetch. The asserts below show that it depends on the symbol and on the order of the two times.
  us(*first).trading_day_links().by_symbol[aapl].insert({1, 2});
  EXPECT_TRUE(us(*first).trading_days_adjacent(aapl, 1, 2));
  EXPECT_FALSE(us(*first).trading_days_adjacent(aapl, 2, 1));
  EXPECT_FALSE(us(*first).trading_days_adjacent(sym("US:NYSE:TSM"), 1, 2));

  auto second = (*first)->with_settings(std::nullopt, "https://em.example.com");
  ASSERT_TRUE(second);
  EXPECT_EQ(us(*second).cached_listing(aapl), "105.AAPL");
  // The secid was remembered through `first`, yet the adapter it was made from sees it too: the
  // instances share one cache, they don't hold copies. The trading-day link, in contrast, is
  // missing from `second`.
  EXPECT_EQ(a->cached_listing(aapl), "105.AAPL");
  EXPECT_FALSE(us(*second).trading_days_adjacent(aapl, 1, 2));
}

TEST(EmUsSecid, CandidatesPutTheExchangesMarketFirst) {
  struct Case {
    SymbolId symbol;
    std::array<std::string, 3> secids;
  };
  // The exchange picks the first prefix and the other two follow in ascending order, so NYSE gives
  // 106, 105, 107. An unknown or empty exchange is treated like NASDAQ. Exchange and code are
  // matched whatever their case, blanks around the code are dropped, and a dash or dot in it
  // becomes an underscore: `brk.b` turns into `BRK_B`.
  const Case cases[] = {
      {raw("NYSE", "BRK-B"), {"106.BRK_B", "105.BRK_B", "107.BRK_B"}},
      {raw("NYSE", "brk.b"), {"106.BRK_B", "105.BRK_B", "107.BRK_B"}},
      {raw("NASDAQ", "AAPL"), {"105.AAPL", "106.AAPL", "107.AAPL"}},
      {raw("nms", " aapl "), {"105.AAPL", "106.AAPL", "107.AAPL"}},
      {raw("NGM", "X"), {"105.X", "106.X", "107.X"}},
      {raw("NCM", "X"), {"105.X", "106.X", "107.X"}},
      {raw("NYSE", "TSM"), {"106.TSM", "105.TSM", "107.TSM"}},
      {raw("NYQ", "X"), {"106.X", "105.X", "107.X"}},
      {raw("ARCA", "SPY"), {"107.SPY", "105.SPY", "106.SPY"}},
      {raw("AMEX", "X"), {"107.X", "105.X", "106.X"}},
      {raw("BATS", "X"), {"107.X", "105.X", "106.X"}},
      {raw("PCX", "X"), {"107.X", "105.X", "106.X"}},
      {raw("ASE", "X"), {"107.X", "105.X", "106.X"}},
      {raw("LSE", "aapl"), {"105.AAPL", "106.AAPL", "107.AAPL"}},
      {raw("", "AAPL"), {"105.AAPL", "106.AAPL", "107.AAPL"}},
  };
  for (const Case& c : cases) EXPECT_EQ(em_us_secid_prefix(c.symbol), c.secids) << c.symbol.exchange << ":" << c.symbol.code;
}

TEST(EmUsSecid, TheListingCacheEmptiesWhenFullAndANewSymbolArrives) {
  auto a = EastmoneyUsAdapter::create();
  // Fills the cache to exactly its limit. The secid text can be the same for all, since entries
  // are counted by symbol.
  for (int i = 0; i < 2048; ++i) remember_em_us_listing(*a, raw("NASDAQ", "S" + std::to_string(i)), "105.S");
  EXPECT_EQ(a->cached_listing_count(), 2048u);
  // A new secid for a cached symbol keeps every entry.
  remember_em_us_listing(*a, raw("NASDAQ", "S7"), "106.S7");
  EXPECT_EQ(a->cached_listing_count(), 2048u);
  EXPECT_EQ(a->cached_listing(raw("NASDAQ", "S7")), "106.S7");
  // The 2049th symbol empties the cache and is its only entry.
  remember_em_us_listing(*a, raw("NYSE", "NEW"), "106.NEW");
  EXPECT_EQ(a->cached_listing_count(), 1u);
  EXPECT_EQ(a->cached_listing(raw("NYSE", "NEW")), "106.NEW");
  EXPECT_FALSE(a->cached_listing(raw("NASDAQ", "S7")));
}

TEST(EmUsSecid, OnlySecidShapedTextCountsAsASecid) {
  for (std::string_view good : {"105.AAPL", "106.BRK_B", "107.SPY", "105.brk-b", "106.BRK.B"})
    EXPECT_TRUE(is_em_us_secid(good)) << good;
  // The text must be one of the three prefixes, a dot and a code that is not empty, with nothing
  // before or after. Characters that have a meaning in a URL, such as `&`, `/` and `%`, are
  // refused, as are blanks and a trailing line break. Dots, dashes, underscores and lower case in
  // the code are accepted.
  for (std::string_view bad : {"", "105.", "104.AAPL", "105AAPL", "1.600519", "105.AAPL&lmt=1", "105.A/B",
                               "105.A B", "105.A%26", "0105.AAPL", "105.AAPL\n"})
    EXPECT_FALSE(is_em_us_secid(bad)) << bad;
}

TEST(EmUsAdapter, TimeframesWithoutKlineCodeAreRefused) {
  auto a = EastmoneyUsAdapter::create();
  // Multiples that the service has no kline code for, such as 7m, 3h and 2d, still pass, as they
  // can be built from smaller bars. Seconds can't, because the smallest kline is one minute.
  for (std::string_view ok : {"1m", "3m", "2h", "1d", "1w", "1M", "7m", "3h", "2d"})
    EXPECT_TRUE(a->check_timeframe(*Timeframe::parse(ok))) << ok;
  for (std::string_view refused : {"1s", "10s"}) {
    const Timeframe tf = *Timeframe::parse(refused);
    auto r = a->check_timeframe(tf);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().message(), "provider 'us-eastmoney' does not support timeframe " + std::string(refused));
  }
  // Live bars refuse the same timeframes before anything starts.
  auto [tx, rx] = rt::channel<StreamEvent>(8);
  auto stream = test::block_on(a->stream_bars(StreamRequest{sym("US:NASDAQ:AAPL"), Timeframe::S1}, std::move(tx)));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), MarketError::unsupported_timeframe("us-eastmoney", Timeframe::S1));
}

TEST(EmUsAdapter, LiveBarsPollEveryTwoSecondsThroughTheDriver) {
  EastmoneyUsConfig config;
  std::optional<Duration> interval;
  std::string driven;
  // Takes the place of the polling driver: it notes what it was given and returns an empty handle,
  // so nothing is polled. That is why this adapter needs no address. The captured locals must live
  // until `stream_bars` has returned.
  config.poll_stream = [&](std::shared_ptr<const MarketAdapter> adapter, StreamRequest request, EventSink,
                           Duration every) -> MarketResult<StreamHandle> {
    interval = every;
    driven = std::string(adapter->id()) + " " + request.symbol.to_string();
    return StreamHandle{};
  };
  auto a = EastmoneyUsAdapter::create(std::move(config));
  auto [tx, rx] = rt::channel<StreamEvent>(8);
  auto stream = test::block_on(a->stream_bars(StreamRequest{sym("US:NASDAQ:AAPL"), Timeframe::M1}, std::move(tx)));
  ASSERT_TRUE(stream);
  // `interval` starts empty, so this also fails if the driver was never called.
  EXPECT_EQ(interval, std::chrono::seconds(2));
  EXPECT_EQ(driven, "us-eastmoney US:NASDAQ:AAPL");
}

}  // namespace
}  // namespace qx::adapters
