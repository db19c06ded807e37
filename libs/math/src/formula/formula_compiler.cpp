// Expression compilation, constant folding and the statement compiler.

#include "qx/math/formula_compiler.hpp"

#include <cmath>
#include <limits>

#include "formula_ast.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::formula {

// Tells how many computed values an operation takes as input; kinds such as Field and Atr take
// none. The switch has no default, so a compiler that warns about unhandled enumerators will point
// here when a kind is added.
int operand_count(OpKind kind) {
  switch (kind) {
    case OpKind::Const:
    case OpKind::Field:
    case OpKind::TrueRange:
    case OpKind::Obv:
    case OpKind::Atr:
      return 0;
    case OpKind::Unary:
    case OpKind::Math:
    case OpKind::Ref:
    case OpKind::Diff:
    case OpKind::Roc:
    case OpKind::Sma:
    case OpKind::Sum:
    case OpKind::Ema:
    case OpKind::ExpSmooth:
    case OpKind::Rma:
    case OpKind::Wma:
    case OpKind::Std:
    case OpKind::Var:
    case OpKind::AveDev:
    case OpKind::Highest:
    case OpKind::Lowest:
    case OpKind::HighestBars:
    case OpKind::LowestBars:
    case OpKind::Slope:
    case OpKind::LinReg:
    case OpKind::Count:
    case OpKind::Exist:
    case OpKind::Every:
    case OpKind::BarsLast:
    case OpKind::BarsSince:
    case OpKind::Rsi:
      return 1;
    case OpKind::Binary:
    case OpKind::Max2:
    case OpKind::Min2:
    case OpKind::Nz:
    case OpKind::When:
    case OpKind::Dma:
    case OpKind::CrossOver:
    case OpKind::CrossUnder:
    case OpKind::ValueWhen:
      return 2;
    case OpKind::Select:
    case OpKind::Between:
    case OpKind::Clamp:
      return 3;
  }
  return 3;
}

// This is 32-bit FNV-1a over the raw bytes, and the wrap-around of the unsigned multiplication is
// part of it. Reading bytes as unsigned char keeps those above 0x7F from being sign-extended.
std::string formula_source_hash(std::string_view source) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : source) {
    h ^= c;
    h *= 16777619u;
  }
  static const char* hex = "0123456789abcdef";
  std::string out(8, '0');
  // Fills the digits from the right, so leading zeros stay and the text always has eight
  // characters: 0xAB becomes "000000ab".
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = hex[h & 0xF];
    h >>= 4;
  }
  return out;
}

}  // namespace qx::formula

