/*
 * Runs a compiled formula bar by bar as a flat list of operations whose operands are the results
 * of earlier entries. FormulaEngine::create checks the program, and the constructor separates
 * constants from the operations that must run on each bar. push makes one forward pass: eval_op
 * computes a value from the state left by earlier bars, then update_state absorbs the current bar.
 * preview makes the same pass into scratch storage and leaves the state alone. Operand values that
 * are NaN or infinite mostly count as missing, and the sliding windows hold the n - 1 bars before
 * the current one.
 */
#include "qx/math/formula_runtime.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "formula_ast.hpp"

namespace qx::formula {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

inline bool fin(double v) { return std::isfinite(v); }
// A missing value counts as false, so conditions built on NaN do not fire.
inline bool truth(double v) { return std::isfinite(v) && v != 0.0; }

// Reads the previous close from the state, so it must run before the current close is stored
// there. On the first bar the range is high minus low.
double true_range(const OpState& s, const Bar& bar) {
  const double hl = bar.high - bar.low;
  if (!s.has_prev_close) return hl;
  const double cands[3] = {hl, std::fabs(bar.high - s.prev_close), std::fabs(bar.low - s.prev_close)};
  // Starting from NaN and skipping NaN candidates gives the largest usable distance; the result is
  // NaN only if all three are.
  double r = kNaN;
  for (double c : cands)
    if (!std::isnan(c) && (std::isnan(r) || c > r)) r = c;
  return r;
}

// Wilder's average as Rma and Atr share it.
double rma_value(const OpState& s, std::uint64_t n, double x) {
  // s.count is the number of finite inputs absorbed so far, the current one excluded. With n = 3
  // and inputs 1, 2, 3, 5 the first two give NaN, the third the plain mean (3 + 3) / 3 = 2, and
  // the fourth 2 + (5 - 2) / 3 = 3.
  if (!fin(x)) return kNaN;
  if (s.count + 1 == n) return (x + s.sum) / static_cast<double>(n);
  if (s.count + 1 > n) return s.prev + (x - s.prev) / static_cast<double>(n);
  return kNaN;
}

// v must be the rma_value result for the same x, computed before this call. Inputs before the nth
// go into the sum; from the nth on only the average is kept. A missing input changes nothing, so
// the average resumes after a gap.
void rma_update(OpState& s, std::uint64_t n, double x, double v) {
  if (!fin(x)) return;
  ++s.count;
  if (s.count < n) s.sum += x;
  else s.prev = v;
}

double field(FieldCode f, const Bar& b, std::uint64_t i) {
  switch (f) {
    case FieldCode::Open: return b.open;
    case FieldCode::High: return b.high;
    case FieldCode::Low: return b.low;
    case FieldCode::Close: return b.close;
    case FieldCode::Volume: return b.volume;
    case FieldCode::Hl2: return (b.high + b.low) / 2;
    case FieldCode::Hlc3: return (b.high + b.low + b.close) / 3;
    case FieldCode::Ohlc4: return (b.open + b.high + b.low + b.close) / 4;
    case FieldCode::BarIndex: return static_cast<double>(i);
  }
  return kNaN;
}

template <class W>
const W* win(const OpState& s) {
  // Gives null when the state holds no window of this type, for example when the period is 0, so
  // callers test it before use.
  return std::get_if<W>(&s.window);
}
template <class W>
W* win(OpState& s) {
  return std::get_if<W>(&s.window);
}

}  // namespace

void ValueRing::init(std::size_t capacity) {
  buf.assign(capacity, 0.0);
  head = 0;
  len = 0;
}

// head is the oldest entry once the ring is full. With capacity 2, pushing 1, 2, 3 overwrites the
// 1 and moves head to the 2. A ring of capacity 0 ignores pushes, which also avoids a modulo by
// zero.
void ValueRing::push(double v) {
  if (buf.empty()) return;
  if (len < buf.size()) {
    buf[(head + len) % buf.size()] = v;
    ++len;
  } else {
    buf[head] = v;
    head = (head + 1) % buf.size();
  }
}

