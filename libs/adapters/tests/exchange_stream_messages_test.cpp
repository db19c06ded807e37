/*
 * Checks the pure message layer of the exchange streams, with no network involved: venue names and
 * paths, subscribe texts, field readers, and the conversion of pushes into quotes and candle
 * events. Most tests are tables whose JSON text is parsed by js() and handed to one function.
 * Ticker handling takes its symbol map and receive time as arguments, so those calls stand alone.
 * CandleTracker keeps state between pushes, so in the candle tests each expectation depends on the
 * pushes before it and the lines cannot be reordered.
 */
#include "qx/adapters/exchange_venues/exchange_stream_messages.hpp"

#include <gtest/gtest.h>

#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"
#include "qx/testing/parse.hpp"

namespace qx::adapters {
namespace {

using Kind = StreamVenue::Kind;

const StreamVenue kSpot{Kind::BinanceSpot, ""};
const StreamVenue kUsd{Kind::BinanceUsd, ""};
const StreamVenue kCoin{Kind::BinanceCoin, ""};
const StreamVenue kOkx{Kind::Okx, ""};
const StreamVenue kBitgetSpot{Kind::Bitget, "SPOT"};

// The result is dereferenced unchecked, so callers must pass an exchange and code that SymbolId
// accepts.
SymbolId sym(const std::string& exchange, const std::string& code) {
  return *SymbolId::create(Market::CRYPTO, exchange, code);
}

// Text that does not parse is recorded as a test failure with the text shown, and a default value
// is returned so that the rest of a table still runs.
json::JsonValue js(const std::string& text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::JsonValue();
}

using test::tf;

TEST(ExchangeStreamNames, VenueMappingEndpointsAndChannels) {
  struct VenueCase {
    ExchangeVenue venue;
    StreamVenue expected;
  };
  const VenueCase venues[] = {
      {ExchangeVenue::OkxSpot, kOkx},
      {ExchangeVenue::OkxSwap, kOkx},
      {ExchangeVenue::OkxFutures, kOkx},
      {ExchangeVenue::BitgetSpot, kBitgetSpot},
      {ExchangeVenue::BitgetUsdtFutures, {Kind::Bitget, "USDT-FUTURES"}},
      {ExchangeVenue::BitgetUsdcFutures, {Kind::Bitget, "USDC-FUTURES"}},
      {ExchangeVenue::BitgetCoinFutures, {Kind::Bitget, "COIN-FUTURES"}},
      {ExchangeVenue::BinanceUsdm, kUsd},
      {ExchangeVenue::BinanceCoinm, kCoin},
  };
  // The three OKX venues share one stream venue with no product type, while the Bitget venues
  // differ in the second field, which later becomes instType in subscriptions and filters.
  for (const auto& c : venues) EXPECT_EQ(stream_venue_for(c.venue), c.expected) << venue_provider_id(c.venue);

  // The path depends on both venue and kind. OKX separates tickers (public) from candles
  // (business), and USD-margined Binance has a market prefix that the spot and coin-margined paths
  // lack.
  EXPECT_EQ(stream_endpoint_path(kSpot, StreamKind::Candle), "/ws");
  EXPECT_EQ(stream_endpoint_path(kUsd, StreamKind::Ticker), "/market/ws");
  EXPECT_EQ(stream_endpoint_path(kCoin, StreamKind::Candle), "/ws");
  EXPECT_EQ(stream_endpoint_path(kOkx, StreamKind::Ticker), "/ws/v5/public");
  EXPECT_EQ(stream_endpoint_path(kOkx, StreamKind::Candle), "/ws/v5/business");
  EXPECT_EQ(stream_endpoint_path({Kind::Bitget, "COIN-FUTURES"}, StreamKind::Candle), "/v2/ws/public");
  // rfind with position 0 is a prefix test: it yields 0 only when the address begins with the
  // encrypted scheme.
  EXPECT_EQ(stream_endpoint(kOkx, StreamKind::Ticker).rfind("wss://", 0), 0u);
  // On Bitget neither the product type nor the stream kind changes the endpoint; the subscription
  // itself has to carry the difference.
  EXPECT_EQ(stream_endpoint({Kind::Bitget, "SPOT"}, StreamKind::Ticker),
            stream_endpoint({Kind::Bitget, "USDT-FUTURES"}, StreamKind::Candle));

  struct ChannelCase {
    StreamVenue venue;
    std::optional<Timeframe> timeframe;
    std::string expected;
  };
  // A missing timeframe selects the ticker channel. Letter case matters: on Binance kline_1m is a
  // minute and kline_1M a month. For OKX and Bitget, candles of a day or longer carry the utc
  // suffix, so that they open at midnight UTC, while shorter ones such as candle2H do not.
  const ChannelCase channels[] = {
      {kSpot, std::nullopt, "ticker"},        {kOkx, std::nullopt, "tickers"},
      {kBitgetSpot, std::nullopt, "ticker"},  {kSpot, Timeframe::M1, "kline_1m"},
      {kUsd, Timeframe::D1, "kline_1d"},      {kCoin, Timeframe::Mo1, "kline_1M"},
      {kSpot, tf("6h"), "kline_6h"},          {kOkx, Timeframe::M1, "candle1m"},
      {kOkx, Timeframe::H2, "candle2H"},      {kOkx, Timeframe::D1, "candle1Dutc"},
      {kBitgetSpot, Timeframe::D1, "candle1Dutc"}, {kBitgetSpot, Timeframe::W1, "candle1Wutc"},
      {kOkx, Timeframe::Mo1, "candle1Mutc"},  {kOkx, Timeframe::S1, "candle1s"},
  };
  for (const auto& c : channels)
    EXPECT_EQ(stream_channel_name(c.venue, c.timeframe), c.expected) << c.venue.debug() << " " << c.expected;
}

TEST(ExchangeStreamNames, StreamNamesLowerCaseByFullUnicodeAndCodeTableKeepsTheLast) {
  // The second code begins with a two-byte UTF-8 letter. Lowering ASCII letters alone would leave
  // its bytes C3 89 unchanged instead of giving C3 A9.
  const SymbolId symbols[] = {sym("BINANCE", "BTCUSDT"), sym("BINANCE", "\xC3\x89THUSDT")};
  // The existing entry shows that names are appended and the vector is not cleared: one entry plus
  // two symbols gives three.
  std::vector<std::string> names{"kept"};
  format_stream_names(symbols, "kline_5m", names);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1], "btcusdt@kline_5m");
  EXPECT_EQ(names[2], "\xC3\xA9thusdt@kline_5m");  // É becomes é