namespace qx::formula::detail {

namespace {

Refusal too_complex() { return refusals::formula_too_complex(std::to_string(kMaxOperations)); }

}  // namespace

// Appends to ops and constants together, so that one slot indexes both. Slots are 16 bits wide, so
// kMaxOperations must not exceed 65536 or the cast would wrap.
Result<std::uint16_t> push_operation(CompileContext& ctx, const FormulaOp& op, std::uint32_t line,
                                     std::uint32_t column) {
  if (ctx.ops.size() >= kMaxOperations) return fail_at(too_complex(), line, column);
  ctx.ops.push_back(op);
  ctx.constants.push_back(op.kind == OpKind::Const ? std::optional<double>(op.number) : std::nullopt);
  return static_cast<std::uint16_t>(ctx.ops.size() - 1);
}

// Equal constants are not shared: each call adds an operation and counts towards the limit.
Result<std::uint16_t> emit_constant(CompileContext& ctx, double value, std::uint32_t line, std::uint32_t column) {
  FormulaOp op;
  op.kind = OpKind::Const;
  op.number = value;
  return push_operation(ctx, op, line, column);
}

Result<std::uint16_t> emit_math_op(CompileContext& ctx, MathCode code, std::uint16_t slot, std::uint32_t line,
                                   std::uint32_t column) {
  // Folding leaves the operand's own operation in place. Sqrt of the constant 4 thus ends with two
  // Const operations, 4 and 2, and the returned slot is that of the 2.
  if (ctx.is_constant(slot)) return emit_constant(ctx, fold_math(code, ctx.constant(slot)), line, column);
  FormulaOp op;
  op.kind = OpKind::Math;
  op.code = static_cast<std::uint8_t>(code);
  op.a = slot;
  return push_operation(ctx, op, line, column);
}

Status check_arity(std::string_view name, std::size_t given, std::size_t expected, std::uint32_t line,
                   std::uint32_t column) {
  if (given == expected) return {};
  return fail_at(refusals::formula_arity(std::string(name), std::to_string(expected), std::to_string(given)), line,
                 column);
}

Result<std::uint64_t> resolve_period_argument(const CompileContext& ctx, std::uint16_t slot, std::uint64_t min,
                                              std::uint64_t max, std::string_view name, std::uint32_t line,
                                              std::uint32_t column) {
  const std::string n(name);
  // Folding has already happened by now, so 2 * 7 or the value of an input counts as a constant.
  if (!ctx.is_constant(slot)) return fail_at(refusals::formula_period_not_constant(n), line, column);
  const double v = ctx.constant(slot);
  if (!std::isfinite(v)) return fail_at(refusals::formula_period_not_finite(n), line, column);
  // Range-check in floating point before converting: the constant may be far beyond any integer type.
  const double r = round_half_away(v);
  // The rounded value is what must lie in the range, while the message shows the value before
  // rounding.
  if (r < static_cast<double>(min) || r > static_cast<double>(max)) {
    return fail_at(refusals::formula_period_range(n, std::to_string(min), std::to_string(max), plain_number(v)), line,
                   column);
  }
  return static_cast<std::uint64_t>(r);
}

namespace {

FormulaOp field_op(FieldCode f) {
  FormulaOp op;
  op.kind = OpKind::Field;
  op.code = static_cast<std::uint8_t>(f);
  return op;
}

Result<std::uint16_t> compile_ident(CompileContext& ctx, const Node& n) {
  const std::string name = upper_ascii(n.text);
  // Variables are searched first, so one that shares a built-in's name takes precedence. The match
  // ignores ASCII case because both sides are upper-cased.
  if (auto it = ctx.variables.find(name); it != ctx.variables.end()) return it->second;
  struct FieldName {
    std::string_view name;
    FieldCode code;
  };
  static const FieldName fields[] = {
      {"O", FieldCode::Open},         {"OPEN", FieldCode::Open},       {"H", FieldCode::High},
      {"HIGH", FieldCode::High},      {"L", FieldCode::Low},           {"LOW", FieldCode::Low},
      {"C", FieldCode::Close},        {"CLOSE", FieldCode::Close},     {"V", FieldCode::Volume},
      {"VOL", FieldCode::Volume},     {"VOLUME", FieldCode::Volume},   {"HL2", FieldCode::Hl2},
      {"TYP", FieldCode::Hlc3},       {"TYPICAL", FieldCode::Hlc3},    {"HLC3", FieldCode::Hlc3},
      {"OHLC4", FieldCode::Ohlc4},    {"BARPOS", FieldCode::BarIndex}, {"BARINDEX", FieldCode::BarIndex},
      {"BAR_INDEX", FieldCode::BarIndex},
  };
  // Fields are not cached: each mention of CLOSE adds another Field operation, unless the formula
  // keeps it in a variable.
  for (const auto& f : fields)
    if (name == f.name) return push_operation(ctx, field_op(f.code), n.line, n.column);
  if (name == "TR") {
    ctx.raise_warmup(2);
    FormulaOp op;
    op.kind = OpKind::TrueRange;
    return push_operation(ctx, op, n.line, n.column);
  }
  if (name == "OBV") {
    // The warmup only ever grows, so a smaller request, such as the 2 of TR, does not lower it
    // again.
    ctx.raise_warmup(500);
    FormulaOp op;
    op.kind = OpKind::Obv;
    return push_operation(ctx, op, n.line, n.column);
  }
  if (name == "PI") return emit_constant(ctx, 3.141592653589793, n.line, n.column);
  if (name == "TRUE") return emit_constant(ctx, 1, n.line, n.column);
  if (name == "FALSE") return emit_constant(ctx, 0, n.line, n.column);
  // NaN is an ordinary constant to the compiler: NA + 1 folds to NaN, and NA as a period is
  // refused as not finite.
  if (name == "NA" || name == "NAN" || name == "DRAWNULL") {
    return emit_constant(ctx, std::numeric_limits<double>::quiet_NaN(), n.line, n.column);
  }
  return fail_at(refusals::formula_undefined_variable(unicode::excerpt(n.text)), n.line, n.column);
}

Result<std::uint16_t> compile_unary(CompileContext& ctx, const Node& n, std::uint16_t a) {
  if (ctx.is_constant(a)) {
    const double x = ctx.constant(a);
    // Any operator other than Neg is folded as a logical not, so a NaN operand, which is not
    // truthy, gives 1.
    return emit_constant(ctx, static_cast<UnaryOp>(n.op) == UnaryOp::Neg ? -x : (truthy(x) ? 0.0 : 1.0), n.line,
                         n.column);
  }
  FormulaOp o;
  o.kind = OpKind::Unary;
  o.code = n.op;
  o.a = a;
  return push_operation(ctx, o, n.line, n.column);
}

Result<std::uint16_t> compile_binary(CompileContext& ctx, const Node& n, std::uint16_t a, std::uint16_t b) {
  // Both sides must be constant. With one constant side no shortcut is taken: CLOSE * 0 stays an
  // operation, since a NaN bar must still give NaN.
  if (ctx.is_constant(a) && ctx.is_constant(b)) {
    return emit_constant(ctx, fold_binary(static_cast<BinaryOp>(n.op), ctx.constant(a), ctx.constant(b)), n.line,
                         n.column);
  }
  FormulaOp o;
  o.kind = OpKind::Binary;
  o.code = n.op;
  o.a = a;
  o.b = b;
  return push_operation(ctx, o, n.line, n.column);
}

// A node waiting on the stack; `stage` counts the operands already pushed.
struct Frame {
  NodeId node;
  int stage;
};

// Pushes the top node's next operand still to compile; false once its operands are all
// on the value stack.
bool descend(std::vector<Frame>& stack, const Node& n) {
  // A call counts as having no operands here, because compile_node hands the whole node to
  // compile_function_call.
  const int operands = n.kind == NodeKind::Unary ? 1 : (n.kind == NodeKind::Binary ? 2 : 0);
  Frame& top = stack.back();
  if (top.stage >= operands) return false;
  const NodeId operand = top.stage == 0 ? n.lhs : n.rhs;
  // The stage must be raised before the push, because push_back may move the frames and leave top
  // dangling.
  ++top.stage;
  stack.push_back({operand, 0});
  return true;
}

// Needs a non-empty stack; descend ensures that by letting a node through only after its operands
// have been compiled.
std::uint16_t pop_value(std::vector<std::uint16_t>& vals) {
  const std::uint16_t v = vals.back();
  vals.pop_back();
  return v;
}

// One node whose operands, if any, are the last values on `vals`, which it consumes.
Result<std::uint16_t> compile_node(CompileContext& ctx, NodeId id, const Node& n, std::vector<std::uint16_t>& vals) {
  switch (n.kind) {
    case NodeKind::Number:
      return emit_constant(ctx, n.number, n.line, n.column);
    case NodeKind::Str:
      return fail_at(refusals::formula_string_place(), n.line, n.column);
    case NodeKind::Color:
      return fail_at(refusals::formula_color_place(), n.line, n.column);
    case NodeKind::Ident:
      return compile_ident(ctx, n);
    case NodeKind::Call:
      return compile_function_call(ctx, id);
    case NodeKind::Unary:
      return compile_unary(ctx, n, pop_value(vals));
    case NodeKind::Binary:
      break;
  }
  // The right operand was pushed last and so comes off first. Taking them the other way round
  // would turn 5 - 3 into 3 - 5.
  const std::uint16_t b = pop_value(vals);
  const std::uint16_t a = pop_value(vals);
  return compile_binary(ctx, n, a, b);
}

}  // namespace

// Post-order over an explicit stack: a left-deep chain of thousands of operators must
// reach the operation limit, not the end of the thread's stack. Calls recurse through
// compile_function_call, but call nesting is bounded by the parser's nesting limit.
Result<std::uint16_t> compile_expression(CompileContext& ctx, NodeId root) {
  const Arena& arena = *ctx.arena;
  std::vector<Frame> stack;
  std::vector<std::uint16_t> vals;
  stack.push_back({root, 0});
  // A node stays on the stack until its operands are done. For a + b * c the values arise in the
  // order a, b, c, product, sum, so each operator finds its operands on top of vals.
  while (!stack.empty()) {
    const Frame f = stack.back();
    const Node& n = arena[f.node];
    if (descend(stack, n)) continue;
    auto s = compile_node(ctx, f.node, n, vals);
    if (!s) return s;
    vals.push_back(*s);
    stack.pop_back();
  }
  // Only the root's slot is left. An expression that is just a variable returns that variable's
  // slot and adds no operation.
  return vals.back();
}

// Literal arithmetic only, evaluated over an explicit stack like compile_expression.
Result<double> eval_constant_expression(const Arena& arena, NodeId root) {
  // Stricter than the folding above: where that yields NaN, this stops with an error at the
  // operator. Names are refused as well, even PI or TRUE, and so are calls and logical not.
  struct Frame {
    NodeId node;
    int stage;
  };
  std::vector<Frame> stack;
  std::vector<double> vals;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    const Frame f = stack.back();
    const Node& n = arena[f.node];
    if (n.kind == NodeKind::Number) {
      vals.push_back(n.number);
      stack.pop_back();
      continue;
    }
    if (n.kind == NodeKind::Unary && static_cast<UnaryOp>(n.op) == UnaryOp::Neg) {
      if (f.stage == 0) {
        stack.back().stage = 1;
        stack.push_back({n.lhs, 0});
        continue;
      }
      // Negation replaces the operand's value in place, so the depth of vals does not change.
      vals.back() = -vals.back();
      stack.pop_back();
      continue;
    }
    if (n.kind == NodeKind::Binary) {
      if (f.stage == 0) {
        stack.back().stage = 1;
        stack.push_back({n.lhs, 0});
        continue;
      }
      if (f.stage == 1) {
        stack.back().stage = 2;
        stack.push_back({n.rhs, 0});
        continue;
      }
      const double b = vals.back();
      vals.pop_back();
      const double a = vals.back();
      vals.pop_back();
      double r = 0;
      switch (static_cast<BinaryOp>(n.op)) {
        case BinaryOp::Add: r = a + b; break;
        case BinaryOp::Sub: r = a - b; break;
        case BinaryOp::Mul: r = a * b; break;
        case BinaryOp::Div:
          // Only an exact zero is refused here. A tiny divisor is allowed as long as the quotient
          // stays finite.
          if (b == 0.0) return fail_at(refusals::formula_division_by_zero(), n.line, n.column);
          r = a / b;
          break;
        case BinaryOp::Pow: r = std::pow(a, b); break;
        default:
          return fail_at(refusals::formula_not_constant(), n.line, n.column);
      }
      // Catches overflow and undefined powers, such as -8 to the power 0.5, before they can reach
      // a later operator.
      if (!std::isfinite(r)) return fail_at(refusals::formula_not_finite(), n.line, n.column);
      vals.push_back(r);
      stack.pop_back();
      continue;
    }
    return fail_at(refusals::formula_constant_expected(), n.line, n.column);
  }
  return vals.back();
}

