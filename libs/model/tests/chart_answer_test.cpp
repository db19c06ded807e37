#include <gtest/gtest.h>

#include <cmath>

#include "qx/model/chart_answer.hpp"

namespace qx {
namespace {

TEST(ChartAnswers, ApiErrorIsAnObjectWithRetryOrNull) {
  EXPECT_EQ(json::to_json_text(write_api_error_json_value({"MARKET_DATA", "no data", std::nullopt})),
            R"({"code":"MARKET_DATA","message":"no data","retryAfterMs":null})");
  EXPECT_EQ(json::to_json_text(write_api_error_json_value({"RATE_LIMITED", "slow down", 1500})),
            R"({"code":"RATE_LIMITED","message":"slow down","retryAfterMs":1500})");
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
