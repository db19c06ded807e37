#include <gtest/gtest.h>

#include "exchange_venue_server.hpp"
#include "qx/adapters/transport/address_rules.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::envelope;
using test::exchange_stand_in;
using test::http_reply;

const test::NoProxyEnvironment no_proxy_env;

Timeframe tf(std::string_view text) { return *Timeframe::parse(text); }

TEST(ExchangeInterval, MapsEveryFamilyAndRefusesSecondsOutsideOkx) {
  struct Case {
    ExchangeVenue venue;
    std::string_view requested;
    std::string_view native;  // empty: unsupported
    std::string_view text;
    std::uint64_t max_bars;
  };
  const Case cases[] = {
      // OKX: every fixed timeframe native, custom seconds from 1s, hours from 1h or 4h.
      {ExchangeVenue::OkxSwap, "1s", "1s", "1s", 300},
      {ExchangeVenue::OkxSwap, "1m", "1m", "1m", 300},
      {ExchangeVenue::OkxSwap, "1h", "1h", "1H", 300},
      {ExchangeVenue::OkxSwap, "2h", "2h", "2H", 300},
      {ExchangeVenue::OkxSwap, "4h", "4h", "4H", 300},
      {ExchangeVenue::OkxSpot, "1d", "1d", "1Dutc", 300},
      {ExchangeVenue::OkxSpot, "1w", "1w", "1Wutc", 300},
      {ExchangeVenue::OkxSpot, "1M", "1M", "1Mutc", 300},
      {ExchangeVenue::OkxSpot, "15s", "1s", "1s", 19},
      {ExchangeVenue::OkxSpot, "90m", "30m", "30m", 99},
      {ExchangeVenue::OkxSpot, "45m", "15m", "15m", 99},
      {ExchangeVenue::OkxSpot, "25m", "5m", "5m", 59},
      {ExchangeVenue::OkxSpot, "21m", "3m", "3m", 41},
      {ExchangeVenue::OkxSpot, "7m", "1m", "1m", 41},
      {ExchangeVenue::OkxSpot, "10m", "5m", "5m", 149},
      {ExchangeVenue::OkxSpot, "50m", "5m", "5m", 29},
      {ExchangeVenue::OkxFutures, "6h", "1h", "1H", 49},
      {ExchangeVenue::OkxFutures, "8h", "4h", "4H", 149},
      {ExchangeVenue::OkxFutures, "3d", "1d", "1Dutc", 99},
      {ExchangeVenue::OkxFutures, "2w", "1w", "1Wutc", 149},
      {ExchangeVenue::OkxFutures, "3M", "1M", "1Mutc", 99},
      // Bitget spot: its own minute texts, no seconds, 2h from 1h.
      {ExchangeVenue::BitgetSpot, "1s", "", "", 1},
      {ExchangeVenue::BitgetSpot, "1m", "1m", "1min", 200},
      {ExchangeVenue::BitgetSpot, "30m", "30m", "30min", 200},
      {ExchangeVenue::BitgetSpot, "1h", "1h", "1h", 200},
      {ExchangeVenue::BitgetSpot, "2h", "1h", "1h", 99},
      {ExchangeVenue::BitgetSpot, "4h", "4h", "4h", 200},
      {ExchangeVenue::BitgetSpot, "1d", "1d", "1Dutc", 200},
      {ExchangeVenue::BitgetSpot, "6h", "1h", "1h", 32},
      // Bitget futures.
      {ExchangeVenue::BitgetUsdtFutures, "15s", "", "", 1},
      {ExchangeVenue::BitgetUsdtFutures, "3m", "3m", "3m", 200},
      {ExchangeVenue::BitgetUsdcFutures, "2h", "1h", "1H", 99},
      {ExchangeVenue::BitgetCoinFutures, "1M", "1M", "1Mutc", 200},
      // Binance futures: the venue's own 2h, 6h, 8h, 12h and 3d.
      {ExchangeVenue::BinanceCoinm, "1s", "", "", 1},
      {ExchangeVenue::BinanceCoinm, "15s", "", "", 1},
      {ExchangeVenue::BinanceUsdm, "1h", "1h", "1h", 200},
      {ExchangeVenue::BinanceUsdm, "2h", "2h", "2h", 200},
      {ExchangeVenue::BinanceUsdm, "6h", "6h", "6h", 200},
      {ExchangeVenue::BinanceUsdm, "8h", "8h", "8h", 200},
      {ExchangeVenue::BinanceUsdm, "12h", "12h", "12h", 200},
      {ExchangeVenue::BinanceUsdm, "10h", "2h", "2h", 39},
      {ExchangeVenue::BinanceUsdm, "16h", "4h", "4h", 49},
      {ExchangeVenue::BinanceUsdm, "3h", "1h", "1h", 65},
      {ExchangeVenue::BinanceCoinm, "3d", "3d", "3d", 200},
      {ExchangeVenue::BinanceCoinm, "2d", "1d", "1d", 99},
      {ExchangeVenue::BinanceCoinm, "1M", "1M", "1M", 200},
  };
  for (const auto& c : cases) {
    auto adapter = ExchangeAdapter::create(c.venue);
    const Timeframe requested = tf(c.requested);
    auto interval = exchange_interval(c.venue, requested);
    SCOPED_TRACE(std::string(venue_provider_id(c.venue)) + " " + std::string(c.requested));
    EXPECT_EQ(adapter->max_bars_per_request(requested), c.max_bars);
    if (c.native.empty()) {
      ASSERT_FALSE(interval);
      EXPECT_EQ(interval.error(), MarketError::unsupported_timeframe(std::string(venue_provider_id(c.venue)), requested));
      EXPECT_EQ(adapter->check_timeframe(requested).error(), interval.error());
      EXPECT_EQ(adapter->stream_timeframe(requested, Timeframe::M1), requested);
      continue;
    }
    ASSERT_TRUE(interval) << interval.error().message();
    EXPECT_EQ(interval->native, tf(c.native));
    EXPECT_EQ(interval->text, c.text);
    EXPECT_TRUE(adapter->check_timeframe(requested));
    EXPECT_EQ(adapter->stream_timeframe(requested, Timeframe::M1), tf(c.native));
  }
  EXPECT_EQ(exchange_interval(ExchangeVenue::BitgetUsdtFutures, tf("15s")).error().message(),
            "provider 'bitget-usdt' does not support timeframe 15s");
}

