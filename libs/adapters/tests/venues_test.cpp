#include "qx/adapters/exchange_venues/venues.hpp"

#include <gtest/gtest.h>

#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"

namespace qx::adapters {
namespace {

using V = ExchangeVenue;

std::optional<SymbolInfo> parse(V v, std::string_view row) {
  auto value = json::parse_json(row);
  EXPECT_TRUE(value) << row;
  return parse_exchange_instrument(v, *value);
}

TEST(Venues, FixedValuesPerVenue) {
  EXPECT_EQ(venue_provider_id(V::BitgetUsdtFutures), "bitget-usdt");
  EXPECT_EQ(venue_exchange_code(V::BitgetUsdtFutures), "BITGET-USDT-FUTURES");
  EXPECT_EQ(venue_display_name(V::BinanceUsdm), "Binance · USDⓈ-M");
  EXPECT_EQ(venue_max_bars_per_request(V::OkxFutures), 300u);
  EXPECT_EQ(venue_max_bars_per_request(V::BinanceCoinm), 200u);
  EXPECT_FALSE(venue_allows_empty_directory(V::OkxSpot));
  EXPECT_FALSE(venue_allows_empty_directory(V::BitgetSpot));
  EXPECT_TRUE(venue_allows_empty_directory(V::OkxSwap));
  EXPECT_EQ(exchange_instruments_path(V::OkxSwap), "/api/v5/public/instruments?instType=SWAP");
  EXPECT_EQ(exchange_instruments_path(V::BitgetCoinFutures), "/api/v2/mix/market/contracts?productType=COIN-FUTURES");
  EXPECT_EQ(exchange_instruments_path(V::BinanceCoinm), "/dapi/v1/exchangeInfo");
  EXPECT_EQ(venue_stream_venue(V::BitgetUsdcFutures).debug(), "Bitget(\"USDC-FUTURES\")");
  EXPECT_EQ(venue_stream_venue(V::OkxFutures).debug(), "Okx");
  EXPECT_EQ(venue_from_provider_id("binance-usdm"), V::BinanceUsdm);
  EXPECT_EQ(venue_from_provider_id("binance"), std::nullopt);
}

TEST(Venues, RowsBecomeSymbolsOrAreLeftOut) {
  struct Case {
    V venue;
    std::string row;
    const char* id;  // nullptr: left out
    const char* display = nullptr;
    int precision = -1;
    double tick = 0;
  };
  const Case cases[] = {
      {V::OkxSwap, R"({"state":"live","instType":"SWAP","instId":"BTC-USDT-SWAP","uly":"BTC-USDT","tickSz":"0.1"})",
       "CRYPTO:OKX-SWAP:BTC-USDT-SWAP", "BTC / USDT · SWAP", 1, 0.1},
      {V::OkxSpot, R"({"state":"live","instId":"BTC-USDT","baseCcy":"BTC","quoteCcy":"USDT","tickSz":"0.1"})",
       "CRYPTO:OKX:BTC-USDT", "BTC / USDT", 1, 0.1},
      {V::OkxSwap, R"({"state":"live","instId":"X","uly":"BTC-USD-X","tickSz":"0.00010"})", "CRYPTO:OKX-SWAP:X",
       "BTC / USD-X · SWAP", 4, 0.0001},
      {V::OkxSwap, R"({"state":"live","instId":"X","uly":"BTC-USDT","tickSz":"1e-8"})", "CRYPTO:OKX-SWAP:X", nullptr, 0,
       1e-8},
      {V::OkxSwap, R"({"state":"Live","instId":"X","uly":"BTC-USDT","tickSz":"1"})", nullptr},
      {V::OkxFutures, R"({"state":"live","instType":"SWAP","instId":"X","uly":"BTC-USDT","tickSz":"1"})", nullptr},
      {V::OkxSwap, R"({"state":"live","instId":"X","uly":"BTCUSDT","tickSz":"1"})", nullptr},
      {V::OkxSwap, R"({"state":"live","instId":"X","uly":"BTC-USDT","tickSz":"0"})", nullptr},
      {V::OkxSwap, R"({"state":"live","instId":"A:B","uly":"BTC-USDT","tickSz":"1"})", nullptr},
      {V::BitgetSpot, R"({"status":"online","symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","pricePrecision":"2"})",
       "CRYPTO:BITGET:BTCUSDT", "BTC / USDT", 2, 0.01},
      {V::BitgetSpot, R"({"status":"online","symbol":"B","baseCoin":"B","quoteCoin":"U","pricePrecision":"+2"})",
       "CRYPTO:BITGET:B", nullptr, 2, 0.01},
      {V::BitgetSpot, R"({"status":"online","symbol":"B","baseCoin":"B","quoteCoin":"U","pricePrecision":"18"})",
       "CRYPTO:BITGET:B", nullptr, 18, 1e-18},
      {V::BitgetSpot, R"({"status":"online","symbol":"B","baseCoin":"B","quoteCoin":"U","pricePrecision":"19"})", nullptr},
      {V::BitgetSpot, R"({"status":"online","symbol":"B","baseCoin":"B","quoteCoin":"U","pricePrecision":"2.0"})", nullptr},
      {V::BitgetSpot, R"({"status":"online","symbol":"B","baseCoin":"B","quoteCoin":"U","pricePrecision":" 2"})", nullptr},
      {V::BitgetSpot, R"({"status":"online","symbol":"B","baseCoin":"B","quoteCoin":"U","pricePrecision":2})", nullptr},
      {V::BitgetUsdtFutures,
       R"({"symbolStatus":"normal","pricePlace":"1","priceEndStep":"5","symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","symbolType":"perpetual"})",
       "CRYPTO:BITGET-USDT-FUTURES:BTCUSDT", "BTC / USDT · perpetual", 1, 0.5},
      {V::BitgetUsdtFutures,
       R"({"symbolStatus":"normal","pricePlace":"1","priceEndStep":"x","symbol":"B","baseCoin":"B","quoteCoin":"U","symbolType":"p"})",
       nullptr},
      {V::BinanceUsdm,
       R"({"status":"TRADING","contractType":"PERPETUAL","symbol":"BTCUSDT","baseAsset":"BTC","quoteAsset":"USDT","filters":[{"filterType":"LOT_SIZE"},{"filterType":"PRICE_FILTER","tickSize":"0.10"},{"filterType":"PRICE_FILTER","tickSize":"1"}]})",
       "CRYPTO:BINANCE-USDM:BTCUSDT", "BTC / USDT · PERPETUAL", 1, 0.1},
      {V::BinanceCoinm,
       R"({"status":"","contractStatus":"TRADING","contractType":"CURRENT_QUARTER","symbol":" btcusd_250328 ","baseAsset":"btc","quoteAsset":"USD","filters":[{"filterType":"PRICE_FILTER","tickSize":"10"}]})",
       "CRYPTO:BINANCE-COINM:BTCUSD_250328", "btc / USD · CURRENT_QUARTER", 0, 10},
      {V::BinanceUsdm,
       R"({"status":"BREAK","contractType":"PERPETUAL","symbol":"B","baseAsset":"B","quoteAsset":"U","filters":[{"filterType":"PRICE_FILTER","tickSize":"1"}]})",
       nullptr},
      {V::BinanceUsdm,
       R"({"status":"TRADING","contractType":"PERPETUAL","symbol":"B","baseAsset":"B","quoteAsset":"U","filters":[{"filterType":"LOT_SIZE"}]})",
       nullptr},
      {V::BinanceUsdm, R"(["not", "an", "object"])", nullptr},
  };
  for (const auto& c : cases) {
    auto s = parse(c.venue, c.row);
    if (!c.id) {
      EXPECT_FALSE(s) << c.row;
      continue;
    }
    ASSERT_TRUE(s) << c.row;
    EXPECT_EQ(s->id.to_string(), c.id);
    if (c.display) {
      EXPECT_EQ(s->displayName, c.display);
    }
    EXPECT_EQ(s->meta.pricePrecision, c.precision) << c.row;
    EXPECT_DOUBLE_EQ(s->meta.tickSize, c.tick) << c.row;
    EXPECT_EQ(s->meta.timezone, "UTC");
  }
}

TEST(Venues, SubscriptionArgsListChannelFirst) {
  std::vector<SymbolId> ids{*SymbolId::parse("CRYPTO:OKX:BTC-USDT"), *SymbolId::parse("CRYPTO:OKX:ETH-USDT")};
  auto okx = venue_subscription_args(ids, venue_stream_venue(V::OkxSpot), "tickers");
  ASSERT_EQ(okx.size(), 2u);
  EXPECT_EQ(json::to_json_text(okx[0]), R"({"channel":"tickers","instId":"BTC-USDT"})");
  auto bitget = venue_subscription_args(ids, venue_stream_venue(V::BitgetSpot), "ticker");
  EXPECT_EQ(json::to_json_text(bitget[1]), R"({"channel":"ticker","instId":"ETH-USDT","instType":"SPOT"})");
}

}  // namespace
}  // namespace qx::adapters
