// Bollinger bands, Donchian channels, ATR and SuperTrend.

#include "indicators/engine_base.hpp"
#include "qx/math/sliding_window.hpp"

namespace qx::indicators_detail {
namespace {


// The larger of two candidates; a NaN candidate is ignored.
double max_ignoring_nan(double a, double b) {
  // A NaN is unequal to itself, so these two tests catch one without a library call. If both are
  // NaN the first test returns a, itself NaN; otherwise the result is a number.
  if (b != b) return a;
  if (a != a) return b;
  return b > a ? b : a;
}

// The window holds the previous p_ - 1 finite prices, and the current price is merged in by fill.
// That lets preview and push share one calculation, with push alone changing the window.
class BollEngine final : public EngineBase<BollEngine, 3> {
 public:
  static constexpr std::array<std::string_view, 3> kKeys{"upper", "middle", "lower"};

  // The base is built before the members, so k_ reads the multiplier after normalise has limited
  // it. p_ is declared ahead of window_ and therefore has its value when the capacity is computed.
  explicit BollEngine(BollSpec s)
      : EngineBase(normalise(s)),
        p_(at_least_one(s.period)),
        k_(spec_.get<BollSpec>()->std_dev),
        source_(s.source),
        window_(MomentsWindow::with_capacity(p_ - 1)) {}

  void reset() override { window_.clear(); }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (finite(x)) fill(r, x);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (!finite(x)) return r;
    // The output must be computed before the push, or the current price would count twice. A bar
    // without a finite price is not stored, so the period counts usable prices, not bars.
    fill(r, x);
    window_.push(MomentsAgg::of(x));
    return r;
  }

 private:
  static BollSpec normalise(BollSpec s) {
    s.period = at_least_one(s.period);
    // An infinite or NaN deviation becomes 2.0 and is not clamped: infinity gives 2, while 25
    // gives 20 and -1 gives 0.
    if (!std::isfinite(s.std_dev)) s.std_dev = 2.0;
    else if (s.std_dev < 0.0) s.std_dev = 0.0;
    else if (s.std_dev > 20.0) s.std_dev = 20.0;
    return s;
  }
  void fill(IndicatorValues& r, double x) const {
    const MomentsAgg a = window_.aggregate();
    std::uint64_t n2;
    double mean2;
    double m22;
    if (a.count > 0) {
      const double n = static_cast<double>(a.count);
      const double d = x - a.mean;
      // Adds x to the stored mean and sum of squared deviations without revisiting old prices.
      // With 1 and 2 stored (mean 1.5, m2 0.5), x = 3 gives d = 1.5, m22 = 2/3 * 2.25 + 0.5 = 2
      // and mean2 = 2.
      m22 = n / (n + 1.0) * (d * d) + a.m2;
      mean2 = 1.0 / (n + 1.0) * d + a.mean;
      n2 = a.count + 1;
    } else {
      n2 = 1;
      mean2 = x;
      m22 = 0.0;
    }
    if (n2 < p_) return;
    // Dividing by the full period gives the population variance, not the sample one. For prices 1,
    // 2, 3 and a period of 3, q is 2/3, so k_ = 2 puts the bands about 1.633 from the middle.
    double q = m22 / static_cast<double>(p_);
    // The negated test also catches NaN, so the square root gets zero or a positive number.
    if (!(q > 0.0)) q = 0.0;
    const double offset = std::sqrt(q) * k_;
    r.values[0] = mean2 + offset;
    r.values[1] = mean2;
    r.values[2] = mean2 - offset;
  }

  std::uint64_t p_;
  double k_;
  PriceSource source_;
  MomentsWindow window_;
};

class DonchianEngine final : public EngineBase<DonchianEngine, 3> {
 public:
  static constexpr std::array<std::string_view, 3> kKeys{"upper", "middle", "lower"};

  explicit DonchianEngine(DonchianSpec s)
      : EngineBase(normalise(s)), p_(at_least_one(s.period)), window_(MinMaxWindow::with_capacity(p_ - 1)) {}

