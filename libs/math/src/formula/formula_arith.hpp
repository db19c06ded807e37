/*
 * Evaluates one math function or binary operator on doubles, with NaN standing for an undefined
 * result. Non-finite operands give NaN, except in the NaN and finiteness tests and in And and Or,
 * which answer 0 or 1 for any input.
 */
#pragma once
// The arithmetic shared by constant folding and the interpreter, so that a folded value
// is bit-for-bit what the operation would have produced. Inline: the interpreter calls
// these once per operation per bar.

#include <cmath>
#include <limits>

#include "qx/math/formula_program.hpp"

namespace qx::formula::detail {

// A condition holds when its value is finite and not zero.
inline bool truthy(double v) { return std::isfinite(v) && v != 0.0; }

[[gnu::always_inline]] inline double fold_math(MathCode code, double x) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // These two must come before the finiteness check, which would turn their answer into NaN.
  if (code == MathCode::IsNan) return std::isnan(x) ? 1 : 0;
  if (code == MathCode::IsFinite) return std::isfinite(x) ? 1 : 0;
  if (!std::isfinite(x)) return nan;
  switch (code) {
    case MathCode::Abs: return std::fabs(x);
    case MathCode::Sqrt: return x >= 0 ? std::sqrt(x) : nan;
    case MathCode::Ln: return x > 0 ? std::log(x) : nan;
    case MathCode::Log10: return x > 0 ? std::log10(x) : nan;
    case MathCode::Exp: {
      const double e = std::exp(x);
      return std::isinf(e) ? nan : e;
    }
    case MathCode::Sign: return x > 0 ? 1 : (x < 0 ? -1 : 0);
    case MathCode::Floor: return std::floor(x);
    case MathCode::Ceil: return std::ceil(x);
    case MathCode::Round: return std::round(x);
    case MathCode::Sin: return std::sin(x);
    case MathCode::Cos: return std::cos(x);
    case MathCode::Atan: return std::atan(x);
    default: return nan;
  }
}

[[gnu::always_inline]] inline double fold_binary(BinaryOp op, double a, double b) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Decided before the finiteness check, so a NaN operand simply counts as false: NaN Or 1 is 1.
  if (op == BinaryOp::And) return truthy(a) && truthy(b) ? 1 : 0;
  if (op == BinaryOp::Or) return truthy(a) || truthy(b) ? 1 : 0;
  if (!std::isfinite(a) || !std::isfinite(b)) return nan;
  switch (op) {
    case BinaryOp::Add: return a + b;
    case BinaryOp::Sub: return a - b;
    case BinaryOp::Mul: return a * b;
    case BinaryOp::Div: {
      // A divisor this close to zero counts as zero, as it does for Mod.
      if (std::fabs(b) < 1e-18) return nan;
      const double q = a / b;
      return std::isfinite(q) ? q : nan;
    }
    // std::fmod takes the sign of the dividend, so -7 Mod 3 is -1.
    case BinaryOp::Mod: return std::fabs(b) < 1e-18 ? nan : std::fmod(a, b);
    case BinaryOp::Pow: {
      const double p = std::pow(a, b);
      return std::isfinite(p) ? p : nan;
    }
    // Only Eq and Ne have a tolerance. For 0.1 + 0.2 against 0.3, both Eq and Gt give 1.
    case BinaryOp::Eq: return std::fabs(a - b) <= 1e-12 ? 1 : 0;
    case BinaryOp::Ne: return std::fabs(a - b) > 1e-12 ? 1 : 0;
    case BinaryOp::Lt: return a < b ? 1 : 0;
    case BinaryOp::Le: return a <= b ? 1 : 0;
    case BinaryOp::Gt: return a > b ? 1 : 0;
    case BinaryOp::Ge: return a >= b ? 1 : 0;
    default: return nan;
  }
}

}  // namespace qx::formula::detail
