/*
 * Builds the expected payload bytes by hand and compares them with what encode_indicator_series
 * returns. The small append helpers write little-endian integers and raw double bits, header
 * strings them into the 24-byte prefix, and encode unwraps the result for the tests. After the
 * prefix come the JSON directory, zero padding up to a multiple of 8, then a block of doubles for
 * each series in list order. Values are compared as bit patterns, since NaN never equals itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "qx/math/indicator_payload.hpp"

namespace qx {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// Shifting the value puts the low byte first whatever the host's byte order, so 0xA1B2C3D4 becomes
// D4 C3 B2 A1.
void append_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append_bits(Bytes& b, std::uint64_t bits) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}
// memcpy reads the bit pattern without breaking the aliasing rules that a pointer cast would.
std::uint64_t bits_of(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}
// Field offsets follow from this order: bar count at byte 8, series count at 12, directory length
// at 16, revision at 20. The tests below index those positions directly.
Bytes header(std::uint32_t bars, std::uint32_t series, std::uint32_t meta_len, std::uint32_t revision) {
  Bytes b;
  append(b, "QXI1");
  append_u32(b, 1);
  append_u32(b, bars);
  append_u32(b, series);
  append_u32(b, meta_len);
  append_u32(b, revision);
  return b;
}

// Uses EXPECT rather than ASSERT because gtest's fatal macros need a function returning void; a
// refusal is reported and the caller goes on with empty bytes.
Bytes encode(std::uint64_t bars, const std::vector<IndicatorSeries>& s, std::uint32_t rev = 0) {
  auto r = encode_indicator_series(bars, s, rev);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? *r : Bytes{};
}

TEST(IndicatorPayload, EmptyListIsHeaderBracketsAndPadding) {
  Bytes want = header(0, 0, 2, 0xA1B2C3D4);
  append(want, "[]");
  // 24 + 2 is 26 bytes, so six zero bytes bring the payload to 32.
  want.resize(32, 0);
  const Bytes got = encode(0, {}, 0xA1B2C3D4);
  EXPECT_EQ(got, want);
  // The buffer must be sized exactly once, with no spare capacity left from growing.
  EXPECT_EQ(got.capacity(), got.size());
}

TEST(IndicatorPayload, WritesMetaPaddingValuesAndFillsShortSeries) {
  const std::string meta = R"([{"specHash":"a","outputKey":"b","valueRef":"c"}])";
  Bytes want = header(2, 1, 49, 7);
  append(want, meta);
  want.resize(80, 0);  // 24 + 49 rounded up to 80
  append_bits(want, 0x3FF0000000000000ULL);  // 1.0
  // The series has one value for two bars, so the second slot holds the quiet NaN that marks a
  // gap.
  append_bits(want, 0x7FF8000000000000ULL);  // missing value
  EXPECT_EQ(encode(2, {{"a", "b", "c", {1.0}}}, 7), want);

  // barCount 0: no values, directory still names the series.
  Bytes none = header(0, 1, 49, 7);
  append(none, meta);
  none.resize(80, 0);
  EXPECT_EQ(encode(0, {{"a", "b", "c", {1.0, 2.0}}}, 7), none);
}

TEST(IndicatorPayload, NoPaddingWhenTheMetaEndsOnABoundary) {
  const std::string meta = R"([{"specHash":"abcdefgh","outputKey":"b","valueRef":"c"}])";
  // Guards the premise: 24 + 56 is 80, so the values must follow the directory with no padding at
  // all.
  ASSERT_EQ((24 + meta.size()) % 8, 0u);
  Bytes want = header(1, 1, static_cast<std::uint32_t>(meta.size()), 0);
  append(want, meta);
  append_bits(want, bits_of(-2.5));
  EXPECT_EQ(encode(1, {{"abcdefgh", "b", "c", {-2.5}}}), want);
}

TEST(IndicatorPayload, CutsLongSeriesAndCopiesValuesBitForBit) {
  // A NaN with its sign bit set and a payload of 0x123, so it differs from the filler NaN and any
  // rewriting of NaNs would show.
  const double odd_nan = [] {
    double d;
    const std::uint64_t u = 0xFFF0000000000123ULL;
    std::memcpy(&d, &u, 8);
    return d;
  }();
  const std::vector<IndicatorSeries> s = {
      {"x", "v", "indicator:x:v", {1, 2, 3, 4}},
      {"x", "w", "indicator:x:w", {odd_nan, std::numeric_limits<double>::infinity()}},
      {"x", "z", "indicator:x:z", {}},
  };
  const Bytes got = encode(3, s);
  const std::uint32_t meta_len = got[16] | got[17] << 8 | got[18] << 16 | got[19] << 24;
  // Rounds the end of the directory up to the next multiple of 8, where the first value starts.
  const std::size_t d = (24 + meta_len + 7) / 8 * 8;
  // Three series of three bars take 72 bytes, whatever lengths the inputs had: 4, 2 and 0.
  ASSERT_EQ(got.size(), d + 3 * 3 * 8);
  auto value_bits = [&](std::size_t series, std::size_t i) {
    std::uint64_t u = 0;
    for (int k = 7; k >= 0; --k) u = u << 8 | got[d + (series * 3 + i) * 8 + k];
    return u;
  };
  EXPECT_EQ(value_bits(0, 0), bits_of(1));
  EXPECT_EQ(value_bits(0, 2), bits_of(3));
  EXPECT_EQ(value_bits(1, 0), 0xFFF0000000000123ULL);
  EXPECT_EQ(value_bits(1, 1), 0x7FF0000000000000ULL);
  EXPECT_EQ(value_bits(1, 2), 0x7FF8000000000000ULL);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(value_bits(2, i), 0x7FF8000000000000ULL);
}

// Control characters, quotes and backslashes are escaped, while the slash and the multi-byte
// character pass through as they are.
TEST(IndicatorPayload, EscapesControlCharactersAndCountsBytes) {
  const std::string key = "\xE4\xB8\xAD\x01\n\"\\/";  // a CJK character, U+0001, line feed, quote, backslash, slash
  const std::string meta = "[{\"specHash\":\"" "\xE4\xB8\xAD\\u0001\\n\\\"\\\\/" "\",\"outputKey\":\"o\",\"valueRef\":\"r\"}]";
  const Bytes got = encode(0, {{key, "o", "r", {}}});
  ASSERT_GE(got.size(), 24 + meta.size());
  EXPECT_EQ(std::string(got.begin() + 24, got.begin() + 24 + static_cast<std::ptrdiff_t>(meta.size())), meta);
  // The length counts bytes after escaping: the key grows to 16, the directory to 64, which fits
  // the low byte alone.
  EXPECT_EQ(got[16], meta.size());
}

TEST(IndicatorPayload, RefusesCountsBeyondU32AndUnallocatableSizes) {
  auto big = encode_indicator_series(4'294'967'296ULL, {}, 0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "QXI1 binary wire error: bar count exceeds u32");
  auto max = encode_indicator_series(4'294'967'295ULL, {}, 0);
  ASSERT_TRUE(max);
  // With no series there are no values, so even the largest bar count gives only the padded header
  // and brackets.
  EXPECT_EQ(max->size(), 32u);
  EXPECT_EQ((*max)[8], 0xFF);

  const std::vector<IndicatorSeries> one = {{"a", "b", "c", {}}};
  auto refused = encode_indicator_series(1'000'000, one, 0, 1'000'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), IndicatorError::wire("payload allocation failed"));
  // A limit equal to the exact size, 80 bytes plus 1000 doubles, is still accepted.
  EXPECT_TRUE(encode_indicator_series(1000, one, 0, 80 + 8000));
}

}  // namespace
}  // namespace qx