  void reset() override {
    window_.clear();
    // taken_ must be cleared together with the window; otherwise fill would report bands from too
    // few bars after a reset.
    taken_ = 0;
  }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    if (finite(bar.high) && finite(bar.low)) fill(r, bar.high, bar.low);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    if (!finite(bar.high) || !finite(bar.low)) return r;
    fill(r, bar.high, bar.low);
    // The aggregate takes low first, then high, the reverse of fill's argument order.
    window_.push(MinMaxAgg::of(bar.low, bar.high));
    ++taken_;
    return r;
  }

 private:
  static DonchianSpec normalise(DonchianSpec s) {
    s.period = at_least_one(s.period);
    return s;
  }
  void fill(IndicatorValues& r, double h, double l) const {
    // The current bar counts as one of the p_ bars, so with a period of 20 the first output comes
    // on the 20th accepted bar.
    if (taken_ + 1 < p_) return;
    const MinMaxAgg a = window_.aggregate();
    // With a period of 1 the first bar arrives before anything is pushed; the count test then
    // keeps the empty aggregate's extremes out.
    const double lower = (a.count > 0 && a.min < l) ? a.min : l;
    const double upper = (a.count > 0 && a.max > h) ? a.max : h;
    r.values[0] = upper;
    r.values[1] = (lower + upper) * 0.5;
    r.values[2] = lower;
  }

  std::uint64_t p_;
  std::uint64_t taken_ = 0;
  MinMaxWindow window_;
};

// Wilder's average true range, shared by ATR and SuperTrend.
struct AtrCore {
  std::uint64_t p = 1;
  std::uint64_t seen = 0;
  double prev_close = kNaN;
  bool has_prev_close = false;
  double seed_sum = 0.0;
  double value = kNaN;

  // Rebuilds the struct from p alone, so each other field returns to its default, including any
  // added later.
  void reset() { *this = AtrCore{p}; }

  double true_range(const Bar& b) const {
    if (!finite(b.high) || !finite(b.low) || !finite(b.close)) return kNaN;
    double tr = std::fabs(b.high - b.low);
    // The first bar has no earlier close and uses high minus low. Later a gap widens the range:
    // high 12, low 10 and previous close 8 give max(2, 4, 2) = 4.
    if (has_prev_close) {
      tr = max_ignoring_nan(tr, std::fabs(b.high - prev_close));
      tr = max_ignoring_nan(tr, std::fabs(b.low - prev_close));
    }
    return tr;
  }
  // The output for a true range `tr` (finite).
  double average(double tr) const {
    // For p = 3 and true ranges 2, 4, 6, 8 the results are NaN, NaN, (6 + 6) / 3 = 4, then (2 * 4
    // + 8) / 3 = 5.33.
    const std::uint64_t k = seen + 1;
    const double pf = static_cast<double>(p);
    if (k < p) return kNaN;
    if (k == p) return (seed_sum + tr) / pf;
    return ((pf - 1.0) * value + tr) / pf;
  }
  double peek(const Bar& b) const {
    const double tr = true_range(b);
    return finite(tr) ? average(tr) : kNaN;
  }
  double step(const Bar& b) {
    const double tr = true_range(b);
    // A rejected bar changes nothing, so the next true range is measured from the last accepted
    // close.
    if (!finite(tr)) return kNaN;
    const std::uint64_t k = seen + 1;
    // Has to run before seed_sum, value and seen change, because average treats tr as not yet
    // included. This also makes step agree with an earlier peek at the same bar.
    const double out = average(tr);
    if (k < p) seed_sum = seed_sum + tr;
    else value = out;
    seen = k;
    has_prev_close = true;
    prev_close = b.close;
    return out;
  }
};

class AtrEngine final : public EngineBase<AtrEngine, 1> {
 public:
  static constexpr std::array<std::string_view, 1> kKeys{"value"};

