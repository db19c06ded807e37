/*
 * Turns formula text into tokens in separate steps: a check of the raw bytes for blank or
 * oversized input, UTF-8 decoding into code points, and a single left-to-right scan. The scanner
 * works on code points, so columns count characters, not bytes. It keeps one cursor with its line
 * and column, and whatever consumes input must move all three together. Scanning stops at the
 * first error, which carries a position; success ends in an Eof token.
 */
#include "qx/math/formula_lexer.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <unicode/uchar.h>

namespace qx::formula {

// The text is copied out before why is moved into the last field. Positions start at 1, so a 0 for
// line or column is raised to 1.
FormulaError formula_error(Refusal why, std::uint64_t line, std::uint64_t column) {
  std::string message = why.text;
  return FormulaError{std::move(message), line == 0 ? 1 : line, column == 0 ? 1 : column, std::move(why)};
}

namespace {

// The code point that starts at s[i], and moves i past it; a byte that starts no valid
// sequence is U+FFFD and moves i by one.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the length, the first payload bits and the smallest value that needs that
  // length. E4 B8 AD starts with 4, then takes in 0x38 and 0x2D six bits at a time, giving U+4E2D.
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  // A sequence cut off by the end of the text fails here, before the loop could read past it. A
  // stray continuation byte leaves len at 0 and fails too.
  bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
  for (int k = 1; ok && k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) ok = false;
    else cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values above U+10FFFF and surrogates. C0 80 would decode to 0, which
  // is below the two-byte minimum of 0x80, so it yields U+FFFD instead.
  if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
  if (!ok) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // The byte count is an upper bound, since each code point uses up at least one byte.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
  return out;
}

// Wider than the blanks the scanner skips, which are tab, carriage return and space. A source made
// up of U+3000 alone counts as empty, but U+3000 between two names is an unexpected character.
bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// ASCII is answered directly and the rest by ICU. Chinese ideographs have the Alphabetic property,
// so they can form names.
bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

// Accepts decimal digits, letter numbers and other numbers, so a superscript two may continue a
// name. Number literals use the narrower is_ascii_digit.
bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

tl::expected<void, FormulaError> check_formula_source(std::string_view source) {
  // Read up to the first character that is no blank, not decoded whole: a source far
  // past the limit is refused for its size, at no cost of its own.
  bool blank = true;
  // The index moves inside next_code_point, so the loop header has no step of its own. An empty
  // source never enters the loop and stays blank.
  for (std::size_t i = 0; i < source.size() && blank;) blank = is_unicode_white_space(next_code_point(source, i));
  if (blank) return tl::unexpected(formula_error(refusals::formula_empty(), 1, 1));
  // The limit is in bytes, not characters, and a source of exactly kMaxSourceBytes passes. Blank
  // text is reported as empty even when it is over the limit, because that test comes first.
  if (source.size() > kMaxSourceBytes) {
    return tl::unexpected(formula_error(refusals::formula_too_long(std::to_string(kMaxSourceBytes)), 1, 1));
  }
  return {};
}

namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ident_start(char32_t c) { return c == '_' || is_alphabetic(c); }
bool is_ident_continue(char32_t c) { return c == '_' || is_alphabetic(c) || is_numeric(c); }

// Used for one scan: run moves the cursor to the end or to the first error and never resets it.
// The source is held as a view, so the text must outlive the scan.
class Lexer {
 public:
  explicit Lexer(std::u32string_view src) : src_(src) {}