TEST(ExchangeAdapterSettings, IdentityOfEveryVenue) {
  struct Case {
    ExchangeVenue venue;
    std::string_view id;
    std::string_view name;
    std::uint64_t bars;
    bool empty_directory;
  };
  const Case cases[] = {
      {ExchangeVenue::OkxSpot, "okx", "OKX · Spot", 300, false},
      {ExchangeVenue::OkxSwap, "okx-swap", "OKX · Perpetual", 300, true},
      {ExchangeVenue::OkxFutures, "okx-futures", "OKX · Expiry", 300, true},
      {ExchangeVenue::BitgetSpot, "bitget", "Bitget · Spot", 200, false},
      {ExchangeVenue::BitgetUsdtFutures, "bitget-usdt", "Bitget · USDT futures", 200, true},
      {ExchangeVenue::BitgetUsdcFutures, "bitget-usdc", "Bitget · USDC futures", 200, true},
      {ExchangeVenue::BitgetCoinFutures, "bitget-coin", "Bitget · Coin futures", 200, true},
      {ExchangeVenue::BinanceUsdm, "binance-usdm", "Binance · USDⓈ-M", 200, true},
      {ExchangeVenue::BinanceCoinm, "binance-coinm", "Binance · COIN-M", 200, true},
  };
  for (const auto& c : cases) {
    auto a = ExchangeAdapter::create(c.venue);
    const std::string official(venue_official_base(c.venue));
    EXPECT_EQ(a->id(), c.id);
    EXPECT_EQ(a->allows_empty_directory(), c.empty_directory) << c.id;
    EXPECT_EQ(a->catalog_mode(), CatalogMode::Directory);
    EXPECT_EQ(a->search_timeout(), std::chrono::seconds(46));
    EXPECT_EQ(a->source_key(), std::string(c.id) + "@" + official);
    EXPECT_EQ(a->upstream_key(), official);
    EXPECT_EQ(a->rate_limiter()->capacity(), 4);
    EXPECT_EQ(a->rate_limiter()->refill_per_second(), 7);
    ProviderDescriptor d;
    d.id = std::string(c.id);
    d.display_name = std::string(c.name);
    d.markets = {Market::CRYPTO};
    d.preset_endpoint = official;
    d.max_bars_per_request = c.bars;
    d.rate_capacity = 4;
    d.rate_per_second = 7;
    d.supports_websocket = true;
    d.supports_endpoint_config = true;
    EXPECT_EQ(a->descriptor(), d);
  }
  // One exchange's venues share an upstream service; the two Binance markets do not.
  EXPECT_EQ(ExchangeAdapter::create(ExchangeVenue::OkxSpot)->upstream_key(),
            ExchangeAdapter::create(ExchangeVenue::OkxFutures)->upstream_key());
  EXPECT_EQ(ExchangeAdapter::create(ExchangeVenue::BitgetSpot)->upstream_key(),
            ExchangeAdapter::create(ExchangeVenue::BitgetCoinFutures)->upstream_key());
  EXPECT_NE(ExchangeAdapter::create(ExchangeVenue::BinanceUsdm)->upstream_key(),
            ExchangeAdapter::create(ExchangeVenue::BinanceCoinm)->upstream_key());
}

