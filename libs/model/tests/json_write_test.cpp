#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qx/model/json_write.hpp"

namespace qx::json {
namespace {

std::string f64(double v) {
  std::string s;
  write_f64(s, v);
  return s;
}
std::string f32(float v) {
  std::string s;
  write_f32(s, v);
  return s;
}

TEST(JsonWrite, F64FollowsTheNumberRule) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.00000015, "1.5e-7"},
      {0.0015, "0.0015"},
      {1234.5, "1234.5"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {123456789012345.6, "123456789012345.6"},
      {1e21, "1e+21"},
      {1.8446744073709552e19, "1.8446744073709552e+19"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.v), c.text) << c.text;
}

TEST(JsonWrite, F32UsesItsOwnDigitsAndWindow) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {123456789.0f, "123456790.0"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.v), c.text) << c.text;
}

TEST(JsonWrite, IntegersAtTheirLimits) {
  std::string s;
  write_i64(s, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(s, "-9223372036854775808");
  s.clear();
  write_u64(s, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(s, "18446744073709551615");
  s.clear();
  write_u64(s, 0);
  EXPECT_EQ(s, "0");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"\t\n\"\\\x01/", R"("\t\n\"\\\u0001/")"},
      {std::string("\x00\x1f\x7f", 3), R"("\u0000\u001f)" "\x7f" R"(")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"贵州茅台", "\"贵州茅台\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    std::string s;
    write_string(s, c.in);
    EXPECT_EQ(s, c.out);
  }
}

TEST(JsonWrite, EscapesAtEveryPositionAndLength) {
  // Strings are copied a word or sixteen bytes at a time; an escape must be found
  // wherever it falls, in the string writer and in the tree writer alike.
  auto reference = [](const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == 0x01) out += "\\u0001";
      else out += static_cast<char>(c);
    }
    return out + "\"";
  };
  for (std::size_t n = 0; n <= 70; ++n) {
    std::string plain;
    // Letters between non-ASCII bytes, which are copied as they are.
    for (std::size_t i = 0; i < n; ++i) plain += i % 2 ? static_cast<char>('a' + i % 26) : '\xC3';
    for (std::size_t at = 0; at <= n; ++at) {
      for (char special : {'"', '\\', '\n', '\x01', 'z'}) {
        std::string s = plain;
        if (at < n) s[at] = special;
        std::string direct;
        write_string(direct, s);
        ASSERT_EQ(direct, reference(s)) << n << " " << at;
        ASSERT_EQ(to_json_text(JsonValue(s)), direct) << n << " " << at;
        JsonObject o;
        o.insert_or_assign(s, JsonValue(s));
        ASSERT_EQ(to_json_text(JsonValue(std::move(o))), "{" + direct + ":" + direct + "}");
      }
    }
  }
}

TEST(JsonWrite, TreeTextAppendsAndOutgrowsItsFirstGuess) {
  // Escapes can make the text longer than the size the writer planned for.
  std::string out = "prefix:";
  JsonArray a;
  for (int i = 0; i < 2000; ++i) a.push_back(JsonValue(std::string(40, '\x01')));
  write_json_value_text(JsonValue(std::move(a)), out);
  std::string element = "\"";
  for (int i = 0; i < 40; ++i) element += "\\u0001";
  element += "\"";
  std::string expected = "prefix:[";
  for (int i = 0; i < 2000; ++i) expected += (i ? "," : "") + element;
  EXPECT_EQ(out, expected + "]");

  // Long arrays are sized by their first elements; rows unlike those still come out whole.
  for (bool long_first : {false, true}) {
    JsonArray rows;
    std::string text = "[";
    for (int i = 0; i < 1000; ++i) {
      std::string s((i < 16) == long_first ? 300 : 1, 'x');
      text += (i ? ",\"" : "\"") + s + "\"";
      rows.push_back(JsonValue(std::move(s)));
    }
    EXPECT_EQ(to_json_text(JsonValue(std::move(rows))), text + "]");
  }
}

