/*
 * Checks the binary layout of bar payloads and of the chart pages that wrap them. Small readers
 * pull little-endian integers and doubles out of the encoded bytes, and the tests compare them at
 * fixed offsets. A bars payload is a 16-byte header followed by six columns of 8-byte floats; a
 * page is a 32-byte header followed by bars, indicators and meta text. The last two tests use
 * reserved address space to show that oversized input is refused before it is read.
 */
#include "qx/model/bar_payload.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qx {
namespace {

// Each byte is widened before shifting; otherwise it would promote to a signed int, and a byte of
// 0x80 or more shifted by 24 would reach the sign bit. There is no bounds check, so b must hold at
// least off + 4 bytes.
std::uint32_t u32_at(const PayloadBytes& b, std::size_t off) {
  return static_cast<std::uint32_t>(b[off]) | static_cast<std::uint32_t>(b[off + 1]) << 8 |
         static_cast<std::uint32_t>(b[off + 2]) << 16 | static_cast<std::uint32_t>(b[off + 3]) << 24;
}

std::uint64_t u64_at(const PayloadBytes& b, std::size_t off) {
  std::uint64_t v = 0;
  // Goes from the highest byte down, so the first byte ends up lowest: 01 02 00... gives 0x0201.
  // The index is signed so that the loop can end at -1.
  for (int i = 7; i >= 0; --i) v = v << 8 | b[off + static_cast<std::size_t>(i)];
  return v;
}

// Reinterprets the bits without a numeric conversion, so NaN payloads and the sign of zero
// survive.
double f64_at(const PayloadBytes& b, std::size_t off) { return std::bit_cast<double>(u64_at(b, off)); }

// Uses EXPECT because ASSERT needs a function returning void. On an error the test is marked
// failed and gets an empty payload.
PayloadBytes ok(tl::expected<PayloadBytes, PayloadError> r) {
  EXPECT_TRUE(r.has_value());
  return r ? *r : PayloadBytes{};
}

TEST(BarsPayload, EmptyPayloadIsSixteenBytes) {
  // Four tag bytes, then three u32 values: 1, the bar count 0, and the flags 1.
  const PayloadBytes want = {'Q', 'X', 'B', '1', 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(ok(encode_bars_payload({})), want);
}

TEST(BarsPayload, OneBarColumnsAtTheirOffsets) {
  const std::vector<Bar> bars = {Bar{1700000000000, 1, 2, 0.5, 1.5, 10}};
  const PayloadBytes p = ok(encode_bars_payload(bars));
  ASSERT_EQ(p.size(), 64u);
  EXPECT_EQ(std::memcmp(p.data(), "QXB1", 4), 0);
  EXPECT_EQ(u32_at(p, 4), 1u);
  EXPECT_EQ(u32_at(p, 8), 1u);
  EXPECT_EQ(u32_at(p, 12), 1u);
  // 1700000000000 as an f64 is 0x4278BCFE56800000, written little-endian.
  EXPECT_EQ(u64_at(p, 16), 0x4278BCFE56800000u);
  const double want[] = {1700000000000.0, 1, 2, 0.5, 1.5, 10};
  // With one bar each column is 8 bytes long, so column c starts at 16 + 8c.
  for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(f64_at(p, 16 + 8 * c), want[c]) << "column " << c;
}

// Column c of bar r lies at 16 + 8(2c + r): the second low has c = 3 and r = 1, giving 72. NaN
// never equals itself and -0.0 equals 0.0, so those two are compared as raw bits.
TEST(BarsPayload, TwoBarsAreColumnarAndFloatsPassBitForBit) {
  const double nan = std::bit_cast<double>(0x7FF8DEADBEEF0001ull);  // a NaN with a payload
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Bar> bars = {Bar{-5, 1, 2, 3, 4, 5}, Bar{(1ll << 53) + 1, nan, -inf, -0.0, 9, 10}};
  const PayloadBytes p = ok(encode_bars_payload(bars));
  ASSERT_EQ(p.size(), 16u + 48 * 2);
  EXPECT_EQ(u32_at(p, 8), 2u);
  EXPECT_EQ(f64_at(p, 16), -5.0);
  EXPECT_EQ(f64_at(p, 24), 9007199254740992.0);  // beyond 2^53: nearest float
  EXPECT_EQ(f64_at(p, 32), 1.0);                 // opens start at 16 + 8n
  EXPECT_EQ(u64_at(p, 40), 0x7FF8DEADBEEF0001u);
  EXPECT_EQ(f64_at(p, 56), -inf);  // highs
  EXPECT_EQ(u64_at(p, 72), std::bit_cast<std::uint64_t>(-0.0));  // lows
  EXPECT_EQ(f64_at(p, 80), 4.0);   // closes
  EXPECT_EQ(f64_at(p, 96), 5.0);   // volumes start at 16 + 40n
  EXPECT_EQ(f64_at(p, 104), 10.0);
}

// The flags are the revision shifted left by 2, with the low two bits set: 7 gives 28 + 3 = 31.
// The top two bits of the revision are lost, so 1 << 30 looks like revision 0. A payload without a
// revision has flags 1, which keeps it distinct from revision 0.
TEST(BarsPayload, RevisionFlags) {
  struct Case {
    std::uint32_t revision;
    std::uint32_t flags;
  } cases[] = {{0, 3}, {7, 31}, {(1u << 30) - 1, 0xFFFFFFFFu}, {1u << 30, 3}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    const PayloadBytes p = ok(encode_bars_payload_with_revision({}, c.revision));
    EXPECT_EQ(u32_at(p, 12), c.flags) << c.revision;
  }
}

TEST(ChartPage, EmptyPageWithReason) {
  const PayloadBytes bars = ok(encode_bars_payload({}));
  const PayloadBytes p = ok(encode_chart_page(bars, {}, kChartPagePrefix, 0, {}, ChartPageReason::SessionFull));
  // 32 header bytes plus the 16 bytes of an empty bars payload.
  ASSERT_EQ(p.size(), 48u);
  EXPECT_EQ(std::memcmp(p.data(), "QXP1", 4), 0);
  EXPECT_EQ(u32_at(p, 4), 16u);
  EXPECT_EQ(u32_at(p, 8), 0u);
  EXPECT_EQ(u32_at(p, 12), 1u);
  EXPECT_EQ(u64_at(p, 16), 0u);
  EXPECT_EQ(u32_at(p, 24), 0u);
  EXPECT_EQ(u32_at(p, 28), 3u);
  EXPECT_TRUE(std::equal(bars.begin(), bars.end(), p.begin() + 32));
}

TEST(ChartPage, SectionsFollowTheHeaderInOrder) {
  const std::vector<Bar> bars(100, Bar{1, 2, 3, 4, 5, 6});
  const PayloadBytes bp = ok(encode_bars_payload_with_revision(bars, 9));
  const PayloadBytes ind(1000, 0xAB);
  const std::string meta = "{" + std::string(198, ' ') + "}";
  const std::uint32_t flags = kChartPagePrefix | kChartPageCompressedIndicators;
  const PayloadBytes p = ok(encode_chart_page(bp, ind, flags, -1700000000000, meta, ChartPageReason::EarlierBars));
  // 32 + 4816 + 1000 + 200, where the bars take 16 + 48 * 100 = 4816 bytes. The meta text
  // therefore starts at 5848.
  ASSERT_EQ(p.size(), 6048u);
  EXPECT_EQ(u32_at(p, 4), 4816u);
  EXPECT_EQ(u32_at(p, 8), 1000u);
  EXPECT_EQ(u32_at(p, 12), 3u);
  EXPECT_EQ(static_cast<std::int64_t>(u64_at(p, 16)), -1700000000000);
  EXPECT_EQ(u32_at(p, 24), 200u);
  EXPECT_EQ(u32_at(p, 28), 0u);
  EXPECT_TRUE(std::equal(bp.begin(), bp.end(), p.begin() + 32));
  // The first and last indicator bytes show that the section is neither shifted nor cut short.
  EXPECT_EQ(p[32 + 4816], 0xAB);
  EXPECT_EQ(p[32 + 4816 + 999], 0xAB);
  EXPECT_EQ(std::string(p.begin() + 5848, p.end()), meta);
}

// A section past 4 GiB would have to be truncated in its length field; the page is
// refused instead. The span covers reserved, never-touched address space.
TEST(ChartPage, RefusesSectionsBeyondTheLengthField) {
  const std::size_t len = (std::size_t{1} << 32) + 1;
  // PROT_NONE makes any access crash, so the length must be checked before a byte is copied. Each
  // call below makes a different section the long one.
  void* mem = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(mem), len);
  const std::string_view huge_meta(static_cast<const char*>(mem), len);
  EXPECT_EQ(encode_chart_page(huge, {}, 1, 0, {}, ChartPageReason::EarlierBars),
            tl::unexpected(PayloadError::SectionTooLong));
  EXPECT_EQ(encode_chart_page({}, huge, 1, 0, {}, ChartPageReason::EarlierBars),
            tl::unexpected(PayloadError::SectionTooLong));
  EXPECT_EQ(encode_chart_page({}, {}, 1, 0, huge_meta, ChartPageReason::EarlierBars),
            tl::unexpected(PayloadError::SectionTooLong));
  munmap(mem, len);
}

TEST(BarsPayload, RefusesMoreBarsThanTheCountField) {
  // 2^32 is the first count that does not fit in a u32. At 48 bytes or more per bar this reserves
  // at least 192 GiB of addresses, which a system may refuse, hence the skip.
  const std::size_t n = (std::size_t{1} << 32);
  const std::size_t len = n * sizeof(Bar);
  void* mem = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) GTEST_SKIP() << "cannot reserve the address space";
  const std::span<const Bar> huge(static_cast<const Bar*>(mem), n);
  EXPECT_EQ(encode_bars_payload(huge), tl::unexpected(PayloadError::TooManyBars));
  EXPECT_EQ(encode_bars_payload_with_revision(huge, 1), tl::unexpected(PayloadError::TooManyBars));
  munmap(mem, len);
}

}  // namespace
}  // namespace qx