  // Both symbols have the same code and differ only in exchange. The table is keyed by code, so
  // the second replaces the first, and one table cannot serve two venues whose codes overlap.
  const SymbolId same[] = {sym("OKX", "BTC-USDT"), sym("OKX-SWAP", "BTC-USDT")};
  SymbolCodeMap table;
  collect_symbol_pairs(same, table);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("BTC-USDT").exchange, "OKX-SWAP");
}

TEST(ExchangeStreamMessages, SubscribeTextsPerVenue) {
  const SymbolId two[] = {sym("BINANCE", "BTCUSDT"), sym("BINANCE", "ETHUSDT")};
  const SymbolId okx[] = {sym("OKX", "BTC-USDT")};
  const SymbolId bitget[] = {sym("BITGET", "BTCUSDT"), sym("BITGET", "ETHUSDT")};
  struct Case {
    StreamVenue venue;
    std::span<const SymbolId> symbols;
    std::string channel;
    std::string expected;
    bool multi;
  };
  // Texts are compared whole, so the order of keys counts as well as the values. Binance joins
  // symbol and channel into one lower-case name, while OKX and Bitget send one object per
  // instrument with the code unchanged, and Bitget adds instType. The multi flag follows the
  // number of entries: one is false, two is true.
  const Case cases[] = {
      {kSpot, two, "ticker", R"({"id":1,"method":"SUBSCRIBE","params":["btcusdt@ticker","ethusdt@ticker"]})", true},
      {kUsd, std::span(two).first(1), "kline_1m", R"({"id":1,"method":"SUBSCRIBE","params":["btcusdt@kline_1m"]})",
       false},
      {kOkx, okx, "candle2H", R"({"args":[{"channel":"candle2H","instId":"BTC-USDT"}],"op":"subscribe"})", false},
      {kBitgetSpot, bitget, "ticker",
       R"({"args":[{"channel":"ticker","instId":"BTCUSDT","instType":"SPOT"},{"channel":"ticker","instId":"ETHUSDT","instType":"SPOT"}],"op":"subscribe"})",
       true},
  };
  for (const auto& c : cases) {
    auto message = build_subscribe_message(c.venue, c.symbols, c.channel);
    EXPECT_EQ(json::to_json_text(message), c.expected);
    EXPECT_EQ(is_multi_instrument(message), c.multi) << c.expected;
  }
}

