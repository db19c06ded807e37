// The fast tree parser must be invisible: every text gives exactly what the careful
// parser gives, the same value or the same error at the same position.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json_scan.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"

namespace qx::json {
namespace {

// The outcome as one comparable text; values are compared as trees too.
void expect_same(std::string_view text) {
  auto fast = parse_json(text);
  auto careful = scan::parse_json_careful(text);
  ASSERT_EQ(bool(fast), bool(careful)) << text;
  if (fast) {
    EXPECT_EQ(*fast, *careful) << text;
    EXPECT_EQ(to_json_text(*fast), to_json_text(*careful)) << text;
    // Good text never takes the slow way round: the fast parser itself took it.
    std::size_t pos = 0;
    JsonValue v;
    ASSERT_TRUE(scan::fast_value(text, pos, TextReader::kNestingBudget, v)) << text;
    EXPECT_EQ(v, *careful) << text;
  } else {
    EXPECT_EQ(fast.error().text(), careful.error().text()) << text;
  }
}

const char* const kDocuments[] = {
    // numbers: kinds, limits, the exact and the from_chars paths, range
    "0", "-0", "-0.0", "1", "-1", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
    "-9223372036854775809", "99999999999999999999", "1234567890123456789", "12345678901234567890",
    "0.1234567890123456789", "1234567890.1234567890", "123456789012345678901234567890.5", "1e22", "1e23", "9007199254740993",
    "9007199254740993.0", "1.7976931348623157e308", "1.7976931348623159e308", "1e400", "-1e400", "1e-400", "-1e-400",
    "0.000000000000000000000000000001e-300", "1e99999999999", "1E+2", "1e-2", "2.5E-3", "01", "-01", "1.", "1.e5",
    "-", "-x", ".5", "1e", "1e+", "1ex", "+1", "0x10", "1.5e308", "4.9e-324", "2.4e-324", "00",
    // strings: escapes, surrogates, UTF-8, controls
    R"("")", R"("plain ascii text that is longer than sixteen bytes")", R"("\"\\\/\b\f\n\r\t")", R"("\u00e9\u4e2d")",
    R"("\ud83d\ude00")", R"("\ud83d")", R"("\ud83dx")", R"("\ud83d\u0041")", R"("\ude00")", R"("\u12")",
    R"("\u12g4")", R"("\x")", "\"caf\xc3\xa9 \xe8\xb4\xb5\xe5\xb7\x9e\"", "\"\xc3\"", "\"\xc0\xaf\"",
    "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xf0\x9f\x98\x80\"", "\"tab\there\"", "\"nul\x01\"", "\"open",
    "\"escape at end\\", "\"0123456789abcdef\x7f\"", "\"0123456789abcde\\n0123456789abcdef\"",
    // literals
    "true", "false", "null", "tru", "nul", "falsy", "nullx", "truefalse", "t", "n",
    // containers, white space and punctuation
    "[]", "{}", "[ ]", "{ }", " \t\r\n[ 1 , 2 ]\n", "[1,]", "[,1]", "[1 2]", "[1,,2]", "[", "]", "{", "}",
    R"({"a":1,})", R"({"a" 1})", R"({"a":})", R"({1:2})", R"({"a":1 "b":2})", R"({"a":1)", R"({"a")",
    R"({"a":[1,{"b":null}]})", "[1] 2", "[1] ", "{\"a\":1}\n\n x", "[[[[]]]]", "[{}]", "[[],{}]",
    // objects: order, duplicates, repeated shapes
    R"({"b":1,"a":2})", R"({"a":1,"a":2})", R"({"b":1,"a":2,"b":3})",
    R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"a":6,"b":7},{"a":8,"b":9},{"b":10}])",
    R"([{"axb":1,"c":2},{"ayb":3,"c":4},{"axb":5,"c":6}])",
    R"([{"k":1,"":2},{"k":3,"":4}])",
};

TEST(JsonFastRead, AgreesWithTheCarefulParser) {
  for (const char* text : kDocuments) expect_same(text);
}

TEST(JsonFastRead, AgreesOnEveryCutOfADocument) {
  // Cutting a document anywhere exercises each "EOF while ..." path of both parsers.
  const std::string doc =
      R"({"symbols":[{"symbol":"BTCUSDT","filters":[{"minPrice":"0.01","stepSize":1e-5}],"n":-12,"x":1.5,)"
      R"("ok":true,"no":false,"none":null,"name":"\u8d35\u5dde caf)" "\xc3\xa9" R"("}],"t":1765600000000})";
  ASSERT_TRUE(parse_json(doc));
  for (std::size_t n = 0; n <= doc.size(); ++n) expect_same(std::string_view(doc).substr(0, n));
}