OpState OpState::initial(const FormulaOp& op) {
  OpState s;
  const std::uint64_t n = op.period;
  // Windows are one shorter than the period, since eval_op adds the current input itself. The test
  // for 0 stops the unsigned subtraction from wrapping to a huge capacity.
  const std::uint64_t len = n == 0 ? 0 : n - 1;
  switch (op.kind) {
    case OpKind::Ref:
    case OpKind::Diff:
    case OpKind::Roc:
      // These look back a full n bars, so the ring holds n values: when bar i is evaluated, the
      // oldest is the one from bar i - n.
      s.ring.init(static_cast<std::size_t>(n));
      break;
    case OpKind::AveDev:
      s.ring.init(static_cast<std::size_t>(len));
      break;
    case OpKind::Sma:
    case OpKind::Sum:
      if (n >= 1) s.window = ValidSumWindow::with_capacity(len);
      break;
    case OpKind::Ema:
      // A period of 9 gives 2 / 10 = 0.2.
      s.alpha = 2.0 / (static_cast<double>(n) + 1.0);
      s.prev = kNaN;
      break;
    case OpKind::ExpSmooth:
      // Here the weight is extra / n, so extra 1 with period 3 gives one third. Clamping keeps the
      // result between the old average and the new input.
      s.alpha = std::clamp(op.extra / static_cast<double>(n), 0.0, 1.0);
      s.prev = kNaN;
      break;
    case OpKind::Rma:
    case OpKind::Atr:
    case OpKind::Dma:
      s.prev = kNaN;
      break;
    case OpKind::Wma:
    case OpKind::Slope:
    case OpKind::LinReg:
      s.window = ValidWeightedSumWindow::with_capacity(len);
      break;
    case OpKind::Std:
    case OpKind::Var:
      s.window = MomentsWindow::with_capacity(len);
      break;
    case OpKind::Highest:
    case OpKind::HighestBars:
      // Period 0 needs no window, because the best value so far is enough for an extreme over the
      // whole history.
      if (n >= 1) s.window = ArgMaxWindow::with_capacity(len);
      s.best = -kInf;
      break;
    case OpKind::Lowest:
    case OpKind::LowestBars:
      if (n >= 1) s.window = ArgMinWindow::with_capacity(len);
      s.best = kInf;
      break;
    case OpKind::CrossOver:
    case OpKind::CrossUnder:
      s.prev = kNaN;
      s.prev_y = kNaN;
      break;
    case OpKind::Count:
    case OpKind::Exist:
    case OpKind::Every:
      if (n >= 1) s.window = CountWindow::with_capacity(len);
      break;
    case OpKind::ValueWhen:
      s.best = kNaN;
      break;
    case OpKind::Rsi:
      s.avg_gain = kNaN;
      s.avg_loss = kNaN;
      break;
    default:
      break;
  }
  return s;
}