TEST(ExchangeAdapterSettings, KeyOrCustomAddressLeavesTheOfficialAddress) {
  auto a = ExchangeAdapter::create(ExchangeVenue::OkxSwap);
  const std::string official(venue_official_base(ExchangeVenue::OkxSwap));

  auto keyed = a->with_settings("secret", std::nullopt);
  ASSERT_TRUE(keyed);
  EXPECT_EQ((*keyed)->id(), "okx-swap");
  EXPECT_EQ((*keyed)->source_key(), "okx-swap@" + official);
  EXPECT_EQ((*keyed)->upstream_key(), "okx-swap");
  EXPECT_FALSE((*keyed)->descriptor().supports_websocket);
  EXPECT_EQ((*keyed)->rate_limiter(), a->rate_limiter());  // one venue, one limiter

  auto custom = a->with_settings(std::nullopt, "http://127.0.0.1:9/");
  ASSERT_TRUE(custom);
  EXPECT_EQ((*custom)->source_key(), "okx-swap@http://127.0.0.1:9");
  EXPECT_EQ((*custom)->upstream_key(), "okx-swap");
  EXPECT_EQ((*custom)->descriptor().preset_endpoint, official);

  auto blank = a->with_settings(std::nullopt, "  ");
  ASSERT_TRUE(blank);
  EXPECT_EQ((*blank)->upstream_key(), official);
  EXPECT_TRUE((*blank)->descriptor().supports_websocket);

  auto refused = a->with_settings(std::nullopt, "ftp://example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::invalid_config(std::string(kApiAddressRefused)));
  EXPECT_EQ(a->upstream_key(), official);  // the running adapter is untouched
}

TEST(ExchangeAdapterStreams, PollsHistoryForLiveBarsAndStreamsNoQuotes) {
  struct Call {
    std::string source_key;  // not the adapter: it holds these services
    StreamRequest request;
    Duration interval{};
  };
  auto calls = std::make_shared<std::vector<Call>>();
  ExchangeServices services;
  services.poll_stream = [calls](std::shared_ptr<const MarketAdapter> adapter, StreamRequest request, EventSink,
                                 Duration interval) -> MarketResult<StreamHandle> {
    calls->push_back({std::string(adapter->source_key()), std::move(request), interval});
    return StreamHandle{};
  };
  auto a = ExchangeAdapter::create(ExchangeVenue::BitgetSpot, services);
  SymbolId id = *SymbolId::create(Market::CRYPTO, "BITGET", "BTCUSDT");

  auto [sender, receiver] = rt::channel<StreamEvent>(4);
  auto started = block_on(a->stream_bars(StreamRequest{id, Timeframe::H1}, sender));
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0].interval, std::chrono::seconds(2));
  EXPECT_EQ((*calls)[0].request.timeframe, Timeframe::H1);
  EXPECT_EQ((*calls)[0].source_key, a->source_key());

  auto refused = block_on(a->stream_bars(StreamRequest{id, tf("1s")}, sender));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::unsupported_timeframe("bitget", tf("1s")));
  EXPECT_EQ(calls->size(), 1u);

  EXPECT_FALSE(a->stream_quotes({id}, QuoteSink(4)).started());
}

// ---- the request step -------------------------------------------------------------------

