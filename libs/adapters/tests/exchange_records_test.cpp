/*
 * Pins how exchange replies are read: the Binance ticker and directory records, numbers written as
 * text, symbol codes, expiry maps and a few error texts. Records may come as objects or as arrays
 * in field order, and a refusal must carry a particular message. Most tests are tables of an input
 * and its expected value or error, so a new edge case is usually one more row. No network is
 * involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qx/adapters/exchange_venues/exchange_common.hpp"
#include "qx/adapters/exchange_venues/exchange_records.hpp"

namespace qx::adapters {
namespace {

// Gives the error message for a text that must be refused. If the text is accepted, the check here
// fails and the empty result makes the caller's comparison fail too.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_json<T>(text);
  EXPECT_FALSE(r) << text;
  return r ? std::string() : r.error().message;
}

TEST(BinanceTickerRecord, ReadsObjectAndArrayForms) {
  auto full = json::from_json<BinanceTicker24h>(
      R"({"symbol":"BTCUSDT","priceChange":"1","openPrice":"99","openTime":5,"lastPrice":"100",)"
      R"("priceChangePercent":"1.01","quoteVolume":"10","volume":"0.1","closeTime":6})");
  ASSERT_TRUE(full);
  // The values stand in the record's field order, which is also the order of the array form. The
  // unknown priceChange key was skipped.
  EXPECT_EQ(*full, (BinanceTicker24h{"99", 5, "BTCUSDT", "100", "1.01", "10", "0.1", 6}));

  auto bare = json::from_json<BinanceTicker24h>(R"({"symbol":"A","lastPrice":"1","priceChangePercent":"2"})");
  ASSERT_TRUE(bare);
  // Only symbol, lastPrice and priceChangePercent are required. The two opening fields stay unset,
  // the missing volumes become empty texts and closeTime becomes 0.
  EXPECT_EQ(*bare, (BinanceTicker24h{std::nullopt, std::nullopt, "A", "1", "2", "", "", 0}));

  // For the optional opening fields null means the same as absent. The defaulted fields are
  // stricter: a null closeTime or volume is refused below.
  auto nulls = json::from_json<BinanceTicker24h>(
      R"({"openPrice":null,"openTime":null,"symbol":"A","lastPrice":"1","priceChangePercent":"2"})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->openPrice);

  // An array may stop after the last required field, so five elements are enough and the other
  // three take their defaults. Four are too few, and a ninth is refused as trailing characters.
  auto array = json::from_json<BinanceTicker24h>(R"([null,7,"A","1","2"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (BinanceTicker24h{std::nullopt, 7, "A", "1", "2", "", "", 0}));

  struct Case {
    std::string text;
    std::string error;  // prefix
  };
  // Numbers are not converted between kinds: 1.0 is no integer and a bare 1 is no string.
  // 9223372036854775808 is one above the largest 64-bit value and is refused, not wrapped.
  const Case cases[] = {
      {R"({"symbol":"A","priceChangePercent":"2"})", "missing field `lastPrice`"},
      {R"({"lastPrice":"1","priceChangePercent":"2"})", "missing field `symbol`"},
      {R"({"symbol":"A","lastPrice":"1","priceChangePercent":"2","closeTime":null})", "invalid type: null, expected i64"},
      {R"({"symbol":"A","lastPrice":"1","priceChangePercent":"2","closeTime":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"symbol":"A","lastPrice":"1","priceChangePercent":"2","openTime":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"symbol":"A","lastPrice":"1","priceChangePercent":"2","closeTime":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"symbol":"A","lastPrice":1,"priceChangePercent":"2"})", "invalid type: integer `1`, expected a string"},
      {R"({"symbol":"A","lastPrice":"1","priceChangePercent":"2","volume":null})", "invalid type: null, expected a string"},
      {R"({"symbol":"A","symbol":"B","lastPrice":"1","priceChangePercent":"2"})", "duplicate field `symbol`"},
      {R"([null,7,"A","1"])", "invalid length 4, expected struct BinanceTicker24h with 8 elements"},
      {R"([null,7,"A","1","2","","",0,1])", "trailing characters"},
      {R"("BTCUSDT")", "invalid type: string \"BTCUSDT\", expected struct BinanceTicker24h"},
  };
  for (const auto& c : cases) {
    const std::string e = read_error<BinanceTicker24h>(c.text);
    // Only the start of the message is compared, so it may go on with further detail.
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.text << " -> " << e;
  }
}

TEST(BinanceDirectoryRecords, ReadDefaultsAndRefusals) {
  // One list mixes both forms: the first symbol is an object and the second an array that ends
  // before its filters. The unknown timezone and minPrice keys are ignored.
  auto info = json::from_json<BinanceExchangeInfo>(
      R"({"timezone":"UTC","symbols":[{"symbol":"BTCUSDT","status":"TRADING","baseAsset":"BTC","quoteAsset":"USDT",)"
      R"("filters":[{"filterType":"PRICE_FILTER","minPrice":"0.01","tickSize":"0.01"},{"filterType":"LOT_SIZE"}]},)"
      R"(["ETHBTC","BREAK","ETH","BTC"]]})");
  ASSERT_TRUE(info) << info.error().text();
  ASSERT_EQ(info->symbols.size(), 2u);
  // A filter without a tickSize is kept with the value unset, not dropped.
  EXPECT_EQ(info->symbols[0].filters,
            (std::vector<BinanceSymbolFilter>{{"PRICE_FILTER", "0.01"}, {"LOT_SIZE", std::nullopt}}));
  EXPECT_TRUE(info->symbols[1].filters.empty());
  EXPECT_TRUE(json::from_json<BinanceExchangeInfo>("{}")->symbols.empty());
  EXPECT_TRUE(json::from_json<BinanceExchangeInfo>("[]")->symbols.empty());

  struct Case {
    std::string text;
    std::string error;
  };
  // Faults deep inside the list surface with the message of the innermost record. Leaving symbols
  // or filters out is fine, but null is not. A filter object may lack tickSize, while its array
  // form needs both elements.
  const Case cases[] = {
      {R"({"symbols":null})", "invalid type: null, expected a sequence"},
      {R"({"symbols":[{"symbol":"A","status":"TRADING","quoteAsset":"USDT"}]})", "missing field `baseAsset`"},
      {R"({"symbols":[{"symbol":"A","status":"T","baseAsset":"A","quoteAsset":"B","filters":null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"symbols":[{"symbol":"A","status":"T","status":"T","baseAsset":"A","quoteAsset":"B"}]})",
       "duplicate field `status`"},
      {R"({"symbols":[["A","T","B"]]})", "invalid length 3, expected struct BinanceExchangeSymbol with 5 elements"},
      {R"({"symbols":[{"symbol":"A","status":"T","baseAsset":"A","quoteAsset":"B","filters":[{"tickSize":"1"}]}]})",
       "missing field `filterType`"},
      {R"({"symbols":[{"symbol":"A","status":"T","baseAsset":"A","quoteAsset":"B","filters":[["PRICE_FILTER"]]}]})",
       "invalid length 1, expected struct BinanceSymbolFilter with 2 elements"},
      {R"({"symbols":[{"symbol":"A","status":"T","baseAsset":"A","quoteAsset":"B","filters":[7]}]})",
       "invalid type: integer `7`, expected struct BinanceSymbolFilter"},
      {R"(7)", "invalid type: integer `7`, expected struct BinanceExchangeInfo"},
      {R"({"symbols":[7]})", "invalid type: integer `7`, expected struct BinanceExchangeSymbol"},
  };
  for (const auto& c : cases) {
    const std::string e = read_error<BinanceExchangeInfo>(c.text);
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.text << " -> " << e;
  }
}

TEST(ExchangeNumbers, DecimalTextsReadLikeTheVenuesWriteThem) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    std::optional<double> value;  // none: refused
    // Rows that give no text of their own expect this general message; the empty string has a
    // separate one.
    std::string error = "invalid float literal";
  };
  // Values too large for a double become infinity and values too small become 0, both without an
  // error. Spaces, decimal commas, hexadecimal and unfinished exponents are refused.
  const Case cases[] = {
      {"100", 100},         {"-1.5", -1.5},     {"+2.25", 2.25},     {"0.00000001", 0.00000001},
      {"1e3", 1000},        {"1.5E-2", 0.015},  {".5", 0.5},         {"5.", 5},
      {"inf", inf},         {"-Infinity", -inf}, {"1e400", inf},     {"-1e400", -inf},
      {"1e-400", 0},        {"", std::nullopt, "cannot parse float from empty string"},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1,5", std::nullopt}, {"0x10", std::nullopt},
      {"+", std::nullopt},  {".", std::nullopt},  {"e5", std::nullopt}, {"1e", std::nullopt},
      {"nan(1)", std::nullopt}, {"--1", std::nullopt}, {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_decimal_f64(c.text);
    if (c.value) {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(*v, *c.value) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().message(), c.error) << c.text;
    }
  }
  // NaN is not equal to itself, so it cannot be a row in the table above.
  EXPECT_TRUE(std::isnan(*parse_decimal_f64("NaN")));
  // The finite variant refuses NaN and infinities, which the general parser accepts as numbers.
  EXPECT_FALSE(parse_finite_f64("NaN"));
  EXPECT_FALSE(parse_finite_f64("-inf"));
  EXPECT_EQ(parse_finite_f64("-3.5"), -3.5);

  EXPECT_EQ(parse_i64_text("+17"), 17);
  EXPECT_EQ(parse_i64_text("-17"), -17);
  EXPECT_EQ(parse_i64_text("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // Integers allow one sign and digits only. The largest 64-bit value passes above, and one more
  // is refused instead of wrapping.
  for (std::string_view bad : {"", "+", "-", "+-1", "1.0", "1e3", " 1", "9223372036854775808", "12a"})
    EXPECT_FALSE(parse_i64_text(bad)) << bad;
}

TEST(ExchangeCodes, LettersAndDigitsOfAnyScript) {
  // Letters and digits of any script count, including an Arabic digit, so a plain ASCII test would
  // be too narrow.
  for (std::string_view ok : {"BTCUSDT", "1000PEPE", "ÄBC", "币安", "٣"}) EXPECT_TRUE(is_alphanumeric_code(ok)) << ok;
  // The empty text, every separator and a byte that is not valid UTF-8 are refused.
  for (std::string_view bad : {"", "BTC-USDT", "BTC/USDT", "BTC_USDT", "BTC.USDT", "BTC USDT", "\xff"})
    EXPECT_FALSE(is_alphanumeric_code(bad)) << bad;
  // Trimming covers the no-break space as well as the ordinary space and tab.
  EXPECT_EQ(normalize_symbol_code(" \tethusdt\u00a0"), "ETHUSDT");
  // Upper-casing can lengthen a code: the sharp s becomes SS, so six letters turn into seven.
  EXPECT_EQ(normalize_symbol_code("straße"), "STRASSE");
}

TEST(ExchangeExpiry, PruneDropsEntriesDueAtOrBeforeNow) {
  ExpiryMap map{{"due", 100}, {"later", 101}, {"earlier", 99}};
  // With now at 100, the entries at 99 and 100 go and 101 stays, so an entry is already expired at
  // its exact due time.
  prune_expired_entries(map, 100);
  EXPECT_EQ(map, (ExpiryMap{{"later", 101}}));
  ExpiryMap empty;
  prune_expired_entries(empty, 100);
  EXPECT_TRUE(empty.empty());
}

TEST(ExchangeTexts, RefusedStatusesAndMissingData) {
  // The wording depends on the class of the status: 404 is a client error and 503 a server error.
  EXPECT_EQ(refused_status_text(404).text, "HTTP status client error (404 Not Found)");
  EXPECT_EQ(refused_status_text(503).text, "HTTP status server error (503 Service Unavailable)");
  // A missing value becomes a parse error, while a present one passes through unchanged.
  EXPECT_EQ(require_market_data<int>(std::nullopt).error(), MarketError::parse("missing market data"));
  EXPECT_EQ(*require_market_data<int>(3), 3);
}

}  // namespace
}  // namespace qx::adapters
