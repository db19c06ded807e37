/*
 * Checks that push advances a FormulaEngine by one bar, that preview answers for a bar without
 * advancing it, that reset and compute start over, and that a clone runs on its own state over the
 * same program. The helpers compile a source, wrap it in an engine and build a repeatable bar
 * series. Most state checks feed two engines the same bars and compare whole results, so one
 * engine is the reference for the other. The last test damages a compiled program by hand and
 * expects create to refuse it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qx/math/formula_compiler.hpp"
#include "qx/math/formula_runtime.hpp"

namespace qx::formula {
namespace {

// EXPECT does not stop the caller, so a source that fails to compile is reported and an empty
// CompiledFormula is handed back in its place.
std::shared_ptr<const CompiledFormula> program(const std::string& src) {
  auto f = compile_formula(src);
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().display());
  return std::make_shared<const CompiledFormula>(f ? std::move(*f) : CompiledFormula{});
}

std::unique_ptr<FormulaEngine> make(const std::string& src) {
  auto e = FormulaEngine::create(IndicatorSpec(CustomSpec{"e", "00000000", {}, 20}), program(src));
  EXPECT_TRUE(e.has_value());
  return std::move(*e);
}

// The series depends on the index alone, so bars(7) is a prefix of bars(40). Volumes start at 10
// and rise by 1 per bar, which the SUM(V, 2) check relies on.
std::vector<Bar> bars(int n) {
  std::vector<Bar> out;
  for (int i = 0; i < n; ++i) {
    const double c = 100 + 10 * std::sin(i * 0.7) + i * 0.1;
    out.push_back(Bar{1000LL * i, c - 0.5, c + 1.5, c - 2, c, 10.0 + i});
  }
  return out;
}

// NaN never equals itself, so two NaNs are matched explicitly; other values must be exactly equal,
// with no tolerance. The loop covers the whole values array, so slots past count must agree as
// well.
bool same(const IndicatorValues& a, const IndicatorValues& b) {
  if (a.time != b.time || a.count != b.count) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    const bool an = std::isnan(a.values[i]), bn = std::isnan(b.values[i]);
    if (an != bn || (!an && a.values[i] != b.values[i])) return false;
  }
  return true;
}

// Mixes sliding windows, recursive averages, a count over the whole history, a marker and a bar
// counter, so that state left behind by any of them shows up. M is assigned with := and becomes an
// output only through FILL.
const char* kRich =
    "A : MA(C, 3); B : EMA(C, 4); D : STD(C, 5); E : HHVBARS(H, 4); F : RSI(3); G : COUNT(C > O, 0);"
    "K : BARPOS; DRAWICON(CROSS(C, A), L, 1); M := SUM(V, 2); FILL(A, M)";

TEST(FormulaEngine, PreviewMatchesPushAndChangesNothing) {
  auto e = make(kRich);
  auto twin = make(kRich);
  const auto bs = bars(30);
  for (const auto& b : bs) {
    Bar forming = b;
    forming.close += 3;
    // The order matters: a preview of the altered bar, then of the real one, then of the altered
    // one again. If a preview kept anything, the third result would differ from the first.
    const auto p1 = e->preview(forming);
    const auto p2 = e->preview(b);
    EXPECT_TRUE(same(e->preview(forming), p1));
    const auto pushed = e->push(b);
    EXPECT_TRUE(same(p2, pushed));
    // The twin is never previewed, so it shows what a plain run of pushes gives.
    EXPECT_TRUE(same(twin->push(b), pushed));  // previews left no trace
  }
  // Three previews per bar, 90 in total, must leave the count at the 30 pushes.
  EXPECT_EQ(e->bars_seen(), 30u);
}

TEST(FormulaEngine, CountsBarsFromEachReset) {
  auto e = make("X : BARINDEX");
  const auto bs = bars(3);
  EXPECT_EQ(e->push(bs[0]).values[0], 0);
  EXPECT_EQ(e->push(bs[1]).values[0], 1);
  EXPECT_EQ(e->preview(bs[2]).values[0], 2);
  e->reset();
  // The reset comes after two pushes and a preview; the next push must again be bar 0, whatever
  // its timestamp.
  EXPECT_EQ(e->bars_seen(), 0u);
  EXPECT_EQ(e->push(bs[2]).values[0], 0);
}

TEST(FormulaEngine, ComputeEqualsResetAndPushes) {
  auto e = make(kRich);
  const auto bs = bars(40);
  for (const auto& b : bars(7)) e->push(b);  // compute starts over whatever came before
  const auto all = e->compute(bs);
  ASSERT_EQ(all.size(), bs.size());
  auto f = make(kRich);
  for (std::size_t i = 0; i < bs.size(); ++i) EXPECT_TRUE(same(all[i], f->push(bs[i]))) << i;
  // The engine continues after the last computed bar.
  Bar next = bs.back();
  // Repeats the last prices one step later. Both engines have now seen 40 bars plus this one, so a
  // compute that failed to leave its state behind would differ here.
  next.time += 1000;
  EXPECT_TRUE(same(e->push(next), f->push(next)));
  // An empty series still resets: the engine held 41 bars before this call and holds none after
  // it.
  EXPECT_TRUE(e->compute({}).empty());
  EXPECT_EQ(e->bars_seen(), 0u);
}

TEST(FormulaEngine, ClonesShareOnlyTheProgram) {
  auto e = make(kRich);
  const auto bs = bars(20);
  for (int i = 0; i < 10; ++i) e->push(bs[i]);
  auto c = e->clone_box();
  auto* fc = dynamic_cast<FormulaEngine*>(c.get());
  ASSERT_NE(fc, nullptr);
  EXPECT_EQ(fc->shared_program().get(), e->shared_program().get());
  // Only the clone moves on to bar 15. The original must then treat bar 10 as its eleventh bar,
  // just as a fresh engine fed the same ten bars does.
  for (int i = 10; i < 15; ++i) c->push(bs[i]);
  auto ref = make(kRich);
  for (int i = 0; i < 10; ++i) ref->push(bs[i]);
  EXPECT_TRUE(same(e->push(bs[10]), ref->push(bs[10])));
}

TEST(FormulaEngine, NamesEveryOutput) {
  auto e = make(kRich);
  EXPECT_TRUE(e->output_keys().empty());
  ASSERT_EQ(e->output_count(), 9u);  // seven lines, one marker, one hidden band side
  // Keys are the lower-cased names in order of output. The marker has no name in the source; it
  // sits at index 7 and its key ends in 8.
  const std::vector<std::string> want = {"a", "b", "d", "e", "f", "g", "k", "sig_8", "m"};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(e->output_key(i), want[i]);
  const auto bs = bars(2);
  const auto v = e->push(bs[0]);
  EXPECT_EQ(v.count, 9);
  // Index 9 lies past the nine outputs and must read NaN. Index 8 is in use but also NaN, because
  // SUM(V, 2) has only one bar so far; the next push gives 10 + 11 = 21.
  EXPECT_TRUE(std::isnan(v.values[9]));
  EXPECT_TRUE(std::isnan(v.values[8]));
  EXPECT_EQ(e->push(bs[1]).values[8], 21.0);  // the hidden side carries its variable
  EXPECT_EQ(e->spec_hash(), e->spec().hash());
}

TEST(FormulaEngine, PreviewsLargeProgramsToo) {
  std::string src = "X : C";
  // Adds a hundred averages with periods 1 to 100, which makes the program longer than the 64
  // operations asserted below.
  for (int i = 0; i < 100; ++i) src += " + MA(C, " + std::to_string(i + 1) + ")";
  auto e = make(src);
  ASSERT_GT(e->program().ops.size(), 64u);
  for (const auto& b : bars(12)) {
    const auto p = e->preview(b);
    EXPECT_TRUE(same(p, e->push(b)));
  }
}

TEST(FormulaEngine, RefusesProgramsWithDanglingSlots) {
  // The program has three operations: C in slot 0, the constant 1 in slot 1 and their sum in slot
  // 2. An operand must name an earlier slot, so b = 2 makes the sum refer to itself, and output
  // slot 3 is the first one past the end.
  const auto good = *program("X : C + 1");
  struct Case {
    const char* what;
    void (*spoil)(CompiledFormula&);
  };
  // The thirteen-output case grows both lists together and points the added outputs at the valid
  // slot 0, so neither a length mismatch nor a bad slot can be the reason for the refusal.
  const Case cases[] = {
      {"operand not earlier", [](CompiledFormula& p) { p.ops[2].b = 2; }},
      {"operand beyond the list", [](CompiledFormula& p) { p.ops[2].a = 40; }},
      {"output beyond the list", [](CompiledFormula& p) { p.output_slots[0] = 3; }},
      {"outputs without slots", [](CompiledFormula& p) { p.output_slots.clear(); }},
      {"unknown kind", [](CompiledFormula& p) { p.ops[0].kind = static_cast<OpKind>(99); }},
      {"unknown binary code", [](CompiledFormula& p) { p.ops[2].code = 14; }},
      {"huge window", [](CompiledFormula& p) { p.ops[2] = FormulaOp{OpKind::Sma, 0, 0, 0, 0, 0, 1ull << 60, 0}; }},
      {"thirteen outputs", [](CompiledFormula& p) {
         p.outputs.resize(13, p.outputs[0]);
         p.output_slots.resize(13, 0);
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so one kind of damage cannot hide another.
    CompiledFormula bad = good;
    c.spoil(bad);
    auto e = FormulaEngine::create(IndicatorSpec(CustomSpec{}), std::make_shared<const CompiledFormula>(bad));
    EXPECT_FALSE(e.has_value()) << c.what;
  }
  // The undamaged program passes with the same default spec, which ties the refusals above to the
  // damage and not to the spec.
  EXPECT_TRUE(FormulaEngine::create(IndicatorSpec(CustomSpec{}), std::make_shared<const CompiledFormula>(good)));
  EXPECT_FALSE(FormulaEngine::create(IndicatorSpec(CustomSpec{}), nullptr));
}

}  // namespace
}  // namespace qx::formula