namespace {

// Computes one operation for bar i without touching its state, which is what lets push and preview
// share it. Operands are read from v, so their slots must already hold this bar's values.
[[gnu::always_inline]] inline double eval_op(const FormulaOp& op, const OpState& s, const double* v, const Bar& bar,
                                             std::uint64_t i) {
  const std::uint64_t n = op.period;
  const double nf = static_cast<double>(n);
  switch (op.kind) {
    case OpKind::Const: return op.number;
    case OpKind::Field: return field(static_cast<FieldCode>(op.code), bar, i);
    case OpKind::TrueRange: return true_range(s, bar);
    case OpKind::Obv:
      // The first bar has nothing to compare with and starts the running volume at 0. An unchanged
      // close keeps the total.
      if (!s.has_prev_close) return 0.0;
      if (bar.close > s.prev_close) return s.total + bar.volume;
      if (bar.close < s.prev_close) return s.total - bar.volume;
      return s.total;
    case OpKind::Unary: {
      const double x = v[op.a];
      // NOT of a missing value is 1, since truth() treats it as false. Negation passes NaN on.
      return static_cast<UnaryOp>(op.code) == UnaryOp::Neg ? -x : (truth(x) ? 0.0 : 1.0);
    }
    case OpKind::Math: return detail::fold_math(static_cast<MathCode>(op.code), v[op.a]);
    case OpKind::Binary: return detail::fold_binary(static_cast<BinaryOp>(op.code), v[op.a], v[op.b]);
    case OpKind::Max2: {
      const double x = v[op.a], y = v[op.b];
      return fin(x) && fin(y) ? std::max(x, y) : kNaN;
    }
    case OpKind::Min2: {
      const double x = v[op.a], y = v[op.b];
      return fin(x) && fin(y) ? std::min(x, y) : kNaN;
    }
    case OpKind::Nz: return fin(v[op.a]) ? v[op.a] : v[op.b];
    // A missing condition selects the third operand, not NaN.
    case OpKind::Select: return truth(v[op.a]) ? v[op.b] : v[op.c];
    case OpKind::Between: {
      const double x = v[op.a], y = v[op.b], z = v[op.c];
      if (!fin(x) || !fin(y) || !fin(z)) return kNaN;
      // The bounds may come in either order: 5 lies between 10 and 1 as well as between 1 and 10.
      return std::min(y, z) <= x && x <= std::max(y, z) ? 1.0 : 0.0;
    }
    case OpKind::Clamp: {
      const double x = v[op.a], y = v[op.b], z = v[op.c];
      if (!fin(x) || !fin(y) || !fin(z)) return kNaN;
      // std::clamp requires the lower bound first, so the two are sorted here.
      return std::clamp(x, std::min(y, z), std::max(y, z));
    }
    case OpKind::When: return truth(v[op.a]) && fin(v[op.b]) ? v[op.b] : kNaN;
    // Until n bars are stored there is no value n bars back. The test n > 0 also keeps oldest()
    // from being called on an empty ring.
    case OpKind::Ref: return s.ring.len >= n && n > 0 ? s.ring.oldest() : kNaN;
    case OpKind::Diff: {
      if (s.ring.len < n || n == 0) return kNaN;
      const double x = v[op.a], r = s.ring.oldest();
      return fin(x) && fin(r) ? x - r : kNaN;
    }
    case OpKind::Roc: {
      if (s.ring.len < n || n == 0) return kNaN;
      const double x = v[op.a], r = s.ring.oldest();
      // A base this close to zero would give a meaningless or infinite percentage, so the result
      // is NaN.
      if (!fin(x) || !fin(r) || std::fabs(r) <= 1e-18) return kNaN;
      return (x - r) / r * 100.0;
    }
    case OpKind::Sma:
    case OpKind::Sum: {
      const double x = v[op.a];
      // Period 0 runs over the whole history. A missing input repeats the total so far, and the
      // result is NaN until a first finite input has been seen.
      if (n == 0) {
        if (fin(x)) return x + s.total;
        return s.has_total ? s.total : kNaN;
      }
      const auto* w = win<ValidSumWindow>(s);
      if (!w || !fin(x)) return kNaN;
      const ValidSumAgg a = w->aggregate();
      // The n - 1 earlier inputs must all be present and finite, so both warm-up and a gap inside
      // the window give NaN.
      if (a.valid != n - 1) return kNaN;
      const double total = x + a.sum;
      return op.kind == OpKind::Sma ? total / nf : total;
    }
    case OpKind::Ema:
    case OpKind::ExpSmooth: {
      const double x = v[op.a];
      if (!fin(x)) return kNaN;
      // The first finite input seeds the average. With period 3 the weight is 0.5, so 10 then 20
      // gives 10 and 15. A missing input gives NaN for that bar only, because update_state keeps
      // the old average.
      if (!s.has_prev) return x;
      return s.prev + s.alpha * (x - s.prev);
    }
    case OpKind::Rma: return rma_value(s, n, v[op.a]);
    case OpKind::Wma:
    case OpKind::Slope:
    case OpKind::LinReg: {
      const double x = v[op.a];
      const auto* w = win<ValidWeightedSumWindow>(s);
      if (!w || !fin(x) || n == 0) return kNaN;
      const ValidWeightedSumAgg a = w->aggregate();
      if (a.valid != n - 1) return kNaN;
      // Weights run from 1 for the oldest input to n for the current one, and n(n + 1) / 2 is
      // their sum. For 1, 2, 3 the earlier part is 1 + 4 = 5, adding 9 makes 14, and 14 / 6 is
      // about 2.33.
      if (op.kind == OpKind::Wma) return (nf * x + a.wsum) / (nf * (nf + 1.0) / 2.0);
      if (n < 2) return kNaN;
      const double S = a.sum + x;
      const double Sw = a.wsum + nf * x;
      // Least-squares slope over positions 1 to n. For 1, 2, 3: S = 6 and Sw = 14, so (14 - 2 * 6)
      // / (3 * 8 / 12) = 1. A period of 1 would make the divisor zero, hence the earlier exit.
      const double slope = (Sw - (nf + 1.0) / 2.0 * S) / (nf * (nf * nf - 1.0) / 12.0);
      if (op.kind == OpKind::Slope) return slope;
      // The fitted line passes through the mean at the middle position, so half the span times the
      // slope leads to its value at the current bar: 6 / 3 + 1 * 2 / 2 = 3.
      return S / nf + slope * (nf - 1.0) / 2.0;
    }
    case OpKind::Dma: {
      const double x = v[op.a], y = v[op.b];
      if (!fin(x) || !fin(y)) return kNaN;
      if (!s.has_prev) return x;
      // The smoothing weight is an operand and may change on each bar; clamping keeps the result
      // between x and the previous value.
      const double w = std::clamp(y, 0.0, 1.0);
      return w * x + (1.0 - w) * s.prev;
    }
    case OpKind::Std:
    case OpKind::Var: {
      const double x = v[op.a];
      const auto* w = win<MomentsWindow>(s);
      if (!w) return kNaN;
      // The window merged with the current input, written out for the one-element case
      // with exactly the arithmetic of MomentsAgg::combine.
      MomentsAgg m = w->aggregate();
      if (fin(x)) {
        if (m.count == 0) {
          m = MomentsAgg::of(x);
        } else {
          const double ac = static_cast<double>(m.count);
          const double total = static_cast<double>(m.count + 1);
          const double d = x - m.mean;
          m.mean = m.mean + d * (1.0 / total);
          m.m2 = (m.m2 + 0.0) + d * d * (ac * 1.0 / total);
          m.count += 1;
        }
      }
      // Fewer than n finite values, whether from warm-up or from gaps, means no result.
      if (m.count != n) return kNaN;
      // For 2 then 4 with n = 2, d is 2, the mean becomes 3 and m2 is 4 * 1 / 2 = 2, so the
      // variance is 2 / 1 = 2. std::max guards against a slightly negative rounding result.
      if (op.kind == OpKind::Var) return n > 1 ? std::max(0.0, m.m2 / (nf - 1.0)) : kNaN;
      const double d = static_cast<StdMode>(op.code) == StdMode::Sample ? nf - 1.0 : nf;
      // Reached with a zero divisor by the sample form with a period of 1.
      if (d <= 0) return kNaN;
      return std::sqrt(std::max(0.0, m.m2 / d));
    }
    case OpKind::AveDev: {
      const double x = v[op.a];
      if (!fin(x)) return kNaN;
      if (n == 1) return 0.0;
      if (s.ring.len != n - 1) return kNaN;
      double sum = x;
      for (std::size_t k = 0; k < s.ring.len; ++k) {
        const double r = s.ring.at(k);
        if (!fin(r)) return kNaN;
        sum += r;
      }
      // The mean moves with each bar, so the deviations are summed afresh in a second pass and the
      // cost grows with the period. For 1, 2, 6 the mean is 3, the distances add up to 6 and the
      // result is 2.
      const double mean = sum / nf;
      double dev = std::fabs(x - mean);
      for (std::size_t k = 0; k < s.ring.len; ++k) dev += std::fabs(s.ring.at(k) - mean);
      return dev / nf;
    }
    case OpKind::Highest:
    case OpKind::HighestBars: {
      const double x = v[op.a];
      double best = kNaN;
      std::uint64_t at = 0;
      if (n == 0) {
        // The >= lets the later of two equal highs win, so HighestBars reports the smaller
        // distance. update_state uses the same test and the two must stay in step.
        if (fin(x) && (!s.has_index || x >= s.best)) best = x, at = i;
        else if (s.has_index) best = s.best, at = s.index;
      } else {
        const auto* w = win<ArgMaxWindow>(s);
        if (!w) return kNaN;
        ArgMaxAgg a = w->aggregate();
        // Unlike Sma, a window that is still filling or has gaps gives a result, as long as it
        // holds one finite value.
        if (fin(x)) a = ArgMaxAgg::combine(a, ArgMaxAgg::of(x, i));
        if (a.valid) best = a.value, at = a.position;
      }
      if (std::isnan(best)) return kNaN;
      if (op.kind == OpKind::Highest) return best;
      return at >= i ? 0.0 : static_cast<double>(i - at);
    }
    case OpKind::Lowest:
    case OpKind::LowestBars: {
      const double x = v[op.a];
      double best = kNaN;
      std::uint64_t at = 0;
      if (n == 0) {
        if (fin(x) && (!s.has_index || x <= s.best)) best = x, at = i;
        else if (s.has_index) best = s.best, at = s.index;
      } else {
        const auto* w = win<ArgMinWindow>(s);
        if (!w) return kNaN;
        ArgMinAgg a = w->aggregate();
        if (fin(x)) a = ArgMinAgg::combine(a, ArgMinAgg::of(x, i));
        if (a.valid) best = a.value, at = a.position;
      }
      if (std::isnan(best)) return kNaN;
      if (op.kind == OpKind::Lowest) return best;
      return at >= i ? 0.0 : static_cast<double>(i - at);
    }
    case OpKind::CrossOver:
    case OpKind::CrossUnder: {
      const double x = v[op.a], y = v[op.b];
      // Both pairs must be finite, and the first bar never signals.
      if (!s.has_prev || !fin(x) || !fin(y) || !fin(s.prev) || !fin(s.prev_y)) return 0.0;
      // Equality on the earlier bar counts as not yet crossed: going from 2 against 2 to 3 against
      // 2 gives 1, while touching without passing gives 0.
      if (op.kind == OpKind::CrossOver) return x > y && s.prev <= s.prev_y ? 1.0 : 0.0;
      return x < y && s.prev >= s.prev_y ? 1.0 : 0.0;
    }
    case OpKind::Count:
    case OpKind::Exist:
    case OpKind::Every: {
      const bool t = truth(v[op.a]);
      if (op.kind == OpKind::Count && n == 0) return s.total + (t ? 1.0 : 0.0);
      const auto* w = win<CountWindow>(s);
      if (!w) return op.kind == OpKind::Count ? kNaN : 0.0;
      const CountAgg a = w->aggregate();
      if (op.kind == OpKind::Count) return static_cast<double>(a.hits + (t ? 1 : 0));
      if (op.kind == OpKind::Exist) return t || a.hits > 0 ? 1.0 : 0.0;
      // Every needs a full window, so it stays 0 during warm-up. Count and Exist answer from
      // whatever bars there are.
      return a.count == n - 1 && a.hits == n - 1 && t ? 1.0 : 0.0;
    }
    case OpKind::BarsLast:
      if (truth(v[op.a])) return 0.0;
      return s.has_index ? static_cast<double>(i - s.index) : kNaN;
    case OpKind::BarsSince:
      // The stored index is that of the first true bar and never moves, so the count keeps
      // growing. BarsLast tests the current bar first because its index follows the latest true
      // bar.
      if (s.has_index) return static_cast<double>(i - s.index);
      return truth(v[op.a]) ? 0.0 : kNaN;
    case OpKind::ValueWhen:
      if (truth(v[op.a])) return v[op.b];
      return s.has_index ? s.best : kNaN;
    case OpKind::Atr: return rma_value(s, n, true_range(s, bar));
    case OpKind::Rsi: {
      const double x = v[op.a];
      // Each change needs a previous value, so the first result comes after n + 1 finite inputs.
      if (!s.has_prev || !fin(x) || n == 0) return kNaN;
      const double d = x - s.prev;
      const double gain = std::max(d, 0.0), loss = std::max(-d, 0.0);
      double ag, al;
      // With n = 2 and inputs 10, 12, 11 the gains are 2 and 0 and the losses 0 and 1. The
      // averages are 1 and 0.5, giving 100 - 100 / (2 + 1), about 66.7.
      if (s.count + 1 == n) {
        ag = (gain + s.sum) / nf;
        al = (loss + s.sum2) / nf;
      } else if (s.count + 1 > n) {
        ag = (s.avg_gain * (nf - 1.0) + gain) / nf;
        al = (s.avg_loss * (nf - 1.0) + loss) / nf;
      } else {
        return kNaN;
      }
      // Handles a zero average loss before the division: no movement at all gives 50, gains alone
      // give 100.
      if (al <= 1e-18) return ag <= 1e-18 ? 50.0 : 100.0;
      return 100.0 - 100.0 / (ag / al + 1.0);
    }
  }
  return kNaN;
}

}  // namespace

