/*
 * Checks how one credential text is split into key and secret, and which texts give no pair.
 */
#include "qx/adapters/alpaca/alpaca_credentials.hpp"

#include <gtest/gtest.h>

namespace qx::adapters {
namespace {

TEST(AlpacaCredentials, SplitsAtColonCommaOrWhiteSpace) {
  using P = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::optional<std::string_view> text;
    P out;
  };
  // A colon wins over the other separators wherever it stands, so A,B:C splits after B, and only
  // the first colon counts. Both halves are trimmed and must be non-empty.
  const Case cases[] = {
      {"KEY:SECRET", P({"KEY", "SECRET"})},
      {"  KEY : SECRET  ", P({"KEY", "SECRET"})},
      {"KEY,SECRET", P({"KEY", "SECRET"})},
      {"KEY SECRET", P({"KEY", "SECRET"})},
      {"KEY\tSECRET", P({"KEY", "SECRET"})},
      {"KEY\xE3\x80\x80SECRET", P({"KEY", "SECRET"})},  // ideographic space
      {"A,B:C", P({"A,B", "C"})},
      {"A:B:C", P({"A", "B:C"})},
      {"KEY:", std::nullopt},
      {":SECRET", std::nullopt},
      {"KEYSECRET", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_alpaca_credentials(c.text), c.out) << c.text.value_or("(none)");
}

}  // namespace
}  // namespace qx::adapters
