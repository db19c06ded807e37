// The built-in function library: names, argument rules, periods and warm-up demands.

#include <cmath>
#include <limits>

#include "formula_ast.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::formula::detail {

namespace {

// Tag for the switch in CallCompiler::compile, one value per behaviour rather than per spelling:
// HHV and HIGHEST share Highest. A new value needs a row in kFunctions to be reachable and a case
// in that switch to emit anything.
enum class Fn : std::uint8_t {
  Math, Max, Min, Pow, Mod, Nz, If, Ifn, Between, Clamp, Ref, Diff, Roc, Ma, Sma, Ema, Rma, Wma, Dma, Sum, CumSum,
  Std, StdP, Var, AveDev, Highest, Lowest, HighestBars, LowestBars, Slope, LinReg, CrossOver, CrossUnder, Count,
  Exist, Every, BarsLast, BarsSince, ValueWhen, Atr, Rsi,
};

// math is read when fn is Fn::Math and ignored otherwise, so the Abs default carries no meaning in
// the other rows.
struct FnEntry {
  std::string_view name;
  Fn fn;
  MathCode math = MathCode::Abs;
};

// Names are matched against the upper-cased call text, so a row must be in upper case or it can't
// match. Several spellings may map to one tag, but close names can differ: LOG is the natural
// logarithm like LN, while STD takes the sample form and STDEV and STDP the population form. The
// rows are scanned in order and the first match wins.
constexpr FnEntry kFunctions[] = {
    {"ABS", Fn::Math, MathCode::Abs},       {"SQRT", Fn::Math, MathCode::Sqrt},
    {"LN", Fn::Math, MathCode::Ln},         {"LOG", Fn::Math, MathCode::Ln},
    {"LOG10", Fn::Math, MathCode::Log10},   {"EXP", Fn::Math, MathCode::Exp},
    {"SIGN", Fn::Math, MathCode::Sign},     {"SGN", Fn::Math, MathCode::Sign},
    {"FLOOR", Fn::Math, MathCode::Floor},   {"CEIL", Fn::Math, MathCode::Ceil},
    {"CEILING", Fn::Math, MathCode::Ceil},  {"ROUND", Fn::Math, MathCode::Round},
    {"SIN", Fn::Math, MathCode::Sin},       {"COS", Fn::Math, MathCode::Cos},
    {"ATAN", Fn::Math, MathCode::Atan},     {"ISNAN", Fn::Math, MathCode::IsNan},
    {"ISNULL", Fn::Math, MathCode::IsNan},  {"ISFINITE", Fn::Math, MathCode::IsFinite},
    {"VALID", Fn::Math, MathCode::IsFinite},
    {"MAX", Fn::Max},           {"MIN", Fn::Min},          {"POW", Fn::Pow},           {"MOD", Fn::Mod},
    {"NZ", Fn::Nz},             {"IF", Fn::If},            {"IFF", Fn::If},            {"IFN", Fn::Ifn},
    {"BETWEEN", Fn::Between},   {"CLAMP", Fn::Clamp},      {"REF", Fn::Ref},           {"DIFF", Fn::Diff},
    {"MOM", Fn::Diff},          {"ROC", Fn::Roc},          {"MA", Fn::Ma},             {"SMA", Fn::Sma},
    {"EMA", Fn::Ema},           {"EXPMA", Fn::Ema},        {"RMA", Fn::Rma},           {"WWMA", Fn::Rma},
    {"WMA", Fn::Wma},           {"DMA", Fn::Dma},          {"SUM", Fn::Sum},           {"CUMSUM", Fn::CumSum},
    {"CUM", Fn::CumSum},        {"STD", Fn::Std},          {"STDEV", Fn::StdP},        {"STDP", Fn::StdP},
    {"VAR", Fn::Var},           {"AVEDEV", Fn::AveDev},    {"HHV", Fn::Highest},       {"HIGHEST", Fn::Highest},
    {"LLV", Fn::Lowest},        {"LOWEST", Fn::Lowest},    {"HHVBARS", Fn::HighestBars},
    {"HIGHESTBARS", Fn::HighestBars},                      {"LLVBARS", Fn::LowestBars},
    {"LOWESTBARS", Fn::LowestBars},                        {"SLOPE", Fn::Slope},
    {"FORCAST", Fn::LinReg},    {"LINREG", Fn::LinReg},    {"CROSS", Fn::CrossOver},   {"CROSSOVER", Fn::CrossOver},
    {"CROSSUP", Fn::CrossOver}, {"CROSSUNDER", Fn::CrossUnder},                        {"CROSSDOWN", Fn::CrossUnder},
    {"COUNT", Fn::Count},       {"EXIST", Fn::Exist},      {"EVERY", Fn::Every},       {"BARSLAST", Fn::BarsLast},
    {"BARSSINCE", Fn::BarsSince},                          {"VALUEWHEN", Fn::ValueWhen},
    {"ATR", Fn::Atr},           {"RSI", Fn::Rsi},
};

// These names get their own refusal instead of the one for unknown functions. Like the table
// above, they are compared after upper-casing, so zig is refused just as ZIG is.
constexpr std::string_view kRefused[] = {"ZIG", "PEAK", "REFX", "TROUGH", "BACKSET", "FLATZIG"};

// Tests against max - b before adding, because the sum itself would wrap around. With a two below
// the maximum and b = 5, it returns the maximum instead of 2.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Compiles one call node. Each method follows the same order: check the argument count, compile
// the arguments into slots, resolve the period, push the operation, then raise the warm-up. The
// first failure is returned at once, so later steps can rely on the earlier ones. It holds
// references to the context and the node, which must outlive it, and is made afresh for each call.
class CallCompiler {
 public:
  CallCompiler(CompileContext& ctx, const Node& call, std::string upper)
      : ctx_(ctx), n_(call), name_(std::move(upper)) {}