TEST(ExchangeRequest, EnvelopeAndStatusRules) {
  struct Case {
    ExchangeVenue venue;
    int status;
    std::string body;
    std::optional<MarketError> error;  // none: the payload is read
    bool blocks_limiter = false;
  };
  const std::string rows = "[[\"a\"]]";
  const Case cases[] = {
      {ExchangeVenue::OkxSpot, 200, envelope(rows), std::nullopt},
      // The success and rate-limit codes of both exchanges count on every venue.
      {ExchangeVenue::OkxSpot, 200, envelope(rows, "00000"), std::nullopt},
      {ExchangeVenue::BitgetSpot, 200, envelope(rows, "00000"), std::nullopt},
      {ExchangeVenue::BitgetUsdtFutures, 200, envelope(rows, "50011", "Too Many Requests"),
       MarketError::rate_limited("bitget-usdt"), true},
      {ExchangeVenue::OkxSpot, 200, envelope(rows, "429"), MarketError::rate_limited("okx"), true},
      {ExchangeVenue::OkxSwap, 200, envelope("[]", "51001", "Instrument ID does not exist"),
       MarketError::network("OKX-SWAP 51001: Instrument ID does not exist")},
      {ExchangeVenue::OkxSwap, 200, envelope("[]", "1"), MarketError::network("OKX-SWAP 1: ")},
      {ExchangeVenue::BitgetCoinFutures, 200, envelope("[]", "40034", "Parameter does not exist"),
       MarketError::network("BITGET-COIN-FUTURES 40034: Parameter does not exist")},
      {ExchangeVenue::OkxSpot, 200, envelope("null"), MarketError::parse("missing market data")},
      {ExchangeVenue::OkxSpot, 200, R"({"msg":"","code":"0"})", MarketError::parse("missing market data")},
      {ExchangeVenue::BinanceUsdm, 418, "", MarketError::rate_limited("binance-usdm"), true},
      {ExchangeVenue::BitgetSpot, 429, "", MarketError::rate_limited("bitget"), true},
      {ExchangeVenue::OkxSpot, 404, "", MarketError::network("HTTP status client error (404 Not Found)")},
      {ExchangeVenue::BinanceCoinm, 503, "", MarketError::network("HTTP status server error (503 Service Unavailable)")},
      {ExchangeVenue::OkxSpot, 200, R"({"code":0,"msg":"","data":[]})",
       MarketError::parse("error decoding response body: invalid type: integer `0`, expected a string at line 1 column 9")},
      {ExchangeVenue::BitgetSpot, 200, envelope("[[1]]"),
       MarketError::parse("error decoding response body: invalid type: integer `1`, expected a string at line 1 column "
                       "31")},
      {ExchangeVenue::OkxSpot, 200, "<html>",
       MarketError::parse("error decoding response body: expected value at line 1 column 1")},
      // The Binance futures body is the payload, without an envelope.
      {ExchangeVenue::BinanceUsdm, 200, rows, std::nullopt},
      {ExchangeVenue::BinanceUsdm, 200, envelope(rows),
       MarketError::parse("error decoding response body: invalid type: map, expected a sequence at line 1 column 0")},
  };
  for (const auto& c : cases) {
    auto s = exchange_stand_in(c.venue, [&c](const test::RecordedRequest&) { return http_reply(c.status, c.body); });
    auto payload = block_on(s.adapter->get_exchange_json<TextRows>("/x?a=1", {{"b", "2"}, {"c", "3"}},
                                                                    RequestPriority::High));
    SCOPED_TRACE(std::string(venue_provider_id(c.venue)) + " " + std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(s.targets(), std::vector<std::string>{"/x?a=1&b=2&c=3"});
    if (c.error) {
      ASSERT_FALSE(payload);
      EXPECT_EQ(payload.error(), *c.error) << payload.error().message();
    } else {
      ASSERT_TRUE(payload) << payload.error().message();
      EXPECT_EQ(*payload, (TextRows{{"a"}}));
    }
    EXPECT_EQ(s.adapter->rate_limit_wait().has_value(), c.blocks_limiter);
  }
}

TEST(ExchangeRequest, TransportFailureAndKeyHeader) {
  auto s = exchange_stand_in(ExchangeVenue::OkxSpot, [](const test::RecordedRequest&) { return std::string(); });
  auto dropped = block_on(s.adapter->get_exchange_json<json::JsonValue>("/x", {}, RequestPriority::High));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, MarketErrorKind::Network);
  EXPECT_EQ(dropped.error().text.find("127.0.0.1"), std::string::npos);  // never the address

  auto k = exchange_stand_in(ExchangeVenue::OkxSpot, [](const test::RecordedRequest&) {
    return http_reply(200, envelope("[]"));
  });
  auto keyed = s.adapter->with_settings("secret", k.server->base());
  ASSERT_TRUE(keyed);
  auto ok = block_on(static_cast<const ExchangeAdapter&>(**keyed)
                         .get_exchange_json<std::vector<json::JsonValue>>("/x", {}, RequestPriority::High));
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(k.server->requests().size(), 1u);
  EXPECT_EQ(k.server->requests()[0].header("Authorization"), "Bearer secret");
}

// ---- reply records ---------------------------------------------------------------------------

