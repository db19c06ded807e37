/*
 * Checks how formula text becomes tokens and how bad text is reported. The lex helper decodes
 * UTF-8 first and then tokenizes, so columns count characters and not bytes; tests of good input
 * inspect the kinds, payloads and positions of its tokens. Error tests go through compile_formula
 * instead, to see the message a caller gets. The last tests cover the checks on the source as a
 * whole: emptiness, the byte limit and invalid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx/math/formula_compiler.hpp"
#include "qx/math/formula_lexer.hpp"

namespace qx::formula {
namespace {

using K = TokenKind;

// On a lexical error the failure is recorded and an empty list comes back, without even the Eof
// token that otherwise ends the list.
std::vector<Token> lex(const std::string& s) {
  auto t = tokenize_formula(decode_utf8(s));
  EXPECT_TRUE(t.has_value()) << s << " -> " << (t ? "" : t.error().display());
  return t ? *t : std::vector<Token>{};
}

std::vector<K> kinds(const std::string& s) {
  std::vector<K> out;
  for (const auto& t : lex(s)) out.push_back(t.kind);
  return out;
}

TEST(FormulaLexer, SplitsTokensByKind) {
  struct Case {
    std::string src;
    std::vector<K> want;
  };
  // A '#' starts a color only if exactly three or six hex digits follow and no further name
  // character does; otherwise it opens a comment up to the end of the line. That comment leaves
  // the Newline token in place, while block comments swallow the line breaks inside them. Some
  // literals are split in two because a C++ hex escape would otherwise take the following digit or
  // letter into itself.
  const Case cases[] = {
      {"A\xEF\xBC\x9A=1", {K::Ident, K::Colon, K::Eq, K::Number, K::Eof}},  // full-width colon never joins '='
      {"A:=1", {K::Ident, K::Assign, K::Number, K::Eof}},
      {"a<>b", {K::Ident, K::NotEq, K::Ident, K::Eof}},
      {"a!=b", {K::Ident, K::NotEq, K::Ident, K::Eof}},
      {"a&&b||!c", {K::Ident, K::AndAnd, K::Ident, K::OrOr, K::Not, K::Ident, K::Eof}},
      {"<= >= < > == =", {K::Le, K::Ge, K::Lt, K::Gt, K::EqEq, K::Eq, K::Eof}},
      {"\xEF\xBC\x88" "1\xEF\xBC\x8C" "2\xEF\xBC\x89\xEF\xBC\x9B", {K::LParen, K::Number, K::Comma, K::Number, K::RParen, K::Semicolon, K::Eof}},
      {"#FFF #26a69a", {K::Color, K::Color, K::Eof}},
      {"1 #FFFF x\n2", {K::Number, K::Newline, K::Number, K::Eof}},
      {"1 #26a69ax\n2", {K::Number, K::Newline, K::Number, K::Eof}},
      {"1 #abcg\n2", {K::Number, K::Newline, K::Number, K::Eof}},
      {"1 # note\n2", {K::Number, K::Newline, K::Number, K::Eof}},
      {"COLOR#F00 color#ff0000 COLORFF0000", {K::Ident, K::Ident, K::Ident, K::Eof}},
      {"2e", {K::Number, K::Ident, K::Eof}},
      {"2e+", {K::Number, K::Ident, K::Plus, K::Eof}},
      {"2.5e-3", {K::Number, K::Eof}},
      {"1.2.3", {K::Number, K::Number, K::Eof}},
      {"5.", {K::Number, K::Eof}},
      {"1 // c\n2 /* a\nb */ 3 { x\n } 4", {K::Number, K::Newline, K::Number, K::Number, K::Number, K::Eof}},
      {"a // end", {K::Ident, K::Eof}},
      {"\xE5\x9D\x87\xE7\xBA\xBF" "5 _x1", {K::Ident, K::Ident, K::Eof}},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(c.src), c.want) << c.src;
}

TEST(FormulaLexer, KeepsPayloads) {
  // Nine tokens and Eof. 1.2.3 splits into 1.2 and .3, names and colors keep the case they were
  // written in, and an escape without a special meaning, such as \q, yields the bare character.
  auto t = lex("COLOR#F00 color#ff0000 #26A69A 2.5e-3 1.2.3 \"a'b\" 'it\\'s' \"\\q\\n\\t\\\\\"");
  ASSERT_EQ(t.size(), 10u);
  EXPECT_EQ(t[0].text, "COLOR#F00");
  EXPECT_EQ(t[1].text, "color#ff0000");
  EXPECT_EQ(t[2].text, "#26A69A");
  EXPECT_DOUBLE_EQ(t[3].number, 2.5e-3);
  EXPECT_DOUBLE_EQ(t[4].number, 1.2);
  EXPECT_DOUBLE_EQ(t[5].number, 0.3);
  EXPECT_EQ(t[6].text, "a'b");
  EXPECT_EQ(t[7].text, "it's");
  EXPECT_EQ(t[8].text, "q\n\t\\");
  // COLOR with a four-digit run is the identifier alone; the '#' then starts a comment.
  auto u = lex("COLOR#F00F");
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].text, "COLOR");
}