  // Does no bounds check of its own, so callers verify the argument count before asking for an
  // index. Compiling an argument may append operations to the context, so the order of arg calls
  // is also the order in which operands are emitted.
  Result<std::uint16_t> arg(std::size_t i) { return compile_expression(ctx_, n_.args[i]); }
  Status arity(std::size_t expected) { return check_arity(name_, n_.args.size(), expected, n_.line, n_.column); }
  Status fail(Refusal why) { return fail_at(std::move(why), n_.line, n_.column); }
  // Takes the slot of an already compiled argument, not its index; min and max are the limits for
  // this function and name identifies the function to the resolver.
  Result<std::uint64_t> period(std::uint16_t slot, std::uint64_t min, std::uint64_t max, std::string_view name) {
    return resolve_period_argument(ctx_, slot, min, max, name, n_.line, n_.column);
  }
  // Operands left out stay 0, as does the period. There is no parameter for the extra field, which
  // is why sma fills its FormulaOp by hand.
  Result<std::uint16_t> push(OpKind kind, std::uint16_t a = 0, std::uint16_t b = 0, std::uint16_t c = 0,
                             std::uint64_t period = 0, std::uint8_t code = 0) {
    FormulaOp op;
    op.kind = kind;
    op.a = a;
    op.b = b;
    op.c = c;
    op.period = period;
    op.code = code;
    return push_operation(ctx_, op, n_.line, n_.column);
  }
  Result<std::uint16_t> constant(double v) { return emit_constant(ctx_, v, n_.line, n_.column); }

  // f(x, n): the common shape of the windowed functions.
  Result<std::uint16_t> windowed(OpKind kind, std::uint64_t min, std::uint64_t max, std::string_view pname,
                                 std::uint64_t (*warm)(std::uint64_t), std::uint8_t code = 0) {
    // The returned Status holds no slot, so its error is rewrapped to fit the slot result; the
    // same pattern recurs in the methods below.
    if (auto st = arity(2); !st) return tl::unexpected(st.error());
    auto x = arg(0);
    if (!x) return x;
    auto ns = arg(1);
    if (!ns) return ns;
    // The period slot is turned into a plain number here and stored in the operation, so the
    // pushed operation has x as its single operand.
    auto n = period(*ns, min, max, pname);
    if (!n) return tl::unexpected(n.error());
    auto s = push(kind, *x, 0, 0, *n, code);
    // The warm-up is raised after a successful push, from the resolved period: MA(x, 20) asks for
    // 20 + 10 = 30 bars. A null warm means the function makes no demand of its own.
    if (s && warm) ctx_.raise_warmup(warm(*n));
    return s;
  }

  // f(c): one argument, no period.
  Result<std::uint16_t> single(OpKind kind, std::uint64_t warm) {
    if (auto st = arity(1); !st) return tl::unexpected(st.error());
    auto x = arg(0);
    if (!x) return x;
    auto s = push(kind, *x);
    // A warm of 0 means no demand, so raise_warmup is not called.
    if (s && warm) ctx_.raise_warmup(warm);
    return s;
  }

