/*
 * Feeds JSON argument text to read_indicator_spec_list_arg and checks both the requests it yields
 * and the exact wording of its refusals. The first test runs a table through read_specs, which
 * folds success and failure into one string. The second builds lists exactly at and one past each
 * bound, then reads them three ways: as a parsed value, as a slice of a longer message, and
 * through indicator_spec_list_text_reason. The routes must agree on acceptance, on the reason and
 * on its code.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qx/math/indicator_request.hpp"

namespace qx {
namespace {

// Returns either the refusal's message or one "CODE(n);" per request, n being the number of
// parameters, so a single string comparison covers both outcomes. The argument must be valid JSON,
// as the parse result is dereferenced unchecked.
std::string read_specs(std::string_view args) {
  auto v = json::parse_json(args);
  auto r = read_indicator_spec_list_arg("compute_chart_indicators", CommandPayload(*v));
  if (!r) return r.error().message();
  std::string s;
  for (const auto& q : *r) s += q.kind.code() + "(" + std::to_string(q.params.size()) + ");";
  return s;
}

// A request may be an object or an array of kind and optional parameters. In the first row the
// kinds come back trimmed, and "Params" with a capital P counts as an unknown key: its 5 is
// ignored and the count stays 0, whereas a lower-case "params" of 5 is refused as not a map.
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
  // The argument text is streamed so that a failing row can be told from the others.
  for (const auto& c : cases) EXPECT_EQ(read_specs(c.args), c.result) << c.args;
}

// A list holds at most 256 requests, and a request at most 64 parameters (in either of
// its forms), read from a value or from its text, and the text's reason tells the same;
// each bound is told by its code, whichever way the list was read. A list at the bounds
// reads.
TEST(IndicatorRequests, ListsAndParametersHoldAtMostTheirBounds) {
  // Joins n generated items with commas, none before the first, so the result can be wrapped in
  // either brackets or braces.
  const auto joined = [](std::size_t n, const std::function<std::string(std::size_t)>& item) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item(i);
    return out;
  };
  // The index makes each name distinct, so n entries remain n parameters: params(2) gives
  // {"p0":1,"p1":1}.
  const auto params = [&](std::size_t n) {
    return "{" + joined(n, [](std::size_t i) { return "\"p" + std::to_string(i) + "\":1"; }) + "}";
  };
  struct Case {
    const char* what;
    // Builds the JSON text of a list in which the counted thing occurs n times.
    std::function<std::string(std::size_t)> list;
    std::size_t bound;
    std::string reason;  // past the bound
    std::string code;
    std::string code_in_argument;  // of the argument's refusal's detail
    // Measures what was read, so that a list at the bound is shown to be kept whole and not cut
    // short.
    std::function<std::size_t(const std::vector<IndicatorSpecRequest>&)> count;
  };
  const auto requests = [](const std::vector<IndicatorSpecRequest>& r) { return r.size(); };
  // The parameter cases hold a single request, so its parameters are the ones to count.
  const auto members = [](const std::vector<IndicatorSpecRequest>& r) { return r.at(0).params.size(); };
  // The lambdas capture the helpers above by reference, which is sound because the table never
  // leaves this test.
  const std::vector<Case> cases = {
      {"requests",
       [&](std::size_t n) { return "[" + joined(n, [](std::size_t) { return std::string(R"({"kind":"SMA","params":{"length":20}})"); }) + "]"; },
       256, "invalid length 257, expected at most 256 indicator requests", "tooManyIndicatorRequests",
       "tooManyIndicatorRequests", requests},
      {"parameters", [&](std::size_t n) { return R"([{"kind":"SMA","params":)" + params(n) + "}]"; }, 64,
       "invalid length 65, expected at most 64 indicator parameters", "tooManyIndicatorParams", "tooManyIndicatorParams",
       members},
      {"parameters, array form", [&](std::size_t n) { return R"([["SMA",)" + params(n) + "]]"; }, 64,
       "invalid length 65, expected at most 64 indicator parameters", "tooManyIndicatorParams", "tooManyIndicatorParams",
       members},
  };
  for (const auto& c : cases) {
    // Checks the last accepted size and the first refused one, for example 256 and 257 requests.
    for (const std::size_t n : {c.bound, c.bound + 1}) {
      const std::string args = R"({"specs":)" + c.list(n) + "}";
      const std::string head = R"({"t":"call","args":)";
      // The arguments sit inside a larger message and are found by offset and length; the offset
      // here is 19, the length of head. A reader that ignored either number would trip over the
      // text around them.
      const auto as_text = CommandPayload::text(head + args + "}", head.size(), args.size());
      const auto from_text = read_indicator_spec_list_arg("compute_chart_indicators", as_text);
      const auto from_value =
          read_indicator_spec_list_arg("compute_chart_indicators", CommandPayload(*json::parse_json(args)));
      // Takes the bare list without the enclosing argument object, so its reason lacks the
      // "invalid args" prefix that the other two routes add.
      const auto reason = indicator_spec_list_text_reason(c.list(n));
      if (n == c.bound) {
        ASSERT_TRUE(from_text.has_value()) << c.what;
        EXPECT_EQ(c.count(*from_text), n) << c.what;
        ASSERT_TRUE(from_value.has_value()) << c.what;
        EXPECT_EQ(c.count(*from_value), n) << c.what;
        // gtest evaluates the streamed part only when the check fails, so reason is not
        // dereferenced while it is empty.
        EXPECT_FALSE(reason.has_value()) << c.what << ": " << reason->text;
      } else {
        const std::string refusal = "invalid args `specs` for command `compute_chart_indicators`: " + c.reason;
        // Finds the code nested in the refusal's "detail" argument. A detail without a sentence
        // gives an empty string and an absent one gives "no detail", so the two failures read
        // differently.
        const auto detail_code = [](const ArgumentError& e) {
          for (const auto& a : e.refusal().args)
            if (a.name == "detail") return a.sentence ? a.sentence->code : std::string();
          return std::string("no detail");
        };
        ASSERT_FALSE(from_text.has_value()) << c.what;
        EXPECT_EQ(from_text.error().message(), refusal);
        EXPECT_EQ(detail_code(from_text.error()), c.code_in_argument) << c.what;
        ASSERT_FALSE(from_value.has_value()) << c.what;
        EXPECT_EQ(from_value.error().message(), refusal);
        EXPECT_EQ(detail_code(from_value.error()), c.code_in_argument) << c.what;
        ASSERT_TRUE(reason.has_value()) << c.what;
        EXPECT_EQ(reason->text, c.reason) << c.what;
        EXPECT_EQ(reason->code, c.code) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace qx
