#pragma once
// The compiled form of a formula: a flat list of operations evaluated in order once per
// bar, plus what the catalog and the chart need to know about the formula.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qx/model/indicator_catalog.hpp"

namespace qx::formula {

enum class OpKind : std::uint8_t {
  Const, Field, TrueRange, Obv, Unary, Math, Binary, Max2, Min2, Nz, Select, Between, Clamp, When,
  Ref, Diff, Roc, Sma, Sum, Ema, ExpSmooth, Rma, Wma, Dma, Std, Var, AveDev, Highest, Lowest,
  HighestBars, LowestBars, Slope, LinReg, CrossOver, CrossUnder, Count, Exist, Every, BarsLast,
  BarsSince, ValueWhen, Atr, Rsi,
};
inline constexpr int kOpKindCount = 43;

enum class FieldCode : std::uint8_t { Open, High, Low, Close, Volume, Hl2, Hlc3, Ohlc4, BarIndex };
enum class UnaryOp : std::uint8_t { Neg, Not };
enum class MathCode : std::uint8_t {
  Abs, Sqrt, Ln, Log10, Exp, Sign, Floor, Ceil, Round, Sin, Cos, Atan, IsNan, IsFinite,
};
enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, Mod, Pow, Eq, Ne, Lt, Le, Gt, Ge, And, Or };
enum class StdMode : std::uint8_t { Population, Sample };

// One operation. Operand slots name earlier operations of the same program. `number`
// is the constant of a Const and is unused otherwise; `period` is the window length of
// the windowed kinds; `extra` is the weight of ExpSmooth.
struct FormulaOp {
  OpKind kind = OpKind::Const;
  std::uint8_t code = 0;
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  std::uint16_t c = 0;
  double number = 0.0;
  std::uint64_t period = 0;
  double extra = 0.0;

  bool operator==(const FormulaOp&) const = default;
};

// How many operand slots (a, b, c in that order) an operation of this kind reads.
int operand_count(OpKind kind);

inline constexpr std::size_t kMaxOperations = 512;
inline constexpr std::size_t kMaxOutputs = 12;
inline constexpr std::size_t kMaxParams = 12;
inline constexpr std::size_t kMaxReferenceLines = 16;
inline constexpr std::size_t kMaxStatements = 256;
inline constexpr std::size_t kMaxNesting = 48;
inline constexpr std::size_t kMaxSourceBytes = 32768;
inline constexpr std::uint64_t kDefaultWarmup = 20;

struct CompiledFormula {
  std::vector<FormulaOp> ops;
  std::vector<std::uint16_t> output_slots;
  std::vector<model::IndicatorParamDef> params;
  std::vector<model::IndicatorOutputDef> outputs;
  std::vector<model::ReferenceLine> reference_lines;
  std::string formula_hash;
  std::optional<model::BandFill> band_fill;
  std::uint64_t warmup = kDefaultWarmup;
};

}  // namespace qx::formula