  // Two series and no period. The operands keep the written order, which matters for the
  // crossings: CROSS(a, b) and CROSS(b, a) are different operations.
  Result<std::uint16_t> pair(OpKind kind, std::uint64_t warm) {
    if (auto st = arity(2); !st) return tl::unexpected(st.error());
    auto a = arg(0);
    if (!a) return a;
    auto b = arg(1);
    if (!b) return b;
    auto s = push(kind, *a, *b);
    if (s && warm) ctx_.raise_warmup(warm);
    return s;
  }

  // Three operands and no warm-up demand of its own. With swap_last the last two change places, so
  // IFN(c, a, b) becomes Select(c, b, a), the same operands as IF(c, b, a).
  Result<std::uint16_t> triple(OpKind kind, bool swap_last) {
    if (auto st = arity(3); !st) return tl::unexpected(st.error());
    auto c = arg(0);
    if (!c) return c;
    std::uint16_t second = 0, third = 0;
    if (swap_last) {
      // The third argument is also compiled before the second here, so that operands are emitted
      // in the order in which the operation takes them.
      auto t = arg(2);
      if (!t) return t;
      auto s = arg(1);
      if (!s) return s;
      return push(kind, *c, *t, *s);
    }
    auto s = arg(1);
    if (!s) return s;
    second = *s;
    auto t = arg(2);
    if (!t) return t;
    third = *t;
    return push(kind, *c, second, third);
  }

  // The distance is optional and defaults to 1, so DIFF(x) equals DIFF(x, 1) and asks for 1 + 5 =
  // 6 bars of warm-up. The usage refusal comes from the caller because DIFF and ROC share this
  // method but word their argument rule separately.
  Result<std::uint16_t> lookback(OpKind kind, std::string_view pname, Refusal usage) {
    if (n_.args.empty() || n_.args.size() > 2) return tl::unexpected(fail(std::move(usage)).error());
    auto x = arg(0);
    if (!x) return x;
    std::uint64_t n = 1;
    if (n_.args.size() == 2) {
      auto ns = arg(1);
      if (!ns) return ns;
      auto p = period(*ns, 1, 2000, pname);
      if (!p) return tl::unexpected(p.error());
      n = *p;
    }
    auto s = push(kind, *x, 0, 0, n);
    if (s) ctx_.raise_warmup(n + 5);
    return s;
  }

  // Takes two or more arguments and reduces them from left to right into a chain of two-operand
  // operations. MAX(a, b, c) with no constants becomes Max2(Max2(a, b), c).
  Result<std::uint16_t> extreme(bool max) {
    if (n_.args.size() < 2) return tl::unexpected(fail(refusals::formula_at_least_two(name_)).error());
    // All arguments are compiled before any are combined, so an error in a later argument is
    // reported before a Max2 or Min2 is pushed.
    std::vector<std::uint16_t> slots;
    for (std::size_t i = 0; i < n_.args.size(); ++i) {
      auto s = arg(i);
      if (!s) return s;
      slots.push_back(*s);
    }
    std::uint16_t acc = slots[0];
    for (std::size_t i = 1; i < slots.size(); ++i) {
      const std::uint16_t b = slots[i];
      // Folding works on neighbours from the left while both sides are constant. MAX(2, 7, x)
      // folds to 7 and pushes one Max2, whereas MAX(x, 2, 7) pushes two, since the running result
      // is no longer constant after x.
      if (ctx_.is_constant(acc) && ctx_.is_constant(b)) {
        const double x = ctx_.constant(acc), y = ctx_.constant(b);
        double v;
        // A NaN loses to a number, so folding NaN with 3 gives 3; the result is NaN only if both
        // sides are. On a tie the earlier value stays.
        if (std::isnan(x)) v = y;
        else if (std::isnan(y)) v = x;
        else v = max ? (y > x ? y : x) : (y < x ? y : x);
        auto s = constant(v);
        if (!s) return s;
        acc = *s;
      } else {
        auto s = push(max ? OpKind::Max2 : OpKind::Min2, acc, b);
        if (!s) return s;
        acc = *s;
      }
    }
    return acc;
  }

  Result<std::uint16_t> compile(const FnEntry& e);