double formula_interpreter(const FormulaOp& op, const OpState& s, const double* v, const Bar& bar,
                           std::uint64_t i) {
  return eval_op(op, s, v, bar, i);
}

namespace {

// Takes the finished bar into the operation's state; `x` and `y` are its operands and
// `v` its own value on that bar.
[[gnu::always_inline]] inline void update_state(const FormulaOp& op, OpState& s, const double* vals, double v,
                                                const Bar& bar, std::uint64_t i) {
  const std::uint64_t n = op.period;
  // Slot a is 0 for kinds without operands; reading it is harmless and saves a lookup.
  const double x = vals[op.a];
  switch (op.kind) {
    case OpKind::TrueRange:
      s.prev_close = bar.close;
      s.has_prev_close = true;
      break;
    case OpKind::Obv:
      // A missing volume leaves the total as it was, while the close is stored regardless.
      if (fin(v)) s.total = v;
      s.prev_close = bar.close;
      s.has_prev_close = true;
      break;
    case OpKind::Ref:
    case OpKind::Diff:
    case OpKind::Roc:
    case OpKind::AveDev:
      // Missing values are pushed too. Skipping them would shift the ring, and the oldest entry
      // would no longer be n bars back.
      s.ring.push(x);
      break;
    case OpKind::Sma:
    case OpKind::Sum:
      if (n == 0) {
        if (fin(x)) {
          s.total += x;
          s.has_total = true;
        }
      } else if (auto* w = win<ValidSumWindow>(s)) {
        w->push(fin(x) ? ValidSumAgg::of(x) : ValidSumAgg::missing());
      }
      break;
    case OpKind::Ema:
    case OpKind::ExpSmooth:
    case OpKind::Dma:
      if (fin(v)) {
        s.prev = v;
        s.has_prev = true;
      }
      break;
    case OpKind::Rma: rma_update(s, n, x, v); break;
    case OpKind::Atr: {
      // The range is taken before prev_close is overwritten; in the other order it would measure
      // this bar against its own close.
      const double tr = true_range(s, bar);
      s.prev_close = bar.close;
      s.has_prev_close = true;
      rma_update(s, n, tr, v);
      break;
    }
    case OpKind::Wma:
    case OpKind::Slope:
    case OpKind::LinReg:
      if (auto* w = win<ValidWeightedSumWindow>(s))
        w->push(fin(x) ? ValidWeightedSumAgg::of(x) : ValidWeightedSumAgg::missing());
      break;
    case OpKind::Std:
    case OpKind::Var:
      // An empty aggregate still takes up a place for a missing input, so older values leave the
      // window on time.
      if (auto* w = win<MomentsWindow>(s)) w->push(fin(x) ? MomentsAgg::of(x) : MomentsAgg{0, 0.0, 0.0});
      break;
    case OpKind::Highest:
    case OpKind::HighestBars:
      if (n == 0) {
        if (fin(x) && (!s.has_index || x >= s.best)) {
          s.best = x;
          s.index = i;
          s.has_index = true;
        }
      } else if (auto* w = win<ArgMaxWindow>(s)) {
        w->push(fin(x) ? ArgMaxAgg::of(x, i) : ArgMaxAgg::missing());
      }
      break;
    case OpKind::Lowest:
    case OpKind::LowestBars:
      if (n == 0) {
        if (fin(x) && (!s.has_index || x <= s.best)) {
          s.best = x;
          s.index = i;
          s.has_index = true;
        }
      } else if (auto* w = win<ArgMinWindow>(s)) {
        w->push(fin(x) ? ArgMinAgg::of(x, i) : ArgMinAgg::missing());
      }
      break;
    case OpKind::CrossOver:
    case OpKind::CrossUnder:
      // Stored even when missing, so a gap on one bar also suppresses a signal on the next.
      s.prev = x;
      s.prev_y = vals[op.b];
      s.has_prev = true;
      break;
    case OpKind::Count:
    case OpKind::Exist:
    case OpKind::Every:
      if (op.kind == OpKind::Count && n == 0) {
        if (truth(x)) s.total += 1.0;
      } else if (auto* w = win<CountWindow>(s)) {
        w->push(CountAgg::of(truth(x)));
      }
      break;
    case OpKind::BarsLast:
      if (truth(x)) {
        s.index = i;
        s.has_index = true;
      }
      break;
    case OpKind::BarsSince:
      if (truth(x) && !s.has_index) {
        s.index = i;
        s.has_index = true;
      }
      break;
    case OpKind::ValueWhen:
      if (truth(x)) {
        // The value is kept even if it is NaN; has_index records that the condition has been true
        // at least once.
        s.best = vals[op.b];
        s.has_index = true;
      }
      break;
    case OpKind::Rsi:
      // Repeats the averages from eval_op, which returns only the final ratio. count is raised
      // first, so count == n here matches count + 1 == n there.
      if (s.has_prev && fin(x)) {
        const double d = x - s.prev;
        const double gain = std::max(d, 0.0), loss = std::max(-d, 0.0);
        const double nf = static_cast<double>(n);
        ++s.count;
        if (s.count < n) {
          s.sum += gain;
          s.sum2 += loss;
        } else if (s.count == n) {
          s.avg_gain = (s.sum + gain) / nf;
          s.avg_loss = (s.sum2 + loss) / nf;
        } else {
          s.avg_gain = (s.avg_gain * (nf - 1.0) + gain) / nf;
          s.avg_loss = (s.avg_loss * (nf - 1.0) + loss) / nf;
        }
      }
      // A missing input keeps the previous value, so the next change is measured across the gap.
      if (fin(x)) {
        s.prev = x;
        s.has_prev = true;
      }
      break;
    default:
      break;
  }
}

bool windowed_kind(OpKind k) {
  switch (k) {
    case OpKind::Ref: case OpKind::Diff: case OpKind::Roc: case OpKind::Sma: case OpKind::Sum: case OpKind::Ema:
    case OpKind::ExpSmooth: case OpKind::Rma: case OpKind::Wma: case OpKind::Std: case OpKind::Var:
    case OpKind::AveDev: case OpKind::Highest: case OpKind::Lowest: case OpKind::HighestBars:
    case OpKind::LowestBars: case OpKind::Slope: case OpKind::LinReg: case OpKind::Count: case OpKind::Exist:
    case OpKind::Every: case OpKind::Atr: case OpKind::Rsi:
      return true;
    default:
      return false;
  }
}

// Returns an empty string for a usable program, otherwise the first problem found. The engine
// indexes slots and casts codes without further tests, so it depends on these checks.
std::string check_program(const CompiledFormula& p) {
  if (p.ops.size() > kMaxOperations) return "formula program has more than " + std::to_string(kMaxOperations) + " operations";
  if (p.output_slots.size() != p.outputs.size()) return "formula program has " + std::to_string(p.outputs.size()) +
                                                         " outputs but " + std::to_string(p.output_slots.size()) +
                                                         " output slots";
  if (p.outputs.size() > kMaxIndicatorOutputs) return "formula program has more than 12 outputs";
  for (std::size_t i = 0; i < p.ops.size(); ++i) {
    const FormulaOp& op = p.ops[i];
    const auto kind = static_cast<unsigned>(op.kind);
    if (kind >= static_cast<unsigned>(kOpKindCount)) return "formula operation " + std::to_string(i) + " has an unknown kind";
    const std::uint16_t slots[3] = {op.a, op.b, op.c};
    for (int k = 0; k < operand_count(op.kind); ++k) {
      // Operands must come from earlier operations, which makes a single forward pass enough and
      // rules out cycles. The first operation therefore cannot have operands.
      if (slots[k] >= i) {
        return "formula operation " + std::to_string(i) + " reads slot " + std::to_string(slots[k]) +
               ", which is not an earlier operation";
      }
    }
    unsigned max_code = 0;
    switch (op.kind) {
      case OpKind::Field: max_code = 8; break;
      case OpKind::Unary: max_code = 1; break;
      case OpKind::Math: max_code = 13; break;
      case OpKind::Binary: max_code = 13; break;
      case OpKind::Std: max_code = 1; break;
      default: max_code = 255; break;
    }
    // eval_op casts code to an enum according to the kind, so these limits have to follow the
    // enums when a value is added.
    if (op.code > max_code) return "formula operation " + std::to_string(i) + " has an unknown code";
    // Windows are reserved up front, so an unchecked period could ask for any amount of memory.
    if (windowed_kind(op.kind) && op.period > 2000) {
      return "formula operation " + std::to_string(i) + " has a period above 2000";
    }
  }
  for (std::uint16_t s : p.output_slots) {
    if (s >= p.ops.size()) return "formula output slot " + std::to_string(s) + " is not an operation";
  }
  return {};
}

}  // namespace