TEST(JsonFastRead, AgreesOnMutatedDocuments) {
  // Seeded, so a failure repeats: every mutation must give both parsers' outcome alike.
  const std::string seeds[] = {
      R"({"code":"0","data":[["1700000000000","37000.1","37010.5","36990.0","37005.2","12.5","462565.0","1"]]})",
      R"([{"b":1,"a":[1.0,-2,null,true,"x\n\u00e9"],"b":2},{"a":{},"b":[]},1e-7,18446744073709551615])",
  };
  const char alphabet[] = "{}[]\":,\\ -+.0123456789eEtrufalsn\x01\x7f\xc3\xa9\xed\xf4u";
  std::mt19937 rng(20261213);
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = rng() % text.size();
        const char c = alphabet[rng() % (sizeof alphabet - 1)];
        switch (rng() % 3) {
          case 0: text[at] = c; break;
          case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
          default: text.erase(at, 1);
        }
      }
      expect_same(text);
      if (HasFatalFailure()) return;
    }
  }
}

// A long array takes the room of its elements once, counted ahead, instead of
// doubling: no unused slots, and no moment that holds the old block beside a new one
// twice its size. Commas and brackets inside strings and nested values are no
// elements of it.
TEST(JsonFastRead, ALongArrayTakesExactlyTheRoomOfItsElements) {
  constexpr std::size_t kLength = 70000;  // past the length from which arrays count
  std::string text = "[";
  for (std::size_t i = 0; i < kLength; ++i) {
    if (i) text += ", ";
    switch (i % 1000) {
      case 1:
        text += R"("a,b]\"c\\")";
        break;
      case 2:
        text += R"([1,[2,3],{"k":[4,5]}])";
        break;
      case 3:
        text += R"({"x":",}{[","y":[6,7]})";
        break;
      default:
        text += std::to_string(i % 10);
        break;
    }
  }
  text += "]";
  expect_same(text);
  auto v = parse_json(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_array().size(), kLength);
  EXPECT_EQ(v->as_array().capacity(), kLength);
  // Cut short, the count finds no end; both parsers still agree.
  expect_same(std::string_view(text).substr(0, text.size() - 1));
}

TEST(JsonFastRead, NestingLimitAgrees) {
  for (int depth : {126, 127, 128, 129}) {
    expect_same(std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'));
    std::string objs;
    for (int i = 0; i < depth; ++i) objs += "{\"a\":";
    objs += "1" + std::string(static_cast<std::size_t>(depth), '}');
    expect_same(objs);
  }
}

TEST(JsonFastRead, ValueInsideATextKeepsPositionAndBudget) {
  // A record reader hands over the rest of its text and its remaining budget.
  TextReader r(R"([{"b":1,"a":[2]} , 3])");
  ASSERT_TRUE(r.enter());
  r.eat();
  auto v = read_value_json(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(to_json_text(*v), R"({"a":[2],"b":1})");
  EXPECT_EQ(r.index(), 16u);

  // One level used by the caller: 126 more still fit, 127 do not.
  std::string text = "[" + std::string(126, '[') + std::string(126, ']') + "]";
  TextReader ok(text);
  ASSERT_TRUE(ok.enter());
  ok.eat();
  EXPECT_TRUE(read_value_json(ok));
  text = "[" + std::string(127, '[') + std::string(127, ']') + "]";
  TextReader deep(text);
  ASSERT_TRUE(deep.enter());
  deep.eat();
  auto e = read_value_json(deep);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonFastRead, RepeatedDocumentsKeepTheirOwnKeys) {
  // Key orders outlive one document; a later document with other keys of the same
  // count, first and last byte must still get its own.
  auto a = parse_json(R"({"zeta":1,"alpha":2,"mid":3})");
  auto b = parse_json(R"({"zxta":1,"alpha":2,"mod":3})");
  auto c = parse_json(R"({"mod":1,"alpha":2,"zxta":3})");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(to_json_text(*a), R"({"alpha":2,"mid":3,"zeta":1})");
  EXPECT_EQ(to_json_text(*b), R"({"alpha":2,"mod":3,"zxta":1})");
  EXPECT_EQ(to_json_text(*c), R"({"alpha":2,"mod":1,"zxta":3})");
}

}  // namespace
}  // namespace qx::json
