#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qx/model/json_codec.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::json {
namespace {

// Reads a whole document with one reader and renders the result or the error text.
template <class T, class F>
std::string doc(std::string_view text, F&& reader, std::function<std::string(const T&)> show) {
  TextReader r(text);
  auto v = reader(r);
  if (!v) return v.error().text();
  if (auto e = r.end(); !e) return e.error().text();
  return show(*v);
}

std::string show_u64(const std::uint64_t& v) { return std::to_string(v); }
std::string show_f64(const double& v) { return format_f64(v); }

TEST(JsonRead, ScalarsFromTextWithPositions) {
  auto b = [](const bool& v) { return std::string(v ? "true" : "false"); };
  EXPECT_EQ(doc<bool>(" true ", read_bool_json, b), "true");
  EXPECT_EQ(doc<bool>("true x", read_bool_json, b), "trailing characters at line 1 column 6");
  EXPECT_EQ(doc<bool>("tru", read_bool_json, b), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(doc<bool>("trux", read_bool_json, b), "expected ident at line 1 column 4");
  EXPECT_EQ(doc<bool>("", read_bool_json, b), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(doc<bool>("[true]", read_bool_json, b), "invalid type: sequence, expected a boolean at line 1 column 0");

  auto u8 = [](const std::uint8_t& v) { return std::to_string(v); };
  EXPECT_EQ(doc<std::uint8_t>("255", read_u8_json, u8), "255");
  EXPECT_EQ(doc<std::uint8_t>("256", read_u8_json, u8), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(doc<std::uint8_t>("-1", read_u8_json, u8), "invalid value: integer `-1`, expected u8 at line 1 column 2");

  auto i64 = [](const std::int64_t& v) { return std::to_string(v); };
  EXPECT_EQ(doc<std::int64_t>("1.0", read_i64_json, i64),
            "invalid type: floating point `1.0`, expected i64 at line 1 column 3");
  EXPECT_EQ(doc<std::int64_t>("-0", read_i64_json, i64),
            "invalid type: floating point `-0.0`, expected i64 at line 1 column 2");
  EXPECT_EQ(doc<std::int64_t>("-9223372036854775808", read_i64_json, i64), "-9223372036854775808");
  EXPECT_EQ(doc<std::int64_t>("9223372036854775808", read_i64_json, i64),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");

  EXPECT_EQ(doc<double>("5", read_f64_json, show_f64), "5.0");
  EXPECT_EQ(doc<double>("\"5\"", read_f64_json, show_f64), "invalid type: string \"5\", expected f64 at line 1 column 3");
  EXPECT_EQ(doc<std::uint64_t>("18446744073709551615", read_u64_json, show_u64), "18446744073709551615");
  EXPECT_EQ(doc<std::uint64_t>("18446744073709551616", read_u64_json, show_u64),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20");
  EXPECT_EQ(doc<double>("1e400", read_f64_json, show_f64), "number out of range at line 1 column 5");
  EXPECT_EQ(doc<double>("-1e400", read_f64_json, show_f64), "number out of range at line 1 column 6");
  EXPECT_EQ(doc<double>("1e-400", read_f64_json, show_f64), "0.0");
  EXPECT_EQ(doc<double>("-1e-400", read_f64_json, show_f64), "-0.0");
  EXPECT_EQ(doc<double>("0.000000000000000000000000000001e-300", read_f64_json, show_f64), "0.0");
  EXPECT_EQ(doc<double>("01", read_f64_json, show_f64), "invalid number at line 1 column 2");
  EXPECT_EQ(doc<double>("+1", read_f64_json, show_f64), "expected value at line 1 column 1");
  EXPECT_EQ(doc<double>(".5", read_f64_json, show_f64), "expected value at line 1 column 1");
  EXPECT_EQ(doc<double>("1.", read_f64_json, show_f64), "EOF while parsing a value at line 1 column 2");
  EXPECT_EQ(doc<double>("1.x", read_f64_json, show_f64), "invalid number at line 1 column 3");
  EXPECT_EQ(doc<double>("1e", read_f64_json, show_f64), "EOF while parsing a value at line 1 column 2");
  EXPECT_EQ(doc<double>("1ex", read_f64_json, show_f64), "invalid number at line 1 column 3");
  EXPECT_EQ(doc<double>("-", read_f64_json, show_f64), "EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(doc<double>("-a", read_f64_json, show_f64), "invalid number at line 1 column 2");
  EXPECT_EQ(doc<double>("43123.45", read_f64_json, show_f64), "43123.45");
  EXPECT_EQ(doc<double>("1E3", read_f64_json, show_f64), "1000.0");
  EXPECT_EQ(doc<double>("2.2250738585072014e-308", read_f64_json, show_f64), "2.2250738585072014e-308");
  EXPECT_EQ(doc<double>("123456789012345678901234567890", read_f64_json, show_f64), "1.2345678901234568e+29");

  auto s = [](const std::string& v) { return v; };
  EXPECT_EQ(doc<std::string>("null", read_string_json, s), "invalid type: null, expected a string at line 1 column 4");
  EXPECT_EQ(doc<std::string>("\n\n  5", read_string_json, s), "invalid type: integer `5`, expected a string at line 3 column 3");
}

TEST(JsonRead, FloatsNarrowToF32) {
  TextReader r("3.4028235677973366e38");
  auto v = read_f32_json(r);
  ASSERT_TRUE(v);
  EXPECT_TRUE(std::isinf(*v));
  TextReader r2("0.1");
  EXPECT_EQ(*read_f32_json(r2), 0.1f);
}

TEST(JsonRead, OptionalsAndLists) {
  TextReader r("null");
  EXPECT_EQ(*read_opt_string_json(r), std::nullopt);
  TextReader r2(" nul");
  EXPECT_EQ(read_opt_string_json(r2).error().text(), "EOF while parsing a value at line 1 column 4");

  auto list = [](std::string_view text) {
    TextReader r(text);
    auto v = read_f32_list_json(r);
    if (!v) return v.error().text();
    std::string s;
    for (float f : *v) s += std::to_string(f) + ";";
    return s;
  };
  EXPECT_EQ(list("[1,2,]"), "trailing comma at line 1 column 6");
  EXPECT_EQ(list("[1 2]"), "expected `,` or `]` at line 1 column 4");
  EXPECT_EQ(list("[1,2"), "EOF while parsing a list at line 1 column 4");
  EXPECT_EQ(list("[1,"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(list("{}"), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(list("[]"), "");
  EXPECT_EQ(list("[true]"), "invalid type: boolean `true`, expected f32 at line 1 column 5");
}

TEST(JsonRead, StringEscapesAndSurrogates) {
  auto str = [](std::string_view text) {
    TextReader r(text);
    auto v = read_string_json(r);
    return v ? *v : v.error().text();
  };
  EXPECT_EQ(str("\"a\tb\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
  EXPECT_EQ(str(R"("\x")"), "invalid escape at line 1 column 3");
  EXPECT_EQ(str(R"("\u00zz")"), "invalid escape at line 1 column 7");
  EXPECT_EQ(str(R"("\u00)"), "EOF while parsing a string at line 1 column 5");
  EXPECT_EQ(str(R"("abc)"), "EOF while parsing a string at line 1 column 4");
  EXPECT_EQ(str(R"("\/\b\f\n\r\t\"\\\u00e9")"), "/\b\f\n\r\t\"\\\xC3\xA9");
  EXPECT_EQ(str("\"\xE8\xB4\xB5\""), "\xE8\xB4\xB5");
}

// A long text or list read from JSON takes its room once, not by doubling, which would
// hold up to twice what it reads: a string of escapes takes the room of its text at its
// first escape, a list of many elements that of the elements its text still holds. What
// is read is the same, and a list whose text breaks after the count is refused as before.
TEST(JsonRead, LongTextsAndListsTakeTheirRoomOnce) {
  // Each piece is a hundred letters and an escaped quote: 101 bytes once read.
  std::string escaped = "\"";
  for (int i = 0; i < 700; ++i) escaped += std::string(100, 'a') + R"(\")";
  escaped += "\"";
  TextReader sr(escaped);
  auto text = read_string_json(sr);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 70'700u);
  EXPECT_EQ(text->substr(99, 4), "a\"aa");
  EXPECT_LE(text->capacity(), escaped.size());

  for (const std::size_t n : {1023u, 1024u, 1025u, 5000u}) {
    std::string list = "[";
    for (std::size_t i = 0; i < n; ++i) list += (i ? "," : "") + std::to_string(i);
    list += "]";
    TextReader lr(list);
    auto read = JsonCodec<std::vector<std::uint64_t>>::read(lr);
    ASSERT_TRUE(read) << n;
    ASSERT_EQ(read->size(), n);
    EXPECT_EQ(read->back(), n - 1);
    if (n > 1024) {
      EXPECT_EQ(read->capacity(), n);
    }
  }
  std::string broken = "[";
  for (int i = 0; i < 3000; ++i) broken += std::to_string(i) + ",";
  broken += "x]";
  TextReader br(broken);
  auto refused = JsonCodec<std::vector<std::uint64_t>>::read(br);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "expected value at line 1 column " + std::to_string(broken.size() - 1));
}

// Reads numbers and sets `flag` once it has read `at`: the program quitting while a list
// is read.
struct QuitAt {
  static inline std::atomic<bool>* flag = nullptr;
  static inline std::uint64_t at = 0;
  static ReadResult<std::uint64_t> read(TextReader& r) {
    auto v = read_u64_json(r);
    if (v && *v == at) flag->store(true);
    return v;
  }
};

// Inside a StopReading scope a reader of a long text, made by whatever code reads it,
// stops at its next value once the flag is set: a list, a record's members, a text being
// stepped over. A reader made outside the scope, and one of a short text, read on.
TEST(JsonRead, AReaderInAStopReadingScopeStopsOnceItsFlagIsSet) {
  std::string list = "[";
  for (int i = 0; i < 20'000; ++i) list += (i ? "," : "") + std::to_string(i);
  list += "]";
  ASSERT_GT(list.size(), TextReader::kStoppableFrom);
  std::atomic<bool> quit{false};
  QuitAt::flag = &quit;
  QuitAt::at = 500;
  using Quitting = ListCodec<std::uint64_t, QuitAt>;
  {
    StopReading scope(&quit);
    TextReader r(list);
    auto read = Quitting::read(r);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "reading stopped");
    // Once set, a long text is not stepped over either, nor a record read.
    TextReader skip(list);
    EXPECT_EQ(skip.skip_value().error().message, "reading stopped");
    const std::string record = R"({"version":1,"exportedAtMs":1,"watchlists":[],"pad":")" + std::string(70'000, 'x') + "\"}";
    TextReader rec(record);
    EXPECT_FALSE(rec.skip_value());
    // A short text is read all the same.
    TextReader short_list("[1,2,3]");
    EXPECT_TRUE(JsonCodec<std::vector<std::uint64_t>>::read(short_list));
  }
  quit = false;
  TextReader outside(list);
  auto read = Quitting::read(outside);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 20'000u);
}

// Half a surrogate pair, as a text cut in the middle of an emoji escapes it, reads as
// U+FFFD; whatever follows it is read as itself. Through the value reader too, which
// takes the fast parser's path.
TEST(JsonRead, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string grin = "\xF0\x9F\x98\x80";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("\ud83d\ude00")", grin},
      {R"("\uD83D\uDE00")", grin},
      {R"("cut \ud83d")", "cut " + fffd},
      {R"("\ude00")", fffd},
      {R"("a\ude00b")", "a" + fffd + "b"},
      {R"("\ud83dx")", fffd + "x"},
      {R"("\ud83d\n")", fffd + "\n"},
      {R"("\ud83d\u0041")", fffd + "A"},
      {R"("\ud83d\ud83d\ude00")", fffd + grin},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\ud83d\ude0")", "invalid escape at line 1 column 13"},
      {R"("\ud83d)", "EOF while parsing a string at line 1 column 7"},
  };
  for (const auto& [text, expected] : cases) {
    TextReader r(text);
    auto s = read_string_json(r);
    EXPECT_EQ(s ? *s : s.error().text(), expected) << text;
    auto v = parse_json("[" + text + "]");
    const std::string from_value = v ? v->as_array()[0].as_string() : v.error().text();
    if (s) {
      EXPECT_EQ(from_value, expected) << text;
    }
    TextReader skip(text);
    EXPECT_EQ(skip.skip_value().has_value(), s.has_value()) << text;
  }
}

TEST(JsonRead, InvalidUtf8IsRefusedWithItsPosition) {
  const char* bad[] = {"\"a\xFF\"", "\"a\xC0\xAF\"", "\"a\xED\xA0\x80\"", "\"a\xF4\x90\x80\x80\"", "\"a\xE8\xB4\""};
  for (const char* t : bad) {
    TextReader r(t);
    auto v = read_string_json(r);
    ASSERT_FALSE(v) << t;
    EXPECT_EQ(v.error().text(), "invalid unicode code point at line 1 column 3") << t;
  }
}

TEST(JsonRead, NestingLimit) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(ok));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_json(deep).error().text(), "recursion limit exceeded at line 1 column 128");
  std::string objs;
  for (int i = 0; i < 128; ++i) objs += "{\"a\":";
  EXPECT_EQ(parse_json(objs).error().message, "recursion limit exceeded");
}

TEST(JsonRead, TreesFromText) {
  auto v = parse_json(R"({"b":1,"a":[1.0,-2,null,true,"x"],"b":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_json_text(*v), R"({"a":[1.0,-2,null,true,"x"],"b":2})");
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1}\n\n x", "trailing characters at line 3 column 2"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST(JsonRead, ObjectsOfRepeatedShapesKeepTheirOwnKeys) {
  // Key orders are reused between objects of one shape; they must never leak into an
  // object whose keys differ, repeat, or come in another order.
  auto v = parse_json(R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"c":6},{"b":7,"b":8},{"a":9,"b":10},{"b":11,"a":12},{"x":1}])");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_json_text(*v),
            R"([{"a":2,"b":1},{"a":4,"b":3},{"b":5,"c":6},{"b":8},{"a":9,"b":10},{"a":12,"b":11},{"x":1}])");
  std::string many = "[";
  for (int i = 0; i < 20; ++i) many += (i ? "," : "") + std::string("{\"k") + std::to_string(i % 11) + "\":1,\"a\":" + std::to_string(i) + "}";
  many += "]";
  auto w = parse_json(many);
  ASSERT_TRUE(w);
  for (std::size_t i = 0; i < w->as_array().size(); ++i) {
    const auto& o = w->as_array()[i].as_object();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o.begin()->first, "a");
    EXPECT_EQ(o.begin()->second, JsonValue::from_u64(i));
    EXPECT_EQ((o.begin() + 1)->first, "k" + std::to_string(i % 11));
  }
}

// One reader failing again and again, forward and back (a frame of many unreadable
// values): every error still names its own line and column.
TEST(JsonRead, ARestartedReaderPlacesEveryErrorOnItsOwnLine) {
  const std::string text = "[}\n  [}\n\n [1 }\n[}";
  TextReader r(text);
  auto fail_at = [&](std::size_t at) {
    r.restart_at(at);
    auto s = r.skip_value();
    return s ? std::string("read") : s.error().text();
  };
  EXPECT_EQ(fail_at(text.find("[1")), "expected `,` or `]` at line 4 column 5");
  EXPECT_EQ(fail_at(0), "expected value at line 1 column 2");
  EXPECT_EQ(fail_at(5), "expected value at line 2 column 4");
  EXPECT_EQ(fail_at(text.rfind('[')), "expected value at line 5 column 2");
  EXPECT_EQ(fail_at(text.find("[1")), "expected `,` or `]` at line 4 column 5");
  // The nesting budget comes back whole with every restart.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  TextReader d(deep);
  for (int i = 0; i < 3; ++i) {
    d.restart_at(1);
    EXPECT_TRUE(d.skip_value()) << i;
    d.restart_at(0);
    EXPECT_FALSE(d.skip_value()) << i;
  }
}

TEST(JsonRead, SkippingIsIterativeAndChecksSyntax) {
  // Deeper than the stack would take recursively: refused by the nesting budget, not a crash.
  std::string deep = "{\"unknown\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  TextReader r(deep);
  ASSERT_EQ(r.skip_ws(), '{');
  r.eat();
  MapAccess m;
  ASSERT_TRUE(m.next_key(r));
  ASSERT_TRUE(MapAccess::colon(r));
  auto s = r.skip_value();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "recursion limit exceeded");

  struct Case {
    const char* text;
    const char* error;  // nullptr: skipped cleanly
  } cases[] = {
      {R"({"a":[1,{"b":null}],"c":"\u00e9"})", nullptr},
      {"[[],{}]", nullptr},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
  };
  for (const auto& c : cases) {
    TextReader t(c.text);
    auto st = t.skip_value();
    if (!c.error) {
      EXPECT_TRUE(st) << c.text;
      EXPECT_TRUE(t.end()) << c.text;
      EXPECT_EQ(t.depth_budget(), 128u);
    } else {
      ASSERT_FALSE(st) << c.text;
      EXPECT_EQ(st.error().text(), c.error) << c.text;
    }
  }
}

enum class Adjustment { NONE, QFQ, HFQ };
}  // namespace

template <>
struct EnumTraits<Adjustment> {
  static constexpr std::array<std::string_view, 3> names{"NONE", "QFQ", "HFQ"};
};

namespace {

TEST(JsonRead, EnumerationForms) {
  auto text = [](std::string_view t) {
    auto v = from_json<Adjustment>(t);
    return v ? std::string(enum_name(*v)) : v.error().text();
  };
  EXPECT_EQ(text(R"("QFQ")"), "QFQ");
  EXPECT_EQ(text(R"({"QFQ":null})"), "QFQ");
  EXPECT_EQ(text(R"({ "HFQ" : null })"), "HFQ");
  EXPECT_EQ(text(R"({"QFQ":1})"), "invalid type: integer `1`, expected unit at line 1 column 8");
  EXPECT_EQ(text(R"("XYZ")"), "unknown variant `XYZ`, expected one of `NONE`, `QFQ`, `HFQ` at line 1 column 5");
  EXPECT_EQ(text(R"("qfq")"), "unknown variant `qfq`, expected one of `NONE`, `QFQ`, `HFQ` at line 1 column 5");
  EXPECT_EQ(text("5"), "expected value at line 1 column 1");
  EXPECT_EQ(text(R"({"QFQ":null,"HFQ":null})"), "expected value at line 1 column 11");
  EXPECT_EQ(text(R"({5:null})"), "invalid type: integer `5`, expected variant identifier at line 1 column 2");

  auto value = [](const JsonValue& v) {
    auto r = from_value<Adjustment>(v);
    return r ? std::string(enum_name(*r)) : r.error().text();
  };
  JsonObject one;
  one.insert_or_assign("QFQ", JsonValue());
  EXPECT_EQ(value(JsonValue(one)), "QFQ");
  EXPECT_EQ(value(JsonValue(JsonObject{})), "invalid value: map, expected map with a single key");
  JsonObject two = one;
  two.insert_or_assign("HFQ", JsonValue());
  EXPECT_EQ(value(JsonValue(two)), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value(JsonValue::from_u64(5)), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(value(JsonValue("XYZ")), "unknown variant `XYZ`, expected one of `NONE`, `QFQ`, `HFQ`");
  JsonObject bad;
  bad.insert_or_assign("QFQ", JsonValue(true));
  EXPECT_EQ(value(JsonValue(bad)), "invalid type: boolean `true`, expected unit");
}

TEST(JsonRead, NameListsUseOrAndOneOf) {
  std::string_view a[] = {"A"};
  std::string_view ab[] = {"A", "B"};
  EXPECT_EQ(unknown_variant("x", a), "unknown variant `x`, expected `A`");
  EXPECT_EQ(unknown_variant("x", ab), "unknown variant `x`, expected `A` or `B`");
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
  // A long list is named in part, so that the reason stays small whatever the record.
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("member" + std::to_string(i));
  const std::vector<std::string_view> many(names.begin(), names.end());
  const std::string reason = unknown_field("x", many);
  EXPECT_EQ(reason.rfind("unknown field `x`, expected one of `member0`, `member1`, ", 0), 0u) << reason;
  EXPECT_TRUE(reason.ends_with(", \u2026")) << reason;
  EXPECT_LE(reason.size(), 140u) << reason;
}

// What a reason quotes of a page's text is an excerpt: at most 64 bytes once written in a
// JSON string, cut before a code point, and "…" when cut; quotes, backslashes and control
// characters count as what they are written as.
TEST(JsonRead, ReasonsQuoteAnExcerptOfWhatTheyWereGiven) {
  const auto written = [](const std::string& s) {
    std::string out;
    write_string(out, s);
    return out.size() - 2;
  };
  struct Case {
    const char* what;
    std::string text;
    std::string excerpt;
  };
  const Case cases[] = {
      {"64 letters", std::string(64, 'a'), std::string(64, 'a')},
      {"65 letters", std::string(65, 'a'), std::string(64, 'a') + "\u2026"},
      {"quotes take two", std::string(40, '"'), std::string(32, '"') + "\u2026"},
      {"control characters take six", std::string(20, '\x01'), std::string(10, '\x01') + "\u2026"},
      {"a code point stays whole", std::string(63, 'a') + "\u03a9", std::string(63, 'a') + "\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::excerpt(c.text), c.excerpt) << c.what;
    EXPECT_LE(written(unicode::excerpt(c.text)), unicode::kLongestExcerpt + 3) << c.what;
  }
  // A reason quotes its own escapes within the same bound, however long the text.
  for (const std::string& text : {std::string(1 << 20, '"'), std::string(1 << 20, '\x01'), std::string(100'000, 'x')}) {
    const std::string quoted = Unexpected::string(text).text;
    EXPECT_LE(written(quoted), unicode::kLongestExcerpt + 3 + written("string \"\"")) << quoted;
    EXPECT_TRUE(quoted.ends_with("\u2026\"")) << quoted;
  }
  EXPECT_EQ(Unexpected::string(std::string(64, 'a')).text, "string \"" + std::string(64, 'a') + "\"");
}

TEST(JsonRead, ScalarsFromParsedValues) {
  EXPECT_EQ(read_string_value(JsonValue()).error().text(), "invalid type: null, expected a string");
  EXPECT_EQ(read_u8_value(JsonValue::from_u64(256)).error().text(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_u64_value(JsonValue::from_i64(-1)).error().text(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_i64_value(JsonValue::from_f64(5.0)).error().text(), "invalid type: floating point `5.0`, expected i64");
  EXPECT_EQ(*read_f64_value(JsonValue::from_i64(-3)), -3.0);
  EXPECT_EQ(*read_f32_value(JsonValue::from_f64(0.1)), 0.1f);
  EXPECT_EQ(read_f64_value(JsonValue("5")).error().text(), "invalid type: string \"5\", expected f64");
  EXPECT_EQ(*read_opt_f64_value_ref(JsonValue()), std::nullopt);
  EXPECT_EQ(read_opt_u64_value_ref(JsonValue::from_i64(-1)).error().text(), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(read_bool_value(JsonValue(JsonArray{})).error().text(), "invalid type: sequence, expected a boolean");
  EXPECT_EQ(read_bool_value(JsonValue(JsonObject{})).error().text(), "invalid type: map, expected a boolean");
  EXPECT_EQ(Unexpected::string("a\"b\\c\n\x01").text, "string \"a\\\"b\\\\c\\n\\u{1}\"");
}

}  // namespace
}  // namespace qx::json
