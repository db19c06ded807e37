/*
 * Checks that instrument records survive the trip to JSON and back, and that bad input yields
 * exact error messages. Two sample records feed the writers, and the resulting text is read back
 * along two paths, straight from the text and through a parsed value tree. Both paths must agree
 * on accepted input, but their errors can differ, since the text path adds a line and column.
 */
#include <gtest/gtest.h>

#include "qx/model/symbol_info.hpp"

namespace qx {
namespace {

SymbolInfo btc() {
  return SymbolInfo{*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT"),
                    "BTC/USDT",
                    "BTC",
                    "USDT",
                    MarketMeta{Market::CRYPTO, "UTC", 2, 0.01, {{SessionKind::CONTINUOUS, 0, 1440}}, false}};
}

// The quotes in the display name force escaping and the absent assets force nulls, which btc()
// does not exercise. The session runs from minute 570 to minute 960, that is 09:30 to 16:00.
SymbolInfo nvda() {
  return SymbolInfo{*SymbolId::parse("US:NASDAQ:NVDA"), "NVIDIA \"Corp\"", std::nullopt, std::nullopt,
                    MarketMeta{Market::US, "America/New_York", 2, 0.01, {{SessionKind::REGULAR, 570, 960}}, true}};
}

// Also the expected result for the accepted cases in ReadingForms, so key order, explicit nulls
// and sessions written as objects all have to match exactly.
constexpr std::string_view kNvdaText =
    R"({"id":"US:NASDAQ:NVDA","displayName":"NVIDIA \"Corp\"","baseAsset":null,"quoteAsset":null,"meta":)"
    R"({"market":"US","timezone":"America/New_York","pricePrecision":2,"tickSize":0.01,"sessions":)"
    R"([{"kind":"REGULAR","startMinute":570,"endMinute":960}],"supportsAdjustment":true}})";

TEST(SymbolInfoJson, WritesEveryKeyAndRoundTrips) {
  EXPECT_EQ(json::encode_symbol_info_json(nvda()), kNvdaText);
  std::string out;
  json::write_symbol_info_json(btc(), out);
  json::TextReader r(out);
  EXPECT_EQ(*json::read_symbol_info_json(r), btc());
  EXPECT_EQ(*json::read_symbol_info_value(*json::parse_json(out)), btc());
  EXPECT_EQ(*json::read_symbol_info_value(json::to_value(nvda())), nvda());

  std::vector<SymbolInfo> list{btc(), nvda()};
  std::string text = json::encode_symbol_info_list_json(list);
  EXPECT_EQ(text.front(), '[');
  json::TextReader lr(text);
  EXPECT_EQ(*json::read_symbol_info_list_json(lr), list);
  EXPECT_EQ(*json::read_symbol_info_list_value(*json::parse_json(text)), list);
  EXPECT_EQ(json::encode_symbol_info_list_json({}), "[]");
  json::TextReader er("[]");
  EXPECT_TRUE(json::read_symbol_info_list_json(er)->empty());
}

TEST(SymbolInfoJson, ReadingForms) {
  // The session is in positional form here, while kNvdaText holds it as an object: reading takes
  // both shapes, writing produces one.
  const std::string meta = R"({"market":"US","timezone":"America/New_York","pricePrecision":2,"tickSize":0.01,)"
                           R"("sessions":[["REGULAR",570,960]],"supportsAdjustment":true})";
  // The two expectations can name different faults. With `id` given twice, the text reader stops
  // at column 19, the end of the second key; the tree no longer shows the repeat, so its reader
  // reports the missing `displayName` instead.
  struct Case {
    std::string in;
    std::string text;    // from text
    std::string parsed;  // from a parsed value
  } cases[] = {
      // Assets left out or null are absent; extra keys are skipped.
      {R"({"exchange":"X","id":"US:nasdaq:NVDA","displayName":"NVIDIA \"Corp\"","meta":)" + meta + "}",
       std::string(kNvdaText), std::string(kNvdaText)},
      {R"(["US:NASDAQ:NVDA","NVIDIA \"Corp\"",null,null,)" + meta + "]", std::string(kNvdaText),
       std::string(kNvdaText)},
      {R"({"id":"US:NASDAQ:NVDA","displayName":"N"})", "missing field `meta` at line 1 column 41",
       "missing field `meta`"},
      {R"({"displayName":"N"})", "missing field `id` at line 1 column 19", "missing field `id`"},
      {R"(["US:NASDAQ:NVDA","N",null,null])",
       "invalid length 4, expected struct SymbolInfo with 5 elements at line 1 column 32",
       "invalid length 4, expected struct SymbolInfo with 5 elements"},
      {R"(["US:NASDAQ:NVDA","N",null,null,)" + meta + ",1]", "trailing characters at line 1 column 173",
       "invalid length 6, expected fewer elements in array"},
      {R"({"id":"NVDA","displayName":"N","meta":)" + meta + "}",
       "invalid canonical SymbolId 'NVDA', expected MARKET:EXCHANGE:CODE at line 1 column 12",
       "invalid canonical SymbolId 'NVDA', expected MARKET:EXCHANGE:CODE"},
      {R"({"id":"US:A:B","displayName":"N","baseAsset":1,"meta":)" + meta + "}",
       "invalid type: integer `1`, expected a string at line 1 column 46", "invalid type: integer `1`, expected a string"},
      {R"({"id":"US:A:B","id":"US:A:B"})", "duplicate field `id` at line 1 column 19", "missing field `displayName`"},
      {R"("US:A:B")", "invalid type: string \"US:A:B\", expected struct SymbolInfo at line 1 column 8",
       "invalid type: string \"US:A:B\", expected struct SymbolInfo"},
  };
  // Success and failure both reduce to one string, so a single comparison covers either outcome.
  // New inputs must be well-formed JSON, because the second path starts from a parsed tree.
  for (const auto& c : cases) {
    auto t = json::from_json<SymbolInfo>(c.in);
    EXPECT_EQ(t ? json::to_json(*t) : t.error().text(), c.text) << c.in;
    auto v = json::read_symbol_info_value(*json::parse_json(c.in));
    EXPECT_EQ(v ? json::to_json(*v) : v.error().text(), c.parsed) << c.in;
  }
  // The first failing element fails the whole list.
  const std::string list = R"([{"id":"US:A:B","displayName":"N","meta":)" + meta + R"(},{"id":"bad"}])";
  json::TextReader r(list);
  EXPECT_EQ(json::read_symbol_info_list_json(r).error().text(),
            "invalid canonical SymbolId 'bad', expected MARKET:EXCHANGE:CODE at line 1 column 194");
}

}  // namespace
}  // namespace qx
