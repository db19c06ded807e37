/*
 * Pins how condition trees and operands are read from JSON and written back. Most inputs take two
 * routes, straight from text and through a parsed value, and check_both turns one expected string
 * into the result due from each. Success is shown by the text written back, so a case checks
 * reading and writing together; failure is shown by a message. The later tests call the readers
 * and writers directly for null, nesting depth, non-finite numbers and the value tree.
 */
#include <gtest/gtest.h>

#include <limits>

#include "plan_test_util.hpp"
#include "qx/model/plan_condition.hpp"

namespace qx {
namespace {

using plan_test::text_message;
using plan_test::via_text;
using plan_test::via_value;

constexpr const char* kConditionMismatch = "data did not match any variant of untagged enum Condition";
constexpr const char* kOperandMismatch = "data did not match any variant of untagged enum Operand";

// Each case is read from text and from a parsed value; both must agree.
struct Case {
  const char* input;
  const char* expected;  // the text written back, or the message
};

// The first character of the expected string decides the case: a written object starts with "{", a
// message does not. The text route marks success with "ok: " and the value route gives the bare
// output, so {"value":3} must give "ok: {"value":3.0}" from the first and {"value":3.0} from the
// second. A message that began with a brace would be taken for a success.
void check_both(const Case& c, bool condition) {
  std::string text = condition ? text_message<Condition>(c.input) : text_message<Operand>(c.input);
  std::string value = condition ? via_value<Condition>(c.input) : via_value<Operand>(c.input);
  std::string want = c.expected;
  bool is_error = want.rfind("{", 0) != 0;
  EXPECT_EQ(text, is_error ? want : "ok: " + want) << "text: " << c.input;
  EXPECT_EQ(value, want) << "value: " << c.input;
}

// Expected strings have the writer's fixed key order, whatever order the input had, and its number
// style: 100 comes back as 100.0 and 1e300 as 1e+300. A name may also come as {"OR":null} and is
// written back as a plain string.
TEST(PlanCondition, ReadsGroupsAndTestsInAnyKeyOrder) {
  const Case cases[] = {
      {R"({"op":"AND","conditions":[]})", R"({"op":"AND","conditions":[]})"},
      {R"({"conditions":[],"op":{"OR":null}})", R"({"op":"OR","conditions":[]})"},
      // Without upper and tolerances: no upper key, both tolerances written as 0.
      {R"({"type":"GT","left":{"ref":"price:last"},"right":{"value":100}})",
       R"({"type":"GT","left":{"ref":"price:last"},"right":{"value":100.0},"toleranceAbs":0.0,"tolerancePct":0.0})"},
      {R"({"tolerancePct":1.5,"upper":null,"right":{"value":2},"left":{"ref":"bar:close"},"type":{"TOUCH":null},"toleranceAbs":2})",
       R"({"type":"TOUCH","left":{"ref":"bar:close"},"right":{"value":2.0},"toleranceAbs":2.0,"tolerancePct":1.5})"},
      // upper is kept with any comparison, not only BETWEEN.
      {R"({"type":"LT","left":{"value":1},"right":{"value":2},"upper":{"ref":"indicator:abc:upper"}})",
       R"({"type":"LT","left":{"value":1.0},"right":{"value":2.0},"upper":{"ref":"indicator:abc:upper"},"toleranceAbs":0.0,"tolerancePct":0.0})"},
      {R"({"op":"SEQUENCE","conditions":[{"op":"AND","conditions":[{"type":"CROSS_UP","left":{"ref":"bar:close"},"right":{"ref":"drawing:d1:top"}}]},{"type":"BETWEEN","left":{"value":-1.5},"right":{"value":1e300},"upper":{"value":3}}]})",
       R"({"op":"SEQUENCE","conditions":[{"op":"AND","conditions":[{"type":"CROSS_UP","left":{"ref":"bar:close"},"right":{"ref":"drawing:d1:top"},"toleranceAbs":0.0,"tolerancePct":0.0}]},{"type":"BETWEEN","left":{"value":-1.5},"right":{"value":1e+300},"upper":{"value":3.0},"toleranceAbs":0.0,"tolerancePct":0.0}]})"},
  };
  for (const auto& c : cases) check_both(c, true);
}

// The cause is lost in the message: a lower-case op, a missing right and a bogus ref inside a
// group all give the same text. A tolerance may be left out but not be null, whereas upper may be
// either.
TEST(PlanCondition, EveryMismatchGivesTheOneConditionMessage) {
  const char* inputs[] = {
      R"({"op":"AND","type":"GT","conditions":[]})",  // keys of both forms
      R"({"op":"AND","conditions":[],"extra":1})",
      R"({"type":"GT","left":{"value":1},"right":{"value":2},"note":1})",
      R"({})",
      R"(["AND",[]])",
      R"("GT")",
      R"(null)",
      R"(5)",
      R"({"op":"and","conditions":[]})",
      R"({"op":{"OR":1},"conditions":[]})",
      R"({"op":{},"conditions":[]})",
      R"({"op":{"OR":null,"AND":null},"conditions":[]})",
      R"({"op":"AND","conditions":null})",
      R"({"op":"AND"})",
      R"({"type":"gt","left":{"value":1},"right":{"value":2}})",
      R"({"type":"GT","left":{"value":1}})",
      R"({"type":"GT","left":{"value":1},"right":{"value":2},"toleranceAbs":null})",
      R"({"type":"GT","left":{"value":1},"right":{"value":2},"tolerancePct":"1"})",
      // A bad operand deep inside a group fails the whole tree with the same message.
      R"({"op":"OR","conditions":[{"op":"AND","conditions":[{"type":"GT","left":{"ref":"price:last","value":1},"right":{"value":2}}]}]})",
      R"({"op":"OR","conditions":[{"type":"GT","left":{"ref":"bar:bogus"},"right":{"value":2}}]})",
      R"({"type":"GT","left":{"value":"1"},"right":{"value":2}})",
      R"({"type":"GT","left":[1],"right":{"value":2}})",
  };
  for (const char* in : inputs) check_both({in, kConditionMismatch}, true);
}

TEST(PlanCondition, RepeatedKeysInTextFailTheForm) {
  // A parsed value keeps the last of a repeated key; the buffered text keeps both, and
  // a form refuses a key met twice.
  const char* inputs[] = {
      R"({"op":"AND","op":"OR","conditions":[]})",
      R"({"op":"AND","conditions":[],"conditions":[]})",
      R"({"type":"GT","type":"LT","left":{"value":1},"right":{"value":2}})",
      R"({"type":"GT","left":{"value":1},"right":{"value":2},"upper":null,"upper":null})",
  };
  // The two routes must disagree here, so check_both cannot be used. The value check looks just
  // for a leading "{"; it proves that the form was read, not which of the repeated values was
  // kept.
  for (const char* in : inputs) {
    EXPECT_EQ(text_message<Condition>(in), kConditionMismatch) << in;
    EXPECT_EQ(via_value<Condition>(in).rfind("{", 0), 0u) << in;
  }
  EXPECT_EQ(text_message<Operand>(R"({"ref":"bar:close","ref":"bar:open"})"), kOperandMismatch);
  EXPECT_EQ(text_message<Operand>(R"({"value":1,"value":2})"), kOperandMismatch);
}

TEST(PlanCondition, OperandsReadAloneShowTheOperandMessage) {
  const Case cases[] = {
      {R"({"ref":"price:last"})", R"({"ref":"price:last"})"},
      {R"({"value":3})", R"({"value":3.0})"},
      {R"({"value":-0.5})", R"({"value":-0.5})"},
      {R"({"ref":"price:last","value":1})", kOperandMismatch},
      {R"({"ref":"not-a-ref"})", kOperandMismatch},
      {R"({"ref":5})", kOperandMismatch},
      {R"({"value":null})", kOperandMismatch},
      {R"({"value":"3"})", kOperandMismatch},
      {R"({})", kOperandMismatch},
      {R"([3])", kOperandMismatch},
      {R"(3)", kOperandMismatch},
      {R"("price:last")", kOperandMismatch},
  };
  for (const auto& c : cases) check_both(c, false);
}

TEST(PlanCondition, TextErrorsCarryPositionsAndSyntaxErrorsComeFirst) {
  // A mismatch is placed at the end of the whole value, not at the faulty member: the 1 sits at
  // column 27, but the object closes at column 29.
  EXPECT_EQ(via_text<Condition>(R"({"op":"AND","conditions":[1]})"), std::string(kConditionMismatch) + " at line 1 column 29");
  EXPECT_EQ(via_text<Operand>("\n  {\"value\":true}"), std::string(kOperandMismatch) + " at line 2 column 16");
  // Text that is not well-formed fails with the reader's own error; no form is tried.
  EXPECT_EQ(via_text<Condition>(R"({"op":"AND","conditions":[})"), "expected value at line 1 column 27");
  // Input that stops early is reported at its last character, here the 11th. Trailing text is
  // reported at its first character that is not a space, so the x below gives column 30.
  EXPECT_EQ(via_text<Condition>(R"({"op":"AND")"), "EOF while parsing an object at line 1 column 11");
  EXPECT_EQ(via_text<Condition>(R"({"op":"AND","conditions":[]} x)"), "trailing characters at line 1 column 30");
}

// The outer result tells whether reading worked, the inner optional whether there was a value.
// Both must be checked, as null is a successful read with nothing inside.
TEST(PlanCondition, OptionalReadersTakeNullAsAbsent) {
  for (const char* null_text : {"null", "  null"}) {
    json::TextReader r(null_text);
    auto c = json::read_opt_condition_json(r);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->has_value());
    json::TextReader r2(null_text);
    auto o = json::read_opt_operand_json(r2);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->has_value());
  }
  // A leading n commits the reader to null, so the fault is the fourth character and not an
  // operand mismatch.
  json::TextReader bad("nul1");
  EXPECT_EQ(json::read_opt_operand_json(bad).error().text(), "expected ident at line 1 column 4");
  auto v = json::parse_json("null");
  EXPECT_FALSE(json::read_opt_operand_value(*v)->has_value());
}