tl::expected<std::unique_ptr<FormulaEngine>, FormulaError> FormulaEngine::create(
    IndicatorSpec spec, std::shared_ptr<const CompiledFormula> program) {
  if (!program) return tl::unexpected(formula_error(Refusal("formula program is missing"), 1, 1));
  // Must come before construction, because the constructor and reset() already size buffers from
  // the program. There is no source text to point at, so the errors carry position 1, 1.
  if (std::string err = check_program(*program); !err.empty())
    return tl::unexpected(formula_error(Refusal(std::move(err)), 1, 1));
  return std::unique_ptr<FormulaEngine>(new FormulaEngine(std::move(spec), std::move(program)));
}

FormulaEngine::FormulaEngine(IndicatorSpec spec, std::shared_ptr<const CompiledFormula> program)
    : spec_(std::move(spec)), program_(std::move(program)) {
  // Uses program_ and not the parameter, which has been moved from and is null by now.
  output_keys_.reserve(program_->outputs.size());
  for (const auto& o : program_->outputs) output_keys_.push_back(o.key);
  // A constant's value never changes, so it is written once into the value lists and
  // skipped on every bar; a third of a typical program is constants.
  const auto& ops = program_->ops;
  // Slots of active operations start as NaN and are overwritten before anything reads them.
  // active_ is filled in ascending order, which keeps operands ahead of their users.
  const_values_.assign(ops.size(), kNaN);
  for (std::size_t k = 0; k < ops.size(); ++k) {
    if (ops[k].kind == OpKind::Const) const_values_[k] = ops[k].number;
    else active_.push_back(static_cast<std::uint16_t>(k));
  }
  reset();
}