TEST(ExchangeStreamMessages, FieldReaders) {
  struct NumberCase {
    std::string json;
    std::optional<double> expected;
  };
  // Venues send numbers both bare and quoted, and both forms are read. Texts such as inf and NaN,
  // which a floating-point parser may accept, are refused so that no non-finite price gets
  // through.
  const NumberCase numbers[] = {
      {"1", 1.0},          {"-2", -2.0},        {"1.5", 1.5},      {"\"64000.5\"", 64000.5},
      {"\"1e3\"", 1000.0}, {"\"inf\"", std::nullopt}, {"\"NaN\"", std::nullopt}, {"\"x\"", std::nullopt},
      {"\"\"", std::nullopt}, {"null", std::nullopt}, {"true", std::nullopt},   {"[1]", std::nullopt},
  };
  for (const auto& c : numbers) {
    auto v = js(c.json);
    EXPECT_EQ(read_push_number(&v), c.expected) << c.json;
  }
  // A null pointer stands for an absent field and reads as no value, so a lookup result can be
  // passed on without a check.
  EXPECT_EQ(read_push_number(nullptr), std::nullopt);

  struct TimeCase {
    std::string json;
    std::optional<std::int64_t> expected;
  };
  // A time must be a whole number above zero that fits a signed 64-bit integer, bare or quoted.
  // 1700000000000.0 is refused for being written as a fraction despite its whole value. The
  // twenty-digit text and 18446744073709551615, which is 2^64 - 1, are too large and give no value
  // rather than wrapping round.
  const TimeCase times[] = {
      {"1700000000000", 1700000000000},
      {"\"1700000000000\"", 1700000000000},
      {"\"+5\"", 5},
      {"1.5", std::nullopt},
      {"1700000000000.0", std::nullopt},
      {"0", std::nullopt},
      {"\"-5\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"12a\"", std::nullopt},
      {"\"99999999999999999999\"", std::nullopt},
      {"18446744073709551615", std::nullopt},
  };
  for (const auto& c : times) {
    auto v = js(c.json);
    EXPECT_EQ(read_push_time(&v), c.expected) << c.json;
  }
}

TEST(ExchangeStreamMessages, VenueFilterAndErrorReplies) {
  struct FilterCase {
    StreamVenue venue;
    std::string push;
    bool matches;
  };
  // The two Binance futures venues are told apart by st. The USD side accepts a push without st or
  // with null, and rejects 2; the coin side wants 2. Spot ignores the field and OKX has nothing to
  // check. Bitget needs arg.instType equal to its own product type, so a push without arg is
  // rejected.
  const FilterCase filters[] = {
      {kSpot, R"({"st":7})", true},
      {kOkx, R"({})", true},
      {kUsd, R"({})", true},
      {kUsd, R"({"st":null})", true},
      {kUsd, R"({"st":1})", true},
      {kUsd, R"({"st":"1"})", true},
      {kUsd, R"({"st":2})", false},
      {kCoin, R"({"st":2})", true},
      {kCoin, R"({"st":1})", false},
      {kCoin, R"({"st":"x"})", false},
      {kBitgetSpot, R"({"arg":{"instType":"SPOT"}})", true},
      {kBitgetSpot, R"({"arg":{"instType":"USDT-FUTURES"}})", false},
      {kBitgetSpot, R"({"data":[]})", false},
  };
  for (const auto& c : filters) EXPECT_EQ(push_matches_venue(c.venue, js(c.push)), c.matches) << c.push;

  struct ErrorCase {
    StreamVenue venue;
    std::string push;
    bool error;
    std::optional<std::string> code;
    bool rate_limited;
  };
  // On Binance a code alone marks an error, whereas OKX and Bitget also need event to be error: an
  // OKX subscribe reply with code 0 is no error, nor is a Bitget push with just a code. Codes come
  // out as text whether sent as 2 or "2". An error without a code is still reported, with the code
  // empty.
  const ErrorCase errors[] = {
      {kSpot, R"({"code":2,"msg":"Invalid request"})", true, "2", false},
      {kSpot, R"({"code":"429"})", true, "429", true},
      {kOkx, R"({"event":"error","code":"60012","msg":"bad"})", true, "60012", false},
      {kOkx, R"({"event":"error","code":"50011"})", true, "50011", true},
      {kBitgetSpot, R"({"event":"error","code":"30006"})", true, "30006", true},
      {kOkx, R"({"event":"error"})", true, std::nullopt, false},
      {kOkx, R"({"code":"0","event":"subscribe"})", false, std::nullopt, false},
      {kBitgetSpot, R"({"code":"429"})", false, std::nullopt, false},
  };
  for (const auto& c : errors) {
    auto reply = stream_error_reply(c.venue, js(c.push));
    // This has to be an ASSERT matched against the expected flag, because the lines below
    // dereference the reply; rows that expect no error leave at the continue.
    ASSERT_EQ(reply.has_value(), c.error) << c.push;
    if (!reply) continue;
    EXPECT_EQ(reply->code, c.code) << c.push;
    EXPECT_EQ(reply->rate_limited(), c.rate_limited) << c.push;
  }
}