 private:
  // The functions whose arguments follow none of the common shapes above.
  Result<std::uint16_t> math(MathCode code);
  Result<std::uint16_t> power_or_mod(BinaryOp op);
  Result<std::uint16_t> nz();
  Result<std::uint16_t> ref();
  Result<std::uint16_t> sma();
  Result<std::uint16_t> cumsum();
  Result<std::uint16_t> atr();
  Result<std::uint16_t> rsi();

  CompileContext& ctx_;
  const Node& n_;
  std::string name_;
};

// The four helpers below share one signature so that windowed can take them as a function pointer.
// They turn a resolved period into a number of warm-up bars.
std::uint64_t warm_n5(std::uint64_t n) { return add_sat(n, 5); }
std::uint64_t warm_n10(std::uint64_t n) { return add_sat(n, 10); }
// The multiplication runs before the saturating add and is not covered by it. Its callers ask for
// periods from 1 to 2000, so the largest result is 4 * 2000 + 20 = 8020.
std::uint64_t warm_4n20(std::uint64_t n) { return add_sat(4 * n, 20); }
// Period 0 can't be scaled, so it gets a fixed demand of 500 bars; a period of 30 gives 35. It
// goes with the functions whose lower limit is 0.
std::uint64_t warm_all_or_n5(std::uint64_t n) { return n == 0 ? 500 : add_sat(n, 5); }

// The work is left to emit_math_op, so the one-argument functions differ just by the code in their
// table row.
Result<std::uint16_t> CallCompiler::math(MathCode code) {
  if (auto st = arity(1); !st) return tl::unexpected(st.error());
  auto x = arg(0);
  if (!x) return x;
  return emit_math_op(ctx_, code, *x, n_.line, n_.column);
}

Result<std::uint16_t> CallCompiler::power_or_mod(BinaryOp op) {
  if (auto st = arity(2); !st) return tl::unexpected(st.error());
  auto a = arg(0);
  if (!a) return a;
  auto b = arg(1);
  if (!b) return b;
  // Two constants are computed now and leave a constant slot: POW(2, 3) becomes 8. Otherwise the
  // call becomes the general Binary operation, with the operator in its code field.
  if (ctx_.is_constant(*a) && ctx_.is_constant(*b)) {
    const double x = ctx_.constant(*a), y = ctx_.constant(*b);
    return constant(op == BinaryOp::Pow ? std::pow(x, y) : fold_binary(op, x, y));
  }
  return push(OpKind::Binary, *a, *b, 0, 0, static_cast<std::uint8_t>(op));
}

// The replacement is optional: NZ(x) compiles as NZ(x, 0), with the 0 emitted as a constant so
// that the operation has both operands in either form.
Result<std::uint16_t> CallCompiler::nz() {
  if (n_.args.empty() || n_.args.size() > 2) return tl::unexpected(fail(refusals::formula_nz_arity()).error());
  auto x = arg(0);
  if (!x) return x;
  auto f = n_.args.size() == 2 ? arg(1) : constant(0);
  if (!f) return f;
  return push(OpKind::Nz, *x, *f);
}

Result<std::uint16_t> CallCompiler::ref() {
  if (auto st = arity(2); !st) return tl::unexpected(st.error());
  auto x = arg(0);
  if (!x) return x;
  auto ns = arg(1);
  if (!ns) return ns;
  auto n = period(*ns, 0, 2000, "REF");
  if (!n) return tl::unexpected(n.error());
  // A shift of 0 is the series itself, so the slot of x is returned with no new operation and no
  // warm-up demand. REF(x, 3) pushes a Ref and asks for 3 + 5 = 8 bars.
  if (*n == 0) return *x;
  auto s = push(OpKind::Ref, *x, 0, 0, *n);
  if (s) ctx_.raise_warmup(*n + 5);
  return s;
}

// SMA(x, n) is the plain mean; the three-argument form SMA(x, n, m) is the weighted
// exponential smoothing of the TDX dialect.
Result<std::uint16_t> CallCompiler::sma() {
  if (n_.args.size() == 2) return windowed(OpKind::Sma, 1, 2000, "SMA", warm_n10);
  if (n_.args.size() != 3) return tl::unexpected(fail(refusals::formula_sma_arity()).error());
  auto x = arg(0);
  if (!x) return x;
  auto ns = arg(1);
  if (!ns) return ns;
  auto ms = arg(2);
  if (!ms) return ms;
  auto n = period(*ns, 1, 2000, "SMA");
  if (!n) return tl::unexpected(n.error());
  // The weight is kept as a number inside the operation, not as an operand slot, so its value must
  // be known at compile time.
  if (!ctx_.is_constant(*ms)) return tl::unexpected(fail(refusals::formula_sma_weight_constant()).error());
  const double m = ctx_.constant(*ms);
  // The weight must be finite and satisfy 0 < m <= n, so it can be checked only once n is
  // resolved. SMA(x, 5, 2) passes, SMA(x, 5, 5) is just allowed, and SMA(x, 5, 6) is refused with
  // both numbers in the message. Fractions such as 1.5 are accepted.
  if (!std::isfinite(m) || !(m > 0) || m > static_cast<double>(*n)) {
    return tl::unexpected(fail(refusals::formula_sma_weight_range(plain_number(m), std::to_string(*n))).error());
  }
  FormulaOp op;
  op.kind = OpKind::ExpSmooth;
  op.a = *x;
  op.period = *n;
  op.extra = m;
  auto s = push_operation(ctx_, op, n_.line, n_.column);
  if (s) ctx_.raise_warmup(warm_4n20(*n));
  return s;
}

Result<std::uint16_t> CallCompiler::cumsum() {
  if (auto st = arity(1); !st) return tl::unexpected(st.error());
  auto x = arg(0);
  if (!x) return x;
  // Period 0 yields the same operation as SUM(x, 0), and the 500 bars below match what
  // warm_all_or_n5 gives for 0. Keep the two in step.
  auto s = push(OpKind::Sum, *x, 0, 0, 0);
  if (s) ctx_.raise_warmup(500);
  return s;
}

// The single argument is the period, not a series, so the operation has no source slot and its
// operands stay 0. ATR(14) asks for 4 * 14 + 20 = 76 bars.
Result<std::uint16_t> CallCompiler::atr() {
  if (auto st = arity(1); !st) return tl::unexpected(st.error());
  auto ns = arg(0);
  if (!ns) return ns;
  auto n = period(*ns, 1, 2000, "ATR");
  if (!n) return tl::unexpected(n.error());
  auto s = push(OpKind::Atr, 0, 0, 0, *n);
  if (s) ctx_.raise_warmup(warm_4n20(*n));
  return s;
}

// RSI(period) reads the close; RSI(source, period) any series.
Result<std::uint16_t> CallCompiler::rsi() {
  if (n_.args.empty() || n_.args.size() > 2) return tl::unexpected(fail(refusals::formula_rsi_arity()).error());
  std::uint16_t x = 0;
  std::uint16_t ns = 0;
  if (n_.args.size() == 1) {
    // With one argument the source is implied, so a read of the close field is emitted first and
    // the argument becomes the period. Both forms thus leave a source slot in x and a period slot
    // in ns, and share the code after the branch.
    FormulaOp close;
    close.kind = OpKind::Field;
    close.code = static_cast<std::uint8_t>(FieldCode::Close);
    auto c = push_operation(ctx_, close, n_.line, n_.column);
    if (!c) return c;
    x = *c;
    auto p = arg(0);
    if (!p) return p;
    ns = *p;
  } else {
    auto a = arg(0);
    if (!a) return a;
    x = *a;
    auto p = arg(1);
    if (!p) return p;
    ns = *p;
  }
  auto n = period(ns, 1, 2000, "RSI");
  if (!n) return tl::unexpected(n.error());
  auto s = push(OpKind::Rsi, x, 0, 0, *n);
  if (s) ctx_.raise_warmup(warm_4n20(*n));
  return s;
}

// Binds each tag to its shape, period limits and warm-up rule. A lower limit of 0 goes with
// warm_all_or_n5, which has a separate answer for 0; STD, VAR, SLOPE and LINREG start at 2.
// Passing name_ instead of a literal hands on the spelling used in the formula, such as HHV or
// HIGHEST.
Result<std::uint16_t> CallCompiler::compile(const FnEntry& e) {
  switch (e.fn) {
    case Fn::Math: return math(e.math);
    case Fn::Max: return extreme(true);
    case Fn::Min: return extreme(false);
    case Fn::Pow: return power_or_mod(BinaryOp::Pow);
    case Fn::Mod: return power_or_mod(BinaryOp::Mod);
    case Fn::Nz: return nz();
    case Fn::If: return triple(OpKind::Select, false);
    case Fn::Ifn: return triple(OpKind::Select, true);
    case Fn::Between: return triple(OpKind::Between, false);
    case Fn::Clamp: return triple(OpKind::Clamp, false);
    case Fn::Ref: return ref();
    case Fn::Diff:
      return lookback(OpKind::Diff, "DIFF", refusals::formula_diff_arity());
    case Fn::Roc:
      return lookback(OpKind::Roc, "ROC", refusals::formula_roc_arity());
    // MA emits the same operation as the two-argument SMA; they differ in the name given to the
    // period check.
    case Fn::Ma: return windowed(OpKind::Sma, 1, 2000, "MA", warm_n10);
    case Fn::Sma: return sma();
    case Fn::Ema: return windowed(OpKind::Ema, 1, 2000, "EMA", warm_4n20);
    case Fn::Rma: return windowed(OpKind::Rma, 1, 2000, "RMA", warm_4n20);
    case Fn::Wma: return windowed(OpKind::Wma, 1, 2000, "WMA", warm_n10);
    case Fn::Dma: return pair(OpKind::Dma, 200);
    case Fn::Sum: return windowed(OpKind::Sum, 0, 2000, "SUM", warm_all_or_n5);
    case Fn::CumSum: return cumsum();
    case Fn::Std: return windowed(OpKind::Std, 2, 2000, "STD", warm_n10, static_cast<std::uint8_t>(StdMode::Sample));
    // Shares OpKind::Std with the case above; the mode in the code field tells them apart. The
    // population form accepts a period of 1, the sample form needs at least 2.
    case Fn::StdP:
      return windowed(OpKind::Std, 1, 2000, name_, warm_n10, static_cast<std::uint8_t>(StdMode::Population));
    case Fn::Var: return windowed(OpKind::Var, 2, 2000, "VAR", warm_n10);
    case Fn::AveDev: return windowed(OpKind::AveDev, 1, 500, "AVEDEV", warm_n10);
    case Fn::Highest: return windowed(OpKind::Highest, 0, 2000, name_, warm_all_or_n5);
    case Fn::Lowest: return windowed(OpKind::Lowest, 0, 2000, name_, warm_all_or_n5);
    case Fn::HighestBars: return windowed(OpKind::HighestBars, 0, 2000, name_, warm_all_or_n5);
    case Fn::LowestBars: return windowed(OpKind::LowestBars, 0, 2000, name_, warm_all_or_n5);
    case Fn::Slope: return windowed(OpKind::Slope, 2, 2000, "SLOPE", warm_n10);
    case Fn::LinReg: return windowed(OpKind::LinReg, 2, 2000, name_, warm_n10);
    case Fn::CrossOver: return pair(OpKind::CrossOver, 0);
    case Fn::CrossUnder: return pair(OpKind::CrossUnder, 0);
    case Fn::Count: return windowed(OpKind::Count, 0, 2000, "COUNT", warm_all_or_n5);
    case Fn::Exist: return windowed(OpKind::Exist, 1, 2000, "EXIST", warm_n5);
    case Fn::Every: return windowed(OpKind::Every, 1, 2000, "EVERY", warm_n5);
    case Fn::BarsLast: return single(OpKind::BarsLast, 200);
    case Fn::BarsSince: return single(OpKind::BarsSince, 200);
    case Fn::ValueWhen: return pair(OpKind::ValueWhen, 200);
    case Fn::Atr: return atr();
    case Fn::Rsi: return rsi();
  }
  // Reached only if a tag has no case above; it keeps the function from ending without a result.
  return tl::unexpected(fail(refusals::formula_unknown_function(unicode::excerpt(n_.text))).error());
}

}  // namespace

// Entry point for a call node. Upper-casing covers ASCII, so ma, Ma and MA are one function. The
// unknown-name refusal quotes an excerpt of the text as written, while the one for refused names
// gives the upper-cased form.
Result<std::uint16_t> compile_function_call(CompileContext& ctx, NodeId call) {
  const Node& n = (*ctx.arena)[call];
  const std::string upper = upper_ascii(n.text);
  // The refusal is checked first so that its message, not "Unknown function", explains why.
  for (auto r : kRefused) {
    if (upper == r) {
      return fail_at(refusals::formula_future_function(upper), n.line, n.column);
    }
  }
  for (const auto& e : kFunctions) {
    if (upper == e.name) return CallCompiler(ctx, n, upper).compile(e);
  }
  return fail_at(refusals::formula_unknown_function(unicode::excerpt(n.text)), n.line, n.column);
}

}  // namespace qx::formula::detail
