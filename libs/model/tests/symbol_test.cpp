/*
 * Pins down the text forms of symbols, markets and timeframes, and how those forms behave inside
 * JSON and command arguments. Parsing normalises input to one canonical text, and equality,
 * ordering, hashing and output are then checked against that text. The later tests put the same
 * values in a small record and read it both from text and from a value tree. Exact error messages
 * are part of the contract throughout, so rewording one breaks these tests.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <utility>

#include "qx/model/symbol.hpp"

namespace qx {
namespace {

// Folds both outcomes into one string, so a table row can expect either a canonical text or an
// error message.
std::string parse_symbol(std::string_view text) {
  auto s = SymbolId::parse(text);
  return s ? s->to_string() : s.error().message();
}

std::string parse_timeframe(std::string_view text) {
  auto t = Timeframe::parse(text);
  return t ? t->code() : t.error().message();
}

// The number of parts is checked before the market: "::::" fails as a malformed identifier, while
// ":NASDAQ:NVDA" has three parts and fails on its empty market. The market must match exactly,
// whereas exchange and code are trimmed and upper-cased. A wrong part count echoes the raw input,
// but an empty part echoes the normalised text, so "US: :NVDA" is reported as 'US::NVDA'.
TEST(SymbolId, ParsesToCanonicalTextOrFailsWithItsMessage) {
  struct Case {
    std::string_view text;
    std::string_view result;
  } cases[] = {
      {"CRYPTO:BINANCE:BTCUSDT", "CRYPTO:BINANCE:BTCUSDT"},
      {"CRYPTO:binance:btcusdt", "CRYPTO:BINANCE:BTCUSDT"},
      {"US: nasdaq : nvda ", "US:NASDAQ:NVDA"},
      {"CN:SSE:600519", "CN:SSE:600519"},
      // Unicode white space is trimmed and full case mapping applies.
      {"US:\u3000nyse\u00a0:stra\u00dfe\t", "US:NYSE:STRASSE"},
      {"US:NASDAQ:\u0149x", "US:NASDAQ:\u02bcNX"},
      {"us:NASDAQ:NVDA", "unsupported market 'us'"},
      {" US:NASDAQ:NVDA", "unsupported market ' US'"},
      {":NASDAQ:NVDA", "unsupported market ''"},
      {"US:NASDAQ", "invalid canonical SymbolId 'US:NASDAQ', expected MARKET:EXCHANGE:CODE"},
      {"US:NASDAQ:NVDA:X", "invalid canonical SymbolId 'US:NASDAQ:NVDA:X', expected MARKET:EXCHANGE:CODE"},
      {"", "invalid canonical SymbolId '', expected MARKET:EXCHANGE:CODE"},
      {"::::", "invalid canonical SymbolId '::::', expected MARKET:EXCHANGE:CODE"},
      {"US: :NVDA", "invalid canonical SymbolId 'US::NVDA', expected MARKET:EXCHANGE:CODE"},
      {"CN:SSE:", "invalid canonical SymbolId 'CN:SSE:', expected MARKET:EXCHANGE:CODE"},
      {"CN:sse:\u2003", "invalid canonical SymbolId 'CN:SSE:', expected MARKET:EXCHANGE:CODE"},
      // Ill-formed UTF-8 is not white space and survives upper-casing untouched.
      {"US:a\xff:b", "US:A\xff:B"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_symbol(c.text), c.result) << c.text;
}

// A colon inside a part has to be refused, because the joined text "US:NASDAQ:BRK:B" would have
// four parts and could not be parsed back. The message shows the parts after normalising, which is
// why "x" appears as X.
TEST(SymbolId, CreateNormalisesAndRefusesColons) {
  auto ok = SymbolId::create(Market::US, " nasdaq", "nvda ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->to_string(), "US:NASDAQ:NVDA");
  EXPECT_EQ(SymbolId::create(Market::US, "nasdaq", "BRK:B").error().message(),
            "invalid canonical SymbolId 'US:NASDAQ:BRK:B', expected MARKET:EXCHANGE:CODE");
  EXPECT_EQ(SymbolId::create(Market::CRYPTO, "", "x").error().message(),
            "invalid canonical SymbolId 'CRYPTO::X', expected MARKET:EXCHANGE:CODE");
  EXPECT_EQ(SymbolId::create(Market::CN, "sse", "600519")->market, Market::CN);
}

TEST(SymbolId, EqualityAndOrderFollowTheText) {
  auto a = *SymbolId::parse("US:AB:X");
  auto b = *SymbolId::parse("US:AB1:X");
  auto c = *SymbolId::parse("CRYPTO:ZZ:Y");
  // By text "US:AB1:X" < "US:AB:X" because '1' sorts before ':'.
  EXPECT_LT(b, a);
  // Comparing the exchanges on their own would put AB before AB1; comparing the whole text
  // reverses that pair.
  EXPECT_LT(c, a);
  EXPECT_EQ(a, *SymbolId::parse("US:ab:x"));
  // Inserted as a, b, c and expected back as c, b, a, so the result depends on the key order
  // alone.
  std::map<SymbolId, int> m{{a, 1}, {b, 2}, {c, 3}};
  std::string order;
  for (const auto& [k, v] : m) order += k.to_string() + ";";
  EXPECT_EQ(order, "CRYPTO:ZZ:Y;US:AB1:X;US:AB:X;");
  EXPECT_EQ(std::hash<SymbolId>()(a), std::hash<SymbolId>()(*SymbolId::parse("US:ab:x")));
  // Hand-built identifiers with the same text stay distinct keys.
  SymbolId odd1{"A:B", "C", Market::US}, odd2{"A", "B:C", Market::US};
  // Both join to "US:A:B:C", so comparing text alone would call them equal. Ordering needs a
  // tie-break that agrees with ==, or an ordered map would merge two unequal keys.
  EXPECT_NE(odd1, odd2);
  EXPECT_NE(odd1 <=> odd2, std::strong_ordering::equal);
}

// No trimming or case folding applies, and "CRYPTOS" shows that a matching prefix is not enough.
TEST(Market, ParsesExactNamesOnly) {
  EXPECT_EQ(*parse_market("CN"), Market::CN);
  EXPECT_EQ(*parse_market("CRYPTO"), Market::CRYPTO);
  for (std::string_view bad : {"cn", " US", "US ", "", "CRYPTOS"})
    EXPECT_EQ(parse_market(bad).error().message(), "unsupported market '" + std::string(bad) + "'");
  EXPECT_EQ(market_text(Market::US), "US");
}

// Minutes that make whole hours become hours: 960m is 16h, while 90m stays. The other units fold
// only at one exact count, 60s, 24h or 7d, so 120s and 48h stay, and 168h is not carried on to 1w.
// Letter case matters for months: "M" is a month and "m" a minute, and the long form is accepted
// as "mo" or "MO" but not in mixed case.
TEST(Timeframe, ParsesToCanonicalCodes) {
  struct Case {
    std::string_view text;
    std::string_view code;
  } cases[] = {
      {" 15m ", "15m"}, {"60m", "1h"},   {"90m", "90m"},   {"180m", "3h"},   {"960m", "16h"},  {"24h", "1d"},
      {"48h", "48h"},   {"7d", "1w"},    {"30d", "30d"},   {"60s", "1m"},    {"120s", "120s"}, {"180s", "180s"},
      {"168h", "168h"}, {"1mo", "1M"},   {"1MO", "1M"},    {"2M", "2M"},     {"5H", "5h"},     {"5D", "5d"},
      {"5W", "5w"},     {"5S", "5s"},    {"005m", "5m"},   {"1s", "1s"},     {"3m", "3m"},     {"120m", "2h"},
      {"240m", "4h"},   {"2h", "2h"},    {"4h", "4h"},     {"1d", "1d"},     {"1w", "1w"},     {"2w", "2w"},
      {"999M", "999M"}, {"\u00a05m\u2028", "5m"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timeframe(c.text), c.code) << c.text;
  EXPECT_EQ(*Timeframe::parse("1h"), Timeframe::H1);
  EXPECT_EQ(*Timeframe::parse("60m"), Timeframe::H1);
  // Equality compares count and unit, not length: 180s keeps its seconds and so differs from three
  // minutes.
  EXPECT_NE(*Timeframe::parse("180s"), Timeframe::M3);
  EXPECT_EQ(*Timeframe::parse("90m"), Timeframe::custom(90, TimeUnit::Minute));
}

// The limit is exclusive: 1439 minutes is intraday, 24 hours is not. In the last case 4294967295
// months of 2592000000 ms come to about 1.1e19, beyond the signed 64-bit maximum of about 9.2e18;
// wrapped, the length would turn negative and count as intraday.
TEST(Timeframe, IntradayIsShorterThanADay) {
  const std::pair<Timeframe, bool> cases[] = {
      {Timeframe::S1, true},
      {Timeframe::M1, true},
      {Timeframe::H4, true},
      {Timeframe::custom(16, TimeUnit::Hour), true},
      {Timeframe::custom(1439, TimeUnit::Minute), true},
      {Timeframe::D1, false},
      {Timeframe::W1, false},
      {Timeframe::Mo1, false},
      {Timeframe::custom(24, TimeUnit::Hour), false},
      {Timeframe::custom(2, TimeUnit::Day), false},
      // A length beyond 64 bits saturates rather than wrapping round to a short one.
      {Timeframe::custom(4294967295u, TimeUnit::Month), false},
  };
  for (const auto& [tf, intraday] : cases) EXPECT_EQ(is_intraday(tf), intraday) << tf.code();
}

// Counts must lie between 1 and 999 as typed, before any folding, so 1440m fails although it
// equals a day. Digits that overflow must fail too: 4294967296 is one more than 32 bits can hold,
// and the twenty nines exceed 64 bits. Outer white space is ignored when parsing but kept in the
// message, as " 0m " shows.
TEST(Timeframe, RefusesWithTheUntrimmedInput) {
  for (std::string_view bad :
       {"0m", "1000m", "1440m", "m", "5", "5x", "+5m", "-5m", "1Mo", "1mO", "5 m", "", " 0m ", " ", "4294967296m",
        "99999999999999999999m", "5mm", "5\xffm", "\xff", "0M", "000s"})
    EXPECT_EQ(parse_timeframe(bad), "invalid timeframe '" + std::string(bad) + "'") << bad;
}

// Follows the same range and folding as the parser, but reports a bad count as an empty result
// without a message. 900 minutes divide into 15h, while 999 is no multiple of 60 and stays in
// minutes.
TEST(Timeframe, CountUnitCanonicalisation) {
  struct Case {
    std::uint32_t count;
    TimeUnit unit;
    const char* code;  // nullptr: none
  } cases[] = {
      {0, TimeUnit::Minute, nullptr}, {1000, TimeUnit::Second, nullptr}, {1, TimeUnit::Month, "1M"},
      {60, TimeUnit::Second, "1m"},   {120, TimeUnit::Second, "120s"},   {15, TimeUnit::Minute, "15m"},
      {900, TimeUnit::Minute, "15h"}, {999, TimeUnit::Minute, "999m"},   {24, TimeUnit::Hour, "1d"},
      {7, TimeUnit::Day, "1w"},       {14, TimeUnit::Day, "14d"},        {4, TimeUnit::Week, "4w"},
  };
  for (const auto& c : cases) {
    auto tf = Timeframe::from_count_unit(c.count, c.unit);
    if (!c.code) {
      EXPECT_FALSE(tf) << c.count;
      continue;
    }
    // Stops the test here on an empty result, since the lines below dereference it.
    ASSERT_TRUE(tf) << c.count;
    EXPECT_EQ(tf->code(), c.code);
    // Every canonical code parses back to the same value.
    EXPECT_EQ(*Timeframe::parse(tf->code()), *tf) << c.code;
  }
}

// A month counts as 30 days: 30 * 86400000 = 2592000000 ms, and 999 of them give 2589408000000.
TEST(Timeframe, DurationsIncludingSaturation) {
  EXPECT_EQ(Timeframe::Mo1.duration_ms(), 2592000000);
  EXPECT_EQ(Timeframe::parse("999M")->duration_ms(), 2589408000000);
  EXPECT_EQ(Timeframe::M15.duration_ms(), 900000);
  EXPECT_EQ(Timeframe::parse("90m")->duration_ms(), 5400000);
  // Custom values built outside the parser can overflow; the length saturates.
  EXPECT_EQ(Timeframe::custom(4000000000u, TimeUnit::Month).duration_ms(), std::numeric_limits<std::int64_t>::max());
  // The same large count in days is about 3.5e17 ms, which still fits, so it must come out exact
  // and not saturated.
  EXPECT_EQ(Timeframe::custom(4000000000u, TimeUnit::Day).duration_ms(), 4000000000LL * 86400000LL);
}

// The message is for people, while the debug form names the error kind and quotes its text,
// escaping quotes, backslashes and newlines.
TEST(ModelError, MessagesAndDebugForms) {
  EXPECT_EQ(ModelError::invalid_timeframe("0m").message(), "invalid timeframe '0m'");
  EXPECT_EQ(ModelError::invalid_timeframe("0m").debug(), "InvalidTimeframe(\"0m\")");
  EXPECT_EQ(ModelError::invalid_value_ref("a\"b\\c\n").debug(), "InvalidValueRef(\"a\\\"b\\\\c\\n\")");
  EXPECT_EQ(ModelError::invalid_binary_payload("too short").message(), "invalid QXB1 binary payload: too short");
  EXPECT_EQ(ModelError::unsupported_market("x").debug(), "UnsupportedMarket(\"x\")");
  EXPECT_EQ(ModelError::invalid_symbol_id("A").message(), "invalid canonical SymbolId 'A', expected MARKET:EXCHANGE:CODE");
}

TEST(Clock, NowIsAfterThisCodeWasWritten) {
  std::int64_t now = now_epoch_ms();
  // Mainly guards the unit: a clock that returned seconds would be about a thousand times too
  // small.
  EXPECT_GT(now, 1700000000000);
}

// ---- JSON and command-argument forms --------------------------------------------------

struct Scope {
  // Between them the fields cover a plain value, an optional one and lists, each of which is read
  // and written differently.
  SymbolId symbol;
  Timeframe timeframe;
  std::optional<SymbolId> other;
  std::vector<Timeframe> visible;
  std::vector<Market> markets;
};

}  // namespace
}  // namespace qx

// A specialisation has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed first and reopened afterwards. It must also come before the first use of
// Scope as a record. The name qx::Scope still resolves, because members of an unnamed namespace
// are visible in the one around it.
template <>
struct qx::json::RecordTraits<qx::Scope> {
  static constexpr std::string_view name = "Scope";
  // The tuple order fixes both the key order in the output and the positions in the array form,
  // where the third element is `other`.
  static constexpr auto fields =
      std::make_tuple(field("symbol", &qx::Scope::symbol), field("timeframe", &qx::Scope::timeframe),
                      field("other", &qx::Scope::other), field("visible", &qx::Scope::visible),
                      field("markets", &qx::Scope::markets));
};

namespace qx {
namespace {

using json::from_json;
using json::from_value;
using json::parse_json;

TEST(SymbolJson, ValuesInsideRecordsRoundTrip) {
  Scope s{*SymbolId::parse("US:NASDAQ:NVDA"), Timeframe::H1, std::nullopt, {Timeframe::M5, *Timeframe::parse("90m")},
          {Market::US, Market::CRYPTO}};
  std::string text = json::to_json(s);
  EXPECT_EQ(text, R"({"symbol":"US:NASDAQ:NVDA","timeframe":"1h","other":null,"visible":["5m","90m"],"markets":["US","CRYPTO"]})");
  auto back = from_json<Scope>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(json::to_json(*back), text);
  auto tree = json::to_value(s);
  auto from_tree = from_value<Scope>(tree);
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(json::to_json(*from_tree), text);
  // Array form, and a non-canonical timeframe that comes back canonical.
  auto arr = from_json<Scope>(R"(["crypto:x:y","60m","US:a:b",[],[{"CN":null}]])");
  EXPECT_EQ(arr.error().text(), "unsupported market 'crypto' at line 1 column 14");
  // A market may also be written as a map with one key and a null value; {"CN":null} is read as CN
  // and written back as a plain string.
  auto arr2 = from_json<Scope>(R"(["CRYPTO:x:y","60m","US:a:b",[],[{"CN":null}]])");
  ASSERT_TRUE(arr2);
  EXPECT_EQ(json::to_json(*arr2), R"({"symbol":"CRYPTO:X:Y","timeframe":"1h","other":"US:A:B","visible":[],"markets":["CN"]})");
}

// The reported column depends on where the value sits. The timeframe "0m" fills columns 32 to 35
// and is reported at 35, its closing quote; "bad" inside the list fills 53 to 57 and is reported
// at 58, the bracket after it. For markets the two paths can differ in wording as well: a 7 is
// "expected value" from text but a type error from the tree.
TEST(SymbolJson, ReadingErrors) {
  struct Case {
    std::string_view text;
    std::string_view from_text;
    std::string_view from_value;
  } cases[] = {
      {R"({"symbol":5,"timeframe":"1m","visible":[],"markets":[]})",
       "invalid type: integer `5`, expected a string at line 1 column 11", "invalid type: integer `5`, expected a string"},
      {R"({"symbol":"US:A:B","timeframe":"0m","visible":[],"markets":[]})",
       "invalid timeframe '0m' at line 1 column 35", "invalid timeframe '0m'"},
      {R"({"symbol":"US:A:B","timeframe":"1m","visible":["5m","bad"],"markets":[]})",
       "invalid timeframe 'bad' at line 1 column 58", "invalid timeframe 'bad'"},
      {R"({"symbol":"US:A:B","timeframe":"1m","visible":{},"markets":[]})",
       "invalid type: map, expected a sequence at line 1 column 46", "invalid type: map, expected a sequence"},
      {R"({"symbol":"US:A:B","timeframe":"1m","visible":[],"markets":["us"]})",
       "unknown variant `us`, expected one of `CN`, `US`, `CRYPTO` at line 1 column 64",
       "unknown variant `us`, expected one of `CN`, `US`, `CRYPTO`"},
      {R"({"symbol":"US:A:B","timeframe":"1m","visible":[],"markets":[{"US":1}]})",
       "invalid type: integer `1`, expected unit at line 1 column 67", "invalid type: integer `1`, expected unit"},
      {R"({"symbol":"US:A:B","timeframe":"1m","visible":[],"markets":[7]})",
       "expected value at line 1 column 61", "invalid type: integer `7`, expected string or map"},
      {R"({"symbol":"US:A:B","timeframe":"1m","visible":[],"markets":[{}]})",
       "expected value at line 1 column 62", "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    auto t = from_json<Scope>(c.text);
    // The "ok" matches no expected text, so a read that wrongly succeeds fails the comparison.
    EXPECT_EQ(t ? "ok" : t.error().text(), c.from_text) << c.text;
    auto v = from_value<Scope>(*parse_json(c.text));
    EXPECT_EQ(v ? "ok" : v.error().text(), c.from_value) << c.text;
  }
}

TEST(SymbolJson, NamedReadersAndWriters) {
  // The two leading spaces are skipped but still counted, which puts the closing quote at column
  // 19.
  json::TextReader r(R"(  "US:NASDAQ:BRK:B")");
  EXPECT_EQ(json::read_symbol_id_json(r).error().text(),
            "invalid canonical SymbolId 'US:NASDAQ:BRK:B', expected MARKET:EXCHANGE:CODE at line 1 column 19");
  json::TextReader r2(R"(["1h","2h"])");
  EXPECT_EQ(json::read_timeframe_list_json(r2)->size(), 2u);
  json::TextReader r3(R"({"US":null})");
  EXPECT_EQ(*json::read_market_json(r3), Market::US);
  // Two keys are refused even though each would be a valid market by itself.
  EXPECT_EQ(json::read_market_value(*parse_json(R"({"US":null,"CN":null})")).error().text(),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(json::read_symbol_id_list_value(*parse_json(R"(["US:A:B","X"])")).error().text(),
            "invalid canonical SymbolId 'X', expected MARKET:EXCHANGE:CODE");
  EXPECT_EQ(json::read_symbol_id_list_value(*parse_json(R"("US:A:B")")).error().text(),
            "invalid type: string \"US:A:B\", expected a sequence");
  EXPECT_EQ(json::read_timeframe_from_json_value(json::JsonValue("60m"))->code(), "1h");

  // The field writers add keys, values and commas, and the braces come from the caller. Fields
  // appear in call order, and an absent optional is written as null with its key kept.
  std::string out = "{";
  json::ObjectWriter w(out);
  json::write_json_field_symbol_id(w, "s", *SymbolId::parse("CN:SSE:600519"));
  json::write_json_field_opt_symbol_id(w, "o", std::nullopt);
  json::write_json_field_symbol_id_list(w, "l", {});
  json::write_json_field_timeframe(w, "t", Timeframe::Mo1);
  json::write_json_field_opt_timeframe(w, "ot", Timeframe::W1);
  json::write_json_field_timeframe_list(w, "tl", {Timeframe::S1});
  json::write_json_field_market(w, "m", Market::CRYPTO);
  json::write_json_field_market_list(w, "ml", {Market::CN});
  out += "}";
  EXPECT_EQ(out, R"({"s":"CN:SSE:600519","o":null,"l":[],"t":"1M","ot":"1w","tl":["1s"],"m":"CRYPTO","ml":["CN"]})");

  json::ObjectBuilder b;
  json::write_json_value_field_symbol_id(b, "s", *SymbolId::parse("US:A:B"));
  json::write_json_value_field_timeframe(b, "t", Timeframe::D1);
  json::write_json_value_field_timeframe_list(b, "l", {Timeframe::H4});
  // Unlike the streaming writer, the builder returns its keys sorted: s, t, l were added and l, s,
  // t come out. Calling finish() on an rvalue marks the builder as used up.
  EXPECT_EQ(json::to_json_text(std::move(b).finish()), R"({"l":["4h"],"s":"US:A:B","t":"1d"})");
  std::string tf;
  Timeframe::parse("2M")->serialize(tf);
  EXPECT_EQ(tf, R"("2M")");
}

// Argument readers wrap the underlying error with the argument and command names, so each expected
// message is a fixed prefix followed by the text the plain reader gives.
TEST(SymbolArgs, CommandArgumentTexts) {
  auto args = parse_json(R"({"symbol":"US:nasdaq:nvda","bad":"US:NASDAQ","tf":"0m","list":["US:A:B",3],"market":{"US":null}})");
  CommandPayload p(*args);
  EXPECT_EQ(read_symbol_id_arg("fetch_bars_binary", "symbol", p)->to_string(), "US:NASDAQ:NVDA");
  EXPECT_EQ(read_symbol_id_arg("fetch_bars_binary", "bad", p).error().message(),
            "invalid args `bad` for command `fetch_bars_binary`: invalid canonical SymbolId 'US:NASDAQ', expected "
            "MARKET:EXCHANGE:CODE");
  // A missing key gets the same prefix, so callers see one message shape for absent and malformed
  // arguments.
  EXPECT_EQ(read_symbol_id_arg("fetch_bars_binary", "symbolId", p).error().message(),
            "invalid args `symbolId` for command `fetch_bars_binary`: command fetch_bars_binary missing required key "
            "symbolId");
  EXPECT_EQ(read_timeframe_arg("fetch_bars_binary", "tf", p).error().message(),
            "invalid args `tf` for command `fetch_bars_binary`: invalid timeframe '0m'");
  EXPECT_EQ(read_symbol_id_list_arg("set_watchlist_viewport", "list", p).error().message(),
            "invalid args `list` for command `set_watchlist_viewport`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(*read_market_arg("list_symbols", "market", p), Market::US);
  // A raw bytes payload has no keys to look up, so this fails with its own message and not as a
  // missing key.
  EXPECT_EQ(read_market_arg("list_symbols", "market", CommandPayload::raw("x")).error().message(),
            "invalid args `market` for command `list_symbols`: command list_symbols expected a value for key market "
            "but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace qx
