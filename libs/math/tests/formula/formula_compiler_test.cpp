/*
 * Compiles short formula sources and compares the resulting program, or the text of the error,
 * with values written in the tests. Most cases go through two helpers: one expects success and
 * hands back the compiled formula, the other expects failure and hands back the displayed message
 * with its line and column. A compiled formula holds a flat list of operations, and its output
 * slots are indexes into that list, so the tests reach an output's operation through its slot. The
 * first groups cover expressions and limits, the later ones statements, styles and markers. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qx/math/formula_compiler.hpp"

namespace qx::formula {
namespace {

// A failed compile is recorded with its source and error but does not stop the test; the caller
// then gets an empty formula, without operations or outputs.
CompiledFormula ok(const std::string& src, const ParamValues& pv = {}) {
  auto r = compile_formula(src, pv);
  EXPECT_TRUE(r.has_value()) << src << " -> " << (r ? "" : r.error().display());
  return r ? *r : CompiledFormula{};
}

// Returns the displayed form, "Line l:c: message", so callers check position and wording together.
// An unexpected success gives an empty string, which then fails the caller's comparison as well.
std::string err(const std::string& src) {
  auto r = compile_formula(src);
  EXPECT_FALSE(r.has_value()) << src;
  return r ? std::string() : r.error().display();
}

// Folding turns the result into a constant but leaves the operand operations in the list. 1 + 2 *
// 3 still counts five operations, three constants and two operators, and the last of them holds 7.
TEST(FormulaExpressions, FoldsConstants) {
  struct Case {
    std::string expr;
    double value;  // NaN: expect NaN
    // Length of the whole program, operands included; MAX(1, 2, 3) has 5 because three arguments
    // are joined by two pairwise operations.
    std::size_t ops;
  };
  const double nan = std::nan("");
  // The rows fix the arithmetic rules. Division or modulo by zero, a divisor as small as 1e-19, a
  // root of a negative and an overflowing power give NaN, not infinity. Equality has a tolerance,
  // so 0.1 + 0.2 = 0.3 is 1. NA counts as false in AND and NOT, spreads through a comparison and
  // is skipped by MAX. 7 % -3 is 1, with the sign of the dividend.
  const Case cases[] = {
      {"1 + 2 * 3", 7, 5},       {"2 ^ 3 ^ 2", 512, 5},    {"-2 ^ 2", -4, 4},       {"(-2) ^ 2", 4, 4},
      {"2 * 3", 6, 3},           {"-5", -5, 2},            {"1 / 0", nan, 3},       {"1 / 1e-19", nan, 3},
      {"5 % 0", nan, 3},         {"0.1 + 0.2 = 0.3", 1, 5}, {"NA AND 1", 0, 3},     {"NOT NA", 1, 2},
      {"NA > 1", nan, 3},        {"7 % -3", 1, 4},         {"PI", 3.141592653589793, 1},
      {"TRUE OR FALSE", 1, 3},   {"2 ^ 2000", nan, 3},     {"ABS(-3)", 3, 3},       {"SQRT(-1)", nan, 3},
      {"MAX(1, 2, 3)", 3, 5},    {"MAX(NA, 5)", 5, 3},     {"POW(2, 10)", 1024, 3}, {"MOD(7, 0)", nan, 3},
  };
  for (const auto& c : cases) {
    const auto f = ok("X : " + c.expr);
    ASSERT_FALSE(f.ops.empty());
    EXPECT_EQ(f.ops.size(), c.ops) << c.expr;
    // The slot is an index into the operation list, so this is the operation whose value the
    // output shows.
    const FormulaOp& last = f.ops[f.output_slots[0]];
    ASSERT_EQ(last.kind, OpKind::Const) << c.expr;
    // NaN is unequal to itself, so it needs its own check.
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(last.number)) << c.expr;
    else EXPECT_DOUBLE_EQ(last.number, c.value) << c.expr;
  }
}

TEST(FormulaExpressions, HonoursPrecedenceAndSpellings) {
  // Each pair must give identical operation lists, so a spelling or a redundant parenthesis may
  // not leave a trace. NOT binds tighter than a comparison, the ordering comparisons tighter than
  // equality, AND tighter than OR, and only the power operator here groups to the right. A unary
  // plus emits nothing.
  const std::pair<std::string, std::string> same[] = {
      {"C OR O AND H", "C OR (O AND H)"},
      {"C = O == H", "(C = O) == H"},
      {"C <> O", "C != O"},
      {"C || O && H", "C or (O and H)"},
      {"NOT C > 0", "(NOT C) > 0"},
      {"! C", "not C"},
      {"+ + C", "C"},
      {"-C ^ 2", "-(C ^ 2)"},
      {"C ^ O ^ H", "C ^ (O ^ H)"},
      {"C ^ -O", "C ^ (-O)"},
      {"C - O - H", "(C - O) - H"},
      {"C + O * H", "C + (O * H)"},
      {"C > O + 1", "C > (O + 1)"},
      {"C = O < H", "C = (O < H)"},
      {"close", "C"},
      {"Close", "CLOSE"},
      {"VOL", "V"},
      {"ma(close, 5)", "MA(CLOSE, 5)"},
      {"C +\n O", "C + O"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(ok("X : " + a).ops, ok("X : " + b).ops) << a << " vs " << b;
  EXPECT_EQ(ok("X : C\n+ O").outputs.size(), 2u);  // a line break before an operator ends the statement
  // Inside parentheses line breaks do not end the statement, so the same sum stays one output.
  EXPECT_EQ(ok("X : (\nC +\nO\n)").outputs.size(), 1u);
}

TEST(FormulaExpressions, ResolvesIdentifiersAndRaisesWarmup) {
  const auto f = ok("A : TYP; B : BAR_INDEX; D : TR; E : HL2");
  // Each of the four statements emits a single operation, so the operation index equals the
  // statement index here.
  EXPECT_EQ(f.ops[0].kind, OpKind::Field);
  EXPECT_EQ(f.ops[0].code, static_cast<std::uint8_t>(FieldCode::Hlc3));
  EXPECT_EQ(f.ops[1].code, static_cast<std::uint8_t>(FieldCode::BarIndex));
  EXPECT_EQ(f.ops[2].kind, OpKind::TrueRange);
  // Plain fields and the true range leave the warmup at 20. OBV below raises it to 500, while
  // arithmetic and ABS do not raise it.
  EXPECT_EQ(f.warmup, 20u);
  EXPECT_EQ(ok("X : OBV").warmup, 500u);
  EXPECT_EQ(ok("X : C + O * 2 - ABS(H)").warmup, 20u);
  // A variable shadows a built-in name, and the latest binding wins.
  const auto g = ok("C := 5; C := C + 1; X : C");
  // The right side of the second assignment still reads the first binding: 5 + 1 folds to 6, and X
  // then sees that 6 instead of the close price.
  EXPECT_EQ(g.ops[g.output_slots[0]].kind, OpKind::Const);
  EXPECT_DOUBLE_EQ(g.ops[g.output_slots[0]].number, 6);
}

// Lines and columns count from 1. An error at the end of the source points one past the last
// character: "X : C +" has 7 characters and reports column 8.
TEST(FormulaExpressions, ReportsErrorsAtTheirPositions) {
  struct Case {
    std::string src;
    std::string display;
  };
  // A failing constant calculation points at its operator: in INPUT(10 / 0) the slash is at column
  // 15. A wrong argument count or a min above max points at the start of the statement instead.
  // Constant arguments take arithmetic on literals only, so PI and NOT are refused there although
  // ordinary expressions accept them. Names are quoted as typed.
  const Case cases[] = {
      {"X : close2", "Line 1:5: Undefined variable 'close2'"},
      {"X : C + \"a\"", "Line 1:9: String literals are only allowed as labels or colors"},
      {"X : C + #fff", "Line 1:9: Color literals are only allowed as style modifiers"},
      {"X : C + )", "Line 1:9: Unexpected token in expression"},
      {"X : C +", "Line 1:8: Unexpected token in expression"},
      {"X : \n\n(1 + 2\n\n", "Line 5:1: Expected ')' to match '(' at line 3"},
      {"X : MA(C, 5", "Line 1:12: Expected ')' to match '(' at line 1"},
      {"X : COLORRED", "Line 1:5: Undefined variable 'COLORRED'"},
      {"A := C B := O", "Line 1:8: Expected ';' or newline after statement"},
      {"X : C, RED", "Line 1:8: Unknown style modifier 'RED'"},
      {"X : C, COLOR(RED)", "Line 1:8: Unknown style modifier 'COLOR(...)'"},
      {"X : C, 5", "Line 1:8: Invalid plot style modifier"},
      {"X : C, LABEL(5)", "Line 1:8: LABEL(...) expects a string"},
      {"X : C, WIDTH(1/0)", "Line 1:15: Division by zero in constant"},
      {"PLOT()", "Line 1:1: PLOT/HIST requires at least 1 expression argument"},
      {"N := INPUT(10 / 0)", "Line 1:15: Division by zero in constant"},
      {"N := INPUT(10 ^ 400)", "Line 1:15: Non-finite constant value"},
      {"N := INPUT(1 < 2)", "Line 1:14: Expected numeric constant expression"},
      {"N := INPUT(PI)", "Line 1:12: Expected a constant number"},
      {"N := INPUT(NOT 1)", "Line 1:12: Expected a constant number"},
      {"N := INPUT()", "Line 1:1: INPUT expects 1 to 5 arguments: INPUT(default [, min, max, step, \"label\"])"},
      {"N := INPUT(5, 10, 3)", "Line 1:1: INPUT min (10) cannot exceed max (3)"},
      {"N := INPUT(0.5, 0.25, 0.1)", "Line 1:1: INPUT min (0.25) cannot exceed max (0.1)"},
      {"N := INPUT(5, 1, 10, 1, 2)", "Line 1:25: INPUT 5th argument (label) must be a string"},
      {"A := C", "Line 1:1: Formula must define at least one output (use `NAME : expr;`, `PLOT(...)`, or `DRAWICON(...)`)"},
      {"// only a comment", "Line 1:1: Formula must define at least one output (use `NAME : expr;`, `PLOT(...)`, or `DRAWICON(...)`)"},
      {"X : FOO(1)", "Line 1:5: Unknown function 'FOO'"},
      {"X : foo(1)", "Line 1:5: Unknown function 'foo'"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.src), c.display) << c.src;
}

TEST(FormulaExpressions, LimitsNestingToFortyEightLevels) {
  // The prefix "X : " fills columns 1 to 4, so with 48 parentheses the literal stands at column 4
  // + 48 + 1 = 53.
  auto nested = [](int pairs) {
    return "X : " + std::string(static_cast<std::size_t>(pairs), '(') + "1" + std::string(static_cast<std::size_t>(pairs), ')');
  };
  // The expression itself is the first level, so 47 pairs reach exactly 48 and still compile.
  EXPECT_TRUE(compile_formula(nested(47)).has_value());
  // The 48th parenthesis opens the 49th level; the error points at the token after it.
  EXPECT_EQ(err(nested(48)), "Line 1:53: Expression nesting exceeds maximum depth (48)");
  // Calls nest too.
  std::string calls = "X : ";
  // Each "ABS(" takes four columns, which puts the innermost literal at 4 + 48 * 4 + 1 = 197.
  for (int i = 0; i < 48; ++i) calls += "ABS(";
  calls += "1" + std::string(48, ')');
  EXPECT_EQ(err(calls), "Line 1:197: Expression nesting exceeds maximum depth (48)");
}

TEST(FormulaExpressions, LimitsProgramToFiveHundredTwelveOperations) {
  // 256 terms of "C+" make 511 operations; one more operation fails at the node that adds it.
  std::string src = "X : C";
  // Repeated reads of C are not merged: 256 reads and 255 additions make the 511.
  for (int i = 0; i < 255; ++i) src += "+C";
  EXPECT_EQ(ok(src).ops.size(), 511u);
  EXPECT_EQ(ok(src + "\nY : X").ops.size(), 511u);  // a variable adds nothing
  // The 512th operation is still allowed; the limit is inclusive.
  EXPECT_EQ(ok(src + "\nY : 1").ops.size(), 512u);
  // Here C takes the 512th place and the negation would be the 513th, so the error points at the
  // minus sign in column 5.
  EXPECT_EQ(err(src + "\nY : -C"), "Line 2:5: Formula complexity exceeds maximum (512 operations)");
}

// Runs `fn` on a thread with a small stack so that recursion over long chains would crash.
template <class F>
void on_small_stack(F fn) {
  // The pthread interface is used because std::thread has no way to choose a stack size; this one
  // gets 256 KiB.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  // A lambda without captures converts to the plain function pointer that pthread_create takes, so
  // the callable travels through the void pointer.
  auto trampoline = [](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  // Only the address of `fn` is passed, so `fn` must outlive the thread.
  ASSERT_EQ(pthread_create(&th, &attr, trampoline, &fn), 0);
  // Joining before the return keeps `fn`, and whatever it captured by reference, alive until the
  // thread is done.
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

// The chains grow to the left, to the right and through prefix operators. They are far longer than
// 48 links, yet the expected message is the one about operations: such chains do not count as
// nesting.
TEST(FormulaExpressions, LongChainsReachTheOperationLimitNotTheStackLimit) {
  struct Case {
    std::string src;
    // Empty means that the source must compile.
    std::string message;
  };
  std::vector<Case> cases;
  {
    std::string s = "1";
    for (int i = 1; i < 16000; ++i) s += "+1";
    cases.push_back({s, "Formula complexity exceeds maximum (512 operations)"});
  }
  {
    std::string s = "X : ";
    for (int i = 0; i < 15000; ++i) s += "-";
    cases.push_back({s + "C", "Formula complexity exceeds maximum (512 operations)"});
  }
  {
    std::string s = "X : C";
    for (int i = 0; i < 10000; ++i) s += "^C";
    cases.push_back({s, "Formula complexity exceeds maximum (512 operations)"});
  }
  {
    std::string s = "X : 1";
    for (int i = 0; i < 6000; ++i) s += " OR 1";
    cases.push_back({s, "Formula complexity exceeds maximum (512 operations)"});
  }
  {
    // Constant evaluation of an INPUT default walks the same kind of chain.
    std::string s = "N := INPUT(1";
    // The default adds up to 16001 ones, but it is evaluated to a single value while compiling and
    // so does not count against the operation limit. This case must succeed.
    for (int i = 0; i < 16000; ++i) s += "+1";
    cases.push_back({s + ")\nX : N", ""});
  }
  {
    std::string s = "X : NOT";
    for (int i = 0; i < 8000; ++i) s += " NOT";
    cases.push_back({s + " C", "Formula complexity exceeds maximum (512 operations)"});
  }
  // The sources are built on the normal stack; only compiling and checking run on the small one.
  on_small_stack([&] {
    for (const auto& c : cases) {
      auto r = compile_formula(c.src);
      if (c.message.empty()) {
        EXPECT_TRUE(r.has_value());
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.message);
      }
    }
  });
}

TEST(FormulaStatements, DeclaresInputParameters) {
  // The second statement has no name, so its output takes key and label from its position: out_1
  // and OUT1. The parameter key is the variable name in lower case, while its label keeps the
  // spelling.
  const auto f = ok("N := INPUT(14); MA(C, N)");
  ASSERT_EQ(f.params.size(), 1u);
  const auto& p = f.params[0];
  EXPECT_EQ(p.key, "n");
  EXPECT_EQ(p.label, "N");
  EXPECT_EQ(p.param_type, model::ParamType::Int);
  EXPECT_EQ(p.default_value, json::JsonValue::from_u64(14));
  EXPECT_EQ(p.min, 1.0);
  EXPECT_EQ(p.max, 2000.0);
  EXPECT_EQ(p.step, 1.0);
  ASSERT_EQ(f.outputs.size(), 1u);
  EXPECT_EQ(f.outputs[0].key, "out_1");
  EXPECT_EQ(f.outputs[0].label, "OUT1");

  struct Case {
    std::string decl;
    double def, min, max, step;
    model::ParamType type;
    std::optional<std::string> label;
  };
  using T = model::ParamType;
  // Without bounds, a positive whole default gets 1 to 2000, and a zero, negative or fractional
  // one gets plus or minus 1000000. The default is then clamped: 5000 becomes 2000, and 5 with a
  // minimum of 10 becomes 10. A step of 0 is replaced by 1. A fractional step makes the parameter
  // Float even when the default is whole, as in INPUT(2, 1, 3, 0.5). A string may stand in the
  // step's place as the label, and its spaces are kept.
  const Case cases[] = {
      {"INPUT(0.5)", 0.5, -1000000, 1000000, 0.1, T::Float, std::nullopt},
      {"INPUT(0)", 0, -1000000, 1000000, 1, T::Int, std::nullopt},
      {"INPUT(5000)", 2000, 1, 2000, 1, T::Int, std::nullopt},
      {"INPUT(5, 10)", 10, 10, 2000, 1, T::Int, std::nullopt},
      {"INPUT(5, 1, 10, 0)", 5, 1, 10, 1, T::Int, std::nullopt},
      {"INPUT(5, 1, 10, \"Len\")", 5, 1, 10, 1, T::Int, std::string("Len")},
      {"PARAM(2.5, 0, 5, 0.5, \" Mult \")", 2.5, 0, 5, 0.5, T::Float, std::string(" Mult ")},
      {"INPUT(-3)", -3, -1000000, 1000000, 1, T::Int, std::nullopt},
      {"INPUT(2, 1, 3, 0.5)", 2, 1, 3, 0.5, T::Float, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto g = ok("K := " + c.decl + "; X : K");
    ASSERT_EQ(g.params.size(), 1u) << c.decl;
    const auto& q = g.params[0];
    EXPECT_EQ(q.default_value.number_as_f64(), c.def) << c.decl;
    // The kind of JSON number must follow the parameter type: a Float default of 2 may not be
    // stored as an integer.
    EXPECT_EQ(q.default_value.is_integer(), c.type == T::Int) << c.decl;
    EXPECT_EQ(*q.min, c.min) << c.decl;
    EXPECT_EQ(*q.max, c.max) << c.decl;
    EXPECT_EQ(*q.step, c.step) << c.decl;
    EXPECT_EQ(q.param_type, c.type) << c.decl;
    EXPECT_EQ(q.label, c.label.value_or("K")) << c.decl;
  }
}

TEST(FormulaStatements, SaturatesWholeDefaultsBeyondTheIntegerRange) {
  // The wide explicit bounds are needed: with the automatic ones the defaults would be clamped to
  // 2000 and -1000000 and never reach the edge of the integer range.
  const auto f = ok("K := INPUT(1e20, 1, 1e30); Q := INPUT(-1e20, -1e30, 0); X : K + Q");
  ASSERT_EQ(f.params.size(), 2u);
  EXPECT_EQ(f.params[0].param_type, model::ParamType::Int);
  EXPECT_EQ(f.params[0].default_value, json::JsonValue::from_i64(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(f.params[1].default_value, json::JsonValue::from_i64(std::numeric_limits<std::int64_t>::min()));
  // The program itself keeps the exact value.
  EXPECT_EQ(f.ops[0].number, 1e20);
}

TEST(FormulaStatements, TakesSuppliedParameterValues) {
  struct Case {
    ParamValues values;
    double want;
  };
  // Whole parameters are rounded and then held in range: 7.6 gives 8, 99 gives 10, -5 gives 1. NaN
  // and infinity are not clamped but fall back to the default 5. The upper-case name is accepted
  // too, but the parameter's own key wins when both are supplied.
  const Case cases[] = {
      {{{"n", 7.6}}, 8},
      {{{"n", 99}}, 10},
      {{{"n", -5}}, 1},
      {{{"n", std::nan("")}}, 5},
      {{{"n", INFINITY}}, 5},
      {{{"N", 3}}, 3},
      {{{"n", 4}, {"N", 3}}, 4},
      {{}, 5},
  };
  for (const auto& c : cases) {
    // The supplied value is compiled in as a constant, so a new parameter value needs a new
    // compile.
    const auto f = ok("n := INPUT(5, 1, 10); X : n", c.values);
    EXPECT_EQ(f.ops[f.output_slots[0]].number, c.want);
  }
  // Float parameters are clamped but not rounded.
  const auto g = ok("f := INPUT(0.5, 0, 1); X : f", {{"f", 0.123}});
  EXPECT_EQ(g.ops[g.output_slots[0]].number, 0.123);
}

TEST(FormulaStatements, MakesKeysUniquePerNameSpace) {
  // Keys are lower-cased and lose trailing underscores, so A, a and A_ all want "a" and become a,
  // a_2 and a_3. A name with no usable ASCII characters takes its position instead, here out_3.
  const auto f = ok("A : C; a : O; \xE5\x9D\x87 : H; A_ : L; n := INPUT(1); N := INPUT(2); X : n");
  std::vector<std::string> keys;
  for (const auto& o : f.outputs) keys.push_back(o.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "a_2", "out_3", "a_3", "x"}));
  ASSERT_EQ(f.params.size(), 2u);
  EXPECT_EQ(f.params[0].key, "n");
  EXPECT_EQ(f.params[1].key, "n_2");
  // Spaces are dropped, a hyphen becomes an underscore, runs of underscores shrink to one and
  // those at the ends go. The number is used only when nothing is left, and a key is cut at 24
  // characters.
  EXPECT_EQ(make_output_key("Fast MA", 1), "fastma");
  EXPECT_EQ(make_output_key("MA-5", 1), "ma_5");
  EXPECT_EQ(make_output_key("__a--b__", 1), "a_b");
  EXPECT_EQ(make_output_key("", 4), "out_4");
  EXPECT_EQ(make_output_key(std::string(30, 'x'), 1), std::string(24, 'x'));
}

TEST(FormulaStatements, EnforcesProgramLimits) {
  std::string many;
  // Reassigning A adds no output but still counts as a statement, so 255 of these and one output
  // reach the limit of 256 exactly.
  for (int i = 0; i < 255; ++i) many += "A := 1\n";
  EXPECT_TRUE(compile_formula(many + "X : A").has_value());
  EXPECT_EQ(err(many + "X : A\nY : A"), "Line 257:1: Too many statements (max 256)");

  std::string outs;
  for (int i = 0; i < 12; ++i) outs += "C\n";
  EXPECT_EQ(ok(outs).outputs.size(), 12u);
  EXPECT_EQ(err(outs + "C"), "Line 13:1: Too many plotted outputs (max 12)");
  // The expression is compiled before the outputs are counted, so the unknown function is reported
  // even though the limit is already reached.
  EXPECT_EQ(err(outs + "FOO(1)"), "Line 13:1: Unknown function 'FOO'");
  // Markers share the limit of 12 with plotted outputs.
  EXPECT_EQ(err(outs + "DRAWICON(C > O, L, 1)"), "Line 13:1: Too many outputs/markers (max 12)");

  std::string inputs;
  for (int i = 0; i < 12; ++i) inputs += "P" + std::to_string(i) + " := INPUT(1)\n";
  EXPECT_EQ(ok(inputs + "X : C").params.size(), 12u);
  EXPECT_EQ(err(inputs + "Q := INPUT(1)\nX : C"), "Line 13:1: Too many INPUT parameters (max 12)");

  std::string lines = "X : C\n";
  for (int i = 0; i < 16; ++i) lines += "HLINE(" + std::to_string(i) + ")\n";
  EXPECT_EQ(ok(lines).reference_lines.size(), 16u);
  EXPECT_EQ(err(lines + "REF_LINE(99)"), "Line 18:1: Too many HLINE guides (max 16)");
}

TEST(FormulaStatements, CompilesBandExample) {
  const auto f = ok("N := INPUT(20, 5, 200); MID : MA(C, N); UP : MID + 1, COLORRED; DN : MID - 1; FILL(UP, DN); HLINE(0)");
  ASSERT_EQ(f.params.size(), 1u);
  EXPECT_EQ(f.params[0].key, "n");
  EXPECT_EQ(f.params[0].min, 5.0);
  EXPECT_EQ(f.params[0].max, 200.0);
  EXPECT_EQ(f.params[0].step, 1.0);
  EXPECT_EQ(f.params[0].param_type, model::ParamType::Int);
  ASSERT_EQ(f.outputs.size(), 3u);
  const std::string keys[] = {"mid", "up", "dn"}, labels[] = {"MID", "UP", "DN"},
                    colors[] = {"#38bdf8", "#ef5350", "#ec4899"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.outputs[i].key, keys[i]);
    EXPECT_EQ(f.outputs[i].label, labels[i]);
    EXPECT_EQ(f.outputs[i].default_color, colors[i]);
    EXPECT_EQ(f.outputs[i].plot_type, model::PlotType::Line);
    EXPECT_EQ(f.outputs[i].line_width, 1.5f);
  }
  ASSERT_TRUE(f.band_fill);
  // The band refers to outputs by key, not by label. Its default fill is fixed and does not follow
  // the upper line, which is red here.
  EXPECT_EQ(*f.band_fill, (model::BandFill{"up", "dn", "rgba(56, 189, 248, 0.08)"}));
  ASSERT_EQ(f.reference_lines.size(), 1u);
  EXPECT_EQ(f.reference_lines[0], (model::ReferenceLine{0, "rgba(148, 163, 184, 0.4)", true}));
  // The averaging window of 20 lifts the warmup to 30, above the 20 that plain fields get.
  EXPECT_EQ(f.warmup, 30u);
  EXPECT_EQ(f.formula_hash, formula_source_hash("N := INPUT(20, 5, 200); MID : MA(C, N); UP : MID + 1, COLORRED; DN : MID - 1; FILL(UP, DN); HLINE(0)"));
}

// The hash covers the raw text, not the program: a trailing space or a changed comment gives
// another hash although the operations are the same. An empty source has a hash too.
TEST(FormulaStatements, HashesTheSourceBytes) {
  EXPECT_EQ(formula_source_hash("abc"), "1a47e90b");
  EXPECT_EQ(formula_source_hash(""), "811c9dc5");
  EXPECT_NE(ok("X : C").formula_hash, ok("X : C ").formula_hash);
  EXPECT_NE(ok("X : C // a").formula_hash, ok("X : C // b").formula_hash);
  EXPECT_EQ(ok("X : C").formula_hash, ok("X : C").formula_hash);
}

TEST(FormulaStyles, AppliesModifiers) {
  struct Case {
    std::string src;
    std::optional<std::string> color;
    model::PlotType plot;
    float width;
    std::string label;
    // Empty when no dash pattern was asked for.
    std::optional<std::vector<float>> dash;
  };
  using P = model::PlotType;
  // Later modifiers win, also across the closing parenthesis of the call. A string that reads as a
  // colour sets the colour, otherwise it becomes the label: "#FFAA0" has five digits and so is a
  // label. Hex colours are put in lower case. A blank string leaves the automatic label, while
  // LABEL("") really sets an empty one, and labels are cut at 24 characters.
  const Case cases[] = {
      {"PLOT(C)", "#38bdf8", P::Line, 1.5f, "OUT1", std::nullopt},
      {"PLOT(C, COLORRED), COLORBLUE", "#38bdf8", P::Line, 1.5f, "OUT1", std::nullopt},
      {"PLOT(C, COLORBLUE), COLORRED", "#ef5350", P::Line, 1.5f, "OUT1", std::nullopt},
      {"HIST(C, COLORRED, DOT), LINETHICK3", "#ef5350", P::Dot, 2.2f, "OUT1", std::nullopt},
      {"HIST(C)", "#38bdf8", P::Histogram, 1.0f, "OUT1", std::nullopt},
      {"HISTOGRAM(C), VOLSTICK", "#38bdf8", P::VolumeBar, 1.0f, "OUT1", std::nullopt},
      {"PLOT(C, \"Fast\", \"Slow\")", "#38bdf8", P::Line, 1.5f, "Slow", std::nullopt},
      {"PLOT(C, \"  \")", "#38bdf8", P::Line, 1.5f, "OUT1", std::nullopt},
      {"PLOT(C, LABEL(\"\"))", "#38bdf8", P::Line, 1.5f, "", std::nullopt},
      {"PLOT(C, \"COLORRED\")", "#ef5350", P::Line, 1.5f, "OUT1", std::nullopt},
      {"X : C, \"abcdefghijklmnopqrstuvwxyz0123\"", "#38bdf8", P::Line, 1.5f, "abcdefghijklmnopqrstuvwx", std::nullopt},
      {"X : C, WIDTH(10)", "#38bdf8", P::Line, 6.0f, "X", std::nullopt},
      {"X : C, WIDTH(0.1)", "#38bdf8", P::Line, 0.5f, "X", std::nullopt},
      {"X : C, WIDTH(1e300)", "#38bdf8", P::Line, 6.0f, "X", std::nullopt},
      {"X : C, DASHED", "#38bdf8", P::Line, 1.5f, "X", std::vector<float>{5, 3}},
      {"X : C, DOTLINE, NODRAW", "#38bdf8", P::Hidden, 1.5f, "X", std::vector<float>{2, 3}},
      {"X : C, STICK", "#38bdf8", P::Histogram, 1.0f, "X", std::nullopt},
      {"X : C, \"#FFAA00\"", "#ffaa00", P::Line, 1.5f, "X", std::nullopt},
      {"X : C, #ffaa00", "#ffaa00", P::Line, 1.5f, "X", std::nullopt},
      {"X : C, COLOR#FFAA00", "#ffaa00", P::Line, 1.5f, "X", std::nullopt},
      {"X : C, COLORFFAA00", "#ffaa00", P::Line, 1.5f, "X", std::nullopt},
      {"X : C, COLOR(\"#ffaa00\")", "#ffaa00", P::Line, 1.5f, "X", std::nullopt},
      {"X : C, \"#FFAA0080\"", "#ffaa0080", P::Line, 1.5f, "X", std::nullopt},
      {"X : C, \"#FFAA0\"", "#38bdf8", P::Line, 1.5f, "#FFAA0", std::nullopt},
      {"X : C, \"RGB(1,2,3)\"", "#38bdf8", P::Line, 1.5f, "RGB(1,2,3)", std::nullopt},
      {"X : C, \" rgb(1,2,3) \"", "rgb(1,2,3)", P::Line, 1.5f, "X", std::nullopt},
      {"X : C, COLORLIGREEN", "#ec4899", P::Line, 1.5f, "X", std::nullopt},
      {"X : C, COLORGREY", "#94a3b8", P::Line, 1.5f, "X", std::nullopt},
      {"X : C, COLOR__RED", "#ef5350", P::Line, 1.5f, "X", std::nullopt},
      {"X : C, colorred", "#ef5350", P::Line, 1.5f, "X", std::nullopt},
  };
  // Widths are held between 0.5 and 6, so WIDTH(10) gives 6 and WIDTH(0.1) gives 0.5.
  // Histogram-like plots start at 1.0 where lines start at 1.5. NODRAW hides the output but keeps
  // its dash pattern.
  for (const auto& c : cases) {
    const auto f = ok(c.src);
    ASSERT_EQ(f.outputs.size(), 1u) << c.src;
    const auto& o = f.outputs[0];
    EXPECT_EQ(o.default_color, c.color) << c.src;
    EXPECT_EQ(o.plot_type, c.plot) << c.src;
    EXPECT_EQ(o.line_width, c.width) << c.src;
    EXPECT_EQ(o.label, c.label) << c.src;
    EXPECT_EQ(o.line_dash, c.dash) << c.src;
  }
  // A LABEL names the output and keys it.
  const auto f = ok("PLOT(C, LABEL(\"Fast\")); Y : FAST + 1");
  // That the source compiles at all shows that the label also binds a variable, since the second
  // statement reads FAST.
  EXPECT_EQ(f.outputs[0].key, "fast");
}

TEST(FormulaStyles, DerivesColours) {
  // A result needs the COLOR prefix and something after it; bare hex digits gain the missing "#".
  EXPECT_EQ(color_name("COLOR#F00"), "#f00");
  EXPECT_EQ(color_name("COLORFF8800"), "#ff8800");
  EXPECT_EQ(color_name("COLOR"), std::nullopt);
  EXPECT_EQ(color_name("RED"), std::nullopt);
  // Each digit of the short form is doubled: f, 8 and 0 become ff, 88 and 00, that is 255, 136 and
  // 0. Eight-digit or unreadable colours fall back to the default fill.
  EXPECT_EQ(band_color("#f80"), "rgba(255, 136, 0, 0.10)");
  EXPECT_EQ(band_color("#26a69a"), "rgba(38, 166, 154, 0.10)");
  EXPECT_EQ(band_color("#ffaa0080"), "rgba(56, 189, 248, 0.08)");
  EXPECT_EQ(band_color("#zzz"), "rgba(56, 189, 248, 0.08)");
}

TEST(FormulaMarkers, PlacesAndColoursMarkers) {
  struct Case {
    std::string src;
    std::string label;
    std::string color;
    model::PlotType plot;
  };
  using P = model::PlotType;
  // Side and colour come from the icon number, the label text or the price field: the high price
  // or "sell" puts a red marker above, "Buy" a green one below. An explicit position moves the
  // marker; for icon 1 with "ABOVE" the colour stays green, while "Down" with a neutral label also
  // turns it red. Blank labels fall back to a default sign or SIG, and text is cut at 16
  // characters. A huge icon number stops at the largest 64-bit integer.
  const Case cases[] = {
      {"DRAWICON(C>O, L, 1)", "\xE4\xB9\xB0", "#26a69a", P::MarkerBelow},
      {"DRAWICON(C<O, H, 24)", "\xE5\x8D\x96", "#ef5350", P::MarkerAbove},
      {"DRAWICON(C>O, L, 1, \"ABOVE\")", "\xE4\xB9\xB0", "#26a69a", P::MarkerAbove},
      {"DRAWICON(C>O, L, 7)", "#7", "#26a69a", P::MarkerBelow},
      {"DRAWICON(C>O, HIGH, 7)", "#7", "#ef5350", P::MarkerAbove},
      {"DRAWICON(C>O, L, 1e300)", "#9223372036854775807", "#26a69a", P::MarkerBelow},
      {"DRAWICON(C>O, C, \"  \")", "\xE2\x96\xB2", "#26a69a", P::MarkerBelow},
      {"DRAWTEXT(C>O, C, \"  \")", "SIG", "#26a69a", P::MarkerBelow},
      {"DRAWTEXT(C>O, C, \"abcdefghijklmnopqrst\")", "abcdefghijklmnop", "#26a69a", P::MarkerBelow},
      {"DRAWTEXT(C>O, C, \"sell\")", "sell", "#ef5350", P::MarkerAbove},
      {"DRAWTEXT(C>O, C, \"Buy\")", "Buy", "#26a69a", P::MarkerBelow},
      {"DRAWTEXT(C>O, HIGH, \"\xE4\xB9\xB0\")", "\xE4\xB9\xB0", "#ef5350", P::MarkerAbove},
      {"DRAWTEXT(C>O, C, \"\xE9\xA1\xB6\")", "\xE9\xA1\xB6", "#ef5350", P::MarkerAbove},
      {"DRAWTEXT(C>O, C, \"S\", BELOW)", "S", "#26a69a", P::MarkerBelow},
      {"DRAWTEXT(C>O, C, \"x\", \" below \")", "x", "#26a69a", P::MarkerBelow},
      {"DRAWTEXT(C>O, C, \"x\", \"Down\")", "x", "#ef5350", P::MarkerAbove},
      {"DRAWTEXT(C>O, C, \"x\", COLORBLUE, TOP)", "x", "#38bdf8", P::MarkerAbove},
      {"DRAWTEXT(C>O, C, \"x\"), COLORGOLD", "x", "#f59e0b", P::MarkerBelow},
  };
  for (const auto& c : cases) {
    const auto f = ok(c.src);
    ASSERT_EQ(f.outputs.size(), 1u) << c.src;
    EXPECT_EQ(f.outputs[0].label, c.label) << c.src;
    EXPECT_EQ(f.outputs[0].default_color, c.color) << c.src;
    EXPECT_EQ(f.outputs[0].plot_type, c.plot) << c.src;
    EXPECT_EQ(f.outputs[0].line_width, 1.5f) << c.src;
    // Condition and price are joined by one When operation, emitted last because it needs both
    // operands.
    EXPECT_EQ(f.ops.back().kind, OpKind::When) << c.src;
  }
  const auto keys = ok("DRAWICON(C>O, L, 1); DRAWICON(C<O, H, 2); A : C; DRAWTEXT(1, C, \"x\")");
  // The number is the position among all outputs, not among markers: the plot A is third, so the
  // marker after it is sig_4.
  EXPECT_EQ(keys.outputs[0].key, "sig_1");
  EXPECT_EQ(keys.outputs[1].key, "sig_2");
  EXPECT_EQ(keys.outputs[3].key, "sig_4");
}

TEST(FormulaMarkers, ReadsFillAndReferenceLines) {
  // B is only assigned, so FILL adds it as a hidden output to give the band a second edge that has
  // a key.
  const auto hidden = ok("A : C; B := O; FILL(A, B, #f80)");
  ASSERT_EQ(hidden.outputs.size(), 2u);
  EXPECT_EQ(hidden.outputs[1].key, "b");
  EXPECT_EQ(hidden.outputs[1].label, "B");
  EXPECT_EQ(hidden.outputs[1].plot_type, model::PlotType::Hidden);
  EXPECT_EQ(hidden.outputs[1].default_color, "#94a3b8");
  EXPECT_EQ(hidden.outputs[1].line_width, 1.0f);
  // The hidden output points at the operation B already has, so no operation is added.
  EXPECT_EQ(hidden.output_slots[1], hidden.output_slots[0] + 1);
  EXPECT_EQ(*hidden.band_fill, (model::BandFill{"a", "b", "rgba(255, 136, 0, 0.10)"}));
  const auto twice = ok("A : C; B := O; FILL(A, B); BAND(b, a, \"rgba(1,2,3,0.5)\")");
  // The second fill finds the hidden output of the first and reuses it, and its band replaces the
  // earlier one. BAND works like FILL and finds the names in lower case.
  EXPECT_EQ(twice.outputs.size(), 2u);
  EXPECT_EQ(*twice.band_fill, (model::BandFill{"b", "a", "rgba(1,2,3,0.5)"}));

  struct Line {
    std::string src;
    model::ReferenceLine want;
  };
  // Guides are dashed unless 0 or SOLID says otherwise. The value may be a constant calculation:
  // -2 * 5 gives -10.
  const Line lines[] = {
      {"HLINE(70)", {70, "rgba(148, 163, 184, 0.4)", true}},
      {"HLINE(30, 0)", {30, "rgba(148, 163, 184, 0.4)", false}},
      {"HLINE(50, SOLID, COLORRED)", {50, "#ef5350", false}},
      {"REF_LINE(-2 * 5, dotline)", {-10, "rgba(148, 163, 184, 0.4)", true}},
  };
  for (const auto& l : lines) {
    const auto f = ok("X : C; " + l.src);
    ASSERT_EQ(f.reference_lines.size(), 1u) << l.src;
    EXPECT_EQ(f.reference_lines[0], l.want) << l.src;
  }

  struct Case {
    std::string src;
    std::string display;
  };
  // A bad argument is reported at the argument, and B+1 at its plus sign in column 25, the top of
  // that expression. An undefined name is found only when the statement is compiled and is
  // reported at the start of the statement. An INPUT variable is not a constant for HLINE.
  const Case cases[] = {
      {"A : C; FILL(A, X)", "Line 1:8: Undefined variable 'X' in FILL/BAND"},
      {"A : C; B := O; FILL(A, B+1)", "Line 1:25: FILL 2nd argument must be a variable name"},
      {"A : C; FILL(1, A)", "Line 1:13: FILL 1st argument must be a variable name"},
      {"A : C; FILL(A)", "Line 1:8: FILL/BAND expects 2 or 3 arguments: FILL(upperVar, lowerVar [, color])"},
      {"A : C; B : O; FILL(A, B, \"blue\")",
       "Line 1:26: FILL 3rd argument must be a valid color (e.g. \"rgba(56,189,248,0.12)\" or COLORBLUE)"},
      {"X : C; HLINE(50, thick)", "Line 1:18: Unknown HLINE modifier 'thick'"},
      {"X : C; HLINE(50, \"x\")", "Line 1:18: Invalid HLINE modifier argument"},
      {"X : C; HLINE()", "Line 1:8: HLINE expects 1 to 3 arguments: HLINE(value [, color, dashed])"},
      {"X : C; HLINE(C)", "Line 1:14: Expected a constant number"},
      {"N := INPUT(5); X : C; HLINE(N)", "Line 1:29: Expected a constant number"},
      {"DRAWICON(C>O, L)", "Line 1:1: DRAWICON/DRAWTEXT expects 3 to 5 arguments: (cond, price, \"label\" [, color, \"ABOVE\"|\"BELOW\"])"},
      {"DRAWTEXT(C>O, L, 1)", "Line 1:18: DRAWICON/DRAWTEXT 3rd argument must be a label string (or icon number)"},
      {"DRAWICON(C>O, L, -1)", "Line 1:18: DRAWICON/DRAWTEXT 3rd argument must be a label string (or icon number)"},
      {"DRAWICON(C>O, L, 1, \"xyz\")",
       "Line 1:21: Expected color (e.g. COLORGREEN / \"#26a69a\") or position (\"ABOVE\" / \"BELOW\")"},
      // Argument errors come from parsing, before a compile error of an earlier statement.
      {"X : FOO(1); FILL(1, 2)", "Line 1:18: FILL 1st argument must be a variable name"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.src), c.display) << c.src;

  std::string twelve;
  for (int i = 0; i < 11; ++i) twelve += "A" + std::to_string(i) + " : C\n";
  twelve += "B := O\nA11 : C\n";
  EXPECT_EQ(err(twelve + "FILL(A0, B)"), "Line 14:1: Too many outputs (max 12)");
}

}  // namespace
}  // namespace qx::formula
