// Expression and statement parsing.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "formula_ast.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::formula::detail {

// ---- small text helpers --------------------------------------------------------

std::string upper_ascii(std::string_view s) {
  // Bytes outside 'a' to 'z' pass through untouched, so multi-byte UTF-8 text survives. The offset
  // works because 'a' is 97 and 97 - 32 is 65, which is 'A'.
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Only ident is folded, so upper_word must already be in capitals: ("and", "AND") matches, while
// ("AND", "and") does not. Comparing in place avoids building an upper-case copy for each keyword
// test.
bool eq_word(std::string_view ident, std::string_view upper_word) {
  if (ident.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < ident.size(); ++i) {
    char c = ident[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper_word[i]) return false;
  }
  return true;
}

// The text is decoded first because a white space character may take several bytes. The second
// loop stops at b, so text made only of white space gives an empty string.
std::string trim_unicode(std::string_view s) {
  const std::u32string cs = decode_utf8(s);
  std::size_t b = 0, e = cs.size();
  while (b < e && is_unicode_white_space(cs[b])) ++b;
  while (e > b && is_unicode_white_space(cs[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) append_utf8(out, cs[i]);
  return out;
}

// n counts code points, not bytes, so the cut never lands inside a multi-byte character. Text that
// is short enough is returned as it came, without being encoded again.
std::string first_chars(std::string_view s, std::size_t n) {
  const std::u32string cs = decode_utf8(s);
  if (cs.size() <= n) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) append_utf8(out, cs[i]);
  return out;
}

// The shortest round-trip digits, laid out without an exponent ("1" and 300 zeros for
// 1e300, "0.000001" for 1e-6).
std::string plain_number(double v) {
  // Non-finite values must leave here, since the code below relies on finding an exponent to
  // parse.
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string sci(buf, r.ptr);
  const std::size_t e = sci.find('e');
  // Traced for 1234.5: the scientific form is "1.2345e+03", so mant is "1.2345", exp is 3, the
  // digits become "12345" and point is 4, which puts the dot after the fourth digit.
  std::string mant = sci.substr(0, e);
  const int exp = std::stoi(sci.substr(e + 1));
  std::string sign;
  if (!mant.empty() && mant[0] == '-') {
    sign = "-";
    mant.erase(0, 1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  // The value is 0.d1d2d3... * 10^(exp + 1).
  const int point = exp + 1;
  std::string out;
  // A point at or left of the first digit needs leading zeros: 0.05 is "5e-02", so point is -1 and
  // one zero goes between "0." and "5". A point past the last digit needs trailing zeros, as 1200
  // has digits "12" and point 4. Otherwise the dot falls inside the digits.
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  // Negative zero would otherwise print as "-0".
  if (out == "0") sign.clear();
  return sign + out;
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3, whatever the current floating-point
// rounding mode.
double round_half_away(double v) { return std::round(v); }

// Converting a double that is out of range, or NaN, to an integer is undefined behaviour in C++,
// so those cases are settled before the cast. In-range values lose their fraction.
std::int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // The comparison is strict because -2^63 itself fits in the type and can go through the cast.
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}


// ---- expressions -----------------------------------------------------------------

namespace {

struct LevelOp {
  bool match;
  BinaryOp op;
};

// Maps a token to its operator at one precedence level, where 1 binds loosest and 6 tightest. AND
// and OR arrive as identifiers and match in either case. When match is false, op is only a filler
// and must not be read.
LevelOp binary_operator(int level, const Token& t) {
  switch (level) {
    case 1:
      if (t.kind == TokenKind::OrOr || (t.kind == TokenKind::Ident && eq_word(t.text, "OR"))) return {true, BinaryOp::Or};
      break;
    case 2:
      if (t.kind == TokenKind::AndAnd || (t.kind == TokenKind::Ident && eq_word(t.text, "AND")))
        return {true, BinaryOp::And};
      break;
    case 3:
      if (t.kind == TokenKind::Eq || t.kind == TokenKind::EqEq) return {true, BinaryOp::Eq};
      if (t.kind == TokenKind::NotEq) return {true, BinaryOp::Ne};
      break;
    case 4:
      if (t.kind == TokenKind::Lt) return {true, BinaryOp::Lt};
      if (t.kind == TokenKind::Le) return {true, BinaryOp::Le};
      if (t.kind == TokenKind::Gt) return {true, BinaryOp::Gt};
      if (t.kind == TokenKind::Ge) return {true, BinaryOp::Ge};
      break;
    case 5:
      if (t.kind == TokenKind::Plus) return {true, BinaryOp::Add};
      if (t.kind == TokenKind::Minus) return {true, BinaryOp::Sub};
      break;
    case 6:
      if (t.kind == TokenKind::Star) return {true, BinaryOp::Mul};
      if (t.kind == TokenKind::Slash) return {true, BinaryOp::Div};
      if (t.kind == TokenKind::Percent) return {true, BinaryOp::Mod};
      break;
    default:
      break;
  }
  return {false, BinaryOp::Add};
}

}  // namespace

Result<NodeId> Parser::parse_expression() {
  // Parentheses and call arguments come back into this method, so nesting_ bounds the recursion
  // depth. The refusal returns before the increment, which keeps the counter balanced.
  if (nesting_ >= kMaxNesting) {
    return fail_at(refusals::formula_nesting_too_deep(std::to_string(kMaxNesting)), cur().line, cur().column);
  }
  ++nesting_;
  // The result is held in r so that the counter goes down on failure as well as on success.
  auto r = parse_binary_level(1);
  --nesting_;
  return r;
}

// Precedence climbing: operands of one level are parsed by the next tighter level, and level 7
// means a unary operand. The loop folds to the left, so 10 - 4 - 3 becomes (10 - 4) - 3 = 3, and a
// long chain at one level adds no recursion.
Result<NodeId> Parser::parse_binary_level(int level) {
  if (level > 6) return parse_unary();
  auto left = parse_binary_level(level + 1);
  if (!left) return left;
  NodeId acc = *left;
  for (;;) {
    const Token& t = cur();
    const LevelOp lo = binary_operator(level, t);
    if (!lo.match) break;
    // The position is saved before advance() moves the parser on, so that the node reports the
    // operator's place and not that of its right operand.
    const std::uint32_t line = t.line, column = t.column;
    advance();
    // A line may break after an operator. A newline before one is not skipped here, so the
    // expression ends there.
    skip_newlines();
    auto right = parse_binary_level(level + 1);
    if (!right) return right;
    Node n;
    n.kind = NodeKind::Binary;
    n.op = static_cast<std::uint8_t>(lo.op);
    n.line = line;
    n.column = column;
    n.lhs = acc;
    n.rhs = *right;
    acc = arena_.add(std::move(n));
  }
  return acc;
}

// prefix* primary ('^' prefix* primary)*, built right to left so that neither long
// prefix chains nor long power chains recurse.
Result<NodeId> Parser::parse_unary() {
  // One pending '-' or NOT, kept with its position until the operand it applies to has been built.
  struct Prefix {
    UnaryOp op;
    std::uint32_t line, column;
  };
  // One operand of a power chain together with the prefixes in front of it; 2 ^ -x gives two
  // segments, the second with one prefix.
  struct Segment {
    std::vector<Prefix> prefixes;
    NodeId primary = 0;
    std::uint32_t caret_line = 0, caret_column = 0;  // of the '^' after this primary
  };
  std::vector<Segment> segs;
  for (;;) {
    Segment seg;
    for (;;) {
      const Token& t = cur();
      // Unary plus changes nothing, so it leaves no node in the tree.
      if (t.kind == TokenKind::Plus) {
        advance();
        continue;
      }
      if (t.kind == TokenKind::Minus) {
        seg.prefixes.push_back({UnaryOp::Neg, t.line, t.column});
        advance();
        continue;
      }
      // NOT is read at the same level as unary minus, tighter than the comparisons, so NOT a > b
      // means (NOT a) > b.
      if (t.kind == TokenKind::Not || (t.kind == TokenKind::Ident && eq_word(t.text, "NOT"))) {
        seg.prefixes.push_back({UnaryOp::Not, t.line, t.column});
        advance();
        continue;
      }
      break;
    }
    auto p = parse_primary();
    if (!p) return p;
    seg.primary = *p;
    const bool caret = cur().kind == TokenKind::Caret;
    if (caret) {
      seg.caret_line = cur().line;
      seg.caret_column = cur().column;
      advance();
    }
    segs.push_back(std::move(seg));
    if (!caret) break;
  }
  NodeId acc = 0;
  // Walking from the last segment makes powers associate to the right: 2 ^ 3 ^ 2 first builds 3 ^
  // 2 and then 2 ^ 9 = 512.
  for (std::size_t k = segs.size(); k-- > 0;) {
    Segment& s = segs[k];
    NodeId v = s.primary;
    // The power is built before this segment's own prefixes are applied, so -2 ^ 2 is -(2 ^ 2) =
    // -4. In 2 ^ -1 the minus belongs to the second segment and is applied first, giving 0.5.
    if (k + 1 < segs.size()) {
      Node n;
      n.kind = NodeKind::Binary;
      n.op = static_cast<std::uint8_t>(BinaryOp::Pow);
      n.line = s.caret_line;
      n.column = s.caret_column;
      n.lhs = v;
      n.rhs = acc;
      v = arena_.add(std::move(n));
    }
    // The prefix nearest the operand is applied first, so - NOT x becomes Neg(Not(x)).
    for (std::size_t j = s.prefixes.size(); j-- > 0;) {
      Node n;
      n.kind = NodeKind::Unary;
      n.op = static_cast<std::uint8_t>(s.prefixes[j].op);
      n.line = s.prefixes[j].line;
      n.column = s.prefixes[j].column;
      n.lhs = v;
      v = arena_.add(std::move(n));
    }
    acc = v;
  }
  return acc;
}

Result<NodeId> Parser::parse_primary() {
  // The token is copied because its text and position are still needed after advance().
  const Token t = cur();
  Node n;
  n.line = t.line;
  n.column = t.column;
  switch (t.kind) {
    case TokenKind::Number:
      n.kind = NodeKind::Number;
      n.number = t.number;
      advance();
      return arena_.add(std::move(n));
    case TokenKind::Str:
      n.kind = NodeKind::Str;
      n.text = t.text;
      advance();
      return arena_.add(std::move(n));
    case TokenKind::Color:
      n.kind = NodeKind::Color;
      n.text = t.text;
      advance();
      return arena_.add(std::move(n));
    case TokenKind::Ident: {
      advance();
      n.text = t.text;
      // An identifier directly followed by '(' becomes a call. The name is not checked here, so an
      // unknown function still yields a Call node.
      if (cur().kind == TokenKind::LParen) {
        const std::uint32_t pl = cur().line;
        advance();
        auto args = parse_call_arguments(pl);
        if (!args) return tl::unexpected(args.error());
        n.kind = NodeKind::Call;
        n.args = std::move(*args);
      } else {
        n.kind = NodeKind::Ident;
      }
      return arena_.add(std::move(n));
    }
    case TokenKind::LParen: {
      const std::uint32_t pl = t.line;
      advance();
      skip_newlines();
      auto e = parse_expression();
      if (!e) return e;
      if (auto st = expect_close_paren(pl); !st) return tl::unexpected(st.error());
      // Parentheses add no node of their own, so a caller that tests the node kind sees (x) just
      // as it sees x.
      return e;
    }
    default:
      return fail_at(refusals::formula_unexpected_token(), t.line, t.column);
  }
}

// Expects the opening parenthesis to be consumed already; paren_line is kept only for the message
// about a missing close. On success the closing parenthesis has been consumed too.
Result<std::vector<NodeId>> Parser::parse_call_arguments(std::uint32_t paren_line) {
  std::vector<NodeId> args;
  skip_newlines();
  // An empty list is accepted only here. After a comma another expression must follow, so f(a,)
  // fails in parse_primary at the ')'.
  if (cur().kind == TokenKind::RParen) {
    advance();
    return args;
  }
  for (;;) {
    skip_newlines();
    auto e = parse_expression();
    if (!e) return tl::unexpected(e.error());
    args.push_back(*e);
    skip_newlines();
    if (cur().kind == TokenKind::Comma) {
      advance();
      continue;
    }
    if (auto st = expect_close_paren(paren_line); !st) return tl::unexpected(st.error());
    return args;
  }
}

Status Parser::expect_close_paren(std::uint32_t paren_line) {
  skip_newlines();
  if (cur().kind == TokenKind::RParen) {
    advance();
    return {};
  }
  // The message names the line of the opening parenthesis, while the error position is the token
  // found where the close was expected.
  return fail_at(refusals::formula_unclosed_paren(std::to_string(paren_line)), cur().line, cur().column);
}

Result<OutputStyle> Parser::parse_style_modifiers() {
  // Starts from an untouched style, which lets parse_plot_statement tell the fields that were
  // written from those that were not.
  OutputStyle style;
  while (cur().kind == TokenKind::Comma) {
    advance();
    skip_newlines();
    // Each modifier is parsed as an ordinary expression and only then interpreted, so it follows
    // the same syntax and nesting limit as any operand.
    auto e = parse_expression();
    if (!e) return tl::unexpected(e.error());
    if (auto st = apply_style_modifier(arena_, *e, style); !st) return tl::unexpected(st.error());
  }
  return style;
}

// ---- statements ---------------------------------------------------------------------

Result<std::vector<Statement>> Parser::parse_program() {
  std::vector<Statement> out;
  for (;;) {
    while (cur().kind == TokenKind::Semicolon || cur().kind == TokenKind::Newline) advance();
    if (cur().kind == TokenKind::Eof) break;
    // Tested after separators and end of input, so a program with exactly kMaxStatements
    // statements passes, even with trailing semicolons or blank lines.
    if (out.size() >= kMaxStatements) {
      return fail_at(refusals::formula_too_many_statements(std::to_string(kMaxStatements)), cur().line, cur().column);
    }
    auto s = parse_statement();
    if (!s) return tl::unexpected(s.error());
    out.push_back(std::move(*s));
    // A statement parser stops at the first token it cannot use. Requiring a separator here turns
    // leftovers, such as the second name in "a b", into an error instead of a new statement. The
    // separator itself is consumed on the next pass.
    const TokenKind k = cur().kind;
    if (k != TokenKind::Semicolon && k != TokenKind::Newline && k != TokenKind::Eof) {
      return fail_at(refusals::formula_statement_end(), cur().line, cur().column);
    }
  }
  return out;
}

Result<Statement> Parser::parse_statement() {
  // Copied because it supplies the name and position of the statement after the parser has moved
  // on.
  const Token t0 = cur();
  const TokenKind k1 = at(1).kind;
  if (t0.kind == TokenKind::Ident && k1 == TokenKind::Assign) {
    advance();
    advance();
    skip_newlines();
    // INPUT and PARAM declare a parameter only directly after the assignment sign. The declaration
    // ends at its ')', so N := INPUT(5) + 1 is refused by the separator check in parse_program.
    if (cur().kind == TokenKind::Ident && (eq_word(cur().text, "INPUT") || eq_word(cur().text, "PARAM")) &&
        at(1).kind == TokenKind::LParen) {
      return parse_input_declaration(t0);
    }
    auto e = parse_expression();
    if (!e) return tl::unexpected(e.error());
    Statement s;
    s.kind = StmtKind::Assign;
    s.line = t0.line;
    s.column = t0.column;
    s.name = t0.text;
    s.expr = *e;
    return s;
  }
  if (t0.kind == TokenKind::Ident && k1 == TokenKind::Colon) {
    advance();
    advance();
    skip_newlines();
    auto e = parse_expression();
    if (!e) return tl::unexpected(e.error());
    auto style = parse_style_modifiers();
    if (!style) return tl::unexpected(style.error());
    Statement s;
    s.kind = StmtKind::Output;
    s.line = t0.line;
    s.column = t0.column;
    s.name = t0.text;
    s.expr = *e;
    s.style = std::move(*style);
    return s;
  }
  if (t0.kind == TokenKind::Ident && k1 == TokenKind::LParen) {
    // These words act as drawing commands only as the first token of a statement with '(' next.
    // Any other call, such as MA(CLOSE, 5), falls through and is plotted as an unnamed output.
    const std::string& w = t0.text;
    if (eq_word(w, "PLOT")) return parse_plot_statement(false, t0.line, t0.column);
    if (eq_word(w, "HIST") || eq_word(w, "HISTOGRAM")) return parse_plot_statement(true, t0.line, t0.column);
    if (eq_word(w, "FILL") || eq_word(w, "BAND")) return parse_fill(t0.line, t0.column);
    if (eq_word(w, "DRAWICON")) return parse_marker(true, t0.line, t0.column);
    if (eq_word(w, "DRAWTEXT")) return parse_marker(false, t0.line, t0.column);
    if (eq_word(w, "HLINE") || eq_word(w, "REF_LINE")) return parse_ref_line(t0.line, t0.column);
  }
  auto e = parse_expression();
  if (!e) return tl::unexpected(e.error());
  auto style = parse_style_modifiers();
  if (!style) return tl::unexpected(style.error());
  Statement s;
  s.kind = StmtKind::Output;
  s.line = t0.line;
  s.column = t0.column;
  s.expr = *e;
  s.style = std::move(*style);
  return s;
}

namespace {
// The tolerance lets a computed value such as 2.9999999999 count as whole. Infinity and NaN give
// false, because their difference is NaN.
bool integral(double x) { return std::fabs(x - std::round(x)) < 1e-9; }
}  // namespace

// Entered with the current token on INPUT or PARAM, which is why the parenthesis is found at
// offset 1. The arguments are the default, minimum, maximum, step and label; all but the default
// may be left out.
Result<Statement> Parser::parse_input_declaration(const Token& name_tok) {
  const std::uint32_t pl = at(1).line;
  advance();  // INPUT
  advance();  // (
  auto args = parse_call_arguments(pl);
  if (!args) return tl::unexpected(args.error());
  const auto& a = *args;
  if (a.empty() || a.size() > 5) {
    return fail_at(refusals::formula_input_arity(), name_tok.line, name_tok.column);
  }
  auto def = eval_constant_expression(arena_, a[0]);
  if (!def) return tl::unexpected(def.error());
  // A whole default of at least 1 gets the range 1 to 2000 and anything else gets plus or minus a
  // million. INPUT(14) gives 1 to 2000 with step 1, INPUT(0.5) the wide range with step 0.1, and
  // INPUT(0) the wide range with step 1.
  const bool whole = *def >= 1 && integral(*def);
  double mn = whole ? 1 : -1000000;
  double mx = whole ? 2000 : 1000000;
  if (a.size() >= 2) {
    auto v = eval_constant_expression(arena_, a[1]);
    if (!v) return tl::unexpected(v.error());
    mn = *v;
  }
  if (a.size() >= 3) {
    auto v = eval_constant_expression(arena_, a[2]);
    if (!v) return tl::unexpected(v.error());
    mx = *v;
  }
  // Checked after defaults and explicit bounds are combined, so a lone minimum can fail: INPUT(10,
  // 3000) meets the default maximum of 2000. std::clamp below also requires mn not to exceed mx.
  if (mn > mx) {
    return fail_at(refusals::formula_input_range(plain_number(mn), plain_number(mx)), name_tok.line, name_tok.column);
  }
  double step = integral(*def) ? 1 : 0.1;
  // A string in fourth place is a label, not a step, so INPUT(14, 1, 100, 'Length') keeps the
  // default step.
  const bool arg4_str = a.size() >= 4 && arena_[a[3]].kind == NodeKind::Str;
  if (a.size() >= 4 && !arg4_str) {
    auto v = eval_constant_expression(arena_, a[3]);
    if (!v) return tl::unexpected(v.error());
    step = *v;
  }
  // The negated test also catches NaN; a zero, negative or non-finite step falls back to 1 without
  // an error.
  if (!std::isfinite(step) || !(step > 0)) step = 1;
  Statement s;
  s.kind = StmtKind::Input;
  s.line = name_tok.line;
  s.column = name_tok.column;
  s.name = name_tok.text;
  if (a.size() == 4 && arg4_str) s.label = arena_[a[3]].text;
  if (a.size() == 5) {
    const Node& n5 = arena_[a[4]];
    if (n5.kind != NodeKind::Str) return fail_at(refusals::formula_input_label(), n5.line, n5.column);
    s.label = n5.text;
  }
  // A default outside the range is moved to the nearest bound: INPUT(20, 1, 10) stores 10.
  s.def = std::clamp(*def, mn, mx);
  s.min = mn;
  s.max = mx;
  s.step = step;
  return s;
}

Result<Statement> Parser::parse_plot_statement(bool histogram, std::uint32_t line, std::uint32_t column) {
  const std::uint32_t pl = at(1).line;
  advance();
  advance();
  auto args = parse_call_arguments(pl);
  if (!args) return tl::unexpected(args.error());
  if (args->empty()) return fail_at(refusals::formula_plot_arity(), line, column);
  OutputStyle style;
  // Set before the modifiers are read, so an explicit plot type among them replaces it.
  if (histogram) style.plot_type = model::PlotType::Histogram;
  for (std::size_t i = 1; i < args->size(); ++i)
    if (auto st = apply_style_modifier(arena_, (*args)[i], style); !st) return tl::unexpected(st.error());
  auto trailing = parse_style_modifiers();
  if (!trailing) return tl::unexpected(trailing.error());
  // Modifiers after the closing parenthesis win over those inside it, but only for fields they
  // set: PLOT(x, a), b keeps whatever a set and b left alone.
  if (trailing->color) style.color = trailing->color;
  if (trailing->dash) style.dash = trailing->dash;
  if (trailing->label) style.label = trailing->label;
  if (trailing->width) style.width = trailing->width;
  if (trailing->plot_type) style.plot_type = trailing->plot_type;
  Statement s;
  s.kind = StmtKind::Output;
  s.line = line;
  s.column = column;
  s.expr = (*args)[0];
  // A plot has no name in front of it, so its label serves as the output name; without a label the
  // name stays empty.
  if (style.label) s.name = *style.label;
  s.style = std::move(style);
  return s;
}

namespace {

// Words that fix the side of a marker. They are compared with upper-cased, trimmed text, so
// entries here must be in capitals.
constexpr std::string_view kBelowWords[] = {"UP", "BUY", "LONG", "BELOW", "BOTTOM"};
constexpr std::string_view kAboveWords[] = {"TOP", "DOWN", "SELL", "SHORT", "ABOVE"};

}  // namespace

// Takes a condition, a price, a label or icon code, and up to two more arguments for color or
// side. color and above stay unset until something chooses them, which is what lets the fallbacks
// at the end apply.
Result<Statement> Parser::parse_marker(bool icon, std::uint32_t line, std::uint32_t column) {
  const std::uint32_t pl = at(1).line;
  advance();
  advance();
  auto args = parse_call_arguments(pl);
  if (!args) return tl::unexpected(args.error());
  const auto& a = *args;
  if (a.size() < 3 || a.size() > 5) {
    return fail_at(refusals::formula_marker_arity(), line, column);
  }
  Statement s;
  s.kind = StmtKind::Marker;
  s.line = line;
  s.column = column;
  s.expr = a[0];
  s.price = a[1];
  std::optional<std::string> color;
  std::optional<bool> above;
  const Node& n3 = arena_[a[2]];
  if (n3.kind == NodeKind::Str) {
    // Trimmed before cutting, so leading blanks do not use up the 16 characters. A blank label is
    // replaced, because a marker needs something to show.
    std::string label = first_chars(trim_unicode(n3.text), 16);
    if (label.empty()) label = icon ? "\u25B2" : "SIG";
    s.label = label;
  } else if (n3.kind == NodeKind::Number && icon) {
    // Codes are rounded, so 1.4 counts as 1. A negative code never gets here: it parses as a Unary
    // node and ends in the label error. DRAWTEXT accepts only a string.
    const std::int64_t k = saturate_i64(round_half_away(n3.number));
    if (k == 1 || k == 11 || k == 23) {
      s.label = "\u4E70";
      color = "#26a69a";
      above = false;
    } else if (k == 2 || k == 12 || k == 24) {
      s.label = "\u5356";
      color = "#ef5350";
      above = true;
    } else {
      // Other codes are shown as their number and choose neither side nor color, so 5 gives the
      // label "#5".
      s.label = "#" + std::to_string(k);
    }
  } else {
    return fail_at(refusals::formula_marker_label(), n3.line, n3.column);
  }
  for (std::size_t i = 3; i < a.size(); ++i) {
    // Color is tried first, so anything parse_color accepts is never compared with the side words.
    // Later arguments replace earlier ones and whatever the icon code chose.
    if (auto c = parse_color(arena_, a[i])) {
      color = *c;
      continue;
    }
    const Node& n = arena_[a[i]];
    bool matched = false;
    if (n.kind == NodeKind::Str || n.kind == NodeKind::Ident) {
      const std::string w = upper_ascii(trim_unicode(n.text));
      for (auto b : kBelowWords)
        if (w == b) above = false, matched = true;
      for (auto t : kAboveWords)
        if (w == t) above = true, matched = true;
    }
    if (!matched) {
      return fail_at(refusals::formula_marker_style(), n.line, n.column);
    }
  }
  auto trailing = parse_style_modifiers();
  if (!trailing) return tl::unexpected(trailing.error());
  // Only the color is taken from trailing modifiers, and it overrides one given inside the
  // parentheses.
  if (trailing->color) color = trailing->color;
  // The side must be settled before the color, since the default color depends on it. The label is
  // set on each path that reaches this point.
  if (!above) above = marker_direction(arena_, s.price, *s.label);
  s.above = *above;
  s.color = color ? *color : marker_default_color(s.above);
  return s;
}

Result<Statement> Parser::parse_fill(std::uint32_t line, std::uint32_t column) {
  const std::uint32_t pl = at(1).line;
  advance();
  advance();
  auto args = parse_call_arguments(pl);
  if (!args) return tl::unexpected(args.error());
  const auto& a = *args;
  if (a.size() < 2 || a.size() > 3) {
    return fail_at(refusals::formula_fill_arity(), line, column);
  }
  // Both edges must be plain names, because the statement stores the text of each name and not an
  // expression.
  const Node& n1 = arena_[a[0]];
  if (n1.kind != NodeKind::Ident) return fail_at(refusals::formula_fill_upper(), n1.line, n1.column);
  const Node& n2 = arena_[a[1]];
  if (n2.kind != NodeKind::Ident) return fail_at(refusals::formula_fill_lower(), n2.line, n2.column);
  Statement s;
  s.kind = StmtKind::Fill;
  s.line = line;
  s.column = column;
  s.upper = n1.text;
  s.lower = n2.text;
  s.color = "rgba(56, 189, 248, 0.08)";
  if (a.size() == 3) {
    auto c = parse_color(arena_, a[2]);
    if (!c) {
      const Node& n3 = arena_[a[2]];
      return fail_at(refusals::formula_fill_color(), n3.line, n3.column);
    }
    // A color starting with '#' goes through band_color, while other forms are stored as written.
    s.color = (!c->empty() && (*c)[0] == '#') ? band_color(*c) : *c;
  }
  return s;
}

Result<Statement> Parser::parse_ref_line(std::uint32_t line, std::uint32_t column) {
  const std::uint32_t pl = at(1).line;
  advance();
  advance();
  auto args = parse_call_arguments(pl);
  if (!args) return tl::unexpected(args.error());
  const auto& a = *args;
  if (a.empty() || a.size() > 3) {
    return fail_at(refusals::formula_hline_arity(), line, column);
  }
  // The level is evaluated while parsing, so it must be a constant expression and cannot vary from
  // bar to bar.
  auto v = eval_constant_expression(arena_, a[0]);
  if (!v) return tl::unexpected(v.error());
  Statement s;
  s.kind = StmtKind::RefLine;
  s.line = line;
  s.column = column;
  s.value = *v;
  s.color = "rgba(148, 163, 184, 0.4)";
  s.dashed = true;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (auto c = parse_color(arena_, a[i])) {
      s.color = *c;
      continue;
    }
    const Node& n = arena_[a[i]];
    if (n.kind == NodeKind::Number) {
      // A number that parse_color does not take is a dash flag: 0 gives a solid line and any other
      // value a dashed one. With several flags the last wins.
      s.dashed = n.number != 0;
    } else if (n.kind == NodeKind::Ident) {
      if (eq_word(n.text, "TRUE") || eq_word(n.text, "DASHED") || eq_word(n.text, "DOTLINE")) s.dashed = true;
      else if (eq_word(n.text, "FALSE") || eq_word(n.text, "SOLID")) s.dashed = false;
      else
        return fail_at(refusals::formula_hline_modifier(unicode::excerpt(n.text)), n.line, n.column);
    } else {
      return fail_at(refusals::formula_hline_argument(), n.line, n.column);
    }
  }
  return s;
}

}  // namespace qx::formula::detail
