/*
 * Checks the formula functions from source text to numbers, and the compiler's refusals of bad
 * calls. Helpers turn a list of closes into bars, compile the source, run it through compute and
 * compare the first output bar by bar. Further tests read whole bars, count the operations and
 * warmup bars a call compiles to, and match error messages and positions exactly. In the expected
 * series N marks a bar without a value, so the tables also fix when a function starts and how it
 * treats gaps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qx/math/formula_compiler.hpp"
#include "qx/math/formula_runtime.hpp"

namespace qx::formula {
namespace {

const double N = std::nan("");

// Open, high, low and close are all x, so a test may name any price and get the same series. Times
// step by 60000 and the volume is always 1.
std::vector<Bar> flat_bars(const std::vector<double>& xs) {
  std::vector<Bar> bars;
  std::int64_t t = 0;
  for (double x : xs) bars.push_back(Bar{t += 60000, x, x, x, x, 1.0});
  return bars;
}

// Returns null when compiling or creating fails, after recording the failure, so callers must
// check the pointer.
std::unique_ptr<FormulaEngine> engine_for(const std::string& src) {
  auto f = compile_formula(src);
  EXPECT_TRUE(f.has_value()) << src << " -> " << (f ? "" : f.error().display());
  if (!f) return nullptr;
  auto e = FormulaEngine::create(IndicatorSpec(CustomSpec{"t", f->formula_hash, {}, f->warmup}),
                                 std::make_shared<const CompiledFormula>(std::move(*f)));
  EXPECT_TRUE(e.has_value());
  return e ? std::move(*e) : nullptr;
}

// A failed engine yields an empty vector, which then fails the size check in expect_series instead
// of being indexed.
std::vector<double> first_output(const std::string& src, const std::vector<Bar>& bars) {
  auto e = engine_for(src);
  std::vector<double> out;
  if (!e) return out;
  for (const auto& v : e->compute(bars)) out.push_back(v.values[0]);
  return out;
}

// The size assertion leaves only this helper, not the calling test, so later cases still run. NaN
// needs its own branch because EXPECT_NEAR cannot match it; numbers may differ by 1e-9.
void expect_series(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << what << " bar " << i << " got " << got[i];
    else EXPECT_NEAR(got[i], want[i], 1e-9) << what << " bar " << i;
  }
}

// Gaps are handled by family. SUM, MA, STD and VAR need a full window without NaN: for 1, 2, N, 4,
// 5, 6 SUM(C, 3) first answers at the last bar with 15. HHV and LLV skip NaN and accept a partial
// window, and a period of 0 means the whole history, where SUM also skips gaps. On equal highs
// HHVBARS counts from the newest, so 5, 5, 1 gives 0, 0, 1.
TEST(FormulaFunctions, YieldsSeriesOnCloses) {
  struct Case {
    std::string expr;
    std::vector<double> in;
    // One entry per input bar. A leading N means the function is not ready yet; a later N means
    // that a gap or an undefined result reached the output.
    std::vector<double> want;
  };
  // EMA(C, 3) has weight 2 / (3 + 1) = 0.5 and keeps its state across a gap: 1, then 1.5, N, and
  // (1.5 + 3) / 2 = 2.25. RMA(C, 3) starts from the mean of three present values, (1 + 2 + 3) / 3
  // = 2, then gives (2 * 2 + 4) / 3. SMA(C, 4, 1) gives (1 * 8 + 3 * 4) / 4 = 5. FORCAST is the
  // fitted line at the current bar: mean 7 / 3 plus one step of slope 1.5.
  const Case cases[] = {
      {"SUM(C, 3)", {1, 2, N, 4, 5, 6}, {N, N, N, N, N, 15}},
      {"CUMSUM(C)", {1, 2, N, 4, 5, 6}, {1, 3, 3, 7, 12, 18}},
      {"SUM(C, 0)", {N, 2, N, 4}, {N, 2, 2, 6}},
      {"MA(C, 3)", {1, 2, N, 4, 5, 6}, {N, N, N, N, N, 5}},
      {"MA(C, 1)", {1, N, 3}, {1, N, 3}},
      {"HHV(C, 3)", {1, N, 2}, {1, 1, 2}},
      {"HHVBARS(C, 3)", {5, 5, 1}, {0, 0, 1}},
      {"HHV(C, 0)", {3, N, 1}, {3, 3, 3}},
      {"HHVBARS(C, 0)", {3, N, 1}, {0, 1, 2}},
      {"LLV(C, 2)", {3, 1, 2, 5}, {3, 1, 1, 2}},
      {"LLVBARS(C, 0)", {3, 1, 1, 5}, {0, 0, 0, 1}},
      {"HHV(C, 2)", {N, N, 1}, {N, N, 1}},
      {"REF(C, 2)", {1, 2, 3, 4}, {N, N, 1, 2}},
      {"REF(C, 0)", {1, N}, {1, N}},
      {"DIFF(C)", {1, 3, N, 4}, {N, 2, N, N}},
      {"MOM(C, 2)", {1, 3, 6, 10}, {N, N, 5, 7}},
      {"ROC(C)", {2, 3, 0, 1}, {N, 50, -100, N}},
      {"EMA(C, 3)", {N, 1, 2, N, 3}, {N, 1, 1.5, N, 2.25}},
      {"SMA(C, 10, 10)", {4, 7, N, 1}, {4, 7, N, 1}},
      {"SMA(C, 4, 1)", {4, 8}, {4, 5}},
      {"RMA(C, 3)", {1, N, 2, 3, 4}, {N, N, N, 2, 2 + 2.0 / 3}},
      {"WMA(C, 3)", {1, 2, 3, 4}, {N, N, 14.0 / 6, 20.0 / 6}},
      {"DMA(C, 0.5)", {N, 2, 4}, {N, 2, 3}},
      {"DMA(C, 7)", {2, 4}, {2, 4}},
      {"STD(C, 3)", {1, 2, 3, 4}, {N, N, 1, 1}},
      {"STDP(C, 2)", {1, 3}, {N, 1}},
      {"STDEV(C, 1)", {5, N, 7}, {0, N, 0}},
      {"VAR(C, 3)", {1, 2, N, 4, 5, 6}, {N, N, N, N, N, 1}},
      {"AVEDEV(C, 3)", {1, 2, 3, N, 1}, {N, N, 2.0 / 3, N, N}},
      {"AVEDEV(C, 1)", {5, N}, {0, N}},
      {"SLOPE(C, 3)", {1, 2, 4}, {N, N, 1.5}},
      {"FORCAST(C, 3)", {1, 2, 4}, {N, N, 7.0 / 3 + 1.5}},
      {"COUNT(C > 0, 5)", {1, 1, 1}, {1, 2, 3}},
      {"COUNT(C > 0, 0)", {1, 0, 1}, {1, 1, 2}},
      {"EXIST(C > 2, 2)", {3, 1, 1}, {1, 1, 0}},
      {"EVERY(C > 0, 5)", {1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 1, 0}},
      {"BARSSINCE(C > 0)", {0, 1, 0, 1, 0}, {N, 0, 1, 2, 3}},
      {"BARSLAST(C > 0)", {0, 1, 0, 1, 0}, {N, 0, 1, 0, 1}},
      {"VALUEWHEN(C > 2, C)", {1, 3, 2, 4}, {N, 3, 3, 4}},
      {"CROSS(C, 2)", {3, 1, 3, 4}, {0, 0, 1, 0}},
      {"CROSSDOWN(C, 2)", {1, 3, 1, N, 1}, {0, 0, 1, 0, 0}},
      {"MAX(C * NA, 5)", {1, 2}, {N, N}},
      {"MAX(C, 2, 1)", {1, 3}, {2, 3}},
      {"MIN(C, 2)", {1, N}, {1, N}},
      {"NZ(C)", {N, 2}, {0, 2}},
      {"NZ(C, -1)", {N, 2}, {-1, 2}},
      {"IF(C > 1, 10, 20)", {1, 2, N}, {20, 10, 20}},
      {"IFN(C > 1, 10, 20)", {1, 2}, {10, 20}},
      {"BETWEEN(C, 3, 1)", {2, 4, N}, {1, 0, N}},
      {"CLAMP(C, 3, 1)", {0, 2, 5}, {1, 2, 3}},
      {"POW(C, 2)", {3, N}, {9, N}},
      {"MOD(C, 3)", {-7, 7}, {-1, 1}},
      {"C > 1", {2, N}, {1, N}},
      {"C > 1 AND 1", {2, N}, {1, 0}},
      {"NOT C", {0, N, 2}, {1, 1, 0}},
      {"ISNAN(C)", {N, 1}, {1, 0}},
      {"SQRT(C)", {4, -1}, {2, N}},
      {"ROUND(C)", {2.5, -2.5}, {3, -3}},
      {"BARPOS", {5, 5, 5}, {0, 1, 2}},
      {"C / (C - C)", {1}, {N}},
  };
  // Conditions have NaN rules of their own: a comparison with NaN is NaN, yet AND, NOT and IF
  // treat NaN as false. BARSSINCE counts from the first true bar and BARSLAST from the latest, so
  // 0, 1, 0, 1, 0 ends in 3 and 1. EVERY needs its full window, while COUNT accepts a partial one.
  for (const auto& c : cases) expect_series(first_output("X : " + c.expr, flat_bars(c.in)), c.want, c.expr);
}

// RSI over 14 needs 14 price changes, hence 15 closes, so bars 0 to 13 are NaN. With no movement
// at all the result is 50, and with gains only it is 100; both are compared exactly.
TEST(FormulaFunctions, RsiSettlesOnFlatAndRisingSeries) {
  std::vector<double> flat(20, 10.0), rising;
  for (int i = 0; i < 20; ++i) rising.push_back(10.0 + i);
  // The two sources also cover both call forms: a lone argument is the period, while two arguments
  // name the source first.
  for (const auto& [src, series, level] :
       {std::tuple{"X : RSI(14)", flat, 50.0}, std::tuple{"X : RSI(C, 14)", rising, 100.0}}) {
    const auto v = first_output(src, flat_bars(series));
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(std::isnan(v[i])) << src << " bar " << i;
    for (int i = 14; i < 20; ++i) EXPECT_EQ(v[i], level) << src << " bar " << i;
  }
  // RSI(HIGH, 2) reads the high; one up move and one down move of equal size give 50.
  std::vector<Bar> bars = {{1, 0, 10, 0, 0, 0}, {2, 0, 12, 0, 0, 0}, {3, 0, 10, 0, 0, 0}};
  expect_series(first_output("X : RSI(HIGH, 2)", bars), {N, N, 50}, "RSI(HIGH, 2)");
}

TEST(FormulaFunctions, ReadsWholeBars) {
  const std::vector<Bar> bars = {
      {1, 10, 12, 9, 11, 100},
      {2, 11, 15, 10, 14, 50},
      {3, 14, 14, 12, 13, 30},
      {4, 13, 13, 8, 9, 10},
  };
  // The first bar has no previous close, so TR is high minus low, 12 - 9 = 3. On the second bar
  // the range 15 - 10 = 5 exceeds the distances to the previous close 11, which are 4 and 1.
  expect_series(first_output("X : TR", bars), {3, 5, 2, 5}, "TR");
  // Starts with the mean of two ranges, (3 + 5) / 2 = 4, then averages recursively: (4 + 2) / 2 =
  // 3 and (3 + 5) / 2 = 4.
  expect_series(first_output("X : ATR(2)", bars), {N, 4, 3, 4}, "ATR(2)");
  // Starts at 0 without counting the first volume, adds 50 on the rise to 14, then subtracts 30
  // and 10 on the two falls.
  expect_series(first_output("X : OBV", bars), {0, 50, 20, 10}, "OBV");
  expect_series(first_output("X : HL2", bars), {10.5, 12.5, 13, 10.5}, "HL2");
  expect_series(first_output("X : OHLC4", bars), {10.5, 12.5, 13.25, 10.75}, "OHLC4");
  // The close is above the open from the first bar on and later drops below it. A series that
  // starts above has not crossed, so no bar fires.
  expect_series(first_output("X : CROSS(C, O)", bars), {0, 0, 0, 0}, "CROSS");
  // The close goes from 11 to 14 past the constant 12, so only the second bar fires.
  expect_series(first_output("X : CROSS(C, 12)", bars), {0, 1, 0, 0}, "CROSS first bar");
}

TEST(FormulaFunctions, CompilesCallsToOperations) {
  struct Case {
    std::string expr;
    // Constants count too: MA(C, n) takes three operations, for C, the period and the average.
    // MAX(1, 2, C) takes five, three operands and two pairwise steps.
    std::size_t ops;
    std::uint64_t warmup;
  };
  // The warmup never falls below 20 here. Windows add a margin, so MA over 2000 gives 2010 and REF
  // over 100 gives 105. The recursive averages fit 4n + 20: EMA(C, 10) gives 60, RSI(14) gives 76
  // and SMA(C, 5, 1) gives 40. Whole-history calls such as SUM(C, 0) use 500.
  const Case cases[] = {
      {"REF(C, 0)", 2, 20},      {"NZ(C)", 3, 20},          {"MAX(1, 2, C)", 5, 20},  {"MA(C, 2000.4)", 3, 2010},
      {"EMA(C, 10)", 3, 60},     {"SUM(C, 0)", 3, 500},     {"HHV(H, 0)", 3, 500},    {"REF(C, 100)", 3, 105},
      {"RSI(14)", 3, 76},        {"ATR(14)", 2, 76},        {"BARSLAST(C > O)", 4, 200},
      {"DMA(C, 0.1)", 3, 200},   {"SMA(C, 5, 1)", 4, 40},   {"CUM(C)", 2, 500},       {"ABS(C)", 2, 20},
  };
  for (const auto& c : cases) {
    auto f = compile_formula("X : " + c.expr);
    ASSERT_TRUE(f.has_value()) << c.expr << " -> " << (f ? "" : f.error().display());
    EXPECT_EQ(f->ops.size(), c.ops) << c.expr;
    EXPECT_EQ(f->warmup, c.warmup) << c.expr;
  }
  auto ref0 = compile_formula("X : REF(C, 0)");
  // A shift of zero adds no operation: the output points straight at C in slot 0, although the
  // constant 0 still occupies a slot.
  EXPECT_EQ(ref0->output_slots[0], 0u);
  auto period = compile_formula("X : MA(C, 2000.4)");
  // A fractional period is rounded before its range is checked, so 2000.4 becomes 2000 and is
  // accepted.
  EXPECT_EQ(period->ops.back().period, 2000u);
  auto input = compile_formula("N := INPUT(7); X : MA(C, N)");
  ASSERT_TRUE(input.has_value());
  // A period may come through a variable as long as that variable is an INPUT; without given
  // parameters its default 7 is used.
  EXPECT_EQ(input->ops.back().period, 7u);
}

// Messages name functions in upper case. Some aliases are reported under another name, MOM as DIFF
// and EXPMA as EMA, while HIGHEST and CEILING keep their own.
TEST(FormulaFunctions, RefusesBadCalls) {
  struct Case {
    std::string expr;
    std::string message;
  };
  const std::string future = " uses future bars (repainting) and is disabled to keep live charts & bar replay strictly causal";
  // Period limits depend on the function: STD starts at 2, STDP at 1, HIGHEST at 0, and AVEDEV
  // stops at 500. Rounding comes first, so 2000.5 is refused, but the message shows the value as
  // written. In the last case the bad inner call is reported before the outer period of 0.
  const Case cases[] = {
      {"ZIG(C, 5)", "ZIG" + future},
      {"zig(c)", "ZIG" + future},
      {"BackSet(C, 1, 2)", "BACKSET" + future},
      {"FLATZIG()", "FLATZIG" + future},
      {"FOO(1)", "Unknown function 'FOO'"},
      {"HHV(C)", "HHV expects 2 argument(s), got 1"},
      {"ceiling(1, 2)", "CEILING expects 1 argument(s), got 2"},
      {"MAX(1)", "MAX expects at least 2 arguments"},
      {"MIN()", "MIN expects at least 2 arguments"},
      {"NZ(1, 2, 3)", "NZ expects 1 or 2 arguments: NZ(x [, fallback=0])"},
      {"MOM(C, 1, 2)", "DIFF expects 1 or 2 arguments: DIFF(x [, n=1])"},
      {"ROC()", "ROC expects 1 or 2 arguments: ROC(x [, n=1])"},
      {"SMA(C)", "SMA expects 2 arguments SMA(x, n) or 3 TDX arguments SMA(x, n, m)"},
      {"RSI(C, 1, 2)", "RSI expects 1 or 2 arguments: RSI(period) or RSI(source, period)"},
      {"MA(C, C * 2)", "MA period must be a constant number or INPUT parameter"},
      {"MA(C, NA)", "MA period must be finite"},
      {"MA(C, 0)", "MA period must be between 1 and 2000 (got 0)"},
      {"MA(C, 2000.5)", "MA period must be between 1 and 2000 (got 2000.5)"},
      {"MA(C, 2000.6)", "MA period must be between 1 and 2000 (got 2000.6)"},
      {"MA(C, -1e300)", "MA period must be between 1 and 2000 (got -1" + std::string(300, '0') + ")"},
      {"EXPMA(C, 0)", "EMA period must be between 1 and 2000 (got 0)"},
      {"STD(CLOSE, 1)", "STD period must be between 2 and 2000 (got 1)"},
      {"stdp(CLOSE, 0)", "STDP period must be between 1 and 2000 (got 0)"},
      {"Highest(C, -1)", "HIGHEST period must be between 0 and 2000 (got -1)"},
      {"AVEDEV(CLOSE, 501)", "AVEDEV period must be between 1 and 500 (got 501)"},
      {"SMA(C, 10, 11)", "SMA weight M must satisfy 0 < M <= N (got M=11, N=10)"},
      {"SMA(C, 10, 0)", "SMA weight M must satisfy 0 < M <= N (got M=0, N=10)"},
      {"SMA(C, 0, 1)", "SMA period must be between 1 and 2000 (got 0)"},
      {"SMA(C, 10, C)", "SMA 3rd argument (weight M) must be a constant or INPUT parameter"},
      {"MA(FOO(1), 0)", "Unknown function 'FOO'"},
  };
  for (const auto& c : cases) {
    auto r = compile_formula("X : " + c.expr);
    ASSERT_FALSE(r.has_value()) << c.expr;
    EXPECT_EQ(r.error().message, c.message) << c.expr;
    EXPECT_EQ(r.error().line, 1u);
  }
  // The position is that of the call's name, not of the bad argument: two blanks precede ma on the
  // second line, which gives column 3.
  auto pos = compile_formula("X : 1 +\n  ma(C, 0)");
  EXPECT_EQ(pos.error().display(), "Line 2:3: MA period must be between 1 and 2000 (got 0)");
  auto inner = compile_formula("X : MA(C +\n  \"s\", 5)");
  EXPECT_EQ(inner.error().display(), "Line 2:3: String literals are only allowed as labels or colors");
}

}  // namespace
}  // namespace qx::formula
