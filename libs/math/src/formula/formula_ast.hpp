/*
 * Declares what passes between the stages of a formula compilation. Parser turns tokens into
 * Statements whose expressions are NodeIds into a shared Arena, and CompileContext then gathers
 * operations, names and output definitions as the statements are compiled. A slot is the index of
 * the operation that produces a value. Failures travel back as Result or Status values made with a
 * line and column.
 */
#pragma once
// Internal to the formula compiler: expression trees, statements, the parser and the
// compile context. Trees live in one arena per compilation and refer to each other by
// index, so that copying, walking and dropping a tree never recurses.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/math/formula_compiler.hpp"
#include "qx/math/formula_lexer.hpp"
#include "qx/math/formula_program.hpp"
#include "formula_arith.hpp"

namespace qx::formula::detail {

template <class T>
using Result = tl::expected<T, FormulaError>;
using Status = tl::expected<void, FormulaError>;

inline tl::unexpected<FormulaError> fail_at(Refusal why, std::uint64_t line, std::uint64_t column) {
  return tl::unexpected(formula_error(std::move(why), line, column));
}

enum class NodeKind : std::uint8_t { Number, Str, Color, Ident, Unary, Binary, Call };

using NodeId = std::uint32_t;

// One record serves all kinds, and kind decides which fields count. An unused lhs or rhs stays 0,
// which is also a valid id, so check kind before following either. op holds a raw enum value that
// must be cast back.
struct Node {
  NodeKind kind = NodeKind::Number;
  std::uint8_t op = 0;  // UnaryOp or BinaryOp
  double number = 0.0;
  std::string text;  // Str, Color, Ident name, Call name
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  NodeId lhs = 0;  // Unary operand, Binary left
  NodeId rhs = 0;  // Binary right
  std::vector<NodeId> args;
};

struct Arena {
  std::vector<Node> nodes;
  // The reference points into the vector, so a later add may invalidate it. Keep ids, not
  // references, while a tree is being built.
  const Node& operator[](NodeId id) const { return nodes[id]; }
  NodeId add(Node n) {
    nodes.push_back(std::move(n));
    return static_cast<NodeId>(nodes.size() - 1);
  }
};

// An empty field means the formula did not set it; compile_output then chooses the colour, label,
// width and plot type.
struct OutputStyle {
  std::optional<std::string> color;
  std::optional<std::vector<float>> dash;
  std::optional<std::string> label;
  std::optional<float> width;
  std::optional<model::PlotType> plot_type;
};

enum class StmtKind : std::uint8_t { Input, Assign, Output, Marker, Fill, RefLine };

// A flat record in which kind tells which group of fields is filled; the others keep their
// defaults.
struct Statement {
  StmtKind kind = StmtKind::Output;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  std::optional<std::string> name;  // as written
  NodeId expr = 0;                  // Assign, Output; Marker condition
  OutputStyle style;                // Output
  // Input
  double def = 0, min = 0, max = 0, step = 1;
  std::optional<std::string> label;  // Input, Marker (always set for a marker)
  // Marker
  NodeId price = 0;
  // Also read for Fill and RefLine statements.
  std::string color;
  bool above = false;
  // Fill
  std::string upper, lower;
  // RefLine
  double value = 0;
  bool dashed = true;
};

// ASCII letters upper-cased, everything else unchanged.
std::string upper_ascii(std::string_view s);
bool eq_word(std::string_view ident, std::string_view upper_word);
std::string trim_unicode(std::string_view s);
// The first n code points.
std::string first_chars(std::string_view s, std::size_t n);
// Shortest exact decimal, never in exponent form.
std::string plain_number(double v);
double round_half_away(double v);
std::int64_t saturate_i64(double v);

class Parser {
 public:
  // Takes over the tokens but only refers to the arena, which must outlive the parser and keeps
  // the nodes after it is gone.
  Parser(std::vector<Token> tokens, Arena& arena) : toks_(std::move(tokens)), arena_(arena) {}

  Result<std::vector<Statement>> parse_program();

  Result<NodeId> parse_expression();
  Result<std::vector<NodeId>> parse_call_arguments(std::uint32_t paren_line);
  Status expect_close_paren(std::uint32_t paren_line);
  Result<OutputStyle> parse_style_modifiers();

