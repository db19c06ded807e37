#include <gtest/gtest.h>

#include <cmath>

#include "qx/model/chart_answer.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/refusal.hpp"
#include "qx/model/refusals.hpp"

namespace qx {
namespace {

TEST(ChartAnswers, ApiErrorIsAnObjectWithRetryOrNull) {
  EXPECT_EQ(json::to_json_text(write_api_error_json_value({"MARKET_DATA", "no data", std::nullopt})),
            R"({"code":"MARKET_DATA","message":"no data","retryAfterMs":null})");
  EXPECT_EQ(json::to_json_text(write_api_error_json_value({"RATE_LIMITED", "slow down", 1500})),
            R"({"code":"RATE_LIMITED","message":"slow down","retryAfterMs":1500})");
}

// A refusal's English is its template filled once; the page is told the code and the
// values, a sentence inside as a sentence and words that are not ours as text.
TEST(Refusals, FillTheirSentenceAndTellThePageItsCodeAndValues) {
  struct Case {
    const char* what;
    Refusal refusal;
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {"values fill their placeholders", refusals::too_many_unanswered("x", "1024"),
       "command x refused: 1024 calls of this page are still to be answered; send more once they have answered",
       R"({"code":"tooManyUnanswered","args":{"command":"x","limit":"1024"}})"},
      {"braces that are no placeholder stay text", refusals::formula_open_brace_comment(),
       "Unterminated { ... } comment", R"({"code":"formulaOpenBraceComment","args":{}})"},
      {"a value holding braces is not filled again", refusals::unsupported_timeframe("{timeframe}", "1s"),
       "provider '{timeframe}' does not support timeframe 1s",
       R"({"code":"unsupportedTimeframe","args":{"provider":"{timeframe}","timeframe":"1s"}})"},
      {"a sentence inside keeps its code", refusals::storage_input(refusals::backup_version("2")),
       "invalid storage input: unsupported backup version 2",
       R"({"code":"storageInput","args":{"detail":{"code":"backupVersion","args":{"version":"2"}}}})"},
      {"words that are not ours inside are text", refusals::sqlite(Refusal("disk \"I/O\" error")),
       "sqlite error: disk \"I/O\" error", R"({"code":"sqlite","args":{"detail":"disk \"I/O\" error"}})"},
      {"words that are not ours tell the page nothing", Refusal("boom"), "boom", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.refusal.text, c.text) << c.what;
    EXPECT_EQ(refusal_json(c.refusal), c.json) << c.what;
  }
}