namespace {

// Indexed by an output's position without a bounds check, so the list needs at least kMaxOutputs
// entries; raising that limit means adding colours.
const char* const kAutoColors[] = {"#38bdf8", "#f59e0b", "#ec4899", "#a78bfa", "#26a69a", "#fb7185",
                                   "#4ade80", "#facc15", "#22d3ee", "#fb923c", "#c084fc", "#60a5fa"};

// Infinity and NaN are not integral, because the difference is NaN and the comparison fails.
bool integral(double x) { return std::fabs(x - std::round(x)) < 1e-9; }

Status compile_input(CompileContext& ctx, const Statement& s, const ParamValues& values) {
  if (ctx.params.size() >= kMaxParams) {
    return fail_at(refusals::formula_too_many_inputs(std::to_string(kMaxParams)), s.line, s.column);
  }
  const std::size_t n = ctx.params.size() + 1;
  const std::string key = unique_key(make_output_key(*s.name, n), ctx.param_key_counts);
  // All four numbers must be whole for an integer parameter; a default of 14 with a step of 0.5
  // makes a Float.
  const bool is_int = integral(s.def) && integral(s.min) && integral(s.max) && integral(s.step);
  double value = s.def;
  // A supplied value is looked up by the parameter's key first, then by its upper-cased name.
  const ParamValues::const_iterator found = [&] {
    auto it = values.find(key);
    return it != values.end() ? it : values.find(upper_ascii(*s.name));
  }();
  // A non-finite override is ignored and the declared default stays in force.
  if (found != values.end() && std::isfinite(found->second)) {
    // std::clamp requires min <= max, so the bounds must arrive in order. With bounds 1 and 50, an
    // override of 80 becomes 50. Rounding afterwards cannot leave the range, since an integer
    // input has whole bounds.
    value = std::clamp(found->second, s.min, s.max);
    if (is_int) value = round_half_away(value);
  }
  if (ctx.ops.size() >= kMaxOperations) return fail_at(too_complex(), s.line, s.column);
  // The input becomes a Const, which is why it can be folded or used as a period. A new input
  // value therefore needs a new compilation.
  auto slot = emit_constant(ctx, value, s.line, s.column);
  if (!slot) return tl::unexpected(slot.error());
  ctx.variables[upper_ascii(*s.name)] = *slot;
  model::IndicatorParamDef p;
  p.key = key;
  p.label = s.label ? *s.label : *s.name;
  p.param_type = is_int ? model::ParamType::Int : model::ParamType::Float;
  // The definition carries the declared default, not the override that was compiled in.
  p.default_value = is_int ? json::JsonValue::from_i64(saturate_i64(round_half_away(s.def)))
                           : json::JsonValue::from_f64(s.def);
  p.min = s.min;
  p.max = s.max;
  p.step = s.step;
  ctx.params.push_back(std::move(p));
  return {};
}

Status compile_output(CompileContext& ctx, const Statement& s) {
  auto slot = compile_expression(ctx, s.expr);
  if (!slot) return tl::unexpected(slot.error());
  // Bound only after the expression is compiled, so the same name on the right-hand side still
  // means its earlier value.
  if (s.name) ctx.variables[upper_ascii(*s.name)] = *slot;
  if (ctx.outputs.size() >= kMaxOutputs) {
    return fail_at(refusals::formula_too_many_plots(std::to_string(kMaxOutputs)), s.line, s.column);
  }
  // Counts from 1 over all outputs so far, markers and hidden ones included.
  const std::size_t n = ctx.outputs.size() + 1;
  model::IndicatorOutputDef o;
  o.label = s.style.label ? *s.style.label : (s.name ? *s.name : "OUT" + std::to_string(n));
  o.key = s.name ? unique_key(make_output_key(*s.name, n), ctx.output_key_counts)
                 : unique_key("out_" + std::to_string(n), ctx.output_key_counts);
  o.default_color = s.style.color ? *s.style.color : kAutoColors[n - 1];
  o.plot_type = s.style.plot_type ? *s.style.plot_type : model::PlotType::Line;
  const bool bar_like = o.plot_type == model::PlotType::Histogram || o.plot_type == model::PlotType::VolumeBar;
  o.line_width = s.style.width ? *s.style.width : (bar_like ? 1.0f : 1.5f);
  o.line_dash = s.style.dash;
  // Lets a later fill refer to this output by name without creating another one.
  if (s.name) ctx.output_names[upper_ascii(*s.name)] = o.key;
  ctx.outputs.push_back(std::move(o));
  ctx.output_slots.push_back(*slot);
  return {};
}

Status compile_marker(CompileContext& ctx, const Statement& s) {
  // Markers sit in the same list as plots and hidden outputs and use up the same limit.
  if (ctx.outputs.size() >= kMaxOutputs) {
    return fail_at(refusals::formula_too_many_markers(std::to_string(kMaxOutputs)), s.line, s.column);
  }
  auto a = compile_expression(ctx, s.expr);
  if (!a) return tl::unexpected(a.error());
  auto b = compile_expression(ctx, s.price);
  if (!b) return tl::unexpected(b.error());
  FormulaOp op;
  // An output is fed by a single slot, so the condition and the price are joined into one
  // operation, with the condition in a and the price in b.
  op.kind = OpKind::When;
  op.a = *a;
  op.b = *b;
  auto slot = push_operation(ctx, op, s.line, s.column);
  if (!slot) return tl::unexpected(slot.error());
  const std::size_t n = ctx.outputs.size() + 1;
  model::IndicatorOutputDef o;
  // The number is the position among all outputs, so after two plots the first marker asks for
  // "sig_3".
  o.key = unique_key("sig_" + std::to_string(n), ctx.output_key_counts);
  o.label = *s.label;
  o.plot_type = s.above ? model::PlotType::MarkerAbove : model::PlotType::MarkerBelow;
  o.default_color = s.color;
  o.line_width = 1.5f;
  ctx.outputs.push_back(std::move(o));
  ctx.output_slots.push_back(*slot);
  return {};
}

// Gives the output key for one edge of a fill. A name that is already an output reuses its key;
// one that is only a variable gets a hidden output, because BandFill refers to outputs by key.
Result<std::string> resolve_band_side(CompileContext& ctx, const std::string& name, std::uint32_t line,
                                      std::uint32_t column) {
  const std::string upper = upper_ascii(name);
  if (auto it = ctx.output_names.find(upper); it != ctx.output_names.end()) return it->second;
  auto var = ctx.variables.find(upper);
  if (var == ctx.variables.end()) return fail_at(refusals::formula_fill_variable(unicode::excerpt(name)), line, column);
  if (ctx.outputs.size() >= kMaxOutputs) {
    return fail_at(refusals::formula_too_many_outputs(std::to_string(kMaxOutputs)), line, column);
  }
  model::IndicatorOutputDef o;
  o.key = unique_key(make_output_key(name, ctx.outputs.size() + 1), ctx.output_key_counts);
  o.label = name;
  o.default_color = "#94a3b8";
  o.line_width = 1.0f;
  o.plot_type = model::PlotType::Hidden;
  // Remembered so that a second fill on the same variable reuses this hidden output and does not
  // use up another place.
  ctx.output_names[upper] = o.key;
  ctx.output_slots.push_back(var->second);
  ctx.outputs.push_back(o);
  return o.key;
}

Status compile_fill(CompileContext& ctx, const Statement& s) {
  auto up = resolve_band_side(ctx, s.upper, s.line, s.column);
  if (!up) return tl::unexpected(up.error());
  auto lo = resolve_band_side(ctx, s.lower, s.line, s.column);
  if (!lo) return tl::unexpected(lo.error());
  // There is one band per formula: a later fill replaces it, while hidden outputs made for the
  // earlier one remain.
  ctx.band_fill = model::BandFill{*up, *lo, s.color};
  return {};
}

Status compile_ref_line(CompileContext& ctx, const Statement& s) {
  if (ctx.reference_lines.size() >= kMaxReferenceLines) {
    return fail_at(refusals::formula_too_many_hlines(std::to_string(kMaxReferenceLines)), s.line, s.column);
  }
  // The value is already a plain number, so this adds neither an operation nor an output; a
  // formula with nothing but reference lines ends in the no-output error.
  ctx.reference_lines.push_back(model::ReferenceLine{s.value, s.color, s.dashed});
  return {};
}

}  // namespace

}  // namespace qx::formula::detail