  // At or past the end this keeps returning the last token, so lookahead needs no bounds check.
  // The list must hold at least one token, since size() - 1 would wrap on an empty one.
  const Token& cur() const { return toks_[std::min(pos_, toks_.size() - 1)]; }
  const Token& at(std::size_t k) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  void advance() {
    if (pos_ < toks_.size()) ++pos_;
  }
  // Ends only if the last token is not a newline, because cur() repeats that token for good.
  void skip_newlines() {
    while (cur().kind == TokenKind::Newline) advance();
  }

 private:
  Result<NodeId> parse_binary_level(int level);
  Result<NodeId> parse_unary();
  Result<NodeId> parse_primary();
  Result<Statement> parse_statement();
  Result<Statement> parse_input_declaration(const Token& name_tok);
  Result<Statement> parse_plot_statement(bool histogram, std::uint32_t line, std::uint32_t column);
  Result<Statement> parse_marker(bool icon, std::uint32_t line, std::uint32_t column);
  Result<Statement> parse_fill(std::uint32_t line, std::uint32_t column);
  Result<Statement> parse_ref_line(std::uint32_t line, std::uint32_t column);

  std::vector<Token> toks_;
  Arena& arena_;
  std::size_t pos_ = 0;
  std::size_t nesting_ = 0;
};

// Style, colour and marker helpers.
Status apply_style_modifier(const Arena& arena, NodeId expr, OutputStyle& style);
std::optional<std::string> parse_color(const Arena& arena, NodeId expr);
bool marker_direction(const Arena& arena, NodeId price, std::string_view label);
std::string marker_default_color(bool above);

struct CompileContext {
  const Arena* arena = nullptr;
  std::vector<FormulaOp> ops;
  // Runs parallel to ops and is engaged where the operation is a Const. A NaN constant is engaged
  // too, so test has_value and not the number.
  std::vector<std::optional<double>> constants;  // by slot
  // Keyed by upper-cased name. Assigning again points the name at a new slot and leaves operations
  // that used the old one unchanged.
  std::map<std::string, std::uint16_t> variables;
  // Upper-cased name to output key, which lets a fill find a series that is already an output.
  std::map<std::string, std::string> output_names;
  std::map<std::string, std::uint32_t> output_key_counts;
  std::map<std::string, std::uint32_t> param_key_counts;
  std::vector<model::IndicatorOutputDef> outputs;
  // Entry k is the slot that feeds outputs[k], so the two vectors must be appended to together.
  std::vector<std::uint16_t> output_slots;
  std::vector<model::IndicatorParamDef> params;
  std::vector<model::ReferenceLine> reference_lines;
  std::optional<model::BandFill> band_fill;
  std::uint64_t warmup = kDefaultWarmup;

  bool is_constant(std::uint16_t slot) const { return slot < constants.size() && constants[slot].has_value(); }
  // Call only after is_constant has said yes; an empty entry must not be dereferenced.
  double constant(std::uint16_t slot) const { return *constants[slot]; }
  void raise_warmup(std::uint64_t w) {
    if (w > warmup) warmup = w;
  }
};

Result<std::uint16_t> push_operation(CompileContext& ctx, const FormulaOp& op, std::uint32_t line, std::uint32_t column);
Result<std::uint16_t> emit_constant(CompileContext& ctx, double value, std::uint32_t line, std::uint32_t column);
Result<std::uint16_t> emit_math_op(CompileContext& ctx, MathCode code, std::uint16_t slot, std::uint32_t line,
                                   std::uint32_t column);
Result<std::uint16_t> compile_expression(CompileContext& ctx, NodeId expr);
Result<std::uint16_t> compile_function_call(CompileContext& ctx, NodeId call);
Result<std::uint64_t> resolve_period_argument(const CompileContext& ctx, std::uint16_t slot, std::uint64_t min,
                                              std::uint64_t max, std::string_view name, std::uint32_t line,
                                              std::uint32_t column);
Status check_arity(std::string_view name, std::size_t given, std::size_t expected, std::uint32_t line,
                   std::uint32_t column);
Result<double> eval_constant_expression(const Arena& arena, NodeId expr);

}  // namespace qx::formula::detail
