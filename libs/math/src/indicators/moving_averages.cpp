// SMA, EMA, WMA and the four-line EMA ribbon.

#include "indicators/engine_base.hpp"
#include "qx/math/sliding_window.hpp"

namespace qx::indicators_detail {
namespace {

class SmaEngine final : public EngineBase<SmaEngine, 1> {
 public:
  static constexpr std::array<std::string_view, 1> kKeys{"value"};

  explicit SmaEngine(SmaSpec s)
      : EngineBase(normalise(s)), p_(get<SmaSpec>().period), source_(s.source), window_(SumWindow::with_capacity(p_ - 1)) {}

  void reset() override { window_.clear(); }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (finite(x)) r.values[0] = value(x);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (!finite(x)) return r;
    r.values[0] = value(x);
    window_.push(SumAgg::of(x));
    return r;
  }

 private:
  static SmaSpec normalise(SmaSpec s) {
    s.period = at_least_one(s.period);
    return s;
  }
  template <class P>
  const P& get() const { return *spec_.get<P>(); }
  double value(double x) const {
    const SumAgg a = window_.aggregate();
    if (a.count + 1 < p_) return std::numeric_limits<double>::quiet_NaN();
    return (x + a.sum) / static_cast<double>(p_);
  }

  std::uint64_t p_;
  PriceSource source_;
  SumWindow window_;
};

class EmaEngine final : public EngineBase<EmaEngine, 1> {
 public:
  static constexpr std::array<std::string_view, 1> kKeys{"value"};

  explicit EmaEngine(EmaSpec s) : EngineBase(normalise(s)), source_(s.source), ema_(at_least_one(s.period)) {}

  void reset() override { ema_.reset(); }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (finite(x)) r.values[0] = ema_.peek(x);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (finite(x)) r.values[0] = ema_.step(x);
    return r;
  }

 private:
  static EmaSpec normalise(EmaSpec s) {
    s.period = at_least_one(s.period);
    return s;
  }

  PriceSource source_;
  EmaState ema_;
};

class WmaEngine final : public EngineBase<WmaEngine, 1> {
 public:
  static constexpr std::array<std::string_view, 1> kKeys{"value"};

  explicit WmaEngine(WmaSpec s)
      : EngineBase(normalise(s)),
        p_(at_least_one(s.period)),
        weight_sum_((static_cast<double>(p_) + 1.0) * static_cast<double>(p_) * 0.5),
        source_(s.source),
        window_(WeightedSumWindow::with_capacity(p_ - 1)) {}

  void reset() override { window_.clear(); }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (finite(x)) r.values[0] = value(x);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (!finite(x)) return r;
    r.values[0] = value(x);
    window_.push(WeightedSumAgg::of(x));
    return r;
  }

 private:
  static WmaSpec normalise(WmaSpec s) {
    s.period = at_least_one(s.period);
    return s;
  }
  double value(double x) const {
    const WeightedSumAgg a = window_.aggregate();
    if (a.count + 1 < p_) return std::numeric_limits<double>::quiet_NaN();
    // The current value carries weight n + 1 = p.
    return (static_cast<double>(a.count) * x + (a.wsum + x)) / weight_sum_;
  }

  std::uint64_t p_;
  double weight_sum_;
  PriceSource source_;
  WeightedSumWindow window_;
};

class EmaRibbonEngine final : public EngineBase<EmaRibbonEngine, 4> {
 public:
  static constexpr std::array<std::string_view, 4> kKeys{"e1", "e2", "e3", "e4"};

  explicit EmaRibbonEngine(EmaRibbonSpec s)
      : EngineBase(normalise(s)),
        source_(s.source),
        lines_{EmaState(at_least_one(s.fast)), EmaState(at_least_one(s.mid1)), EmaState(at_least_one(s.mid2)),
               EmaState(at_least_one(s.slow))} {}

  void reset() override {
    for (auto& l : lines_) l.reset();
  }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (!finite(x)) return r;
    for (std::size_t i = 0; i < 4; ++i) r.values[i] = lines_[i].peek(x);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    const double x = source_price(bar, source_);
    if (!finite(x)) return r;
    for (std::size_t i = 0; i < 4; ++i) r.values[i] = lines_[i].step(x);
    return r;
  }

 private:
  static EmaRibbonSpec normalise(EmaRibbonSpec s) {
    s.fast = at_least_one(s.fast);
    s.mid1 = at_least_one(s.mid1);
    s.mid2 = at_least_one(s.mid2);
    s.slow = at_least_one(s.slow);
    return s;
  }

  PriceSource source_;
  std::array<EmaState, 4> lines_;
};

}  // namespace

std::unique_ptr<IndicatorEngine> make_sma(const SmaSpec& s) { return std::make_unique<SmaEngine>(s); }
std::unique_ptr<IndicatorEngine> make_ema(const EmaSpec& s) { return std::make_unique<EmaEngine>(s); }
std::unique_ptr<IndicatorEngine> make_wma(const WmaSpec& s) { return std::make_unique<WmaEngine>(s); }
std::unique_ptr<IndicatorEngine> make_ema_ribbon(const EmaRibbonSpec& s) {
  return std::make_unique<EmaRibbonEngine>(s);
}

}  // namespace qx::indicators_detail