  // Each pass consumes at least one character or returns, which keeps the loop finite. Branch
  // order matters: comments are recognised before punctuation, and a point followed by a digit is
  // taken as a number before punct would reject it.
  tl::expected<std::vector<Token>, FormulaError> run() {
    std::vector<Token> out;
    out.reserve(src_.size() / 4 + 8);
    while (i_ < src_.size()) {
      const char32_t c = src_[i_];
      if (c == '\t' || c == '\r' || c == ' ') {
        advance();
        continue;
      }
      if (c == '\n') {
        // The token is made before the line counter moves, so it carries the position of the line
        // feed itself. Carriage returns are skipped above, so a CR LF pair gives one Newline.
        out.push_back(simple(TokenKind::Newline));
        ++i_;
        ++line_;
        col_ = 1;
        continue;
      }
      if (c == '"' || c == '\'') {
        auto t = string_literal(c);
        if (!t) return tl::unexpected(t.error());
        out.push_back(std::move(*t));
        continue;
      }
      if (c == '#') {
        // A # starts a colour if exactly 3 or 6 hex digits follow and no name character comes
        // next; otherwise it starts a comment to the end of the line. #fff and #00ff00 are
        // colours, while #ffff and #fff_x are comments. The colour text keeps its #.
        const std::size_t run = hex_run(i_ + 1);
        const std::size_t after = i_ + 1 + run;
        const bool ends = after >= src_.size() || !(src_[after] == '_' || is_alphabetic(src_[after]) ||
                                                    is_numeric(src_[after]));
        if ((run == 3 || run == 6) && ends) {
          Token t = simple(TokenKind::Color);
          for (std::size_t k = i_; k < after; ++k) append_utf8(t.text, src_[k]);
          take(1 + run);
          out.push_back(std::move(t));
        } else {
          line_comment();
        }
        continue;
      }
      if (c == '/') {
        if (peek(1) == '*') {
          if (auto st = block_comment(); !st) return tl::unexpected(st.error());
          continue;
        }
        if (peek(1) == '/') {
          line_comment();
          continue;
        }
        out.push_back(simple(TokenKind::Slash));
        advance();
        continue;
      }
      if (c == '{') {
        if (auto st = brace_comment(); !st) return tl::unexpected(st.error());
        continue;
      }
      if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(peek(1)))) {
        auto t = number();
        if (!t) return tl::unexpected(t.error());
        out.push_back(std::move(*t));
        continue;
      }
      if (is_ident_start(c)) {
        out.push_back(identifier());
        continue;
      }
      if (auto kind = punct(c); kind) {
        // simple must run before take, so that the token gets its starting column. The call to
        // punct in the condition has set width_ to 1 or 2.
        out.push_back(simple(*kind));
        take(width_);
        continue;
      }
      std::string seen;
      append_utf8(seen, c);
      return tl::unexpected(formula_error(refusals::formula_unexpected_character(std::move(seen)), line_, col_));
    }
    out.push_back(simple(TokenKind::Eof));
    return out;
  }

 private:
  // Returns 0 past the end, which equals none of the characters it is compared with, so callers
  // need no bounds check.
  char32_t peek(std::size_t k) const { return i_ + k < src_.size() ? src_[i_ + k] : 0; }
  void advance() {
    ++i_;
    ++col_;
  }
  // Advances the column but not the line, so it must not be used across a line feed; step_over
  // handles those.
  void take(std::size_t n) {
    i_ += n;
    col_ += static_cast<std::uint32_t>(n);
  }
  Token simple(TokenKind k) const {
    Token t;
    t.kind = k;
    t.line = line_;
    t.column = col_;
    return t;
  }
  std::size_t hex_run(std::size_t from) const {
    std::size_t n = 0;
    while (from + n < src_.size() && is_hex_digit(src_[from + n])) ++n;
    return n;
  }
  // Passes over characters up to (not including) the next line feed.
  void line_comment() {
    while (i_ < src_.size() && src_[i_] != '\n') advance();
  }
  // Line feeds inside a comment or string still move the position.
  void step_over(char32_t c) {
    ++i_;
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
  }

  // Comments don't nest: the first closing mark ends the comment. Line feeds inside move the
  // position but give no Newline token, so a statement may run on across one. An unclosed comment
  // is reported where it opened.
  tl::expected<void, FormulaError> block_comment() {
    const auto l = line_, c0 = col_;
    take(2);
    while (i_ < src_.size()) {
      if (src_[i_] == '*' && peek(1) == '/') {
        take(2);
        return {};
      }
      step_over(src_[i_]);
    }
    return tl::unexpected(formula_error(refusals::formula_open_block_comment(), l, c0));
  }

  tl::expected<void, FormulaError> brace_comment() {
    const auto l = line_, c0 = col_;
    advance();
    while (i_ < src_.size()) {
      if (src_[i_] == '}') {
        advance();
        return {};
      }
      step_over(src_[i_]);
    }
    return tl::unexpected(formula_error(refusals::formula_open_brace_comment(), l, c0));
  }

  // Only the quote that opened the string closes it, so "it's" is one string. A string must end on
  // its own line, and errors point at the opening quote because t keeps the starting position.
  tl::expected<Token, FormulaError> string_literal(char32_t quote) {
    Token t = simple(TokenKind::Str);
    auto fail = [&] { return tl::unexpected(formula_error(refusals::formula_open_string(), t.line, t.column)); };
    advance();
    for (;;) {
      if (i_ >= src_.size()) return fail();
      const char32_t c = src_[i_];
      if (c == '\n') return fail();
      if (c == quote) {
        advance();
        return t;
      }
      if (c == '\\') {
        if (i_ + 1 >= src_.size()) return fail();
        const char32_t e = src_[i_ + 1];
        // A backslash does not continue a string onto the next line. This also lets take(2) below
        // count columns correctly.
        if (e == '\n') return fail();
        if (e == 'n') t.text.push_back('\n');
        else if (e == 't') t.text.push_back('\t');
        else append_utf8(t.text, e);
        take(2);
        continue;
      }
      append_utf8(t.text, c);
      advance();
    }
  }

  tl::expected<Token, FormulaError> number() {
    Token t = simple(TokenKind::Number);
    std::size_t j = i_;
    bool dot = false;
    // Stops at a second point, so 1.2.3 is read as 1.2 followed by .3.
    while (j < src_.size()) {
      const char32_t c = src_[j];
      if (is_ascii_digit(c)) {
        ++j;
      } else if (c == '.' && !dot) {
        dot = true;
        ++j;
      } else {
        break;
      }
    }
    if (j < src_.size() && (src_[j] == 'e' || src_[j] == 'E')) {
      const char32_t n1 = j + 1 < src_.size() ? src_[j + 1] : 0;
      const char32_t n2 = j + 2 < src_.size() ? src_[j + 2] : 0;
      // The exponent is taken only if a digit follows, directly or after a sign. 1e-3 is one
      // number, but 2ema is the number 2 followed by the name ema. k stays 0 when there is no
      // exponent; it can't be a real index here because j is already past the first digit.
      std::size_t k = 0;
      if (is_ascii_digit(n1)) k = j + 1;
      else if ((n1 == '+' || n1 == '-') && is_ascii_digit(n2)) k = j + 2;
      if (k != 0) {
        while (k < src_.size() && is_ascii_digit(src_[k])) ++k;
        j = k;
      }
    }
    std::string text;
    // The cast loses nothing, because the scan above let through only ASCII digits, a point, e or
    // E, and a sign.
    for (std::size_t k = i_; k < j; ++k) text.push_back(static_cast<char>(src_[k]));
    // from_chars wants digits on both sides of the point (".5", "5."); the value is the same.
    std::string parse;
    for (std::size_t k = 0; k < text.size(); ++k) {
      // Pads with zeros around the point: .5 becomes 0.5, 5. becomes 5.0 and 5.e2 becomes 5.0e2.
      // The original text is kept for messages.
      if (text[k] == '.' && k == 0) parse.push_back('0');
      parse.push_back(text[k]);
      if (text[k] == '.' && (k + 1 >= text.size() || !is_ascii_digit(text[k + 1]))) parse.push_back('0');
    }
    double v = 0;
    auto res = std::from_chars(parse.data(), parse.data() + parse.size(), v);
    // from_chars leaves v unchanged for a result out of range and doesn't say in which direction.
    // strtod tells them apart: 1e999 gives infinity and is refused below, while 1e-999 gives a
    // value at or near zero and is accepted.
    if (res.ec == std::errc::result_out_of_range) {
      v = std::strtod(parse.c_str(), nullptr);
    } else if (res.ec != std::errc() || res.ptr != parse.data() + parse.size()) {
      return tl::unexpected(formula_error(refusals::formula_bad_number(unicode::excerpt(text)), t.line, t.column));
    }
    if (std::isinf(v)) {
      return tl::unexpected(formula_error(refusals::formula_number_overflow(unicode::excerpt(text)), t.line, t.column));
    }
    t.number = v;
    take(j - i_);
    return t;
  }

  Token identifier() {
    Token t = simple(TokenKind::Ident);
    std::size_t j = i_ + 1;
    while (j < src_.size() && is_ident_continue(src_[j])) ++j;
    std::size_t end = j;
    // A name of exactly five letters spelling color in any case, then # and 3 or 6 hex digits,
    // becomes one Ident such as color#ff0000. Without this the # would end the name and start a
    // colour or comment. With another digit count the name ends before the #.
    if (j - i_ == 5 && j < src_.size() && src_[j] == '#') {
      bool is_color = true;
      for (std::size_t k = 0; k < 5; ++k) {
        char32_t c = src_[i_ + k];
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c != U"color"[k]) is_color = false;
      }
      const std::size_t run = hex_run(j + 1);
      if (is_color && (run == 3 || run == 6)) end = j + 1 + run;
    }
    for (std::size_t k = i_; k < end; ++k) append_utf8(t.text, src_[k]);
    take(end - i_);
    return t;
  }

  // Returns the kind and leaves the number of characters in width_, which the caller must consume
  // before the next call resets it. The slash is missing here because run handles it along with
  // comments.
  std::optional<TokenKind> punct(char32_t c) {
    width_ = 1;
    const char32_t n = peek(1);
    auto two = [&](TokenKind k) {
      width_ = 2;
      return std::optional<TokenKind>(k);
    };
    switch (c) {
      case '+': return TokenKind::Plus;
      case '-': return TokenKind::Minus;
      case '*': return TokenKind::Star;
      case '%': return TokenKind::Percent;
      case '^': return TokenKind::Caret;
      // Full-width parentheses, commas, semicolons and colons are accepted as their ASCII twins.
      // The full-width colon doesn't join with = to form an assignment.
      case '(': case 0xFF08: return TokenKind::LParen;
      case ')': case 0xFF09: return TokenKind::RParen;
      case ',': case 0xFF0C: return TokenKind::Comma;
      case ';': case 0xFF1B: return TokenKind::Semicolon;
      case 0xFF1A: return TokenKind::Colon;
      case ':': return n == '=' ? two(TokenKind::Assign) : TokenKind::Colon;
      case '=': return n == '=' ? two(TokenKind::EqEq) : TokenKind::Eq;
      case '!': return n == '=' ? two(TokenKind::NotEq) : TokenKind::Not;
      case '<':
        if (n == '=') return two(TokenKind::Le);
        // <> and != give the same token.
        if (n == '>') return two(TokenKind::NotEq);
        return TokenKind::Lt;
      case '>': return n == '=' ? two(TokenKind::Ge) : TokenKind::Gt;
      // A single & or | has no meaning, so the empty result makes run report it as an unexpected
      // character.
      case '&': return n == '&' ? two(TokenKind::AndAnd) : std::optional<TokenKind>();
      case '|': return n == '|' ? two(TokenKind::OrOr) : std::optional<TokenKind>();
      default: return std::nullopt;
    }
  }

  std::u32string_view src_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t col_ = 1;
  std::size_t width_ = 1;
};

}  // namespace

// Expects decoded text and does not repeat the blank or size checks; an empty source gives a lone
// Eof token.
tl::expected<std::vector<Token>, FormulaError> tokenize_formula(std::u32string_view source) {
  return Lexer(source).run();
}

}  // namespace qx::formula