  explicit AtrEngine(AtrSpec s) : EngineBase(normalise(s)), atr_{at_least_one(s.period)} {}

  void reset() override { atr_.reset(); }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    r.values[0] = atr_.peek(bar);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    r.values[0] = atr_.step(bar);
    return r;
  }

 private:
  static AtrSpec normalise(AtrSpec s) {
    s.period = at_least_one(s.period);
    return s;
  }
  AtrCore atr_;
};

class SuperTrendEngine final : public EngineBase<SuperTrendEngine, 3> {
 public:
  static constexpr std::array<std::string_view, 3> kKeys{"value", "up", "down"};

  explicit SuperTrendEngine(SuperTrendSpec s)
      : EngineBase(normalise(s)), m_(spec_.get<SuperTrendSpec>()->multiplier), atr_{at_least_one(s.period)} {}

  void reset() override {
    atr_.reset();
    band_ = Band{};
  }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    // Working on a copy lets a live bar be previewed repeatedly without moving the stored bands or
    // trend.
    Band next = band_;
    bands(next, bar, atr_.peek(bar), r);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    const double a = atr_.step(bar);
    bands(band_, bar, a, r);
    return r;
  }

 private:
  struct Band {
    double prev_upper = kNaN;
    double prev_lower = kNaN;
    double prev_close = kNaN;
    bool has_prev = false;
    bool trend_up = true;
  };

  static SuperTrendSpec normalise(SuperTrendSpec s) {
    s.period = at_least_one(s.period);
    if (!std::isfinite(s.multiplier) || s.multiplier < 0.0) s.multiplier = 3.0;
    return s;
  }
  // Advances `b` by one bar with ATR `a` and writes the outputs; leaves `b` when the bar
  // or the ATR has no value.
  void bands(Band& b, const Bar& bar, double a, IndicatorValues& r) const {
    if (!finite(bar.high) || !finite(bar.low) || !finite(bar.close) || !finite(a)) return;
    const double mid = (bar.high + bar.low) * 0.5;
    const double offset = a * m_;
    const double basic_upper = mid + offset;
    const double basic_lower = mid - offset;
    double upper;
    double lower;
    bool up;
    if (b.has_prev) {
      // The upper band can only fall until a close breaks above it. With a previous upper of 110
      // and a new basic of 112, a previous close of 105 keeps 110, while 111 lets it move to 112.
      // The lower band mirrors this.
      upper = (basic_upper < b.prev_upper || b.prev_close > b.prev_upper) ? basic_upper : b.prev_upper;
      lower = (basic_lower > b.prev_lower || b.prev_close < b.prev_lower) ? basic_lower : b.prev_lower;
      // A close exactly on the active band keeps the current trend; a flip needs a close beyond
      // it.
      up = b.trend_up ? (bar.close >= lower) : (bar.close > upper);
    } else {
      upper = basic_upper;
      lower = basic_lower;
      up = bar.close >= mid;
    }
    b.prev_upper = upper;
    b.prev_lower = lower;
    b.prev_close = bar.close;
    b.trend_up = up;
    b.has_prev = true;
    r.values[0] = up ? lower : upper;
    r.values[1] = up ? lower : kNaN;
    r.values[2] = up ? kNaN : upper;
  }

  double m_;
  AtrCore atr_;
  Band band_;
};

}  // namespace

std::unique_ptr<IndicatorEngine> make_boll(const BollSpec& s) { return std::make_unique<BollEngine>(s); }
std::unique_ptr<IndicatorEngine> make_donchian(const DonchianSpec& s) { return std::make_unique<DonchianEngine>(s); }
std::unique_ptr<IndicatorEngine> make_atr(const AtrSpec& s) { return std::make_unique<AtrEngine>(s); }
std::unique_ptr<IndicatorEngine> make_supertrend(const SuperTrendSpec& s) {
  return std::make_unique<SuperTrendEngine>(s);
}

}  // namespace qx::indicators_detail
