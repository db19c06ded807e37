#include <gtest/gtest.h>

#include <string>

#include "qx/model/percent_encoding.hpp"

namespace qx {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedAndTheCallersExtraBytes) {
  struct Case {
    std::string in, also_keep, out;
  } cases[] = {
      {"", "", ""},
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b", "", "a%20b"},  // a space is never "+"
      {":/?#[]@!$&'()*+,;=%", "", "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%25"},
      {"\xc3\xa9", "", "%C3%A9"},                  // UTF-8 byte by byte, upper-case hex
      {"\xe4\xb8\xad" "1", "", "%E4%B8%AD1"},
      {std::string("\x00\x1f\x7f\xff", 4), "", "%00%1F%7F%FF"},
      {"123456:AAE-x_y", ":", "123456:AAE-x_y"},  // a bot token keeps its colon
      {"1:a/b?c#d", ":", "1:a%2Fb%3Fc%23d"},      // but nothing that ends the segment
      {"a:b,c d", ":,", "a:b,c%20d"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, c.also_keep), c.out) << c.in << " keep " << c.also_keep;
}

}  // namespace
}  // namespace qx
