/*
 * Checks the Binance adapter's timeframe mapping, settings, live streams, server-time probe and
 * request headers. Streams are replaced by lambdas that note how they were called, while HTTP goes
 * to local servers that record targets and headers. Much depends on whether the adapter is public,
 * meaning the preset address without a key: a key or another address changes the source key and
 * turns off the WebSocket paths. Adapters rebuilt through with_settings keep the injected services
 * and share the rate limiter.
 */
#include <gtest/gtest.h>

#include "binance_venue.hpp"
#include "qx/adapters/transport/address_rules.hpp"
#include "qx/model/refusals.hpp"
#include "qx/testing/parse.hpp"

namespace qx::adapters {
namespace {

using test::binance_venue;
using test::block_on;
using test::http_reply;

using test::tf;

TEST(BinanceInterval, MapsNativeAndFoldedTimeframes) {
  struct Case {
    // The timeframe asked for, then the exchange interval it is fetched as, that interval's length
    // in milliseconds, whether bars must be folded together, and the largest number of bars one
    // request can yield.
    std::string_view tf;
    std::string_view text;
    std::uint64_t length;
    bool aggregate;
    std::uint64_t max_bars;
  };
  // The folded limits follow 1000 / n - 1 in whole numbers, with n source bars per result and a
  // floor of 1: 45m is three 15m bars, so 333 - 1 = 332, and 999d would give 0 but reads 1. The
  // source is not simply the largest interval that divides: 16h uses 4h although 8h fits, and 999d
  // uses 1d although 3d fits. A month has a nominal length of 30 days.
  const Case cases[] = {
      {"1s", "1s", 1000, false, 1000},         {"1m", "1m", 60000, false, 1000},
      {"3m", "3m", 180000, false, 1000},       {"5m", "5m", 300000, false, 1000},
      {"15m", "15m", 900000, false, 1000},     {"30m", "30m", 1800000, false, 1000},
      {"1h", "1h", 3600000, false, 1000},      {"2h", "2h", 7200000, false, 1000},
      {"4h", "4h", 14400000, false, 1000},     {"1d", "1d", 86400000, false, 1000},
      {"1w", "1w", 604800000, false, 1000},    {"1M", "1M", 2592000000, false, 1000},
      {"6h", "6h", 21600000, false, 1000},     {"8h", "8h", 28800000, false, 1000},
      {"12h", "12h", 43200000, false, 1000},   {"3d", "3d", 259200000, false, 1000},
      {"45m", "15m", 900000, true, 332},       {"90m", "30m", 1800000, true, 332},
      {"10m", "5m", 300000, true, 499},        {"7m", "1m", 60000, true, 141},
      {"3h", "1h", 3600000, true, 332},        {"10h", "2h", 7200000, true, 199},
      {"16h", "4h", 14400000, true, 249},      {"2d", "1d", 86400000, true, 499},
      {"10s", "1s", 1000, true, 99},           {"2w", "1w", 604800000, true, 499},
      {"3M", "1M", 2592000000, true, 332},     {"999d", "1d", 86400000, true, 1},
      {"999s", "1s", 1000, true, 1},           {"500s", "1s", 1000, true, 1},
  };
  auto adapter = BinanceAdapter::create();
  for (const auto& c : cases) {
    const BinanceInterval i = binance_interval(tf(c.tf));
    EXPECT_EQ(i, (BinanceInterval{c.text, c.length, c.aggregate})) << c.tf;
    EXPECT_EQ(adapter->max_bars_per_request(tf(c.tf)), c.max_bars) << c.tf;
  }
  // The way back must give the calendar month, not a span of 30 days, although the interval
  // carries that length.
  EXPECT_EQ(binance_source_timeframe(binance_interval(Timeframe::Mo1)), Timeframe::Mo1);
  EXPECT_EQ(binance_source_timeframe(binance_interval(tf("12h"))), tf("12h"));
}

TEST(BinanceAdapterSettings, PublicAddressKeyAndSourceKey) {
  auto a = BinanceAdapter::create();
  EXPECT_EQ(a->id(), "binance");
  EXPECT_EQ(a->upstream_key(), "binance");
  EXPECT_EQ(a->source_key(), "binance");
  EXPECT_TRUE(a->public_endpoint());
  EXPECT_EQ(a->catalog_mode(), CatalogMode::Directory);
  // The transport's key includes the address even here, where the adapter's own source key is the
  // short form.
  EXPECT_EQ(a->transport().source_key(), "binance@https://api.binance.com");

  ProviderDescriptor d = a->descriptor();
  EXPECT_EQ(d.id, "binance");
  EXPECT_EQ(d.display_name, "Binance Public (Spot)");
  EXPECT_EQ(d.markets, std::vector<Market>{Market::CRYPTO});
  EXPECT_EQ(d.preset_endpoint, "https://api.binance.com");
  // This is the limit for native intervals; folded timeframes get less, as max_bars_per_request
  // tells for each one.
  EXPECT_EQ(d.max_bars_per_request, 1000u);
  EXPECT_EQ(d.rate_capacity, 20);
  EXPECT_EQ(d.rate_per_second, 10);
  EXPECT_TRUE(d.supports_websocket);
  EXPECT_FALSE(d.requires_api_key);
  EXPECT_TRUE(d.supports_endpoint_config);

  ASSERT_EQ(a->seed_symbols().size(), 20u);
  EXPECT_EQ(a->seed_symbols()[0].id.to_string(), "CRYPTO:BINANCE:BTCUSDT");
  EXPECT_EQ(a->seed_symbols()[6].meta.pricePrecision, 8);

  struct Case {
    std::optional<std::string_view> key;
    std::optional<std::string_view> endpoint;
    bool is_public;
    std::string source_key;
  };
  // An empty key counts as no key, and an address is trimmed and loses its trailing slash before
  // it is compared with the preset. With a key or another address the source key gains the
  // address, but the key itself does not appear in it.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, "binance"},
      {"", "  https://api.binance.com/ ", true, "binance"},
      {"k", std::nullopt, false, "binance@https://api.binance.com"},
      {std::nullopt, "https://mirror.example.com/", false, "binance@https://mirror.example.com"},
      {std::nullopt, "http://127.0.0.1:9000", false, "binance@http://127.0.0.1:9000"},
  };
  for (const auto& c : cases) {
    auto b = a->with_settings(c.key, c.endpoint);
    ASSERT_TRUE(b) << c.source_key;
    // with_settings hands back the general adapter type, and public_endpoint belongs to the
    // concrete one.
    auto* binance = dynamic_cast<BinanceAdapter*>(b->get());
    ASSERT_NE(binance, nullptr);
    EXPECT_EQ(binance->public_endpoint(), c.is_public) << c.source_key;
    EXPECT_EQ(binance->source_key(), c.source_key);
    // The two differ on purpose: the descriptor's flag follows the public address, while the
    // method on the next line stays true in every case.
    EXPECT_EQ(binance->descriptor().supports_websocket, c.is_public);
    EXPECT_TRUE(binance->supports_websocket());
    EXPECT_EQ(binance->upstream_key(), "binance");
    // Every rebuilt adapter draws on the same tokens and back-off.
    EXPECT_EQ(binance->rate_limiter(), a->rate_limiter());
    // The set of rejected symbols is separate for each rebuilt adapter, so a symbol refused at one
    // address is not carried over to another.
    EXPECT_NE(binance->rejected_symbols(), a->rejected_symbols());
  }