// Beside its English text an answer's refusal leaves out its longest value past an
// excerpt, which the page reads from the text: written null, once the text is known to
// be the template filled around it. A short value, a value the template places twice and
// a sentence read back from JSON go in full.
TEST(Refusals, BesideTheirTextLeaveALongValueToTheText) {
  const std::string reason = "invalid type: string \"" + std::string(60, 'x') + "\", expected a boolean";
  const std::string symbol = std::string(70, 'S');
  struct Case {
    const char* what;
    Refusal refusal;
    const char* json;
  };
  const Case cases[] = {
      {"a long reason of the value readers", refusals::invalid_args("flag", "set_flag", reason),
       R"({"code":"invalidArgs","args":{"argument":"flag","command":"set_flag","detail":null}})"},
      {"a long value inside a sentence inside", refusals::storage_input(refusals::invalid_symbol_id(symbol)),
       R"({"code":"storageInput","args":{"detail":{"code":"invalidSymbolId","args":{"symbol":null}}}})"},
      {"a short value", refusals::invalid_args("flag", "set_flag", "invalid type: null"),
       R"({"code":"invalidArgs","args":{"argument":"flag","command":"set_flag","detail":"invalid type: null"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_json_beside_text(c.refusal), c.json) << c.what;

  // "… more than {limit} bytes, expected a name of at most {limit} bytes": twice in the text.
  const Refusal twice = refusals::name_too_long(std::string(80, '9'));
  EXPECT_EQ(refusal_json_beside_text(twice), refusal_json(twice));
  // Read back from its JSON form, a sentence has no template to be the text of.
  Refusal stored = refusals::invalid_args("flag", "set_flag", reason);
  stored.english = {};
  EXPECT_EQ(refusal_json_beside_text(stored), refusal_json(stored));
  // A text that is not its template filled (changed after it was made) is not trusted.
  Refusal changed = refusals::invalid_args("flag", "set_flag", reason);
  changed.text += ".";
  EXPECT_EQ(refusal_json_beside_text(changed), refusal_json(changed));
  EXPECT_EQ(refusal_json_beside_text(Refusal("disk I/O error")), "");
}

TEST(Refusals, GoBesideAFormulaErrorAndItsPlace) {
  model::FormulaError e{"Unexpected token in expression", 1, 16,
                        refusals::formula_unexpected_token()};
  std::string out;
  model::write_formula_error_json(e, out);
  EXPECT_EQ(out, R"({"message":"Unexpected token in expression","line":1,"column":16,)"
                 R"("refusal":{"code":"formulaUnexpectedToken","args":{}}})");
  EXPECT_EQ(e.display(), "Line 1:16: Unexpected token in expression");
  EXPECT_EQ(
      refusal_json(e.refusal()),
      R"({"code":"formulaAt","args":{"line":"1","column":"16","detail":{"code":"formulaUnexpectedToken","args":{}}}})");
  // An error without a sentence of its own is written as it always was.
  out.clear();
  model::write_formula_error_json(model::FormulaError{"formula program is missing", 1, 1, {}}, out);
  EXPECT_EQ(out, R"({"message":"formula program is missing","line":1,"column":1})");
}

TEST(ChartAnswers, LiveChartEventLeavesOutAbsentKeys) {
  auto btc = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  LiveChartEvent quote{QuoteSnap{btc, 1, 2, 3, 4}, std::nullopt, {}, std::nullopt, 7, false};
  EXPECT_EQ(encode_live_chart_event_json(quote),
            R"({"event":{"type":"QuoteSnap","symbol":"CRYPTO:BINANCE:BTCUSDT","last":1.0,"changePct":2.0,"volume":3.0,"ts":4},)"
            R"("indicatorPoints":[],"marketRevision":7,"requiresResync":false})");
  LiveChartEvent bar{StreamInterrupted{}, NAN, {{"sma_20_close", "value", NAN}, {"rsi_14", "value", 55.5}},
                     SessionKind::PRE, 1, true};
  EXPECT_EQ(encode_live_chart_event_json(bar),
            R"({"event":{"type":"StreamInterrupted"},"reportedVolume":null,"indicatorPoints":[)"
            R"({"specHash":"sma_20_close","outputKey":"value","valueRef":"indicator:sma_20_close:value","value":null},)"
            R"({"specHash":"rsi_14","outputKey":"value","valueRef":"indicator:rsi_14:value","value":55.5}],)"
            R"("sessionKind":"PRE","marketRevision":1,"requiresResync":true})");
}

TEST(QuoteRecords, SnapshotWithCryptoFacts) {
  QuoteSnapshot q;
  q.facts.provider = "binance";
  q.symbol = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  q.last = NAN;
  q.receivedAt = 9;
  q.source = static_cast<QuoteSource>(7);
  std::string facts;
  json::JsonCodec<QuoteFacts>::write(facts, q.facts);
  EXPECT_EQ(encode_quote_snapshot_json(q), R"({"facts":)" + facts +
                                               R"(,"symbol":"CRYPTO:BINANCE:BTCUSDT","last":null,"changePct":null,)"
                                               R"("volume":null,"ts":null,"receivedAt":9,"source":"cache"})");
  EXPECT_EQ(encode_quote_snapshot_list_json({}), "[]");
}

// A quote read from its source's day bar says so; every other quote keeps its form.
TEST(QuoteRecords, ADayBarQuoteSaysSo) {
  QuoteSnapshot q;
  q.symbol = *SymbolId::parse("CN:SSE:601318");
  q.last = 88.8;
  q.ts = 5;
  q.receivedAt = 9;
  q.source = QuoteSource::Candle;
  const std::string candle = encode_quote_snapshot_json(q);
  ASSERT_TRUE(candle.ends_with(R"("source":"candle"})")) << candle;
  q.dayBar = true;
  EXPECT_EQ(encode_quote_snapshot_json(q), candle.substr(0, candle.size() - 1) + R"(,"dayBar":true})");
}

}  // namespace
}  // namespace qx
