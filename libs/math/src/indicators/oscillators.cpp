// MACD, RSI, KDJ and ADX.

#include <algorithm>

#include "indicators/engine_base.hpp"
#include "qx/math/sliding_window.hpp"

namespace qx::indicators_detail {
namespace {


// The smallest range or total treated as non-zero for prices of the size of a and b.
double epsilon_for(double a, double b) {
  return std::max(std::max(std::fabs(a), std::fabs(b)), 1e-30) * 2.220446049250313e-16;
}

double clamp100(double v) { return v < 0.0 ? 0.0 : (v > 100.0 ? 100.0 : v); }

double max_ignoring_nan(double a, double b) {
  if (b != b) return a;
  if (a != a) return b;
  return b > a ? b : a;
}

class MacdEngine final : public EngineBase<MacdEngine, 3> {
 public:
  static constexpr std::array<std::string_view, 3> kKeys{"dif", "dea", "hist"};

  explicit MacdEngine(MacdSpec s)
      : EngineBase(normalise(s)),
        source_(s.source),
        fast_(at_least_one(s.fast)),
        slow_(at_least_one(s.slow)),
        signal_(at_least_one(s.signal)) {}

  void reset() override {
    fast_.reset();
    slow_.reset();
    signal_.reset();
  }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (!finite(x)) return r;
    const double dif = difference(fast_.peek(x), slow_.peek(x));
    if (finite(dif)) finish(r, dif, signal_.peek(dif));
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (!finite(x)) return r;
    const double f = fast_.step(x);
    const double s = slow_.step(x);
    const double dif = difference(f, s);
    if (finite(dif)) finish(r, dif, signal_.step(dif));
    return r;
  }

 private:
  static MacdSpec normalise(MacdSpec s) {
    s.fast = at_least_one(s.fast);
    s.slow = at_least_one(s.slow);
    s.signal = at_least_one(s.signal);
    return s;
  }
  static double difference(double f, double s) { return (finite(f) && finite(s)) ? f - s : kNaN; }
  static void finish(IndicatorValues& r, double dif, double dea) {
    r.values[0] = dif;
    r.values[1] = dea;
    if (finite(dea)) r.values[2] = dif - dea;
  }

  PriceSource source_;
  EmaState fast_;
  EmaState slow_;
  EmaState signal_;
};

class RsiEngine final : public EngineBase<RsiEngine, 1> {
 public:
  static constexpr std::array<std::string_view, 1> kKeys{"value"};

  explicit RsiEngine(RsiSpec s) : EngineBase(normalise(s)), source_(s.source) { st_.p = at_least_one(s.period); }

  void reset() override { st_ = State{st_.p}; }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    State next = st_;
    r.values[0] = step(next, source_price(bar, source_));
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    r.values[0] = step(st_, source_price(bar, source_));
    return r;
  }

 private:
  struct State {
    std::uint64_t p = 1;
    double prev = kNaN;
    bool has_prev = false;
    std::uint64_t seen = 0;
    double gain_sum = 0.0;
    double loss_sum = 0.0;
    double avg_gain = 0.0;
    double avg_loss = 0.0;
  };

  static RsiSpec normalise(RsiSpec s) {
    s.period = at_least_one(s.period);
    return s;
  }
  static double step(State& s, double x) {
    if (!finite(x)) return kNaN;
    double out = kNaN;
    if (!s.has_prev) {
      s.has_prev = true;
    } else {
      const double d = x - s.prev;
      const double gain = d > 0.0 ? d : 0.0;
      const double loss = d < 0.0 ? -d : 0.0;
      const std::uint64_t k = s.seen + 1;
      const double pf = static_cast<double>(s.p);
      if (k < s.p) {
        s.gain_sum += gain;
        s.loss_sum += loss;
      } else if (k == s.p) {
        s.avg_gain = (gain + s.gain_sum) / pf;
        s.avg_loss = (loss + s.loss_sum) / pf;
      } else {
        s.avg_gain = (gain + (pf - 1.0) * s.avg_gain) / pf;
        s.avg_loss = (loss + (pf - 1.0) * s.avg_loss) / pf;
      }
      s.seen = k;
      if (k >= s.p) {
        if (s.avg_loss == 0.0) out = s.avg_gain == 0.0 ? 50.0 : 100.0;
        else out = 100.0 - 100.0 / (s.avg_gain / s.avg_loss + 1.0);
      }
    }
    s.prev = x;
    return out;
  }

  PriceSource source_;
  State st_;
};

class KdjEngine final : public EngineBase<KdjEngine, 3> {
 public:
  static constexpr std::array<std::string_view, 3> kKeys{"k", "d", "j"};

  explicit KdjEngine(KdjSpec s)
      : EngineBase(normalise(s)),
        n_(at_least_one(s.period)),
        k_smooth_(static_cast<double>(at_least_one(s.k_smooth))),
        d_smooth_(static_cast<double>(at_least_one(s.d_smooth))),
        window_(MinMaxWindow::with_capacity(n_ - 1)) {}

