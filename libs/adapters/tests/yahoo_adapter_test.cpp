#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/providers.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

using test::block_on;

// A failed result is reported as a test failure and turned into null instead of being
// dereferenced. An adapter of another type also comes back as null, without a failure of its own,
// so callers check the pointer with ASSERT before they use it.
std::shared_ptr<YahooAdapter> as_yahoo(const MarketResult<std::shared_ptr<MarketAdapter>>& made) {
  EXPECT_TRUE(made) << (made ? "" : made.error().debug());
  return made ? std::dynamic_pointer_cast<YahooAdapter>(*made) : nullptr;
}

TEST(YahooAdapter, DescriptorAndKeysFollowTheEndpoint) {
  test::YahooService service;
  const std::string base = service.base();
  auto registry = YahooAdapter::create(service.config());

  // The registry's instance has no address yet.
  EXPECT_EQ(registry->id(), "us-equities");
  EXPECT_EQ(registry->upstream_key(), "us-equities");
  EXPECT_EQ(registry->source_key(), "us-equities");
  EXPECT_FALSE(registry->uses_public_endpoint());
  ProviderDescriptor d = registry->descriptor();
  EXPECT_EQ(d.id, "us-equities");
  EXPECT_EQ(d.display_name, "US equities \u00b7 Yahoo Finance");
  // size() counts bytes, not characters: 12 before the middle dot, 2 for the dot in UTF-8 and 14
  // after it make 28, though the name shows 27 characters.
  EXPECT_EQ(d.display_name.size(), 28u);
  EXPECT_EQ(d.markets, std::vector<Market>{Market::US});
  EXPECT_EQ(d.preset_endpoint, base);
  EXPECT_EQ(d.max_bars_per_request, 5000u);
  EXPECT_EQ(d.rate_capacity, 15.0);
  EXPECT_EQ(d.rate_per_second, 5.0);
  EXPECT_FALSE(d.supports_websocket);
  EXPECT_FALSE(d.requires_api_key);
  EXPECT_TRUE(d.supports_endpoint_config);

  // The built-in provider table says the same.
  const BuiltinProvider* row = find_builtin_provider("us-equities");
  // ASSERT rather than EXPECT, because the lines below dereference the row.
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->display_name, d.display_name);
  EXPECT_EQ(row->markets, d.markets);
  EXPECT_EQ(row->max_bars_per_request, d.max_bars_per_request);
  EXPECT_EQ(row->rate_capacity, d.rate_capacity);
  EXPECT_EQ(row->rate_per_second, d.rate_per_second);
  EXPECT_EQ(row->requires_api_key, d.requires_api_key);
  EXPECT_EQ(row->supports_endpoint_config, d.supports_endpoint_config);

  // is_public is the expected value of four separate queries below, while source_key is checked on
  // its own: a key changes the first but not the second.
  struct Case {
    std::string what;
    std::optional<std::string> key;
    std::optional<std::string> endpoint;
    bool is_public;
    std::string source_key;
  };
  // An instance is public when it ends up at the preset address without a key. Leaving out the
  // endpoint selects the preset, a trailing slash is dropped, and an empty key counts as no key.
  // With the key "k" the same address stops being public, yet the source key remains
  // "us-equities@" plus that address. A blank endpoint is not the same as none: it leaves the
  // instance without an address, so its source key is the bare id.
  const Case cases[] = {
      {"no endpoint, no key", std::nullopt, std::nullopt, true, "us-equities@" + base},
      {"the public address", std::nullopt, base, true, "us-equities@" + base},
      {"a trailing slash", std::nullopt, base + "/", true, "us-equities@" + base},
      {"an empty key", std::string(), std::nullopt, true, "us-equities@" + base},
      {"the public address with a key", std::string("k"), base, false, "us-equities@" + base},
      {"no endpoint with a key", std::string("k"), std::nullopt, false, "us-equities@" + base},
      {"another address", std::nullopt, std::string("https://mirror.example.com"), false,
       "us-equities@https://mirror.example.com"},
      {"a blank address", std::nullopt, std::string("  "), false, "us-equities"},
  };
  for (const auto& c : cases) {
    auto a = as_yahoo(registry->with_settings(c.key, c.endpoint));
    ASSERT_NE(a, nullptr) << c.what;
    EXPECT_EQ(a->uses_public_endpoint(), c.is_public) << c.what;
    // The streaming flag, the session calendar and the marking of extended volume go together with
    // the public endpoint; an adapter with a user's key or address has none of the three.
    EXPECT_EQ(a->descriptor().supports_websocket, c.is_public) << c.what;
    EXPECT_EQ(a->has_session_calendar(), c.is_public) << c.what;
    EXPECT_EQ(a->marks_extended_volume_incomplete(), c.is_public) << c.what;
    EXPECT_EQ(a->source_key(), c.source_key) << c.what;
    EXPECT_EQ(a->descriptor().preset_endpoint, base) << c.what;
    // These three hold in all eight cases, so they must not be tied to the endpoint or the key.
    EXPECT_TRUE(a->supports_extended_hours() && a->daily_reference() && a->extended_volume_incomplete()) << c.what;
  }
  // The instance it was made from is unchanged.
  EXPECT_EQ(registry->source_key(), "us-equities");

  // A plain http address of a remote host is refused by with_settings itself, so no adapter exists
  // that could send to it.
  auto refused = registry->with_settings(std::nullopt, std::string_view("http://example.com"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, MarketErrorKind::InvalidConfig);
}