constexpr std::int64_t kPushTime = 1700000000000;  // 2023-11-14T22:13:20Z
// Midnight UTC of the day that contains kPushTime: 1699920000000 is exactly 19675 days of 86400000
// ms.
constexpr std::int64_t kDayStart = 1699920000000;

// The two pushes differ only in quoting, so equal facts and last price show that both forms go
// through the same readers.
TEST(ExchangeStreamTickers, BinancePushesAsTextsOrNumbersGiveOneSnapshot) {
  SymbolCodeMap map{{"BTCUSDT", sym("BINANCE", "BTCUSDT")}};
  const std::string texts =
      R"({"e":"24hrTicker","s":"BTCUSDT","c":"64000.5","P":"1.25","E":"1700000000000","v":"10","q":"640000","o":"63000","O":1699913600000,"openUtc":"63500"})";
  const std::string numbers =
      R"({"e":"24hrTicker","s":"BTCUSDT","c":64000.5,"P":1.25,"E":1700000000000,"v":10,"q":640000,"o":63000,"O":1699913600000,"openUtc":63500})";
  // The last argument, 42, is the receive time. It is passed in rather than read from a clock, so
  // it can be compared exactly below.
  auto a = handle_ticker_push(kSpot, "ticker", js(texts), map, 42);
  auto b = handle_ticker_push(kSpot, "ticker", js(numbers), map, 42);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  const QuoteSnapshot& q = a[0];
  EXPECT_EQ(q.symbol, sym("BINANCE", "BTCUSDT"));
  EXPECT_EQ(q.last, 64000.5);
  EXPECT_EQ(q.changePct, 1.25);
  EXPECT_EQ(q.ts, kPushTime);
  EXPECT_EQ(q.receivedAt, 42);
  EXPECT_EQ(q.volume, 10.0);
  EXPECT_EQ(q.source, QuoteSource::Ticker);
  EXPECT_EQ(q.facts.volume24h, (Volume24h{10.0, 640000.0, std::nullopt}));
  // The rolling base pairs o with O, which here lies exactly 24 hours before the push:
  // 1700000000000 - 86400000 = 1699913600000.
  EXPECT_EQ(q.facts.rollingBase, (PricePoint{63000.0, 1699913600000}));
  // The push gives only the price of the day's open. Its time is worked out from the event time by
  // going back to midnight UTC.
  EXPECT_EQ(q.facts.dayBase, (PricePoint{63500.0, kDayStart}));
  EXPECT_EQ(b[0].facts, q.facts);
  EXPECT_EQ(b[0].last, q.last);

  struct Bad {
    std::string push;
    const char* why;
  };
  // Each row spoils one condition of an otherwise usable push, and each gives an empty result
  // instead of a partly filled quote.
  const Bad bad[] = {
      {R"({"e":"24hrTicker","s":"BTCUSDT","c":"1","P":"1","E":1700000000000.5})", "fractional time"},
      {R"({"e":"kline","s":"BTCUSDT","c":"1","P":"1","E":1700000000000})", "not a ticker"},
      {R"({"e":"24hrTicker","s":"ETHUSDT","c":"1","P":"1","E":1700000000000})", "not subscribed"},
      {R"({"e":"24hrTicker","s":"BTCUSDT","c":"0","P":"1","E":1700000000000})", "last not above zero"},
      {R"({"e":"24hrTicker","s":"BTCUSDT","c":"1","E":1700000000000})", "no change"},
  };
  for (const auto& c : bad) EXPECT_TRUE(handle_ticker_push(kSpot, "ticker", js(c.push), map, 0).empty()) << c.why;
}