  // Plain http was accepted for the loopback address above but is refused for a remote host.
  auto refused = a->with_settings(std::nullopt, "http://example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::invalid_config(refusals::api_address_refused().text));
}

TEST(BinanceAdapterStreams, QuotesStreamOnlyOnThePublicAddress) {
  int started = 0;
  BinanceServices services;
  services.quote_stream = [&](std::vector<SymbolId>, QuoteSink) {
    ++started;
    return StreamHandle{};
  };
  auto a = BinanceAdapter::create(services);
  rt::BroadcastSender<QuotePtr> sink(16);
  EXPECT_TRUE(a->stream_quotes({*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT")}, sink).started());
  EXPECT_EQ(started, 1);
  // The address is still the preset one here; the key alone makes the adapter non-public.
  auto keyed = *a->with_settings("key", std::nullopt);
  EXPECT_FALSE(keyed->quotes()->stream_quotes({*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT")}, sink).started());
  // The count has not moved, so the stream service was not even called for the keyed adapter.
  EXPECT_EQ(started, 1);
}

TEST(BinanceAdapterStreams, BarsUseTheWebSocketOnlyForNativeIntervalsOnThePublicAddress) {
  // Both fakes append to this one list, so it shows which transport was chosen and in what order.
  std::vector<std::string> used;
  BinanceServices services;
  services.candle_stream = [&](StreamRequest r, EventSink) {
    used.push_back("ws " + r.timeframe.code());
    return StreamHandle{};
  };
  services.poll_stream = [&](std::shared_ptr<const MarketAdapter> adapter, StreamRequest r, EventSink, Duration every) {
    EXPECT_EQ(every, std::chrono::seconds(2));
    EXPECT_EQ(adapter->id(), "binance");
    used.push_back("poll " + r.timeframe.code());
    return MarketResult<StreamHandle>(StreamHandle{});
  };
  auto a = BinanceAdapter::create(services);
  // The rebuilt adapter keeps the injected services, which is how its poll reaches the same list.
  auto keyed = *a->with_settings("key", std::nullopt);
  const SymbolId btc = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  auto start = [&](const MarketAdapter& adapter, Timeframe t) {
    // Only the sending half is kept. The receiver is gone at once, which does no harm because
    // neither fake sends anything.
    rt::ChannelSender<StreamEvent> sink = rt::channel<StreamEvent>(4).first;
    EXPECT_TRUE(block_on(adapter.live_bars()->stream_bars(StreamRequest{btc, t}, std::move(sink))));
  };
  start(*a, Timeframe::M1);
  start(*a, tf("12h"));
  // 10m has to be folded from 5m bars, so it is polled even on the public address, whereas 12h
  // above is native and streams. The keyed adapter polls even the native 1m.
  start(*a, tf("10m"));
  start(*keyed, Timeframe::M1);
  EXPECT_EQ(used, (std::vector<std::string>{"ws 1m", "ws 12h", "poll 10m", "poll 1m"}));
}

TEST(BinanceServerTime, AcceptsOnlyAPositiveWholeServerTime) {
  struct Case {
    std::string body;
    bool ok;
  };
  // The time may be a number or a string, even with a plus sign, but it must be whole, above zero
  // and within a signed 64-bit integer: 9223372036854775807 passes and one more fails. It has to
  // sit at the top level of an object, so arrays and a nested data object are refused.
  const Case cases[] = {
      {R"({"serverTime":1700000000000})", true},
      {R"({"serverTime":"1700000000000"})", true},
      {R"({"serverTime":"+1700000000000"})", true},
      {R"({"serverTime":9223372036854775807})", true},
      {R"({"serverTime":0})", false},
      {R"({"serverTime":-5})", false},
      {R"({"serverTime":"-5"})", false},
      {R"({"serverTime":1700000000000.5})", false},
      {R"({"serverTime":"17000x"})", false},
      {R"({"serverTime":9223372036854775808})", false},
      {R"({"serverTime":"9223372036854775808"})", false},
      {R"({"time":1})", false},
      {R"([1700000000000])", false},
      {R"({"data":{"serverTime":1}})", false},
      {R"("1700000000000")", false},
  };
  for (const auto& c : cases) {
    auto v = binance_venue([body = c.body](const test::RecordedRequest&) { return http_reply(200, body); });
    auto r = block_on(v.adapter->probe_rest(RequestPriority::High));
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    // Guards the message check: if a bad body were accepted by mistake, there would be no error to
    // read, and the expectation above already reports it.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().message(), "upstream parse error: Invalid market API time response") << c.body;
    }
    EXPECT_EQ(v.targets(), std::vector<std::string>{"/api/v3/time"});
  }
  // A body that is not JSON fails earlier than the cases above, with the parser's position in the
  // text: the very first character.
  auto html = binance_venue([](const test::RecordedRequest&) { return http_reply(200, "<html></html>"); });
  EXPECT_EQ(block_on(html.adapter->probe_rest(RequestPriority::High)).error().message(),
            "upstream parse error: Invalid market data (Syntax at 1:1)");
  auto busy = binance_venue([](const test::RecordedRequest&) { return http_reply(418, ""); });
  // The probe reports status 418 as a rate limit, not as a general network failure.
  EXPECT_EQ(block_on(busy.adapter->probe_rest(RequestPriority::High)).error(), MarketError::rate_limited("binance"));
}

TEST(BinanceServerTime, OnAUserAddressTimesADirectoryLoad) {
  const std::string listing =
      R"({"symbols":[{"symbol":"BTCUSDT","status":"TRADING","baseAsset":"BTC","quoteAsset":"USDT"}]})";
  // The public server answers 500 to everything, so a probe sent there by mistake would fail, and
  // the empty target list at the end confirms that none was.
  auto public_venue = binance_venue([](const test::RecordedRequest&) { return http_reply(500, ""); });
  auto user = test::http_server([listing](const test::RecordedRequest&) { return http_reply(200, listing); });
  auto a = *public_venue.adapter->with_settings(std::nullopt, user->base());
  auto r = block_on(a->probe_rest(RequestPriority::High));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(user->requests().size(), 1u);
  // With a user's address the probe times a load of the whole symbol listing instead of asking
  // /api/v3/time.
  EXPECT_EQ(user->requests()[0].target, "/api/v3/exchangeInfo?permissions=SPOT&showPermissionSets=false");
  EXPECT_TRUE(public_venue.targets().empty());

  auto down = test::http_server([](const test::RecordedRequest&) { return http_reply(503, ""); });
  auto b = *public_venue.adapter->with_settings(std::nullopt, down->base());
  // A failed load passes its own error through the probe unchanged.
  EXPECT_EQ(block_on(b->probe_rest(RequestPriority::High)).error(),
            MarketError::network("HTTP status server error (503 Service Unavailable)"));
}

TEST(BinanceAdapterRequests, SendsTheKeyAsBearerOnlyWhenSet) {
  auto v = binance_venue([](const test::RecordedRequest& r) {
    // Serves both requests of the test: a valid time for the probe and an empty array for the
    // bars, which counts as a successful fetch.
    return http_reply(200, test::path_of(r.target) == "/api/v3/time" ? R"({"serverTime":1})" : "[]");
  });
  auto keyed = *v.adapter->with_settings("secret", v.server->base());
  const HistoryRequest req{*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT"), Timeframe::H1, 1, std::nullopt, std::nullopt};
  ASSERT_TRUE(block_on(keyed->history()->fetch_bars(req, RequestPriority::High)));
  ASSERT_TRUE(block_on(v.adapter->probe_rest(RequestPriority::High)));
  // Requests are in order of arrival: the keyed bar fetch first, then the probe without a key.
  auto r = v.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(r[0].header("User-Agent"), "Orvex/0.1");
  // The header must be absent, not sent with an empty token.
  EXPECT_EQ(r[1].header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace qx::adapters
