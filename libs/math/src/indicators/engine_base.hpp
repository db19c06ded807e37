/*
 * Supplies the common half of the indicator engines through a CRTP base, along with the price, NaN
 * and averaging helpers they build on. A derived engine advances its state by one bar in push and
 * answers for an unfinished bar in the const preview. Batch computation resets the engine first,
 * so earlier pushes are discarded and the engine ends up positioned after the last bar, ready for
 * more. The factories at the end hand out engines by base pointer, which keeps the concrete
 * classes private to their sources.
 */
#pragma once
// What every built-in engine shares: its own spec copy, a static key list and a
// `compute` loop that calls the engine's own `push` without virtual dispatch.

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "qx/math/indicator_engine.hpp"

namespace qx::indicators_detail {

// Marks an output that has no value yet. Test for it with finite, since comparing with == fails
// even against itself.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline bool finite(double x) { return std::isfinite(x); }

// The bar price chosen by `source`; derived prices add from left to right.
inline double source_price(const Bar& b, PriceSource source) {
  switch (source) {
    case PriceSource::Close: return b.close;
    case PriceSource::Open: return b.open;
    case PriceSource::High: return b.high;
    case PriceSource::Low: return b.low;
    case PriceSource::Hl2: return (b.high + b.low) * 0.5;
    case PriceSource::Hlc3: return (b.high + b.low + b.close) / 3.0;
    case PriceSource::Ohlc4: return (b.open + b.high + b.low + b.close) * 0.25;
  }
  // Reached when source holds a number outside the enumerators; the close is then used.
  return b.close;
}

// `Keys` is a static array of output keys; `Derived` defines push, preview and reset
// and is final, so the qualified calls below are direct.
template <class Derived, std::size_t N>
class EngineBase : public IndicatorEngine {
 public:
  explicit EngineBase(IndicatorSpec spec) : spec_(std::move(spec)) {}

  // Copies the whole derived engine, accumulated state included, so the clone continues from the
  // same bar. A caller wanting a blank engine must reset the copy.
  std::unique_ptr<IndicatorEngine> clone_box() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  const IndicatorSpec& spec() const override { return spec_; }
  // The key array is static, so the span stays valid after the engine is destroyed.
  std::span<const std::string_view> output_keys() const override { return Derived::kKeys; }
  std::size_t output_count() const override { return N; }
  std::string_view output_key(std::size_t index) const override {
    return index < N ? Derived::kKeys[index] : std::string_view{};
  }
  std::string spec_hash() const override { return spec_.hash(); }

  std::vector<IndicatorValues> compute(std::span<const Bar> bars) override {
    auto& self = static_cast<Derived&>(*this);
    self.Derived::reset();
    std::vector<IndicatorValues> out;
    out.reserve(bars.size());
    for (const Bar& b : bars) out.push_back(self.Derived::push(b));
    return out;
  }

 protected:
  // Engines return this record unfilled while warming up or when a bar is unusable, so compute
  // still yields one entry per bar.
  static IndicatorValues record(std::int64_t time) { return IndicatorValues::empty(time, static_cast<std::uint8_t>(N)); }

  IndicatorSpec spec_;
};

// One exponential average, seeded with the plain mean of its first p inputs.
struct EmaState {
  std::uint64_t period = 1;
  double alpha = 1.0;
  std::uint64_t seen = 0;
  double seed_sum = 0.0;
  double value = std::numeric_limits<double>::quiet_NaN();

  // p must be at least 1, since the seed is taken when the count equals the period. For p = 3,
  // alpha is 2 / 4 = 0.5.
  explicit EmaState(std::uint64_t p = 1) : period(p), alpha(2.0 / (static_cast<double>(p) + 1.0)) {}

  void reset() {
    seen = 0;
    seed_sum = 0.0;
    value = std::numeric_limits<double>::quiet_NaN();
  }
  // Only finite x.
  double peek(double x) const {
    // For p = 3 and inputs 2, 4, 6, 10 the results are NaN, NaN, the seed 12 / 3 = 4, then (10 -
    // 4) * 0.5 + 4 = 7.
    const std::uint64_t k = seen + 1;
    if (k < period) return std::numeric_limits<double>::quiet_NaN();
    if (k == period) return (x + seed_sum) / static_cast<double>(k);
    return (x - value) * alpha + value;
  }
  // Keep the arithmetic identical to peek, so a previewed value matches the one stored on close. A
  // NaN input would stay in seed_sum or value until reset.
  double step(double x) {
    const std::uint64_t k = seen + 1;
    double result;
    if (k < period) {
      seed_sum = seed_sum + x;
      result = std::numeric_limits<double>::quiet_NaN();
    } else if (k == period) {
      result = (x + seed_sum) / static_cast<double>(k);
      value = result;
    } else {
      result = (x - value) * alpha + value;
      value = result;
    }
    seen = k;
    return result;
  }
};

// Besides avoiding a zero divisor, this keeps p - 1 from wrapping to a huge unsigned number when a
// window capacity is computed.
inline std::uint64_t at_least_one(std::uint64_t p) { return p == 0 ? 1 : p; }

// ---- engine makers, one per kind -------------------------------------------------------

std::unique_ptr<IndicatorEngine> make_sma(const SmaSpec& s);
std::unique_ptr<IndicatorEngine> make_ema(const EmaSpec& s);
std::unique_ptr<IndicatorEngine> make_wma(const WmaSpec& s);
std::unique_ptr<IndicatorEngine> make_ema_ribbon(const EmaRibbonSpec& s);
std::unique_ptr<IndicatorEngine> make_boll(const BollSpec& s);
std::unique_ptr<IndicatorEngine> make_donchian(const DonchianSpec& s);
std::unique_ptr<IndicatorEngine> make_atr(const AtrSpec& s);
std::unique_ptr<IndicatorEngine> make_supertrend(const SuperTrendSpec& s);
std::unique_ptr<IndicatorEngine> make_macd(const MacdSpec& s);
std::unique_ptr<IndicatorEngine> make_rsi(const RsiSpec& s);
std::unique_ptr<IndicatorEngine> make_kdj(const KdjSpec& s);
std::unique_ptr<IndicatorEngine> make_adx(const AdxSpec& s);
std::unique_ptr<IndicatorEngine> make_vol(const VolSpec& s);
std::unique_ptr<IndicatorEngine> make_obv(const ObvSpec& s);
// VWAP and the session levels are anchored to exchange days, so their makers also need the zone
// that decides where a day begins.
std::unique_ptr<IndicatorEngine> make_vwap(const VwapSpec& s, ExchangeZone zone, const VwapAnchor& anchor);
std::unique_ptr<IndicatorEngine> make_session_hl(const SessionHlSpec& s, ExchangeZone zone);
std::unique_ptr<IndicatorEngine> make_fvg(const FvgSpec& s);
std::unique_ptr<IndicatorEngine> make_smc(const SmcSpec& s);

}  // namespace qx::indicators_detail