TEST(ExchangeStreamTickers, OkxAndBitgetDataArrays) {
  // Spot and swap codes share one map here because OKX codes differ between the two; the map
  // decides which exchange the quote's symbol belongs to.
  SymbolCodeMap map{{"BTC-USDT", sym("OKX", "BTC-USDT")}, {"BTC-USDT-SWAP", sym("OKX-SWAP", "BTC-USDT-SWAP")}};
  auto okx = [](const std::string& inst, const std::string& open) {
    return R"({"arg":{"channel":"tickers","instId":")" + inst + R"("},"data":[{"instId":")" + inst +
           R"(","last":"110","open24h":")" + open +
           R"(","vol24h":"5","volCcy24h":"-1","sodUtc0":"105","ts":"1700000000000"}]})";
  };
  auto spot = handle_ticker_push(kOkx, "tickers", js(okx("BTC-USDT", "100")), map, 0);
  ASSERT_EQ(spot.size(), 1u);
  // OKX sends no percentage, so it is computed from the opening price: (110 - 100) / 100 gives 10
  // percent. The comparison allows for floating-point rounding.
  EXPECT_NEAR(*spot[0].changePct, 10.0, 1e-9);
  // A negative volume leaves that part out; the quote still comes.
  EXPECT_EQ(spot[0].facts.volume24h, (Volume24h{5.0, std::nullopt, std::nullopt}));
  // The push has a price for 24 hours ago but no time for it, so the time stays empty. The day
  // base does get one, derived from ts.
  EXPECT_EQ(spot[0].facts.rollingBase, (PricePoint{100.0, std::nullopt}));
  EXPECT_EQ(spot[0].facts.dayBase, (PricePoint{105.0, kDayStart}));

  auto swap = handle_ticker_push(kOkx, "tickers",
                                 js(R"({"arg":{"channel":"tickers","instId":"BTC-USDT-SWAP"},"data":[{"instId":"BTC-USDT-SWAP","last":"110","open24h":"100","vol24h":"7","volCcy24h":"3","ts":"1700000000000"}]})"),
                                 map, 0);
  ASSERT_EQ(swap.size(), 1u);
  // The same OKX fields mean different things for a swap. There vol24h (7) counts contracts and
  // goes to the third place, and volCcy24h (3) is the base volume; for spot above, vol24h (5) was
  // the base volume.
  EXPECT_EQ(swap[0].facts.volume24h, (Volume24h{3.0, std::nullopt, 7.0}));
  EXPECT_EQ(swap[0].volume, 3.0);

  // With an opening price of zero no percentage can be computed, so no quote is made.
  EXPECT_TRUE(handle_ticker_push(kOkx, "tickers", js(okx("BTC-USDT", "0")), map, 0).empty());
  // The payload is a good ticker, but its channel is not the one subscribed to, which is enough to
  // drop it.
  EXPECT_TRUE(handle_ticker_push(kOkx, "candle1m", js(okx("BTC-USDT", "100")), map, 0).empty());

  // An element for another instrument than the push's is skipped; its sibling is used.
  auto mixed = handle_ticker_push(
      kOkx, "tickers",
      js(R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT-SWAP","last":"1","open24h":"1","ts":"1700000000000"},{"instId":"BTC-USDT","last":"2","open24h":"1","ts":"1700000000000"}]})"),
      map, 0);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].last, 2.0);

  SymbolCodeMap bitget_map{{"BTCUSDT", sym("BITGET", "BTCUSDT")}};
  const std::string bitget =
      R"({"arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"},"data":[{"instId":"BTCUSDT","lastPr":"50","open24h":"40","baseVolume":"2","quoteVolume":"100","openUtc":"45","ts":"1700000000000"}]})";
  auto b = handle_ticker_push(kBitgetSpot, "ticker", js(bitget), bitget_map, 0);
  ASSERT_EQ(b.size(), 1u);
  // Computed as for OKX: (50 - 40) / 40 gives 25 percent.
  EXPECT_NEAR(*b[0].changePct, 25.0, 1e-9);
  EXPECT_EQ(b[0].facts.volume24h, (Volume24h{2.0, 100.0, std::nullopt}));
  EXPECT_EQ(b[0].facts.dayBase, (PricePoint{45.0, kDayStart}));
}