namespace qx::formula {

// Runs checking, decoding, tokenizing, parsing and compiling in turn and returns the first error
// met. Nothing is kept between calls, so param_values must be passed again each time.
tl::expected<CompiledFormula, FormulaError> compile_formula(std::string_view source, const ParamValues& param_values) {
  using namespace detail;
  if (auto st = check_formula_source(source); !st) return tl::unexpected(st.error());
  const std::u32string chars = decode_utf8(source);
  auto tokens = tokenize_formula(chars);
  if (!tokens) return tl::unexpected(tokens.error());
  Arena arena;
  // Must come before the tokens are moved into the parser. It only saves reallocations and sets no
  // limit.
  arena.nodes.reserve(tokens->size() + 8);
  Parser parser(std::move(*tokens), arena);
  auto statements = parser.parse_program();
  if (!statements) return tl::unexpected(statements.error());

  CompileContext ctx;
  ctx.arena = &arena;
  ctx.ops.reserve(64);
  ctx.constants.reserve(64);
  // A single pass in source order: a name must be defined before it is used, and reassigning it
  // affects later statements only.
  for (const Statement& s : *statements) {
    // A default-constructed Status means success, which is what the Assign case leaves behind when
    // it does not return early.
    Status st;
    switch (s.kind) {
      case StmtKind::Input: st = compile_input(ctx, s, param_values); break;
      case StmtKind::Assign: {
        auto slot = compile_expression(ctx, s.expr);
        if (!slot) return tl::unexpected(slot.error());
        ctx.variables[upper_ascii(*s.name)] = *slot;
        break;
      }
      case StmtKind::Output: st = compile_output(ctx, s); break;
      case StmtKind::Marker: st = compile_marker(ctx, s); break;
      case StmtKind::Fill: st = compile_fill(ctx, s); break;
      case StmtKind::RefLine: st = compile_ref_line(ctx, s); break;
    }
    if (!st) return tl::unexpected(st.error());
  }
  // Markers and the hidden outputs of a fill count as well, so a formula with only markers passes.
  // No single statement is to blame, hence position 1, 1.
  if (ctx.outputs.empty()) {
    return tl::unexpected(formula_error(refusals::formula_no_output(), 1, 1));
  }
  CompiledFormula out;
  // Only the results are moved out; the variable table, the constants and the arena end with this
  // call.
  out.ops = std::move(ctx.ops);
  out.output_slots = std::move(ctx.output_slots);
  out.params = std::move(ctx.params);
  out.outputs = std::move(ctx.outputs);
  out.reference_lines = std::move(ctx.reference_lines);
  // Covers the source text alone, so two compilations with different input values share a hash
  // although their operations differ.
  out.formula_hash = formula_source_hash(source);
  out.band_fill = std::move(ctx.band_fill);
  out.warmup = ctx.warmup;
  return out;
}

}  // namespace qx::formula