  void reset() override {
    window_.clear();
    taken_ = 0;
    prev_k_ = 50.0;
    prev_d_ = 50.0;
  }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    fill(r, bar);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    fill(r, bar);
    if (finite(bar.high) && finite(bar.low) && finite(bar.close)) {
      window_.push(MinMaxAgg::of(bar.low, bar.high));
      ++taken_;
    }
    if (finite(r.values[0]) && finite(r.values[1])) {
      prev_k_ = r.values[0];
      prev_d_ = r.values[1];
    }
    return r;
  }

 private:
  static KdjSpec normalise(KdjSpec s) {
    s.period = at_least_one(s.period);
    s.k_smooth = at_least_one(s.k_smooth);
    s.d_smooth = at_least_one(s.d_smooth);
    return s;
  }
  void fill(IndicatorValues& r, const Bar& b) const {
    if (!finite(b.high) || !finite(b.low) || !finite(b.close)) return;
    if (taken_ + 1 < n_) return;
    const MinMaxAgg a = window_.aggregate();
    const double highest = a.count > 0 ? std::max(a.max, b.high) : b.high;
    const double lowest = a.count > 0 ? std::min(a.min, b.low) : b.low;
    double rsv = 50.0;
    if (highest - lowest > epsilon_for(lowest, highest))
      rsv = clamp100((b.close - lowest) / (highest - lowest) * 100.0);
    const double k = ((k_smooth_ - 1.0) * prev_k_ + rsv) / k_smooth_;
    const double d = ((d_smooth_ - 1.0) * prev_d_ + k) / d_smooth_;
    r.values[0] = k;
    r.values[1] = d;
    r.values[2] = 3.0 * k - 2.0 * d;
  }

  std::uint64_t n_;
  double k_smooth_;
  double d_smooth_;
  std::uint64_t taken_ = 0;
  double prev_k_ = 50.0;
  double prev_d_ = 50.0;
  MinMaxWindow window_;
};

class AdxEngine final : public EngineBase<AdxEngine, 3> {
 public:
  static constexpr std::array<std::string_view, 3> kKeys{"adx", "plus_di", "minus_di"};

  explicit AdxEngine(AdxSpec s) : EngineBase(normalise(s)) { st_.p = at_least_one(s.period); }

  void reset() override { st_ = State{st_.p}; }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    State next = st_;
    step(next, bar, r);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    step(st_, bar, r);
    return r;
  }

 private:
  struct State {
    std::uint64_t p = 1;
    double prev_high = kNaN;
    double prev_low = kNaN;
    double prev_close = kNaN;
    bool has_prev = false;
    std::uint64_t seen = 0;
    double tr_sum = 0.0;
    double plus_dm_sum = 0.0;
    double minus_dm_sum = 0.0;
    double tr_smooth = 0.0;
    double plus_dm_smooth = 0.0;
    double minus_dm_smooth = 0.0;
    std::uint64_t dx_seen = 0;
    double dx_sum = 0.0;
    double adx = kNaN;
  };

  static AdxSpec normalise(AdxSpec s) {
    s.period = at_least_one(s.period);
    return s;
  }

  static void step(State& s, const Bar& b, IndicatorValues& r) {
    if (!finite(b.high) || !finite(b.low) || !finite(b.close)) return;
    if (s.has_prev) {
      const double pf = static_cast<double>(s.p);
      double tr = std::fabs(b.high - b.low);
      tr = max_ignoring_nan(tr, std::fabs(b.high - s.prev_close));
      tr = max_ignoring_nan(tr, std::fabs(b.low - s.prev_close));
      const double up = b.high - s.prev_high;
      const double down = s.prev_low - b.low;
      const double plus_dm = (up > down && up > 0.0) ? up : 0.0;
      const double minus_dm = (down > up && down > 0.0) ? down : 0.0;
      const std::uint64_t k = s.seen + 1;
      s.seen = k;
      if (k < s.p) {
        s.tr_sum += tr;
        s.plus_dm_sum += plus_dm;
        s.minus_dm_sum += minus_dm;
      } else {
        double t;
        double p;
        double m;
        if (k == s.p) {
          t = s.tr_sum + tr;
          p = s.plus_dm_sum + plus_dm;
          m = s.minus_dm_sum + minus_dm;
        } else {
          t = (s.tr_smooth - s.tr_smooth / pf) + tr;
          p = (s.plus_dm_smooth - s.plus_dm_smooth / pf) + plus_dm;
          m = (s.minus_dm_smooth - s.minus_dm_smooth / pf) + minus_dm;
        }
        double pdi = 0.0;
        double mdi = 0.0;
        if (t > epsilon_for(b.high, b.low)) {
          pdi = clamp100(p * 100.0 / t);
          mdi = clamp100(m * 100.0 / t);
        }
        const double sum = pdi + mdi;
        const double dx = sum > 1e-15 ? std::fabs(pdi - mdi) * 100.0 / sum : 0.0;
        const std::uint64_t j = s.dx_seen + 1;
        double adx = kNaN;
        if (j == s.p) adx = (s.dx_sum + dx) / pf;
        else if (j > s.p) adx = ((pf - 1.0) * s.adx + dx) / pf;
        s.tr_smooth = t;
        s.plus_dm_smooth = p;
        s.minus_dm_smooth = m;
        s.dx_seen = j;
        if (j < s.p) s.dx_sum += dx;
        else s.adx = adx;
        r.values[0] = adx;
        r.values[1] = pdi;
        r.values[2] = mdi;
      }
    } else {
      s.has_prev = true;
    }
    s.prev_high = b.high;
    s.prev_low = b.low;
    s.prev_close = b.close;
  }

  State st_;
};

}  // namespace

std::unique_ptr<IndicatorEngine> make_macd(const MacdSpec& s) { return std::make_unique<MacdEngine>(s); }
std::unique_ptr<IndicatorEngine> make_rsi(const RsiSpec& s) { return std::make_unique<RsiEngine>(s); }
std::unique_ptr<IndicatorEngine> make_kdj(const KdjSpec& s) { return std::make_unique<KdjEngine>(s); }
std::unique_ptr<IndicatorEngine> make_adx(const AdxSpec& s) { return std::make_unique<AdxEngine>(s); }

}  // namespace qx::indicators_detail
