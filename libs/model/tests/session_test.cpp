/*
 * Checks how session rules, market metadata and the session, adjustment and price scale enums are
 * read from and written to JSON, how a command's adjustment argument is read, and which symbol,
 * session and timeframe combinations a session filter supports. Many cases are table rows run
 * through helpers that return either the record written back or the error text, so one string
 * holds either outcome. Reading from text gives errors with a line and column, while reading from
 * a parsed tree gives none. The two paths can also stop at different problems in the same input,
 * which is why the rule errors are listed for both.
 */
#include <gtest/gtest.h>

#include <limits>

#include "qx/model/session.hpp"

#include "round_trip.hpp"

namespace qx {
namespace {

using test::from_text;
using test::from_value;

// The form the writer produces. The accepted spellings in the first test must come back as exactly
// this text, with this key order and no spaces.
constexpr std::string_view kRegular = R"({"kind":"REGULAR","startMinute":570,"endMinute":960})";

TEST(SessionRuleJson, ReadsEitherFormAndWritesTheObject) {
  // Four spellings of one rule: the written form, an array by position, an object with shuffled
  // keys, an unknown key and the kind as a single-key map, and one with extra spaces. The literals
  // are wrapped in string_view because a braced list in a range for must deduce a single element
  // type.
  for (std::string_view in : {kRegular, std::string_view(R"(["REGULAR",570,960])"),
                              std::string_view(R"({"endMinute":960,"kind":{"REGULAR":null},"startMinute":570,"note":"x"})"),
                              std::string_view(R"( { "kind" : "REGULAR" , "startMinute" : 570 , "endMinute" : 960 } )")}) {
    EXPECT_EQ(from_text<SessionRule>(in), kRegular) << in;
    EXPECT_EQ(from_value<SessionRule>(in), kRegular) << in;
  }
  std::string out;
  json::write_session_rule_json(out, SessionRule{SessionKind::REGULAR, 570, 960});
  EXPECT_EQ(out, kRegular);
  // Nothing is enforced on the minutes.
  EXPECT_EQ(from_text<SessionRule>(R"(["POST",960,570])"), R"({"kind":"POST","startMinute":960,"endMinute":570})");
  // 65535 is the largest value a u16 holds, so the type's range is the limit that applies. 2000 is
  // accepted although a day has 1440 minutes.
  EXPECT_EQ(from_text<SessionRule>(R"(["POST",2000,65535])"), R"({"kind":"POST","startMinute":2000,"endMinute":65535})");
}

TEST(SessionRuleJson, ErrorTexts) {
  // Columns count from 1 and show how far the text reader had got. A missing field is noticed at
  // the closing brace, so the first row reports column 35, the length of its input. The paths
  // differ where the tree knows more or less than the text: with four elements the text reader
  // meets an unexpected 0 at column 20, while the tree reader sees a length of 4. A repeated kind
  // is an error in text, but the tree has already folded both into one key, so what it reports is
  // the missing startMinute.
  struct Case {
    std::string_view in;
    std::string_view text;    // read from text
    std::string_view parsed;  // read from a parsed value
  } cases[] = {
      {R"({"startMinute":570,"endMinute":960})", "missing field `kind` at line 1 column 35", "missing field `kind`"},
      {R"({"kind":"PRE","endMinute":570})", "missing field `startMinute` at line 1 column 30",
       "missing field `startMinute`"},
      {R"(["REGULAR",570])", "invalid length 2, expected struct SessionRule with 3 elements at line 1 column 15",
       "invalid length 2, expected struct SessionRule with 3 elements"},
      {R"([])", "invalid length 0, expected struct SessionRule with 3 elements at line 1 column 2",
       "invalid length 0, expected struct SessionRule with 3 elements"},
      {R"(["REGULAR",570,960,0])", "trailing characters at line 1 column 20",
       "invalid length 4, expected fewer elements in array"},
      {R"(["regular",570,960])",
       "unknown variant `regular`, expected one of `OVERNIGHT`, `PRE`, `REGULAR`, `LUNCH_BREAK`, `POST`, `CONTINUOUS` at "
       "line 1 column 10",
       "unknown variant `regular`, expected one of `OVERNIGHT`, `PRE`, `REGULAR`, `LUNCH_BREAK`, `POST`, `CONTINUOUS`"},
      {R"([{"PRE":0},570,960])", "invalid type: integer `0`, expected unit at line 1 column 9",
       "invalid type: integer `0`, expected unit"},
      {R"([{},570,960])", "expected value at line 1 column 3", "invalid value: map, expected map with a single key"},
      {R"([{"PRE":null,"POST":null},570,960])", "expected value at line 1 column 12",
       "invalid value: map, expected map with a single key"},
      {R"([5,570,960])", "expected value at line 1 column 2", "invalid type: integer `5`, expected string or map"},
      {R"(["PRE",65536,960])", "invalid value: integer `65536`, expected u16 at line 1 column 12",
       "invalid value: integer `65536`, expected u16"},
      {R"(["PRE",-1,960])", "invalid value: integer `-1`, expected u16 at line 1 column 9",
       "invalid value: integer `-1`, expected u16"},
      {R"(["PRE",570.0,960])", "invalid type: floating point `570.0`, expected u16 at line 1 column 12",
       "invalid type: floating point `570.0`, expected u16"},
      {R"(["PRE","570",960])", "invalid type: string \"570\", expected u16 at line 1 column 12",
       "invalid type: string \"570\", expected u16"},
      {R"("REGULAR")", "invalid type: string \"REGULAR\", expected struct SessionRule at line 1 column 9",
       "invalid type: string \"REGULAR\", expected struct SessionRule"},
      {R"({"kind":"PRE","kind":"POST"})", "duplicate field `kind` at line 1 column 20", "missing field `startMinute`"},
  };
  // Both paths run on the same input, and the streamed input names the row that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(from_text<SessionRule>(c.in), c.text) << c.in;
    EXPECT_EQ(from_value<SessionRule>(c.in), c.parsed) << c.in;
  }
  // From a parsed value the keys are met in ascending order: of two bad values the
  // one whose key sorts first is reported, before any missing key.
  EXPECT_EQ(from_value<SessionRule>(R"({"startMinute":-1,"endMinute":"x"})"),
            "invalid type: string \"x\", expected u16");
}

TEST(MarketMetaJson, RoundTripsAndErrors) {
  // Neighbouring sessions share their boundary: PRE ends at 570, the minute REGULAR starts at, and
  // POST starts at 960, where REGULAR ends.
  MarketMeta us{Market::US, "America/New_York", 2, 0.01,
                {{SessionKind::PRE, 240, 570}, {SessionKind::REGULAR, 570, 960}, {SessionKind::POST, 960, 1200}},
                true};
  std::string text;
  json::write_market_meta_json(text, us);
  EXPECT_EQ(text,
            R"({"market":"US","timezone":"America/New_York","pricePrecision":2,"tickSize":0.01,"sessions":[)"
            R"({"kind":"PRE","startMinute":240,"endMinute":570},{"kind":"REGULAR","startMinute":570,"endMinute":960},)"
            R"({"kind":"POST","startMinute":960,"endMinute":1200}],"supportsAdjustment":true})");
  // Three ways back to the record: straight from text, from a tree parsed out of that text, and
  // from a tree built from the record without any text. They are compared as records, so a field
  // lost by a reader shows up even if the writer is right.
  json::TextReader r(text);
  EXPECT_EQ(*json::read_market_meta_json(r), us);
  EXPECT_EQ(*json::read_market_meta_value(*json::parse_json(text)), us);
  EXPECT_EQ(*json::read_market_meta_value(json::to_value(us)), us);
  // The array form, with a nested rule in array form.
  auto arr = json::from_json<MarketMeta>(R"(["US","America/New_York",2,0.01,[["REGULAR",570,960]],true])");
  // The array form has no keys, so its values must follow the field order, and the rule inside it
  // may use the array form too.
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->sessions, (std::vector<SessionRule>{{SessionKind::REGULAR, 570, 960}}));

