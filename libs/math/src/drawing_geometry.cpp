/*
 * Computes the named prices of a drawing's lines at one bar index, and separately turns a time
 * into a fractional bar index. drawing_price_at scales the anchor prices once, packs them with the
 * indices and the queried x into Inputs, and picks an evaluator by drawing kind, which writes its
 * prices into one output map through put. The interpolating evaluators work in Axis units, so the
 * same linear formulas serve logarithmic and plain scales, and convert back to a price at the end.
 * Bad or insufficient input gives fewer entries or none, not an error.
 */
#include "qx/math/drawing_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/model/json_write.hpp"

namespace qx {

namespace {

constexpr double kSpanEps = 1e-12;   // two anchors closer than this span nothing
constexpr double kRangeEps = 1e-9;   // tolerance of "x lies within [a, b]"
// Bounds the fraction t along a segment, so that rounding at the second anchor does not lose the
// end point.
constexpr double kSegmentEnd = 1.000000001;
// std::exp overflows a double just above 709, so this leaves a little headroom.
constexpr double kMaxLog = 700.0;    // e^700 is the largest inverse we accept

using Wide = __int128;

bool finite(double v) { return std::isfinite(v); }

// The tolerance is absolute, whether x is a bar index or a fraction of a span. A NaN makes a
// comparison false and so counts as outside.
bool within(double x, double a, double b) { return a - kRangeEps <= x && x <= b + kRangeEps; }

// Price axis of one evaluation: logarithms of prices, or the prices themselves.
struct Axis {
  bool log = false;
  // Zero and negative prices are raised to 1e-12, giving about -27.6 instead of -inf or NaN. A NaN
  // price stays NaN, because std::max keeps its first argument when the comparison is false.
  double to(double p) const { return log ? std::log(std::max(p, 1e-12)) : p; }
  // None when a logarithmic value would overflow the inverse.
  std::optional<double> from(double v) const {
    if (!log) return v;
    if (v > kMaxLog) return std::nullopt;
    return std::exp(v);
  }
  // A value that may be stored: finite, and for logarithms within the inverse's range.
  bool usable(double v) const { return finite(v) && !(log && v > kMaxLog); }
};

// Only "left", "right" and "both", exactly, extend anything.
struct Extension {
  bool left = false;
  bool right = false;
};
Extension extension_of(const std::optional<std::string>& text) {
  if (!text) return {};
  if (*text == "left") return {true, false};
  if (*text == "right") return {false, true};
  if (*text == "both") return {true, true};
  return {};
}

// Left and right mean lower and higher index, whichever anchor came first. With anchors at 20 and
// 10 and only right set, x = 25 passes and x = 5 does not. A NaN x passes both comparisons by and
// is refused by the last line.
bool within_extended(double x, double a, double b, Extension ext) {
  const double lo = std::min(a, b);
  const double hi = std::max(a, b);
  if (x < lo - kRangeEps) return ext.left;
  if (x > hi + kRangeEps) return ext.right;
  return !std::isnan(x);
}

// The name is a view, so the text behind it must outlive the vector from levels_of; put copies it
// into the result's key.
struct Level {
  std::string_view name;
  double ratio;
};

constexpr Level kRetracementLevels[] = {{"fib_0", 0.0},     {"fib_0.236", 0.236}, {"fib_0.382", 0.382},
                                        {"fib_0.5", 0.5},   {"fib_0.618", 0.618}, {"fib_0.786", 0.786},
                                        {"fib_1", 1.0}};
constexpr Level kExtensionLevels[] = {{"ext_0", 0.0},         {"ext_0.236", 0.236}, {"ext_0.382", 0.382},
                                      {"ext_0.5", 0.5},       {"ext_0.618", 0.618}, {"ext_0.786", 0.786},
                                      {"ext_1", 1.0},         {"ext_1.618", 1.618}, {"ext_2.618", 2.618}};

// The style's enabled levels in list order when it has a list, else the built-in ones.
template <std::size_t N>
std::vector<Level> levels_of(const DrawingObject& d, const Level (&defaults)[N]) {
  std::vector<Level> out;
  // Only an absent list brings in the defaults. A list that is empty, or has every entry disabled,
  // yields no levels.
  if (d.style.fib && d.style.fib->levels) {
    for (const auto& l : *d.style.fib->levels)
      if (l.enabled) out.push_back({l.key, l.ratio});
  } else {
    out.assign(std::begin(defaults), std::end(defaults));
  }
  return out;
}

// An empty or non-finite price is dropped without notice, and a repeated name overwrites the
// earlier entry, so of two levels with the same key the later one wins.
void put(DrawingLinePrices& out, std::string_view name, std::optional<double> v) {
  if (v && finite(*v)) out.insert_or_assign(std::string(name), *v);
}

// The inputs every kind reads: anchor prices scaled by the ratio, anchor indices.
struct Inputs {
  std::vector<double> p;
  // Borrowed from the caller of drawing_price_at, not copied.
  std::span<const double> i;
  double x = 0.0;
  // At least `ni` indices and `na` anchors.
  bool has(std::size_t ni, std::size_t na) const { return i.size() >= ni && p.size() >= na; }
};

bool all_finite(std::initializer_list<double> vs) {
  return std::all_of(vs.begin(), vs.end(), [](double v) { return finite(v); });
}

// The fraction t is 0 at the first anchor and 1 at the second, whichever way they point. With
// anchors at 20 and 10, x = 5 gives t = 1.5: a ray, which runs on leftwards here, has a price
// there and a plain segment has none.
void eval_line(const DrawingObject& d, const Inputs& in, DrawingLinePrices& out) {
  if (!in.has(2, 2)) return;
  const double i0 = in.i[0], i1 = in.i[1], p0 = in.p[0], p1 = in.p[1];
  if (!all_finite({i0, i1, p0, p1})) return;
  const bool extended = d.kind == DrawingKind::ExtendedLine;
  // An extended line skips these tests. If its anchors share an index, interpolate_anchor_price
  // finds the same zero span and returns none, which put drops.
  if (!extended) {
    if (std::fabs(i1 - i0) < kSpanEps) return;
    const double t = (in.x - i0) / (i1 - i0);
    // The negated form also refuses a NaN t, which huge indices can produce by overflow.
    if (!(t >= -kRangeEps)) return;
    if (d.kind != DrawingKind::Ray && !(t <= kSegmentEnd)) return;
  }
  put(out, "main", interpolate_anchor_price(i0, p0, i1, p1, in.x, d.scale_mode));
}

// The first two anchors give the base line and its index range; the third only sets the offset of
// the parallel. On a plain axis, (0, 100), (10, 110) and (5, 115) give an offset of 115 - 105 =
// 10, so x = 10 has 110, 120 and a mid of 115.
void eval_channel(const Axis& ax, const Inputs& in, DrawingLinePrices& out) {
  if (!in.has(3, 3)) return;
  const double i0 = in.i[0], i1 = in.i[1], i2 = in.i[2];
  if (!all_finite({i0, i1, i2, in.p[0], in.p[1], in.p[2]})) return;
  const double d = i1 - i0;
  if (std::fabs(d) < kSpanEps) return;
  const double t = (in.x - i0) / d;
  if (!within(t, 0.0, 1.0)) return;
  const double l0 = ax.to(in.p[0]), l1 = ax.to(in.p[1]), l2 = ax.to(in.p[2]);
  const double base = l0 + t * (l1 - l0);
  const double offset = l2 - (l0 + ((i2 - i0) / d) * (l1 - l0));
  const double parallel = base + offset;
  const double middle = base + offset * 0.5;
  // The three lines stand or fall together.
  if (!ax.usable(base) || !ax.usable(parallel) || !ax.usable(middle)) return;
  // usable has excluded the values for which from returns none, so both dereferences have a value.
  const double eb = *ax.from(base), eq = *ax.from(parallel);
  put(out, "upper", std::max(eb, eq));
  put(out, "lower", std::min(eb, eq));
  put(out, "mid", ax.from(middle));
}

// The median runs from the first anchor through the midpoint of the other two, and each prong
// starts at its own anchor with the same slope. On a plain axis, (0, 100), (10, 120) and (10, 100)
// give mi = 10 and mp = 10, so x = 20 has a median of 120 and prongs at 130 and 110.
void eval_pitchfork(const Axis& ax, const Inputs& in, DrawingLinePrices& out) {
  if (!in.has(3, 3)) return;
  const double i0 = in.i[0], i1 = in.i[1], i2 = in.i[2];
  if (!all_finite({i0, i1, i2, in.p[0], in.p[1], in.p[2]})) return;
  const double mi = (i1 + i2) * 0.5 - i0;
  if (std::fabs(mi) < kSpanEps) return;
  const double l[3] = {ax.to(in.p[0]), ax.to(in.p[1]), ax.to(in.p[2])};
  const double mp = (l[1] + l[2]) * 0.5 - l[0];
  // The prong whose line runs higher is "upper", whichever anchor it is.
  const double c = l[2] + mp * (i1 - i2) / mi;
  // c is the third anchor's prong carried to the second anchor's index. Comparing the raw anchor
  // prices would mix up the names when the two indices differ.
  const bool first_upper = l[1] >= c;
  const std::string_view names[3] = {"mid", first_upper ? "upper" : "lower", first_upper ? "lower" : "upper"};
  const double idx[3] = {i0, i1, i2};
  for (int k = 0; k < 3; ++k) {
    const double t = (in.x - idx[k]) / mi;
    // Each line begins at its own anchor, so a query before the prongs can return "mid" alone.
    // Dividing by mi keeps t positive ahead of the anchor even when the fork points left.
    if (!(t >= -kRangeEps)) continue;
    const double v = l[k] + t * mp;
    if (!ax.usable(v)) continue;
    put(out, names[k], ax.from(v));
  }
}

// Ratio 0 lies on the second anchor and ratio 1 on the first; reverse swaps them but keeps the
// level names. With prices 100 then 200 on a plain axis, fib_0.236 is 176.4, or 123.6 in reverse.
void eval_fib(const DrawingObject& d, const Inputs& in, DrawingLinePrices& out) {
  if (!in.has(2, 2)) return;
  const double i0 = in.i[0], i1 = in.i[1], p0 = in.p[0], p1 = in.p[1];
  if (!all_finite({i0, i1, p0, p1})) return;
  const auto& fib = d.style.fib;
  if (!within_extended(in.x, i0, i1, extension_of(fib ? fib->extend : std::nullopt))) return;
  // The style's own log flag, when set, overrides the drawing's scale mode in both directions.
  Axis ax{fib && fib->log ? *fib->log : d.scale_mode == PriceScaleMode::LOG};
  // Without this test, Axis::to would clamp such a price and the levels would be measured from
  // 1e-12.
  if (ax.log && !(p0 > 0.0 && p1 > 0.0)) return;
  const bool reverse = fib && fib->reverse.value_or(false);
  const double l0 = ax.to(p0), l1 = ax.to(p1);
  for (const auto& level : levels_of(d, kRetracementLevels)) {
    const double r = reverse ? 1.0 - level.ratio : level.ratio;
    const double v = l1 + (l0 - l1) * r;
    if (!ax.usable(v)) continue;
    put(out, level.name, ax.from(v));
  }
}

// Adds the move between the first two anchors, times the ratio, to the third anchor. Prices 100,
// 150 and 120 give ext_1.618 = 120 + 80.9 = 200.9 on a plain axis. On a logarithmic one the move
// is a factor, so ext_1 is 120 * 1.5 = 180.
void eval_fib_extension(const DrawingObject& d, const Inputs& in, DrawingLinePrices& out) {
  if (!in.has(3, 3)) return;
  const double i2 = in.i[2];
  if (!all_finite({in.i[0], in.i[1], i2, in.p[0], in.p[1], in.p[2]})) return;
  // The levels start at the third anchor and run right without end; the first two indices must be
  // finite but do not otherwise matter.
  if (!(in.x >= i2 - kRangeEps)) return;
  Axis ax{d.scale_mode == PriceScaleMode::LOG};
  const double move = ax.to(in.p[1]) - ax.to(in.p[0]);
  const double from = ax.to(in.p[2]);
  for (const auto& level : levels_of(d, kExtensionLevels)) {
    const double v = from + level.ratio * move;
    if (!ax.usable(v)) continue;
    put(out, level.name, ax.from(v));
  }
}

void eval_position(const DrawingObject& d, const Inputs& in, DrawingLinePrices& out) {
  if (!in.has(3, 3)) return;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (std::size_t k = 0; k < 3; ++k) {
    // Unknown indices are skipped, so the remaining anchors still span a range. If all three are
    // NaN, lo stays +inf and hi -inf, and within refuses every x.
    if (std::isnan(in.i[k])) continue;
    lo = std::min(lo, in.i[k]);
    hi = std::max(hi, in.i[k]);
  }
  if (!within(in.x, lo, hi)) return;
  // The sign lets one pair of tests serve both kinds. Entry 100, target 110 and stop 95 pass for a
  // long position, while for a short one both products are negative and only the entry is
  // reported.
  const double dir = d.kind == DrawingKind::LongPosition ? 1.0 : -1.0;
  const double entry = in.p[0], target = in.p[1], stop = in.p[2];
  if (finite(entry)) put(out, "entry", entry);
  // A target or stop on the wrong side of the entry is not reported.
  if (finite(target) && (target - entry) * dir > 0.0) put(out, "tp", target);
  if (finite(stop) && (entry - stop) * dir > 0.0) put(out, "sl", stop);
}

// Prices are reported in anchor order, not sorted, so "start" may be above "end".
void eval_range(const Inputs& in, DrawingLinePrices& out) {
  if (!in.has(2, 2)) return;
  const double i0 = in.i[0], i1 = in.i[1], p0 = in.p[0], p1 = in.p[1];
  if (!all_finite({i0, i1, p0, p1})) return;
  if (!within(in.x, std::min(i0, i1), std::max(i0, i1))) return;
  put(out, "start", p0);
  put(out, "end", p1);
}

// An ellipse is treated as its bounding box: the same two edges hold over the whole index range,
// and it never extends.
void eval_box(const DrawingObject& d, const Axis& ax, const Inputs& in, DrawingLinePrices& out) {
  if (!in.has(2, 2)) return;
  const double i0 = in.i[0], i1 = in.i[1], p0 = in.p[0], p1 = in.p[1];
  if (!all_finite({i0, i1, p0, p1})) return;
  Extension ext;
  if (d.kind == DrawingKind::Rect && d.style.rectangle) ext = extension_of(d.style.rectangle->extend);
  if (!within_extended(in.x, i0, i1, ext)) return;
  put(out, "upper", std::max(p0, p1));
  put(out, "lower", std::min(p0, p1));
  // On a logarithmic axis this is the geometric mean, below the arithmetic middle of two different
  // prices. An unusable middle leaves the edges in place.
  const double m = (ax.to(p0) + ax.to(p1)) * 0.5;
  if (ax.usable(m)) put(out, "mid", ax.from(m));
}

}  // namespace

// Extrapolates freely outside the anchors; callers that want a bounded segment test the range
// themselves. Halfway between 100 and 400 the result is 250 on a plain scale and 200 on a
// logarithmic one.
std::optional<double> interpolate_anchor_price(double i0, double p0, double i1, double p1, double x,
                                               PriceScaleMode mode) {
  if (std::fabs(i1 - i0) < kSpanEps) return std::nullopt;
  const double t = (x - i0) / (i1 - i0);
  const Axis ax{mode == PriceScaleMode::LOG};
  const double l0 = ax.to(p0);
  const double v = l0 + (ax.to(p1) - l0) * t;
  if (!ax.usable(v)) return std::nullopt;
  return ax.from(v);
}

DrawingLinePrices drawing_price_at(const DrawingObject& drawing, double target_index,
                                   std::span<const double> anchor_indices, double adj_ratio) {
  DrawingLinePrices out;
  if (!finite(target_index)) return out;
  // A zero, negative, tiny or non-finite ratio falls back to 1, leaving the prices as stored.
  const double ratio = finite(adj_ratio) && adj_ratio > 1e-12 ? adj_ratio : 1.0;
  Inputs in;
  in.x = target_index;
  in.i = anchor_indices;
  in.p.reserve(drawing.anchors.size());
  for (const auto& a : drawing.anchors) in.p.push_back(a.price * ratio);
  const Axis scale_axis{drawing.scale_mode == PriceScaleMode::LOG};

  switch (drawing.kind) {
    case DrawingKind::TrendLine:
    case DrawingKind::InfoLine:
    case DrawingKind::ArrowLine:
    case DrawingKind::Ray:
    case DrawingKind::ExtendedLine:
      eval_line(drawing, in, out);
      break;
    case DrawingKind::HLine:
    case DrawingKind::CrossLine:
      // A horizontal line holds at every index, so no anchor index is needed.
      if (!in.p.empty()) put(out, "main", in.p[0]);
      break;
    case DrawingKind::HRay:
      if (in.has(1, 1) && finite(in.i[0]) && finite(in.p[0]) && in.x >= in.i[0] - kRangeEps) put(out, "main", in.p[0]);
      break;
    case DrawingKind::Channel:
      eval_channel(scale_axis, in, out);
      break;
    case DrawingKind::Pitchfork:
      eval_pitchfork(scale_axis, in, out);
      break;
    case DrawingKind::Fib:
      eval_fib(drawing, in, out);
      break;
    case DrawingKind::FibExtension:
      eval_fib_extension(drawing, in, out);
      break;
    case DrawingKind::LongPosition:
    case DrawingKind::ShortPosition:
      eval_position(drawing, in, out);
      break;
    case DrawingKind::PriceRange:
    case DrawingKind::DateRange:
    case DrawingKind::Measure:
      eval_range(in, out);
      break;
    case DrawingKind::Rect:
    case DrawingKind::Ellipse:
      eval_box(drawing, scale_axis, in, out);
      break;
    default:
      break;  // the other kinds offer no price lines
  }
  return out;
}

// The times must ascend, as the end tests and the binary search rely on it. Outside the bars the
// index is extrapolated by a fixed step: with bars at 0, 60000 and 120000 and that spacing as the
// step, 180000 gives 3 and -30000 gives -0.5.
std::optional<double> bar_index_at_time(std::span<const std::int64_t> times, std::int64_t target,
                                        std::int64_t interval_ms) {
  const std::size_t n = times.size();
  if (n == 0) return std::nullopt;
  // Differences of times are taken in 128 bits: anchors far in the past or future
  // (or bars at the ends of the range) must not wrap around.
  double step = 60000.0;
  if (interval_ms > 0) {
    step = static_cast<double>(interval_ms);
  } else if (n >= 2) {
    Wide best = 0;
    // Looks at no more than the last 32 gaps and takes the smallest positive one, so breaks and
    // duplicate times do not distort the step. If there is none, the 60000 default stays.
    for (std::size_t i = std::max<std::size_t>(1, n >= 33 ? n - 32 : 1); i < n; ++i) {
      const Wide diff = static_cast<Wide>(times[i]) - static_cast<Wide>(times[i - 1]);
      if (diff > 0 && (best == 0 || diff < best)) best = diff;
    }
    if (best > 0) step = static_cast<double>(best);
  }
  if (target < times.front())
    return static_cast<double>(static_cast<Wide>(target) - static_cast<Wide>(times.front())) / step;
  if (target > times.back())
    return static_cast<double>(static_cast<Wide>(target) - static_cast<Wide>(times.back())) / step +
           static_cast<double>(n - 1);
  // The two end tests above ensure a bar at or after the target, so idx is below n. Among
  // duplicate times the first is found.
  const std::size_t idx = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), target) - times.begin());
  if (times[idx] == target || idx == 0) return static_cast<double>(idx);
  const Wide before = static_cast<Wide>(target) - static_cast<Wide>(times[idx - 1]);
  const Wide after = static_cast<Wide>(times[idx]) - static_cast<Wide>(target);
  const double gap = static_cast<double>(before + after);
  if (gap <= 0.0) return static_cast<double>(idx - 1);
  // Up to one and a half steps counts as ordinary spacing and is interpolated: 15000 into a 60000
  // gap after bar 4 gives 4.25.
  if (gap <= 1.5 * step) return static_cast<double>(idx - 1) + static_cast<double>(before) / gap;
  // Across a session break or missing data: the nearer bar; a tie goes to the earlier.
  return static_cast<double>(after >= before ? idx - 1 : idx);
}

// The braces are written here and the writer only adds the entries between them, in the map's own
// order.
std::string encode_drawing_line_prices_json(const DrawingLinePrices& lines) {
  std::string out = json::new_sink();
  out.push_back('{');
  json::ObjectWriter w(out);
  for (const auto& [name, price] : lines) json::write_json_map_entry_f64(w, name, price);
  out.push_back('}');
  return out;
}

}  // namespace qx