TEST(YahooAdapter, TheBuiltInAddressesAreYahoosOwn) {
  auto registry = YahooAdapter::create();
  EXPECT_EQ(registry->descriptor().preset_endpoint, "https://query1.finance.yahoo.com");
  EXPECT_EQ(registry->config().streamer, "wss://streamer.finance.yahoo.com");
  EXPECT_EQ(std::string(kUsEquitiesPresetEndpoint), "https://query1.finance.yahoo.com");
  auto configured = as_yahoo(registry->with_settings(std::nullopt, std::nullopt));
  ASSERT_NE(configured, nullptr);
  EXPECT_EQ(configured->source_key(), "us-equities@https://query1.finance.yahoo.com");
  EXPECT_TRUE(configured->descriptor().supports_websocket);
  EXPECT_TRUE(YahooAdapter::create_public()->uses_public_endpoint());
}

// The limiter has to be common to the instances, or two configurations of one provider would each
// spend a full budget. Learned periods stay apart, because an instance with a key or another
// address may get different answers.
TEST(YahooAdapter, InstancesShareTheLimiterButNotWhatTheyLearned) {
  test::YahooService service;
  auto registry = YahooAdapter::create(service.config());
  auto one = as_yahoo(registry->with_settings(std::nullopt, std::nullopt));
  auto two = as_yahoo(registry->with_settings(std::string("k"), std::nullopt));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->rate_limiter(), registry->rate_limiter());
  EXPECT_EQ(two->rate_limiter(), registry->rate_limiter());
  EXPECT_FALSE(one->rate_limit_wait());

  const SymbolId spy = *SymbolId::create(Market::US, "ARCA", "SPY");
  YahooChartResult r;
  r.meta.dataGranularity = "1m";
  // One regular session of 23,400 seconds, six and a half hours, with the other sessions left
  // empty; that is why exactly one learned period is expected.
  r.meta.currentTradingPeriod = YahooTradingPeriod{YahooSession{1764253800, 1764277200}, {}, {}, {}};
  one->learn_trading_periods(spy, std::vector{r});
  EXPECT_EQ(one->learned_periods(spy).size(), 1u);
  EXPECT_TRUE(two->learned_periods(spy).empty());
  EXPECT_TRUE(registry->learned_periods(spy).empty());
  // A copy for a live task shares everything.
  auto copy = std::make_shared<YahooAdapter>(*one);
  EXPECT_EQ(copy->learned_periods(spy).size(), 1u);
}

TEST(YahooAdapter, DefaultListIsTheThirtySixUsListings) {
  // The order is part of the contract: the first, 14th, 35th and last entries are pinned by
  // position, so inserting a listing in the middle fails here even if the count is corrected.
  const auto list = default_us_symbols();
  ASSERT_EQ(list.size(), 36u);
  EXPECT_EQ(list.front().id.to_string(), "US:NASDAQ:NVDA");
  EXPECT_EQ(list.front().displayName, "NVIDIA Corp.");
  EXPECT_EQ(list[13].id.to_string(), "US:ARCA:SPY");
  EXPECT_EQ(list[34].id.to_string(), "US:NYSE:BRK-B");
  EXPECT_EQ(list.back().id.to_string(), "US:NASDAQ:COST");
  for (const auto& s : list) {
    EXPECT_EQ(s.id.market, Market::US) << s.id.to_string();
    EXPECT_EQ(s.quoteAsset, "USD") << s.id.to_string();
    EXPECT_EQ(s.baseAsset, s.id.code) << s.id.to_string();
    EXPECT_EQ(s.meta, us_market_meta()) << s.id.to_string();
  }
  auto adapter = YahooAdapter::create();
  // The size has to be asserted before std::equal, which takes no end for the second range and
  // would read past a shorter list.
  ASSERT_EQ(adapter->default_symbols().size(), 36u);
  EXPECT_TRUE(std::equal(list.begin(), list.end(), adapter->default_symbols().begin()));
  // The defaults are not offered as seeds: the seed list is empty while the catalog works in
  // search-cache mode.
  EXPECT_TRUE(adapter->seed_symbols().empty());
  EXPECT_EQ(adapter->catalog_mode(), CatalogMode::SearchCache);
}

TEST(YahooAdapter, OperationsNotServedYetRefuseWithoutSendingAnything) {
  test::YahooService service;
  service.on("/", test::http_reply(200, "{}"));
  auto a = as_yahoo(YahooAdapter::create(service.config())->with_settings(std::nullopt, std::nullopt));
  ASSERT_NE(a, nullptr);
  const SymbolId aapl = *SymbolId::create(Market::US, "NASDAQ", "AAPL");
  HistoryRequest request;
  request.symbol = aapl;
  request.timeframe = Timeframe::M5;
  request.limit = 10;

  // The refusal shows in the returned handle, which says the stream was not started; nothing has
  // to be awaited.
  EXPECT_FALSE(a->stream_quotes({aapl}, QuoteSink(4)).started());
  // No daily reference has been fetched by this adapter, so there are no bars to point to and the
  // answer is null.
  EXPECT_EQ(a->daily_bars_for(aapl), nullptr);

  // A seconds timeframe is refused as such before anything else.
  request.timeframe = Timeframe::S1;
  auto seconds = block_on(a->fetch_bars(request, RequestPriority::High));
  ASSERT_FALSE(seconds);
  EXPECT_EQ(seconds.error(), MarketError::unsupported_timeframe("us-equities", Timeframe::S1));
  // Covers the stream, the daily bars and the fetch together, since the service has been recording
  // from the start of the test.
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace qx::adapters