  // Takes the edges together: 255 is the largest u8, the timezone and the sessions are empty, and
  // infinity has no JSON spelling, so tickSize is written as null.
  MarketMeta empty{Market::CRYPTO, "", 255, std::numeric_limits<double>::infinity(), {}, false};
  EXPECT_EQ(json::to_json(empty),
            R"({"market":"CRYPTO","timezone":"","pricePrecision":255,"tickSize":null,"sessions":[],"supportsAdjustment":false})");
  // tickSize is a required number, so the null just written is refused on reading. Column 69 is
  // the last letter of that null.
  EXPECT_EQ(from_text<MarketMeta>(json::to_json(empty)), "invalid type: null, expected f64 at line 1 column 69");
  // With a finite tick size the same record reads back, which shows that the empty timezone, the
  // empty session list and 255 were not the obstacle.
  empty.tickSize = 1;
  EXPECT_EQ(*json::from_json<MarketMeta>(json::to_json(empty)), empty);

  // These rows go through the parsed tree, so the messages carry no position. Number fields differ
  // in what they take: tickSize accepts the integer 1, as the later rows show by getting past it,
  // but pricePrecision refuses 2.0 although it is a whole number. With {} the first field in
  // order, market, is the one reported.
  struct Case {
    std::string_view in;
    std::string_view error;
  } cases[] = {
      {R"({"market":"CN","timezone":"Asia/Shanghai","pricePrecision":2,"tickSize":1,"supportsAdjustment":true})",
       "missing field `sessions`"},
      {R"({})", "missing field `market`"},
      {R"(["CN","Asia/Shanghai",256,1,[],true])", "invalid value: integer `256`, expected u8"},
      {R"(["CN","Asia/Shanghai",2.0,1,[],true])", "invalid type: floating point `2.0`, expected u8"},
      {R"(["CN","Asia/Shanghai",2,"1",[],true])", "invalid type: string \"1\", expected f64"},
      {R"(["CN",5,2,1,[],true])", "invalid type: integer `5`, expected a string"},
      {R"(["CN","x",2,1,{},true])", "invalid type: map, expected a sequence"},
      {R"(["CN","x",2,1,[],"true"])", "invalid type: string \"true\", expected a boolean"},
      {R"(["cn","x",2,1,[],true])", "unknown variant `cn`, expected one of `CN`, `US`, `CRYPTO`"},
      {R"(["CN","x",2,1,[]])", "invalid length 5, expected struct MarketMeta with 6 elements"},
      {R"(["CN","x",2,1,[],true,0])", "invalid length 7, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct MarketMeta"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_value<MarketMeta>(c.in), c.error) << c.in;
}

TEST(SessionEnums, NamedReadersAndFieldWriters) {
  // For an optional kind, null means absent and is not an error.
  json::TextReader r("null");
  EXPECT_EQ(*json::read_opt_session_kind_json(r), std::nullopt);
  // The optional reader takes the single-key map form as well as null.
  json::TextReader r2(R"({"POST":null})");
  EXPECT_EQ(*json::read_opt_session_kind_json(r2), SessionKind::POST);
  json::TextReader r3(R"("HFQ")");
  EXPECT_EQ(*json::read_adjustment_mode_json(r3), AdjustmentMode::HFQ);
  // Variant names are case sensitive, so "log" does not match LOG. Column 5 is the closing quote,
  // since the whole string is read before it is looked up.
  json::TextReader r4(R"("log")");
  EXPECT_EQ(json::read_scale_mode_json(r4).error().text(),
            "unknown variant `log`, expected one of `LINEAR`, `LOG`, `PERCENTAGE` at line 1 column 5");
  EXPECT_EQ(json::read_adjustment_mode_value(json::JsonValue("qfq")).error().text(),
            "unknown variant `qfq`, expected one of `NONE`, `QFQ`, `HFQ`");
  EXPECT_EQ(*json::read_scale_mode_value(json::JsonValue("PERCENTAGE")), PriceScaleMode::PERCENTAGE);
  // A default JsonValue reads the same way as a JSON null.
  EXPECT_EQ(*json::read_opt_session_kind_value(json::JsonValue()), std::nullopt);
  EXPECT_EQ(*json::read_session_kind_value(json::JsonValue("LUNCH_BREAK")), SessionKind::LUNCH_BREAK);
  // One bad rule fails the whole list. The first rule is fine; the second lacks both minutes, and
  // startMinute is named because it comes before endMinute in the field order.
  EXPECT_EQ(json::read_session_rules_from_value(*json::parse_json(R"([["PRE",1,2],{"kind":"POST"}])")).error().text(),
            "missing field `startMinute`");
  // A list may mix rules in array form and in object form.
  json::TextReader r5(R"([["PRE",1,2],{"kind":"POST","startMinute":3,"endMinute":4}])");
  EXPECT_EQ(json::read_session_rule_list_json(r5)->size(), 2u);

  std::string out = "{";
  // The field writers below share this writer, so the expected text lists the members in the order
  // of the calls. The key is passed in by the caller, which is why the same kind writer can serve
  // both session and sessionKind.
  json::ObjectWriter w(out);
  json::write_json_field_session_kind(w, "kind", SessionKind::LUNCH_BREAK);
  json::write_json_field_opt_session_kind(w, "session", std::nullopt);
  json::write_json_field_opt_session_kind(w, "sessionKind", SessionKind::OVERNIGHT);
  json::write_json_field_adjustment(w, "adjustment", AdjustmentMode::QFQ);
  json::write_json_field_scale_mode(w, "scaleMode", PriceScaleMode::LOG);
  json::write_json_field_session_rule_list(w, "sessions", {});
  json::write_json_field_market_meta(w, "meta", MarketMeta{Market::CN, "Asia/Shanghai", 2, 0.01, {}, true});
  out += "}";
  EXPECT_EQ(out,
            R"({"kind":"LUNCH_BREAK","session":null,"sessionKind":"OVERNIGHT","adjustment":"QFQ","scaleMode":"LOG",)"
            R"("sessions":[],"meta":{"market":"CN","timezone":"Asia/Shanghai","pricePrecision":2,"tickSize":0.01,)"
            R"("sessions":[],"supportsAdjustment":true}})");

  // The builder makes a value tree instead of text. Its keys come out sorted, so session is
  // printed last although it was added before scaleMode.
  json::ObjectBuilder b;
  json::write_json_value_field_adjustment(b, "adjustment", AdjustmentMode::NONE);
  json::write_json_value_field_opt_session_kind(b, "session", std::nullopt);
  json::write_json_value_field_scale_mode(b, "scaleMode", PriceScaleMode::LINEAR);
  // finish is called on a moved builder, which gives up its contents; the builder is not used
  // again after this.
  EXPECT_EQ(json::to_json_text(std::move(b).finish()), R"({"adjustment":"NONE","scaleMode":"LINEAR","session":null})");
  std::string kind;
  json::write_session_kind_json(kind, SessionKind::CONTINUOUS);
  EXPECT_EQ(kind, R"("CONTINUOUS")");
  // The functions ending in json_value return a tree value, unlike the text writer above, which
  // fills a string.
  EXPECT_EQ(json::write_session_kind_json_value(SessionKind::PRE), json::JsonValue("PRE"));
  EXPECT_EQ(json::write_adjustment_mode_json_value(AdjustmentMode::HFQ), json::JsonValue("HFQ"));
  EXPECT_EQ(json::write_scale_mode_json_value(PriceScaleMode::PERCENTAGE), json::JsonValue("PERCENTAGE"));
  EXPECT_EQ(session_kind_name(SessionKind::LUNCH_BREAK), "LUNCH_BREAK");
}

TEST(AdjustmentArg, CommandTexts) {
  // Returns the mode's name or the error message, so success and failure compare as plain strings.
  // The parse result is dereferenced without a check, so args must be valid JSON.
  auto run = [](std::string_view args) -> std::string {
    auto parsed = json::parse_json(args);
    auto m = read_adjustment_mode_arg("get_adjustment_scale", CommandPayload(*parsed));
    return m ? std::string(adjustment_mode_name(*m)) : m.error().message();
  };
  EXPECT_EQ(run(R"({"adjustment":"HFQ"})"), "HFQ");
  // The single-key map form works for arguments too, and a key the command does not ask for is
  // ignored.
  EXPECT_EQ(run(R"({"adjustment":{"HFQ":null},"other":1})"), "HFQ");
  EXPECT_EQ(run(R"({"adjustment":"hfq"})"),
            "invalid args `adjustment` for command `get_adjustment_scale`: unknown variant `hfq`, expected one of "
            "`NONE`, `QFQ`, `HFQ`");
  // The message has two layers: the part before the second colon names the argument and the
  // command, and what follows is the cause. Here the cause names the command again because the
  // missing key is reported with it.
  EXPECT_EQ(run(R"({})"),
            "invalid args `adjustment` for command `get_adjustment_scale`: command get_adjustment_scale missing "
            "required key adjustment");
  EXPECT_EQ(run(R"({"adjustment":1})"),
            "invalid args `adjustment` for command `get_adjustment_scale`: invalid type: integer `1`, expected string "
            "or map");
  // In the map form the value beside the variant name must be null; true is refused although HFQ
  // itself is a known name.
  EXPECT_EQ(run(R"({"adjustment":{"HFQ":true}})"),
            "invalid args `adjustment` for command `get_adjustment_scale`: invalid type: boolean `true`, expected unit");
  // A bytes payload has no keys to look in, so it gets its own cause, different from a missing
  // key. The command name in both layers is the one passed in.
  EXPECT_EQ(read_adjustment_mode_arg("fetch_plan_chart_bars", CommandPayload::raw("\x01")).error().message(),
            "invalid args `adjustment` for command `fetch_plan_chart_bars`: command fetch_plan_chart_bars expected a "
            "value for key adjustment but the IPC call used a bytes payload");
}

TEST(SessionFilter, Support) {
  // The rows fix where the answer changes. For US:NASDAQ the PRE and POST sessions are supported
  // on timeframes shorter than a day: 23h passes, while 24h, 1d and 2d fail. REGULAR also works on
  // 1d, and for CN:SSE as well, but PRE does not work there. The BRIDGE rows fail even for
  // REGULAR, so the market alone does not decide. The crypto rows fail for REGULAR and CONTINUOUS,
  // and the OVERNIGHT and LUNCH_BREAK rows fail too.
  struct Case {
    std::string_view symbol;
    SessionKind kind;
    std::string_view timeframe;
    bool supported;
  } cases[] = {
      {"US:BRIDGE:AAPL", SessionKind::REGULAR, "5m", false},
      {"US:BRIDGE:AAPL", SessionKind::PRE, "5m", false},
      {"US:NASDAQ:AAPL", SessionKind::PRE, "4h", true},
      {"US:NASDAQ:AAPL", SessionKind::POST, "1m", true},
      {"US:NASDAQ:AAPL", SessionKind::PRE, "1d", false},
      {"US:NASDAQ:AAPL", SessionKind::PRE, "23h", true},
      {"US:NASDAQ:AAPL", SessionKind::PRE, "24h", false},
      {"US:NASDAQ:AAPL", SessionKind::POST, "2d", false},
      {"US:NASDAQ:AAPL", SessionKind::REGULAR, "1d", true},
      {"CN:SSE:600519", SessionKind::REGULAR, "1d", true},
      {"CN:SSE:600519", SessionKind::PRE, "5m", false},
      {"CRYPTO:BINANCE:BTCUSDT", SessionKind::REGULAR, "1m", false},
      {"US:NASDAQ:AAPL", SessionKind::OVERNIGHT, "1m", false},
      {"CN:SSE:600519", SessionKind::LUNCH_BREAK, "1m", false},
      {"CRYPTO:BINANCE:BTCUSDT", SessionKind::CONTINUOUS, "1m", false},
  };
  for (const auto& c : cases) {
    // Symbol and timeframe are parsed from the row and dereferenced at once, so a new row needs
    // texts that both parsers accept.
    EXPECT_EQ(supports_session_filter(*SymbolId::parse(c.symbol), c.kind, *Timeframe::parse(c.timeframe)), c.supported)
        << c.symbol << " " << c.timeframe;
  }
}

}  // namespace
}  // namespace qx
