// Volume with its average, on-balance volume and the day-anchored VWAP.

#include "indicators/day_clock.hpp"
#include "indicators/engine_base.hpp"
#include "qx/math/sliding_window.hpp"

namespace qx::indicators_detail {
namespace {


// A negative volume counts as 0; a non-finite one as missing.
double clamped_volume(double v) { return finite(v) ? (v > 0.0 ? v : 0.0) : kNaN; }

// Reports the bar's volume and its mean over p_ usable volumes, the current one included. A bar
// with a missing volume writes nothing and takes no place in the window.
class VolumeEngine final : public EngineBase<VolumeEngine, 2> {
 public:
  static constexpr std::array<std::string_view, 2> kKeys{"volume", "ma"};

  // Forcing the period to at least 1 keeps p_ - 1 from wrapping. The window needs one slot fewer
  // than the period because fill adds the current volume.
  explicit VolumeEngine(VolSpec s)
      : EngineBase(normalise(s)), p_(at_least_one(s.ma_period)), window_(SumWindow::with_capacity(p_ - 1)) {}

  void reset() override { window_.clear(); }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    const double v = clamped_volume(bar.volume);
    // Only NaN differs from itself, so this tests for a missing volume.
    if (v == v) fill(r, v);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    const double v = clamped_volume(bar.volume);
    if (v != v) return r;
    fill(r, v);
    // Pushed after fill, or the current volume would count twice.
    window_.push(SumAgg::of(v));
    return r;
  }

 private:
  static VolSpec normalise(VolSpec s) {
    s.ma_period = at_least_one(s.ma_period);
    return s;
  }
  void fill(IndicatorValues& r, double v) const {
    r.values[0] = v;
    const SumAgg a = window_.aggregate();
    // With p_ = 3, stored volumes 100 and 200 and a current 300, the mean is (300 + 300) / 3 =
    // 200. No mean is written until p_ - 1 volumes are stored.
    if (a.count + 1 >= p_) r.values[1] = (a.sum + v) / static_cast<double>(p_);
  }

  std::uint64_t p_;
  SumWindow window_;
};

// Keeps a running total that gains the bar's volume when the close rises, loses it when the close
// falls and stays put when the close is unchanged.
class ObvEngine final : public EngineBase<ObvEngine, 1> {
 public:
  static constexpr std::array<std::string_view, 1> kKeys{"value"};

  explicit ObvEngine(ObvSpec s) : EngineBase(s) {}

  void reset() override {
    has_prev_close_ = false;
    prev_close_ = kNaN;
    obv_ = 0.0;
  }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    r.values[0] = value(bar);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    const double v = value(bar);
    r.values[0] = v;
    // A bar without a value leaves the state alone, so the next bar is compared with the last
    // accepted close.
    if (finite(v)) {
      has_prev_close_ = true;
      prev_close_ = bar.close;
      obv_ = v;
    }
    return r;
  }

 private:
  double value(const Bar& b) const {
    if (!finite(b.close) || !finite(b.volume)) return kNaN;
    // The first usable bar only sets the starting close, so its volume does not count. From a
    // total of 500 and a close of 10, a close of 11 with volume 200 gives 700, and a close of 9
    // gives 300.
    if (!has_prev_close_) return 0.0;
    const double v = clamped_volume(b.volume);
    double total = obv_;
    if (b.close > prev_close_) total = obv_ + v;
    else if (b.close < prev_close_) total = obv_ - v;
    // A total beyond the float range is no value.
    return finite(total) ? total : kNaN;
  }

  bool has_prev_close_ = false;
  double prev_close_ = kNaN;
  double obv_ = 0.0;
};

// Divides the day's summed price times volume by its summed volume, starting again when the
// exchange day changes. An anchor can supply sums already gathered for a day, so the engine need
// not see that day's earlier bars.
class VwapEngine final : public EngineBase<VwapEngine, 1> {
 public:
  static constexpr std::array<std::string_view, 1> kKeys{"value"};

  VwapEngine(VwapSpec s, ExchangeZone zone, const VwapAnchor& anchor) : EngineBase(s), clock_(zone), anchor_(anchor) {
    // Loading the anchor through reset keeps the first start and later restarts identical; clock_
    // and anchor_ are already built at this point.
    reset();
  }

  void reset() override {
    // Bars on the anchor's day continue its sums; a bar on another day starts from zero in step.
    if (anchor_.present) {
      has_day_ = true;
      day_ = clock_.day(anchor_.time);
      sum_pv_ = anchor_.sum_pv;
      sum_volume_ = anchor_.sum_volume;
    } else {
      has_day_ = false;
      day_ = 0;
      sum_pv_ = 0.0;
      sum_volume_ = 0.0;
    }
  }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    Step s = step(bar);
    r.values[0] = s.value;
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    Step s = step(bar);
    r.values[0] = s.value;
    // A missing volume or price makes a sum NaN. Keeping the old sums and day then lets the next
    // good bar carry on, where storing the NaN would spoil the rest of the day.
    if (finite(s.pv) && finite(s.volume)) {
      has_day_ = true;
      day_ = s.day;
      sum_pv_ = s.pv;
      sum_volume_ = s.volume;
    }
    return r;
  }

 private:
  struct Step {
    double value;
    double pv;
    double volume;
    std::int64_t day;
  };
  // Computes the would-be sums without storing them, for both preview and push. With sums of 1000
  // and 10, a typical price of 103 and volume 5 give 1515 and 15, so the value is 101.
  Step step(const Bar& b) const {
    const double typical = (b.high + b.low + b.close) / 3.0;
    const double v = clamped_volume(b.volume);
    const std::int64_t d = clock_.day(b.time);
    const bool same_day = has_day_ && d == day_;
    const double volume = (same_day ? sum_volume_ : 0.0) + v;
    const double pv = (same_day ? sum_pv_ : 0.0) + typical * v;
    // While the day's volume is still zero the value is NaN, which avoids a division by zero.
    const double value = (finite(typical) && volume > 0.0) ? pv / volume : kNaN;
    return Step{value, pv, volume, d};
  }

  DayClock clock_;
  VwapAnchor anchor_;
  bool has_day_ = false;
  std::int64_t day_ = 0;
  double sum_pv_ = 0.0;
  double sum_volume_ = 0.0;
};

}  // namespace

std::unique_ptr<IndicatorEngine> make_vol(const VolSpec& s) { return std::make_unique<VolumeEngine>(s); }
std::unique_ptr<IndicatorEngine> make_obv(const ObvSpec& s) { return std::make_unique<ObvEngine>(s); }
std::unique_ptr<IndicatorEngine> make_vwap(const VwapSpec& s, ExchangeZone zone, const VwapAnchor& anchor) {
  return std::make_unique<VwapEngine>(s, zone, anchor);
}

}  // namespace qx::indicators_detail