// Builds a kline push with fixed open 10, high 20 and low 5, so close must stay between 5 and 20
// to form a valid bar. An empty closed leaves out the x field altogether, which is not the same as
// false.
std::string binance_kline(std::int64_t t, double close, std::optional<bool> closed, const std::string& interval = "1m") {
  std::string k = R"({"e":"kline","s":"BTCUSDT","k":{"s":"BTCUSDT","i":")" + interval + R"(","t":)" +
                  std::to_string(t) + R"(,"o":"10","h":"20","l":"5","c":")" + std::to_string(close) + R"(","v":"3")";
  if (closed) k += std::string(R"(,"x":)") + (*closed ? "true" : "false");
  return k + "}}";
}

// Reduces an event to its kind and bar time, so that a whole sequence can be compared in one
// expectation.
struct Seen {
  char kind;  // 'u' updated, 'c' closed
  std::int64_t time;
};

// Events other than bar updates and closes are left out of the result, so an empty list alone does
// not prove that nothing was emitted.
std::vector<Seen> kinds(const std::vector<StreamEvent>& events) {
  std::vector<Seen> out;
  for (const auto& e : events) {
    if (auto* u = std::get_if<BarUpdated>(&e)) out.push_back({'u', u->bar.time});
    if (auto* c = std::get_if<BarClosed>(&e)) out.push_back({'c', c->bar.time});
  }
  return out;
}

// Comparing vectors of Seen needs this operator, and the one below lets a failed expectation print
// entries such as u60000.
bool operator==(const Seen& a, const Seen& b) { return a.kind == b.kind && a.time == b.time; }
std::ostream& operator<<(std::ostream& os, const Seen& s) { return os << s.kind << s.time; }

TEST(ExchangeStreamCandles, BinanceClosedFlagAndRepeats) {
  const SymbolId btc = sym("BINANCE", "BTCUSDT");
  // One tracker serves the whole test, and it remembers the last candle it handled. The pushes
  // below therefore read as one connection's history up to the reset.
  CandleTracker t(kSpot, btc, Timeframe::M1, "kline_1m");
  EXPECT_TRUE(t.handle(js(binance_kline(60000, 12, std::nullopt))).empty());  // no "x": no event
  EXPECT_EQ(kinds(t.handle(js(binance_kline(60000, 12, false)))), (std::vector<Seen>{{'u', 60000}}));
  EXPECT_TRUE(t.handle(js(binance_kline(60000, 12, false))).empty());  // unchanged
  EXPECT_EQ(kinds(t.handle(js(binance_kline(60000, 13, false)))), (std::vector<Seen>{{'u', 60000}}));
  // Final with the same values still closes; its repeat says nothing.
  EXPECT_EQ(kinds(t.handle(js(binance_kline(60000, 13, true)))), (std::vector<Seen>{{'c', 60000}}));
  EXPECT_TRUE(t.handle(js(binance_kline(60000, 13, true))).empty());
  EXPECT_TRUE(t.handle(js(binance_kline(0 + 1, 13, false))).empty());  // older
  EXPECT_TRUE(t.handle(js(binance_kline(120000, 13, false, "5m"))).empty());  // another interval
  EXPECT_EQ(kinds(t.handle(js(binance_kline(120000, 13, false)))), (std::vector<Seen>{{'u', 120000}}));
  // After a reconnection the first candle is emitted even when unchanged.
  t.reset();
  EXPECT_EQ(kinds(t.handle(js(binance_kline(120000, 13, false)))), (std::vector<Seen>{{'u', 120000}}));

  // The candle at 120000 was last seen open, yet a push for 180000 gives one event and no close
  // for 120000. On Binance a close comes from the flag and is not inferred from a newer candle.
  auto events = t.handle(js(binance_kline(180000, 14, true)));
  ASSERT_EQ(events.size(), 1u);
  const auto& closed = std::get<BarClosed>(events[0]);
  EXPECT_EQ(closed.symbol, btc);
  EXPECT_EQ(closed.timeframe, Timeframe::M1);
  EXPECT_EQ(closed.bar, (Bar{180000, 10, 20, 5, 14, 3}));
}