std::unique_ptr<IndicatorEngine> FormulaEngine::clone_box() const { return std::make_unique<FormulaEngine>(*this); }

// Returns to the state before the first bar. values_ is restored from const_values_ because the
// passes skip constants and would never write them again.
void FormulaEngine::reset() {
  const auto& ops = program_->ops;
  states_.clear();
  states_.reserve(ops.size());
  for (const auto& op : ops) states_.push_back(OpState::initial(op));
  values_ = const_values_;
  bars_seen_ = 0;
}

IndicatorValues FormulaEngine::collect(const double* values, std::int64_t time) const {
  IndicatorValues out = IndicatorValues::empty(time, static_cast<std::uint8_t>(output_keys_.size()));
  const auto& slots = program_->output_slots;
  // Output k comes from its slot, in the same order as output_keys_.
  for (std::size_t k = 0; k < slots.size(); ++k) out.values[k] = values[slots[k]];
  return out;
}

IndicatorValues FormulaEngine::push(const Bar& bar) {
  double* vals = values_.data();
  const FormulaOp* op = program_->ops.data();
  OpState* st = states_.data();
  const std::uint64_t i = bars_seen_;
  for (const std::uint16_t k : active_) {
    // Evaluation must precede the update: the state has to end at the previous bar, or windows
    // would count the current input twice. Later operations then read the new value from vals.
    const double v = eval_op(op[k], st[k], vals, bar, i);
    vals[k] = v;
    update_state(op[k], st[k], vals, v, bar, i);
  }
  // Raised after the loop, so all operations of one bar see the same index, starting at 0.
  ++bars_seen_;
  return collect(vals, bar.time);
}

// Gives what push would return for this bar, but keeps nothing, so it can be repeated while a bar
// is still forming.
IndicatorValues FormulaEngine::preview(const Bar& bar) const {
  const auto& ops = program_->ops;
  // Programs of up to 64 operations stay on the stack and avoid an allocation per call. The array
  // starts uninitialized, but the copy fills each slot that can be read.
  std::array<double, 64> small;
  std::vector<double> large;
  double* scratch = small.data();
  if (ops.size() > small.size()) {
    large = const_values_;
    scratch = large.data();
  } else {
    std::copy(const_values_.begin(), const_values_.end(), small.begin());
  }
  for (const std::uint16_t k : active_) scratch[k] = eval_op(ops[k], states_[k], scratch, bar, bars_seen_);
  return collect(scratch, bar.time);
}

std::vector<IndicatorValues> FormulaEngine::compute(std::span<const Bar> bars) {
  // Drops earlier history, so the result depends only on the given bars. The engine is left after
  // the last one, and push can carry on from there.
  reset();
  std::vector<IndicatorValues> out;
  out.reserve(bars.size());
  for (const Bar& b : bars) out.push_back(push(b));
  return out;
}

}  // namespace qx::formula