TEST(JsonWrite, MemberWritersWriteNullForAbsentAndNonFinite) {
  std::string out = "{";
  ObjectWriter w(out);
  write_json_field_opt_f64(w, "a", std::nullopt);
  write_json_field_opt_f64(w, "b", std::numeric_limits<double>::quiet_NaN());
  write_json_field_opt_string(w, "c", std::nullopt);
  write_json_field_string_list(w, "d", {});
  write_json_field_string_set(w, "e", {"b", "a"});
  write_json_field_number_map(w, "f", {});
  write_json_field_number_map(w, "g", {{"y", 1.0}, {"x", std::numeric_limits<double>::infinity()}});
  write_json_field_opt_f32_list(w, "h", std::vector<float>{0.1f, NAN});
  write_json_field_time_value_pair_list(w, "i", {{1700000000000, 2.5}, {1700000000000, NAN}});
  write_json_field_point_pair_list(w, "j", {{1.0, -0.5}});
  write_json_field_opt_u32(w, "k", std::nullopt);
  write_json_field_i64(w, "l", -3);
  write_json_field_opt_f32(w, "m", 0.1f);
  out += "}";
  EXPECT_EQ(out,
            R"({"a":null,"b":null,"c":null,"d":[],"e":["a","b"],"f":{},"g":{"x":null,"y":1.0},)"
            R"("h":[0.1,null],"i":[[1700000000000,2.5],[1700000000000,null]],"j":[[1.0,-0.5]],"k":null,"l":-3,"m":0.1})");
}

TEST(JsonWrite, EmptyObjectHasNoMembers) {
  std::string out = "{";
  ObjectWriter w(out);
  out += "}";
  EXPECT_EQ(out, "{}");
}

TEST(JsonWrite, ValueTreeKeepsKeysInByteOrderAndLastInsertWins) {
  ObjectBuilder b;
  write_json_value_field_string(b, "b", "1");
  write_json_value_field_string(b, "a", "2");
  write_json_value_field_string(b, "B", "3");
  write_json_value_field_i64(b, "x", -1);
  write_json_value_field_i64(b, "x", 7);
  JsonValue v = std::move(b).finish();
  EXPECT_EQ(to_json_text(v), R"({"B":"3","a":"2","b":"1","x":7})");
  EXPECT_EQ(v.as_object().find("x")->kind(), JsonKind::Unsigned);
}

TEST(JsonWrite, F32WidensExactlyInTrees) {
  ObjectBuilder b;
  write_json_value_field_f32(b, "v", 0.1f);
  write_json_value_field_f64(b, "n", NAN);
  write_json_value_field_opt_f32_list(b, "l", std::vector<float>{0.5f, INFINITY});
  write_json_value_field_number_map(b, "m", {{"k", NAN}});
  EXPECT_EQ(to_json_text(std::move(b).finish()), R"({"l":[0.5,null],"m":{"k":null},"n":null,"v":0.10000000149011612})");
}

TEST(JsonWrite, FreeValuesKeepNumberKinds) {
  JsonArray a;
  a.push_back(JsonValue::from_u64(1));
  a.push_back(JsonValue::from_f64(1.0));
  a.push_back(JsonValue::from_i64(-5));
  a.push_back(JsonValue());
  a.push_back(JsonValue(true));
  a.push_back(JsonValue(JsonArray{}));
  a.push_back(JsonValue(JsonObject{}));
  EXPECT_EQ(to_json_text(JsonValue(std::move(a))), "[1,1.0,-5,null,true,[],{}]");
}

TEST(JsonWrite, NumberMapInIterationOrder) {
  std::string out;
  write_number_map_json({}, out);
  EXPECT_EQ(out, "{}");
  out.clear();
  write_number_map_json({{"upper", 2.0}}, out);
  EXPECT_EQ(out, R"({"upper":2.0})");
}

}  // namespace
}  // namespace qx::json

#include "qx/model/symbol.hpp"

namespace qx::json {
namespace {

TEST(JsonWrite, SymbolTextMapUsesSymbolTexts) {
  std::string out;
  write_symbol_id_text_map_json({}, out);
  EXPECT_EQ(out, "{}");
  out.clear();
  write_symbol_id_text_map_json({{*SymbolId::parse("US:NASDAQ:NVDA"), "stale \"quote\""}}, out);
  EXPECT_EQ(out, R"({"US:NASDAQ:NVDA":"stale \"quote\""})");
}

}  // namespace
}  // namespace qx::json