TEST(FormulaLexer, CountsPositionsInCharacters) {
  auto t = lex("\t\xE5\x9D\x87\xE7\xBA\xBF + x /* a\n\nb */ y");
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].column, 2u);  // a tab is one column
  EXPECT_EQ(t[1].column, 5u);  // two ideographs span two columns
  EXPECT_EQ(t[3].line, 3u);    // after a block comment ending on line 3
  EXPECT_EQ(t[3].column, 6u);
  auto c = lex("C");
  EXPECT_EQ(c.back().kind, K::Eof);
  EXPECT_EQ(c.back().line, 1u);
  EXPECT_EQ(c.back().column, 2u);
  // The string spans six columns, 1 to 6, with its quotes and the two-character escape; after the
  // blank, x stands in column 8.
  auto s = lex("'a\\'b' x");  // an escape counts two columns
  EXPECT_EQ(s[1].column, 8u);
}

TEST(FormulaLexer, ReportsLexicalErrorsWithPositions) {
  struct Case {
    std::string src;
    std::string display;
  };
  const Case cases[] = {
      {"a & b", "Line 1:3: Unexpected character '&'"},
      {"a | b", "Line 1:3: Unexpected character '|'"},
      {"x\n  a\xE3\x80\x80" "b", "Line 2:4: Unexpected character '\xE3\x80\x80'"},
      {"a . b", "Line 1:3: Unexpected character '.'"},
      {"a }", "Line 1:3: Unexpected character '}'"},
      {"\xEF\xBC\x91", "Line 1:1: Unexpected character '\xEF\xBC\x91'"},
      {"x := 'abc\n'", "Line 1:6: Unterminated string literal"},
      {"x := \"abc\\", "Line 1:6: Unterminated string literal"},
      {"x := \"abc", "Line 1:6: Unterminated string literal"},
      {"1\n /*/", "Line 2:2: Unterminated /* ... */ comment"},
      {"1 { x", "Line 1:3: Unterminated { ... } comment"},
      {"x : 1e999", "Line 1:5: Number literal '1e999' overflows f64"},
  };
  for (const auto& c : cases) {
    auto r = compile_formula(c.src);
    ASSERT_FALSE(r.has_value()) << c.src;
    EXPECT_EQ(r.error().display(), c.display) << c.src;
  }
}

TEST(FormulaLexer, LexicalErrorWinsOverEarlierSyntaxError) {
  // The open parenthesis on the first line is a syntax error, yet the '&' on the second is
  // reported. The whole text is therefore tokenized before any syntax error is raised.
  auto r = compile_formula("x := (\ny : 1 & 2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Unexpected character '&'");
}

TEST(FormulaSource, ChecksEmptinessBeforeLength) {
  // 12000 characters of three bytes make 36000 bytes, above the limit of 32768. The answer must
  // still be that the source is empty, so the blank check has to come first and must count this
  // character as blank.
  const std::string ideographic_spaces = [] {
    std::string s;
    for (int i = 0; i < 12000; ++i) s += "\xE3\x80\x80";
    return s;
  }();
  for (const std::string& src : {std::string("  \n\t\r\n"), ideographic_spaces}) {
    auto r = compile_formula(src);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Line 1:1: Formula source cannot be empty");
  }
  std::string exact = "X : C";
  // Pads the text to exactly the limit, which is still accepted; one more blank is refused.
  exact.append(32768 - exact.size(), ' ');
  EXPECT_TRUE(compile_formula(exact).has_value());
  auto over = compile_formula(exact + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "Line 1:1: Formula source exceeds 32768 bytes limit");
  // Past the limit, whatever the blanks before the first other character.
  for (const std::string& src : {ideographic_spaces + "X", ideographic_spaces + "\xFF", "X" + ideographic_spaces}) {
    auto long_one = compile_formula(src);
    ASSERT_FALSE(long_one);
    EXPECT_EQ(long_one.error().display(), "Line 1:1: Formula source exceeds 32768 bytes limit");
  }
}

TEST(FormulaSource, TreatsInvalidUtf8AsUnexpectedCharacter) {
  // The invalid byte takes one column of its own, the fifth, after "x : ".
  auto r = compile_formula("x : \xFF");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, 1u);
  EXPECT_EQ(r.error().column, 5u);
}

}  // namespace
}  // namespace qx::formula
