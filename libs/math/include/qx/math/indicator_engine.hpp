#pragma once
// One interface for every configured indicator, built-in or formula: an engine turns
// bars into fixed-size value records, either over a whole history (`compute`) or one
// finished bar at a time (`push`), and can show an unfinished bar without taking it in
// (`preview`). `IndicatorStream` feeds an engine with history and live bars in order.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/math/indicator_spec.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

inline constexpr std::size_t kMaxIndicatorOutputs = 12;

// The outputs of one bar: values[i] is output i in the engine's key order; every slot at
// or beyond `count`, and every output without a value, is NaN.
struct IndicatorValues {
  static constexpr std::array<double, kMaxIndicatorOutputs> kNoValues = [] {
    std::array<double, kMaxIndicatorOutputs> a{};
    a.fill(std::numeric_limits<double>::quiet_NaN());
    return a;
  }();

  std::array<double, kMaxIndicatorOutputs> values = kNoValues;
  std::int64_t time = 0;
  std::uint8_t count = 0;

  // All twelve values NaN.
  static IndicatorValues empty(std::int64_t time, std::uint8_t count) {
    IndicatorValues v;
    v.time = time;
    v.count = count;
    return v;
  }
};

class IndicatorEngine {
 public:
  virtual ~IndicatorEngine() = default;

  // An independent engine with a copy of the whole state, spec and creation context;
  // shared benchmark data stays shared.
  virtual std::unique_ptr<IndicatorEngine> clone_box() const = 0;
  // The engine's own spec, with its parameters normalised (a period of 0 shows as 1).
  virtual const IndicatorSpec& spec() const = 0;
  // Output keys in output order; the views live as long as the engine.
  virtual std::span<const std::string_view> output_keys() const = 0;
  virtual std::size_t output_count() const = 0;
  // Precondition: index < output_count().
  virtual std::string_view output_key(std::size_t index) const = 0;
  // Back to the state of creation; spec, time zone, VWAP anchor and benchmark stay.
  virtual void reset() = 0;
  virtual std::string spec_hash() const = 0;
  // reset, then every bar as `push` takes it; one record per bar. The state afterwards
  // is that after the last bar, so `push` continues the series.
  virtual std::vector<IndicatorValues> compute(std::span<const Bar> bars) = 0;
  // What `bar` would get if it finished now; never changes the state.
  virtual IndicatorValues preview(const Bar& bar) const = 0;
  // The record of a finished bar, computed from the state before the bar is taken in.
  virtual IndicatorValues push(const Bar& bar) = 0;
};

// ---- exchange days -----------------------------------------------------------------

// The zone whose calendar date is an instrument's exchange day.
enum class ExchangeZone : std::uint8_t { Utc, AsiaShanghai, AmericaNewYork };

// CN: Asia/Shanghai, US: America/New_York, CRYPTO: UTC.
ExchangeZone exchange_zone(Market market);

// The number of the local calendar day that contains the UTC millisecond instant `time`
// in `zone`; consecutive dates differ by 1. Outside years 1 to 9999 (UTC), and when the
// zone cannot be loaded, the UTC day floor(time / 86400000).
std::int64_t exchange_day(ExchangeZone zone, std::int64_t time);

// ---- VWAP seed ---------------------------------------------------------------------

// Sums of the anchor's exchange day over bars that precede the first bar the engine sees.
struct VwapAnchor {
  bool present = false;
  std::int64_t time = 0;
  double sum_pv = 0.0;
  double sum_volume = 0.0;
};

// ---- the engine of a formula indicator that could not be compiled --------------------

class PlaceholderEngine final : public IndicatorEngine {
 public:
  explicit PlaceholderEngine(IndicatorSpec spec) : spec_(std::move(spec)) {}

  std::unique_ptr<IndicatorEngine> clone_box() const override { return std::make_unique<PlaceholderEngine>(spec_); }
  const IndicatorSpec& spec() const override { return spec_; }
  std::span<const std::string_view> output_keys() const override { return {}; }
  std::size_t output_count() const override { return 0; }
  std::string_view output_key(std::size_t) const override { return {}; }
  void reset() override {}
  std::string spec_hash() const override { return spec_.hash(); }
  std::vector<IndicatorValues> compute(std::span<const Bar> bars) override;
  IndicatorValues preview(const Bar& bar) const override { return IndicatorValues::empty(bar.time, 0); }
  IndicatorValues push(const Bar& bar) override { return IndicatorValues::empty(bar.time, 0); }

 private:
  IndicatorSpec spec_;
};

// ---- streams -------------------------------------------------------------------------

// An engine with its position in time. Time only moves forward: a bar older than the
// last finished bar, or older than the pending live bar, is ignored (absent result).
// An owner that replaces `engine` must clear both times (`replace_engine` does).
class IndicatorStream {
 public:
  IndicatorStream() = default;
  explicit IndicatorStream(std::unique_ptr<IndicatorEngine> e) : engine(std::move(e)) {}

  std::optional<IndicatorValues> push_closed(const Bar& bar);
  std::optional<IndicatorValues> update_live(const Bar& bar);
  // Rebuilds the stream from `bars` (ascending); one record per bar. With an unfinished
  // last bar that bar is previewed and kept pending.
  std::vector<IndicatorValues> compute_history(std::span<const Bar> bars, bool last_is_finished);

  std::size_t output_count() const { return engine->output_count(); }
  std::string_view output_key(std::size_t index) const { return engine->output_key(index); }
  const IndicatorSpec& spec() const { return engine->spec(); }
  std::string spec_hash() const { return engine->spec_hash(); }
  // A reset copy of the engine; the stream is unchanged.
  std::unique_ptr<IndicatorEngine> fresh_engine() const;

  void replace_engine(std::unique_ptr<IndicatorEngine> e) {
    engine = std::move(e);
    last_closed_time.reset();
    pending_bar.reset();
  }

  std::optional<std::int64_t> last_closed_time;
  std::optional<Bar> pending_bar;
  std::unique_ptr<IndicatorEngine> engine;
};

}  // namespace qx
