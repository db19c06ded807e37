#pragma once
// Source checks and the lexer of the formula language. Positions are a line and a
// column counted from 1 in characters (code points), not bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/math/formula_program.hpp"
#include "qx/model/custom_indicator.hpp"

#include "qx/model/unicode_text.hpp"

namespace qx::formula {

using FormulaError = model::FormulaError;

enum class TokenKind : std::uint8_t {
  Number, Ident, Str, Color, Plus, Minus, Star, Slash, Percent, Caret, LParen, RParen, Comma,
  Semicolon, Colon, Assign, Eq, EqEq, NotEq, Lt, Le, Gt, Ge, AndAnd, OrOr, Not, Newline, Eof,
};

struct Token {
  TokenKind kind = TokenKind::Eof;
  double number = 0.0;  // Number
  std::string text;     // Ident, Str (after escapes), Color (as written)
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

FormulaError formula_error(Refusal why, std::uint64_t line, std::uint64_t column);

// The text as code points; a byte that does not start a valid UTF-8 sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);
using unicode::append_utf8;

// Empty (after trimming Unicode white space) or longer than the byte limit.
tl::expected<void, FormulaError> check_formula_source(std::string_view source);

// The token list, ending with exactly one Eof.
tl::expected<std::vector<Token>, FormulaError> tokenize_formula(std::u32string_view source);

// Character classes shared with the compiler.
bool is_unicode_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);

}  // namespace qx::formula
