/*
 * Moves prices from one linear basis (scale and offset) to another, for all anchors of a drawing
 * or for a single number. rebase_anchors first finds each anchor's reference price k, taken from
 * the stored value, a quoted pair or the inverted source basis, and then maps k through the target
 * basis. The reference is stored on the anchor, so a later call starts from it and not from the
 * displayed price. Inputs that lie on the decimal grid give results snapped to that grid.
 */
#include "qx/math/rebase.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qx::math {

namespace {

constexpr double kGridEpsilon = 1.7763568394002505e-15;  // 2^-49
constexpr std::int64_t kQuoteDayMs = 86399999;

// With g = 100, 12.34 scales to 1234 and is on the grid, while 12.345 scales to 1234.5 and is not.
// The tolerance grows with the value above 1 and stays absolute below it.
bool on_grid(double v, double g) {
  const double x = v * g;
  return std::fabs(x - std::round(x)) <= std::max(std::fabs(x), 1.0) * kGridEpsilon;
}

// Halves go up for negative values too: -2.5 becomes -2, where std::round would give -3.
double snap(double v, double g) { return std::floor(v * g + 0.5) / g; }

// A basis a price can be displayed through without collapsing or flipping it.
bool usable_target(const DrawingPriceBasis& b) {
  return std::isfinite(b.scale) && b.scale > 0.0 && std::isfinite(b.offset);
}

// Exact comparison; a part that is not a number never equals anything.
bool same_basis(const DrawingPriceBasis& a, const DrawingPriceBasis& b) {
  return a.scale == b.scale && a.offset == b.offset;
}

// Needs a non-empty list sorted by from. A time before the first segment uses the first one.
const DatedDrawingBasis& segment_at(const std::vector<DatedDrawingBasis>& raw, std::int64_t t) {
  const auto it = std::upper_bound(raw.begin(), raw.end(), t,
                                   [](std::int64_t x, const DatedDrawingBasis& s) { return x < s.from; });
  return it == raw.begin() ? raw.front() : *(it - 1);
}

const std::vector<QuotedPricePair>* quotes_at(const std::vector<ForwardQuoteDay>& days, std::int64_t t) {
  const auto it = std::upper_bound(days.begin(), days.end(), t,
                                   [](std::int64_t x, const ForwardQuoteDay& d) { return x < d.first; });
  if (it == days.begin()) return nullptr;
  const ForwardQuoteDay& day = *(it - 1);
  // t >= day.first here; compare in 128 bits so far-apart times cannot wrap.
  if (static_cast<__int128>(t) - static_cast<__int128>(day.first) > kQuoteDayMs) return nullptr;
  return &day.second;
}

}  // namespace

void rebase_anchors(DrawingObject& drawing, const TargetedDrawingBasisHistory& history) {
  if (history.raw.empty()) return;
  const double g = std::pow(10.0, static_cast<double>(history.precision));
  if (!std::isfinite(g)) return;
  if (history.basis && !usable_target(*history.basis)) return;
  const double tol = 1e-7 / g;
  const bool current_is_forward = history.basis && same_basis(*history.basis, history.forward);
  const std::optional<DrawingPriceBasis>& native = drawing.native_basis;
  const bool native_identity = native && native->scale == 1.0 && native->offset == 0.0;

  for (LogicalAnchor& a : drawing.anchors) {
    const double p = a.price;
    const DrawingPriceBasis& seg = segment_at(history.raw, a.utc_ms).basis;
    const DrawingPriceBasis source = native ? *native : seg;
    const DrawingPriceBasis target = history.basis ? *history.basis : seg;
    if (!usable_target(target)) continue;
    const std::vector<QuotedPricePair>* quotes = quotes_at(history.forward_quotes, a.utc_ms);

    std::optional<double> reference = a.hfq_price;
    if (!reference && native && !native_identity && quotes != nullptr) {
      // Both sides of a quoted pair may be rounded by half a grid step, and the error in r is
      // multiplied by the scale: scale 0.5 at g = 100 allows 1.5 * 0.5 / 100 = 0.0075.
      const double slack = (source.scale + 1.0) * 0.5 / g + 1e-8;
      for (const auto& [q, r] : *quotes) {
        if (std::fabs(q - p) < tol && std::fabs(source.scale * r + source.offset - q) <= slack) {
          reference = r;
          break;
        }
      }
    }
    if (!reference) {
      double m = seg.scale, f = seg.offset;
      if (native_identity) {
        m = 1.0;
        f = 0.0;
      } else if (native) {
        m = native->scale;
        f = native->offset;
      }
      // A basis that cannot be inverted leaves the displayed price as the reference.
      double k = (m == 0.0 || !std::isfinite(m) || !std::isfinite(f)) ? p : (p - f) / m;
      if (on_grid(p, g)) k = snap(k, g);
      reference = k;
    }
    const double k = *reference;

    double n = target.scale * k + target.offset;
    if (on_grid(k, g)) n = snap(n, g);
    // A quoted price for this reference wins over the computed one, which can differ from it by
    // rounding.
    if (current_is_forward && quotes != nullptr) {
      for (const auto& [q, r] : *quotes) {
        if (std::fabs(r - k) < tol) {
          n = q;
          break;
        }
      }
    }

    const bool had_reference = a.hfq_price.has_value();
    a.hfq_price = k;
    if (!same_basis(target, source) || (!native && had_reference && std::fabs(n - p) > 0.5 / g)) a.price = n;
  }

  // Must follow the loop: native refers to this field, so an earlier assignment would change every
  // anchor's source basis.
  drawing.native_basis = history.basis;
  drawing.adj_baseline.reset();
}

double rebase_price(double price, double from_scale, double from_offset, double to_scale, double to_offset,
                    double grid) {
  if (from_scale == 0.0 || !std::isfinite(from_scale) || !std::isfinite(from_offset)) return price;
  if (!std::isfinite(to_scale) || !(to_scale > 0.0) || !std::isfinite(to_offset)) return price;
  if (!std::isfinite(grid) || !(grid > 0.0)) return price;
  const double result = to_offset + to_scale * (price - from_offset) / from_scale;
  return on_grid(price, grid) ? snap(result, grid) : result;
}

}  // namespace qx::math
