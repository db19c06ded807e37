/*
 * Checks how the exchange's spot listing becomes a symbol directory with price precision and tick
 * size, and how the symbol search uses that directory. Two helpers compose listing JSON that a
 * local server returns to the adapter, while the tick rules are tested directly on their function.
 * A listing that cannot be read or has no usable pair must end in an error, not in an empty
 * directory.
 */
#include <gtest/gtest.h>

#include "binance_venue.hpp"
#include "qx/adapters/helpers.hpp"

namespace qx::adapters {
namespace {

using test::binance_venue;
using test::block_on;
using test::http_reply;

// The texts are pasted in without escaping, so they must be plain. Filters must be a complete JSON
// array; an empty text leaves the field out altogether, which is how a pair without filters is
// made.
std::string pair_json(std::string symbol, std::string status, std::string filters = "",
                      std::string base = "BTC", std::string quote = "USDT") {
  std::string out = R"({"symbol":")" + symbol + R"(","status":")" + status + R"(","baseAsset":")" + base +
                    R"(","quoteAsset":")" + quote + R"(","permissions":["SPOT"])";
  if (!filters.empty()) out += R"(,"filters":)" + filters;
  return out + "}";
}

std::string listing(std::vector<std::string> pairs) {
  std::string out = R"({"timezone":"UTC","symbols":[)";
  // The comma goes before each pair except the first, so an empty list still gives valid JSON with
  // an empty symbols array.
  for (std::size_t i = 0; i < pairs.size(); ++i) out += (i ? "," : "") + pairs[i];
  return out + "]}";
}

TEST(BinanceDirectory, KeepsTradingPairsWithTheirTickSize) {
  // Five of these eight pairs survive. The one with status BREAK, the one without a name and the
  // one named A:B are dropped; a colon separates the parts of a symbol id such as
  // CRYPTO:BINANCE:BTCUSDT.
  const std::string body = listing({
      pair_json("BTCUSDT", "TRADING",
                R"([{"filterType":"LOT_SIZE","stepSize":"0.1"},{"filterType":"PRICE_FILTER","tickSize":"0.01000000","minPrice":"1"}])"),
      pair_json("OLDUSDT", "BREAK"),
      pair_json("", "TRADING"),
      pair_json("A:B", "TRADING"),
      pair_json("ETHBTC", "TRADING", "", "ETH", "BTC"),
      pair_json("ZERO", "TRADING",
                R"([{"filterType":"PRICE_FILTER","tickSize":"0.00000000"},{"filterType":"PRICE_FILTER","tickSize":"0.00000001"}])"),
      pair_json("WORD", "TRADING", R"([{"filterType":"PRICE_FILTER","tickSize":"tick"}])"),
      pair_json("NOTICK", "TRADING", R"([{"filterType":"PRICE_FILTER"}])"),
  });
  auto v = binance_venue([body](const test::RecordedRequest&) { return http_reply(200, body); });
  auto dir = block_on(v.adapter->load_symbol_directory(RequestPriority::High));
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(v.targets(), std::vector<std::string>{"/api/v3/exchangeInfo?permissions=SPOT&showPermissionSets=false"});
  ASSERT_EQ(dir->size(), 5u);
  const auto& btc = (*dir)[0];
  EXPECT_EQ(btc.id.to_string(), "CRYPTO:BINANCE:BTCUSDT");
  EXPECT_EQ(btc.displayName, "BTC / USDT");
  EXPECT_EQ(btc.baseAsset, "BTC");
  EXPECT_EQ(btc.quoteAsset, "USDT");
  // The tick comes from the PRICE_FILTER entry although LOT_SIZE stands first. Trailing zeros do
  // not count, so 0.01000000 gives 2 decimals.
  EXPECT_EQ(btc.meta, crypto_market_meta(2, 0.01));
  EXPECT_EQ((*dir)[1].displayName, "ETH / BTC");
  EXPECT_EQ((*dir)[1].meta, crypto_market_meta(4, 0.0001));  // no filters
  // A tick of zero is passed over and the next price filter decides, here with 8 decimals.
  EXPECT_EQ((*dir)[2].meta, crypto_market_meta(8, 0.00000001));
  EXPECT_EQ((*dir)[3].meta, crypto_market_meta(0, 0.01));  // unreadable tick, no "."
  // A price filter without a tick size gives the same defaults as no filters at all.
  EXPECT_EQ((*dir)[4].meta, crypto_market_meta(4, 0.0001));
}

