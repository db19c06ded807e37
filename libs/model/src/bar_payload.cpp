/*
 * Packs bars and chart pages into little-endian binary buffers. A bars payload is a 16-byte header
 * followed by six columns of 8-byte doubles; a page is a 32-byte header followed by the bars,
 * indicator and metadata sections back to back. Sizes are checked against 32 bits before anything
 * is allocated, and the buffer is then sized once and filled by offset, so the size sum and the
 * offsets must change together.
 */
#include "qx/model/bar_payload.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace qx {

namespace {

constexpr std::size_t kBarsHeader = 16;
constexpr std::size_t kPageHeader = 32;
constexpr std::size_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Little-endian stores at an offset of a buffer that is already sized.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64(std::uint8_t* p, std::uint64_t v) {
  // On a little-endian host the bytes in memory are already in payload order, so a copy gives the
  // same result as the loop.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

void put_f64(std::uint8_t* p, double v) { put_u64(p, std::bit_cast<std::uint64_t>(v)); }

tl::expected<PayloadBytes, PayloadError> encode_bars(std::span<const Bar> bars, std::uint32_t flags) {
  const std::size_t n = bars.size();
  if (n > kU32Max) return tl::unexpected(PayloadError::TooManyBars);
  // Six columns of 8 bytes make 48 per bar. Two bars take 16 + 96 = 112 bytes, with columns
  // starting at 16, 32, 48, 64, 80 and 96; no bars leave the header alone.
  PayloadBytes out(kBarsHeader + 48 * n);
  std::uint8_t* p = out.data();
  std::memcpy(p, "QXB1", 4);
  put_u32(p + 4, 1);
  put_u32(p + 8, static_cast<std::uint32_t>(n));
  put_u32(p + 12, flags);
  p += kBarsHeader;
  // One pass over the bars feeding six column streams.
  std::uint8_t* t = p;
  std::uint8_t* o = p + 8 * n;
  std::uint8_t* h = p + 16 * n;
  std::uint8_t* l = p + 24 * n;
  std::uint8_t* c = p + 32 * n;
  std::uint8_t* v = p + 40 * n;
  for (std::size_t i = 0; i < n; ++i) {
    const Bar& b = bars[i];
    const std::size_t at = 8 * i;
    // Time travels as a double like the other columns, which is exact for whole numbers up to 2^53
    // in magnitude.
    put_f64(t + at, static_cast<double>(b.time));
    put_f64(o + at, b.open);
    put_f64(h + at, b.high);
    put_f64(l + at, b.low);
    put_f64(c + at, b.close);
    put_f64(v + at, b.volume);
  }
  return out;
}

}  // namespace

std::string_view payload_error_message(PayloadError e) {
  switch (e) {
    case PayloadError::TooManyBars: return "bars payload cannot hold more than 4294967295 bars";
    case PayloadError::SectionTooLong: return "chart page section longer than 4294967295 bytes";
  }
  return "invalid payload";
}

tl::expected<PayloadBytes, PayloadError> encode_bars_payload(std::span<const Bar> bars) { return encode_bars(bars, 1u); }

tl::expected<PayloadBytes, PayloadError> encode_bars_payload_with_revision(std::span<const Bar> bars,
                                                                           std::uint32_t market_revision) {
  // The revision sits above the two low bits, which are both set: revision 5 gives 23. The plain
  // payload's flags value 1 has the second bit clear, so the two kinds can be told apart.
  return encode_bars(bars, market_revision * 4u + 3u);
}

tl::expected<PayloadBytes, PayloadError> encode_chart_page(std::span<const std::uint8_t> bars_payload,
                                                           std::span<const std::uint8_t> indicator_payload,
                                                           std::uint32_t flags, std::int64_t before,
                                                           std::string_view meta_json, ChartPageReason reason) {
  const std::size_t b = bars_payload.size();
  const std::size_t i = indicator_payload.size();
  const std::size_t m = meta_json.size();
  if (b > kU32Max || i > kU32Max || m > kU32Max) return tl::unexpected(PayloadError::SectionTooLong);
  PayloadBytes out(kPageHeader + b + i + m);
  std::uint8_t* p = out.data();
  std::memcpy(p, "QXP1", 4);
  put_u32(p + 4, static_cast<std::uint32_t>(b));
  put_u32(p + 8, static_cast<std::uint32_t>(i));
  put_u32(p + 12, flags);
  // The cast keeps the bit pattern, so a negative value is stored in two's complement.
  put_u64(p + 16, static_cast<std::uint64_t>(before));
  put_u32(p + 24, static_cast<std::uint32_t>(m));
  put_u32(p + 28, static_cast<std::uint32_t>(reason));
  p += kPageHeader;
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (b != 0) std::memcpy(p, bars_payload.data(), b);
  if (i != 0) std::memcpy(p + b, indicator_payload.data(), i);
  if (m != 0) std::memcpy(p + b + i, meta_json.data(), m);
  return out;
}

}  // namespace qx