TEST(PlanCondition, NestingIsBoundByTheReaderLimit) {
  // Each group level costs two levels: its object and its conditions array.
  auto nested = [](int groups) {
    std::string s;
    for (int i = 0; i < groups; ++i) s += R"({"op":"AND","conditions":[)";
    for (int i = 0; i < groups; ++i) s += "]}";
    return s;
  };
  // 63 groups take 126 levels and are read. 64 groups take 128, which is too many, even though the
  // innermost array is empty.
  auto deep = json::from_json<Condition>(nested(63));
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_EQ(json::to_json(*deep), nested(63));
  EXPECT_EQ(text_message<Condition>(nested(64)), "recursion limit exceeded");
}

TEST(PlanCondition, NonFiniteNumbersAreWrittenAsNullAndDoNotReadBack) {
  Condition::Test t;
  t.type = Comparison::GT;
  t.left = Operand::reference(ValueRef::bar_close());
  t.right = Operand::number(std::numeric_limits<double>::quiet_NaN());
  t.toleranceAbs = std::numeric_limits<double>::infinity();
  Condition c = Condition::test(t);
  std::string text = json::to_json(c);
  EXPECT_EQ(text, R"({"type":"GT","left":{"ref":"bar:close"},"right":{"value":null},"toleranceAbs":null,"tolerancePct":0.0})");
  // Neither an operand's value nor toleranceAbs accepts null, so the written text is lost to the
  // reader. condition_is_finite lets a caller find this out from the condition itself.
  EXPECT_EQ(text_message<Condition>(text), kConditionMismatch);
  std::string where;
  EXPECT_FALSE(json::condition_is_finite(c, &where));
  // toleranceAbs is infinite too, but one path is reported, and the right operand comes before the
  // tolerances.
  EXPECT_EQ(where, "right");
  EXPECT_TRUE(json::condition_is_finite(Condition::group(Logic::OR, {})));
}

TEST(PlanCondition, ValueTreeHasTheSameMembers) {
  auto c = json::from_json<Condition>(
      R"({"op":"OR","conditions":[{"type":"BETWEEN","left":{"ref":"price:last"},"right":{"value":1},"upper":{"value":2}}]})");
  ASSERT_TRUE(c);
  // The printed tree has its members in byte order, so conditions precedes op and type falls
  // between tolerancePct and upper, unlike the text from to_json.
  EXPECT_EQ(json::to_json_text(json::write_condition_json_value(*c)),
            R"({"conditions":[{"left":{"ref":"price:last"},"right":{"value":1.0},"toleranceAbs":0.0,"tolerancePct":0.0,"type":"BETWEEN","upper":{"value":2.0}}],"op":"OR"})");
  auto back = json::read_condition_value(json::write_condition_json_value(*c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *c);
}

}  // namespace
}  // namespace qx
