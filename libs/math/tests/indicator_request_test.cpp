#include <gtest/gtest.h>

#include "qx/math/indicator_request.hpp"

namespace qx {
namespace {

std::string read_specs(std::string_view args) {
  auto v = json::parse_json(args);
  auto r = read_indicator_spec_list_arg("compute_chart_indicators", CommandPayload(*v));
  if (!r) return r.error().message();
  std::string s;
  for (const auto& q : *r) s += q.kind.code() + "(" + std::to_string(q.params.size()) + ");";
  return s;
}

TEST(IndicatorRequests, ReadRulesAndArgumentErrors) {
  struct Case {
    const char* args;
    const char* result;
  } cases[] = {
      {R"({"specs":[{"kind":" RSI "},["MACD"],["SMA",{"length":20}],{"kind":"CUSTOM: my-ind ","Params":5}]})",
       "RSI(0);MACD(0);SMA(1);CUSTOM:my-ind(0);"},
      {R"({"specs":[{"kind":"SMA2"}]})",
       "invalid args `specs` for command `compute_chart_indicators`: unknown indicator kind 'SMA2'"},
      {R"({"specs":[{"kind":"custom:abc"}]})",
       "invalid args `specs` for command `compute_chart_indicators`: unknown indicator kind 'custom:abc'"},
      {R"({"specs":[{"kind":"CUSTOM:"}]})",
       "invalid args `specs` for command `compute_chart_indicators`: invalid custom indicator id ''"},
      {R"({"specs":[{"kind":5}]})",
       "invalid args `specs` for command `compute_chart_indicators`: invalid type: integer `5`, expected a string"},
      {R"({"specs":[{"kind":"SMA","params":5}]})",
       "invalid args `specs` for command `compute_chart_indicators`: invalid type: integer `5`, expected a map"},
      {R"({"specs":[{"params":{}}]})", "invalid args `specs` for command `compute_chart_indicators`: missing field `kind`"},
      {R"({"specs":[[]]})",
       "invalid args `specs` for command `compute_chart_indicators`: invalid length 0, expected struct "
       "IndicatorSpecRequest with 2 elements"},
      {R"({"specs":[["SMA",{},1]]})",
       "invalid args `specs` for command `compute_chart_indicators`: invalid length 3, expected fewer elements in array"},
      {R"({"specs":"SMA"})",
       "invalid args `specs` for command `compute_chart_indicators`: invalid type: string \"SMA\", expected a sequence"},
      {R"({})",
       "invalid args `specs` for command `compute_chart_indicators`: command compute_chart_indicators missing required "
       "key specs"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_specs(c.args), c.result) << c.args;
}

// A list holds at most 256 requests, read from a value or from its text, and the text's
// reason tells the same; a list at the bound reads.
TEST(IndicatorRequests, AListHoldsAtMostTheBoundOfRequests) {
  const auto list = [](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"kind":"SMA","params":{"length":20}})";
    return out + "]";
  };
  const std::string refusal =
      "invalid args `specs` for command `compute_chart_indicators`: invalid length 257, expected at most 256 indicator "
      "requests";
  for (const std::size_t n : {std::size_t{256}, std::size_t{257}}) {
    const std::string args = R"({"specs":)" + list(n) + "}";
    const std::string head = R"({"t":"call","args":)";
    const auto as_text = CommandPayload::text(head + args + "}", head.size(), args.size());
    const auto from_text = read_indicator_spec_list_arg("compute_chart_indicators", as_text);
    const auto from_value = read_indicator_spec_list_arg("compute_chart_indicators", CommandPayload(*json::parse_json(args)));
    const auto reason = indicator_spec_list_text_reason(list(n));
    if (n == 256) {
      ASSERT_TRUE(from_text.has_value());
      EXPECT_EQ(from_text->size(), 256u);
      ASSERT_TRUE(from_value.has_value());
      EXPECT_EQ(from_value->size(), 256u);
      EXPECT_FALSE(reason.has_value()) << *reason;
    } else {
      ASSERT_FALSE(from_text.has_value());
      EXPECT_EQ(from_text.error().message(), refusal);
      ASSERT_FALSE(from_value.has_value());
      EXPECT_EQ(from_value.error().message(), refusal);
      EXPECT_EQ(reason, "invalid length 257, expected at most 256 indicator requests");
    }
  }
}

}  // namespace
}  // namespace qx