TEST(BinanceDirectory, TickSizeRules) {
  struct Case {
    std::vector<BinanceSymbolFilter> filters;
    std::uint8_t precision;
    double tick;
  };
  // Decimals are counted in the text without trailing zeros and capped at 8, so 0.000000001 gives
  // 8 while its tick stays exact. Text that is no number still supplies its decimals, with a tick
  // of 0.01: x.123 gives 3. A value of -1 or inf is passed over, and when no filter is left the
  // result is 4 and 0.0001. The filter type must match in letter case.
  const Case cases[] = {
      {{{"PRICE_FILTER", "0.01000000"}}, 2, 0.01},
      {{{"PRICE_FILTER", "0.00000001"}}, 8, 0.00000001},
      {{{"PRICE_FILTER", "1.00000000"}}, 0, 1},
      {{{"PRICE_FILTER", "0.000000001"}}, 8, 0.000000001},
      {{{"PRICE_FILTER", "x.123"}}, 3, 0.01},
      {{{"PRICE_FILTER", "-1"}, {"PRICE_FILTER", "0.5"}}, 1, 0.5},
      {{{"PRICE_FILTER", "inf"}}, 4, 0.0001},
      {{{"price_filter", "0.1"}}, 4, 0.0001},
      {{}, 4, 0.0001},
  };
  for (const auto& c : cases) {
    auto [precision, tick] = binance_tick_size(c.filters);
    EXPECT_EQ(precision, c.precision);
    EXPECT_EQ(tick, c.tick);
  }
}

TEST(BinanceDirectory, FailuresEndTheLoad) {
  struct Case {
    std::string reply;
    MarketError error;  // Parse texts are compared by prefix
  };
  // A missing symbols field counts as an empty listing, but null is a decoding error. One trading
  // pair without baseAsset fails the whole load instead of being skipped. Statuses 429 and 418
  // come back as network errors here, not as the rate-limit error that the server-time probe
  // gives.
  const Case cases[] = {
      {http_reply(200, listing({})), MarketError::parse("Binance spot directory is empty")},
      {http_reply(200, listing({pair_json("X", "BREAK")})), MarketError::parse("Binance spot directory is empty")},
      {http_reply(200, "{}"), MarketError::parse("Binance spot directory is empty")},
      {http_reply(200, R"({"symbols":[{"symbol":"X","status":"TRADING","quoteAsset":"USDT"}]})"),
       MarketError::parse("error decoding response body: missing field `baseAsset`")},
      {http_reply(200, R"({"symbols":null})"), MarketError::parse("error decoding response body: invalid type: null")},
      {http_reply(429, "{}"), MarketError::network("HTTP status client error (429 Too Many Requests)")},
      {http_reply(418, "{}"), MarketError::network("HTTP status client error (418 I'm a teapot)")},
      {http_reply(502, ""), MarketError::network("HTTP status server error (502 Bad Gateway)")},
  };
  for (const auto& c : cases) {
    auto v = binance_venue([reply = c.reply](const test::RecordedRequest&) { return reply; });
    auto r = block_on(v.adapter->load_symbol_directory(RequestPriority::High));
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.error().kind, c.error.kind) << c.reply;
    // Compares just as many characters as the expected text has, since a decoding error may go on
    // with details.
    EXPECT_EQ(r.error().text.substr(0, c.error.text.size()), c.error.text) << r.error().message();
  }
  // A refusal is still noted by the limiter.
  auto v = binance_venue([](const test::RecordedRequest&) { return http_reply(429, "{}"); });
  ASSERT_FALSE(block_on(v.adapter->load_symbol_directory(RequestPriority::High)));
  // The caller got a plain network error, yet the limiter now holds a wait because of the 429.
  EXPECT_TRUE(v.adapter->rate_limit_wait());
}

TEST(BinanceSymbolSearch, DefaultsFirstThenTheDirectory) {
  // PEPEFDUSD would also match the search for PEPE, so a single PEPEUSDT below proves that the
  // built-in symbols answered alone and the directory was not merged in.
  const std::string body = listing({pair_json("PEPEFDUSD", "TRADING"), pair_json("XYZUSDT", "TRADING")});
  auto v = binance_venue([body](const test::RecordedRequest&) { return http_reply(200, body); });
  // A market other than crypto gives an empty result, not an error.
  auto us = block_on(v.adapter->search_symbols("BTC", Market::US, RequestPriority::High));
  ASSERT_TRUE(us);
  EXPECT_TRUE(us->empty());
  auto defaults = block_on(v.adapter->search_symbols("PEPE", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(defaults);
  ASSERT_EQ(defaults->size(), 1u);
  EXPECT_EQ((*defaults)[0].id.code, "PEPEUSDT");
  // Neither search so far has sent a request: one was ruled out by its market, the other was met
  // by the built-in symbols.
  EXPECT_TRUE(v.targets().empty());

  // No built-in symbol matches XYZ, so this search loads the directory, at the cost of one
  // request.
  auto listed = block_on(v.adapter->search_symbols("XYZ", Market::CRYPTO, RequestPriority::High));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id.code, "XYZUSDT");
  EXPECT_EQ(v.targets().size(), 1u);

  auto down = binance_venue([](const test::RecordedRequest&) { return http_reply(500, ""); });
  auto failed = block_on(down.adapter->search_symbols("XYZ", std::nullopt, RequestPriority::High));
  // When the directory is needed and cannot be loaded, the search reports the failure instead of
  // passing off an empty list as no match.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MarketError::network("HTTP status server error (500 Internal Server Error)"));
  // The failed load is not tried again within the same search.
  EXPECT_EQ(down.targets().size(), 1u);
}

}  // namespace
}  // namespace qx::adapters
