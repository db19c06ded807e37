#pragma once
// The interpreter of compiled formulas and the engine that runs one behind the common
// indicator interface. An engine belongs to one thread at a time; its clones share only
// the immutable program.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "qx/math/formula_program.hpp"
#include "qx/math/indicator_engine.hpp"
#include "qx/math/sliding_window.hpp"
#include "qx/model/custom_indicator.hpp"

namespace qx::formula {

// Past inputs of the look-back kinds, oldest first; holds at most `capacity` values.
struct ValueRing {
  std::vector<double> buf;
  std::size_t head = 0;  // index of the oldest value
  std::size_t len = 0;

  void init(std::size_t capacity);
  std::size_t capacity() const { return buf.size(); }
  double oldest() const { return buf[head]; }
  double at(std::size_t k) const { return buf[(head + k) % buf.size()]; }  // k-th oldest
  void push(double v);  // drops the oldest when full
};

// The rolling state of one operation between bars. Only the members that the
// operation's kind uses are meaningful.
struct OpState {
  using Window = std::variant<std::monostate, ValidSumWindow, ValidWeightedSumWindow, MomentsWindow, ArgMaxWindow,
                              ArgMinWindow, CountWindow>;

  bool has_prev = false;  // Ema, ExpSmooth, Dma, Rma/Atr prev, CrossOver pair, Rsi input
  double prev = 0.0;
  double prev_y = 0.0;
  bool has_prev_close = false;  // TrueRange, Obv, Atr
  double prev_close = 0.0;
  double total = 0.0;  // Obv total, Sum running sum, Count running count
  bool has_total = false;
  double alpha = 0.0;
  std::uint64_t count = 0;  // Rma/Atr finite inputs, Rsi changes
  double sum = 0.0;         // Rma/Atr sum, Rsi gain sum
  double sum2 = 0.0;        // Rsi loss sum
  double avg_gain = 0.0;
  double avg_loss = 0.0;
  bool has_index = false;  // BarsLast, BarsSince, Highest/Lowest with n = 0, ValueWhen
  std::uint64_t index = 0;
  double best = 0.0;
  ValueRing ring;
  Window window;

  static OpState initial(const FormulaOp& op);
};

// One operation on one bar; reads the state, never changes it.
double formula_interpreter(const FormulaOp& op, const OpState& state, const double* values, const Bar& bar,
                           std::uint64_t bar_index);

class FormulaEngine final : public IndicatorEngine {
 public:
  // Refuses a program whose operands or outputs do not name earlier operations, whose
  // codes or periods are outside what the compiler produces, or that has more outputs
  // than a value record holds: evaluation relies on all of these. The error is a formula
  // error at line 1, column 1: a program has no source position to point at.
  static tl::expected<std::unique_ptr<FormulaEngine>, model::FormulaError> create(
      IndicatorSpec spec, std::shared_ptr<const CompiledFormula> program);

  std::unique_ptr<IndicatorEngine> clone_box() const override;
  const IndicatorSpec& spec() const override { return spec_; }
  std::span<const std::string_view> output_keys() const override { return {}; }
  std::size_t output_count() const override { return output_keys_.size(); }
  std::string_view output_key(std::size_t index) const override { return output_keys_[index]; }
  void reset() override;
  std::string spec_hash() const override { return spec_.hash(); }
  std::vector<IndicatorValues> compute(std::span<const Bar> bars) override;
  IndicatorValues preview(const Bar& bar) const override;
  IndicatorValues push(const Bar& bar) override;

  const CompiledFormula& program() const { return *program_; }
  const std::shared_ptr<const CompiledFormula>& shared_program() const { return program_; }
  std::uint64_t bars_seen() const { return bars_seen_; }

  FormulaEngine(const FormulaEngine&) = default;

 private:
  FormulaEngine(IndicatorSpec spec, std::shared_ptr<const CompiledFormula> program);
  IndicatorValues collect(const double* values, std::int64_t time) const;

  std::vector<std::string> output_keys_;
  std::vector<std::uint16_t> active_;  // every operation but the constants, in order
  std::vector<double> const_values_;   // constants in place, NaN elsewhere
  std::vector<OpState> states_;
  std::vector<double> values_;
  IndicatorSpec spec_;
  std::shared_ptr<const CompiledFormula> program_;
  std::uint64_t bars_seen_ = 0;
};

}  // namespace qx::formula