TEST(ExchangeStreamCandles, OkxConfirmFlagAndBitgetSyntheticClose) {
  const SymbolId okx = sym("OKX", "BTC-USDT");
  CandleTracker o(kOkx, okx, Timeframe::M1, "candle1m");
  // The action key is written only when given, so one helper makes both ordinary pushes and marked
  // snapshots.
  auto push = [](const std::string& channel, const std::string& inst, const std::string& rows,
                 const std::string& action = "") {
    std::string p = R"({"arg":{"channel":")" + channel + R"(","instId":")" + inst + R"("},)";
    if (!action.empty()) p += R"("action":")" + action + R"(",)";
    return p + R"("data":[)" + rows + "]}";
  };
  // A row is time, open 10, high 20, low 5, close and volume 1. The extra text is pasted in as it
  // is, so it must begin with its own comma.
  auto row = [](std::int64_t t, int close, const std::string& extra) {
    return "[\"" + std::to_string(t) + "\",\"10\",\"20\",\"5\",\"" + std::to_string(close) + "\",\"1\"" + extra + "]";
  };
  EXPECT_TRUE(o.handle(js(push("candle1m", "BTC-USDT", row(60000, 12, "")))).empty());  // six entries only
  EXPECT_TRUE(o.handle(js(push("candle1m", "BTC-USDT", row(60000, 12, R"(,"1","1","10")")))).empty());  // not one character
  // The ninth entry is the confirm flag. With "1" the candle is final, and it closes directly
  // although no update for it came before.
  EXPECT_EQ(kinds(o.handle(js(push("candle1m", "BTC-USDT", row(60000, 12, R"(,"1","1","1")"))))),
            (std::vector<Seen>{{'c', 60000}}));
  // This push and the next carry another channel and another instrument. Both are ignored without
  // touching the tracker, which is why 120000 can still appear as an update below.
  EXPECT_TRUE(o.handle(js(push("candle5m", "BTC-USDT", row(120000, 12, R"(,"1","1","0")")))).empty());
  EXPECT_TRUE(o.handle(js(push("candle1m", "ETH-USDT", row(120000, 12, R"(,"1","1","0")")))).empty());
  // Rows out of order are sorted; an invalid one (high below close) is dropped.
  EXPECT_EQ(kinds(o.handle(js(push("candle1m", "BTC-USDT",
                                  row(240000, 12, R"(,"1","1","0")") + "," + row(180000, 99, R"(,"1","1","0")") +
                                      "," + row(120000, 12, R"(,"1","1","0")"))))),
            (std::vector<Seen>{{'u', 120000}, {'u', 240000}}));

  const SymbolId bg = sym("BITGET", "BTCUSDT");
  // Bitget rows have no confirm flag, so the tracker infers the close: a newer candle ends the one
  // it holds.
  CandleTracker b(kBitgetSpot, bg, Timeframe::M1, "candle1m");
  auto bpush = [&](const std::string& rows, const std::string& action = "") {
    return push("candle1m", "BTCUSDT", rows, action);
  };
  EXPECT_EQ(kinds(b.handle(js(bpush(row(1000, 12, ""))))), (std::vector<Seen>{{'u', 1000}}));
  // The push has a row for 2000 only. The close for 1000 is made from the bar kept from the
  // previous push and comes first, so events stay in time order.
  auto next = b.handle(js(bpush(row(2000, 13, ""))));
  EXPECT_EQ(kinds(next), (std::vector<Seen>{{'c', 1000}, {'u', 2000}}));
  EXPECT_EQ(std::get<BarClosed>(next[0]).bar.close, 12.0);  // the stored values
  // A snapshot of many candles emits only the newest.
  b.reset();
  std::string many;
  // Builds 200 rows one minute apart, from 60000 to 12000000. Without the snapshot rule each newer
  // row would close the one before it and flood the reader with old bars.
  for (int i = 1; i <= 200; ++i) many += (i > 1 ? "," : "") + row(i * 60000, 12, "");
  EXPECT_EQ(kinds(b.handle(js(bpush(many, "snapshot")))), (std::vector<Seen>{{'u', 200 * 60000}}));
}

}  // namespace
}  // namespace qx::adapters