TEST(ExchangeRecords, TickerAnswersToBothKeyNames) {
  auto bitget = json::from_json<Ticker>(
      R"({"symbol":"BTCUSDT","lastPr":"110","open":"100","openUtc":"105","baseVolume":"3","quoteVolume":"330","ts":"1700000000000","extra":[1,{"a":2}]})");
  auto okx = json::from_json<Ticker>(
      R"({"instId":"BTCUSDT","last":"110","open24h":"100","sodUtc0":"105","vol24h":"3","volCcy24h":"330","ts":"1700000000000"})");
  ASSERT_TRUE(bitget) << bitget.error().text();
  ASSERT_TRUE(okx) << okx.error().text();
  EXPECT_EQ(*bitget, *okx);
  EXPECT_EQ(*okx, (Ticker{"105", "BTCUSDT", "110", "100", "3", "330", "1700000000000"}));

  auto bare = json::from_json<Ticker>(R"({"instId":"X","last":"1","open24h":"1","ts":"1","vol24h":null})");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(*bare, (Ticker{std::nullopt, "X", "1", "1", std::nullopt, std::nullopt, "1"}));

  auto array = json::from_json<Ticker>(R"([null,"X","1","1",null,"2","5"])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, (Ticker{std::nullopt, "X", "1", "1", std::nullopt, "2", "5"}));

  struct Bad {
    std::string_view text;
    std::string_view error;
  };
  const Bad bad[] = {
      {R"({"symbol":"X","lastPr":"1","last":"1","open":"1","ts":"1"})", "duplicate field `lastPr` at line 1 column 34"},
      {R"({"symbol":"X","lastPr":"1","open":"1","ts":1})", "invalid type: integer `1`, expected a string at line 1 column 44"},
      {R"({"symbol":"X","lastPr":null,"open":"1","ts":"1"})", "invalid type: null, expected a string at line 1 column 27"},
      {R"({"symbol":"X","lastPr":"1","ts":"1"})", "missing field `open` at line 1 column 35"},
      {R"(["105","X","1","1","3","330"])", "invalid length 6, expected struct Ticker with 7 elements at line 1 column 28"},
      {R"("X")", "invalid type: string \"X\", expected struct Ticker at line 1 column 3"},
  };
  for (const auto& b : bad) {
    auto t = json::from_json<Ticker>(b.text);
    ASSERT_FALSE(t) << b.text;
    EXPECT_EQ(t.error().text(), b.error);
  }
  // One bad row fails the whole list.
  EXPECT_FALSE(read_exchange_response_json<std::vector<Ticker>>(
      envelope(R"([{"instId":"X","last":"1","open24h":"1","ts":"1"},{"instId":"Y","last":1,"open24h":"1","ts":"1"}])")));
}

TEST(ExchangeRecords, EnvelopeAndExchangeInfoForms) {
  using Rows = Response<TextRows>;
  struct Case {
    std::string_view text;
    std::optional<Rows> value;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"code":"0","msg":"","data":[["1","2"]]})", Rows{"0", "", TextRows{{"1", "2"}}}, ""},
      {R"({"ts":"1","code":"0","msg":"ok","data":null})", Rows{"0", "ok", std::nullopt}, ""},
      {R"({"code":"7","msg":"no"})", Rows{"7", "no", std::nullopt}, ""},
      {R"(["0","",[]])", Rows{"0", "", TextRows{}}, ""},
      {R"({"code":0,"msg":"","data":[]})", std::nullopt, "invalid type: integer `0`, expected a string at line 1 column 9"},
      {R"({"code":"0","data":[]})", std::nullopt, "missing field `msg` at line 1 column 22"},
      {R"({"code":"0","code":"1","msg":""})", std::nullopt, "duplicate field `code` at line 1 column 18"},
      {R"(["0",""])", std::nullopt, "invalid length 2, expected struct Response with 3 elements at line 1 column 8"},
      {R"({"code":"0","msg":"","data":[["1",2]]})", std::nullopt,
       "invalid type: integer `2`, expected a string at line 1 column 35"},
  };
  for (const auto& c : cases) {
    auto r = read_exchange_response_json<TextRows>(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  auto info = read_exchange_info_json(R"({"timezone":"UTC","symbols":[{"symbol":"BTCUSDT"},3]})");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->symbols.size(), 2u);
  EXPECT_TRUE(read_exchange_info_json(R"({"symbols":[]})"));
  EXPECT_EQ(read_exchange_info_json(R"({"timezone":"UTC"})").error().text(), "missing field `symbols` at line 1 column 18");
  EXPECT_EQ(envelope_rejection_text("OKX-SWAP", "1", ""), "OKX-SWAP 1: ");
}

}  // namespace
}  // namespace qx::adapters
