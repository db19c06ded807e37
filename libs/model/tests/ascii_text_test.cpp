#include <gtest/gtest.h>

#include <string>

#include "qx/model/ascii_text.hpp"

namespace qx {
namespace {

// Only A-Z and a-z fold: bytes of other scripts (here UTF-8 of "É" and "中"), the
// characters next to the letters in ASCII and NUL stay exactly as sent.
TEST(AsciiText, FoldsOnlyAsciiLetters) {
  const std::string tail = std::string(" @[`{ \xc3\x89\xe4\xb8\xad") + '\0';
  EXPECT_EQ(ascii::to_lower("Content-TYPE" + tail), "content-type" + tail);
  EXPECT_EQ(ascii::to_upper("Content-TYPE" + tail), "CONTENT-TYPE" + tail);
  EXPECT_EQ(ascii::to_lower(""), "");
}

TEST(AsciiText, ComparesWithoutCaseOfAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"INF", "inf", true},
      {"", "", true},
      {"nan", "nan ", false},       // length counts
      {"@", "`", false},            // the bytes beside 'A' and 'a' do not fold into each other
      {"[", "{", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: not ASCII, compared as bytes
  };
  for (const auto& c : cases) EXPECT_EQ(ascii::iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_TRUE(ascii::istarts_with("HTTPS://example.test", "https://"));
  EXPECT_TRUE(ascii::istarts_with("mailto:", "MAILTO:"));
  EXPECT_FALSE(ascii::istarts_with("http", "https://"));
}

}  // namespace
}  // namespace qx
