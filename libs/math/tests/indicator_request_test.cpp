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

}  // namespace
}  // namespace qx
