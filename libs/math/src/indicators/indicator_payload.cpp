/*
 * Packs indicator series into one byte buffer: a 24-byte header, a JSON array naming each series,
 * zero padding up to a multiple of 8, then the values of the series one after another as 8-byte
 * floats. Sizes are worked out and checked before the buffer is allocated, and failures come back
 * as wire errors.
 */
#include "qx/math/indicator_payload.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

#include "qx/model/json_write.hpp"

namespace qx {
namespace {

constexpr std::uint64_t kU32Max = 4'294'967'295ULL;
constexpr std::uint64_t kQuietNaNBits = 0x7FF8000000000000ULL;

// Writes the lowest byte first whatever the host's own order: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

tl::unexpected<IndicatorError> wire(std::string m) { return tl::unexpected(IndicatorError::wire(std::move(m))); }

}  // namespace

// Each series takes up exactly `bar_count` values in the buffer, so a reader can find series i at
// the data offset plus i * bar_count * 8. Longer series are cut and shorter ones filled with NaN.
IndicatorResult<std::vector<std::uint8_t>> encode_indicator_series(std::uint64_t bar_count,
                                                                   std::span<const IndicatorSeries> series,
                                                                   std::uint32_t market_revision,
                                                                   std::uint64_t max_bytes) {
  std::string meta = json::new_sink();
  meta.push_back('[');
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (i) meta.push_back(',');
    meta.push_back('{');
    json::ObjectWriter w(meta);
    json::write_json_field_string(w, "specHash", series[i].specHash);
    json::write_json_field_string(w, "outputKey", series[i].outputKey);
    json::write_json_field_string(w, "valueRef", series[i].valueRef);
    meta.push_back('}');
  }
  meta.push_back(']');

  const std::uint64_t series_count = series.size();
  const std::uint64_t meta_len = meta.size();
  // These counts are stored in 32-bit header fields, so the limits make the narrowing casts below
  // lossless.
  if (bar_count > kU32Max) return wire("bar count exceeds u32");
  if (series_count > kU32Max) return wire("series count exceeds u32");
  if (meta_len > kU32Max) return wire("meta json exceeds u32");
  std::uint64_t values_bytes = 0;
  if (__builtin_mul_overflow(series_count, bar_count, &values_bytes) ||
      __builtin_mul_overflow(values_bytes, std::uint64_t{8}, &values_bytes))
    return wire("series payload overflow");
  // Rounds the end of the JSON up to a multiple of 8: with 50 bytes of JSON, (24 + 50 + 7) / 8 * 8
  // is 80, leaving 6 bytes of padding. The sum cannot wrap, since the JSON length was just limited
  // to 32 bits.
  const std::uint64_t data_offset = (24 + meta_len + 7) / 8 * 8;
  std::uint64_t total = 0;
  if (__builtin_add_overflow(data_offset, values_bytes, &total)) return wire("total size overflow");

  std::vector<std::uint8_t> out;
  try {
    // A payload over the caller's limit takes the same path as a real allocation failure, so both
    // give the same message.
    if (total > max_bytes) throw std::bad_alloc();
    out.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return wire("payload allocation failed");
  } catch (const std::length_error&) {
    return wire("payload allocation failed");
  }

  std::uint8_t* p = out.data();
  std::memcpy(p, "QXI1", 4);
  put_u32(p + 4, 1);
  put_u32(p + 8, static_cast<std::uint32_t>(bar_count));
  put_u32(p + 12, static_cast<std::uint32_t>(series_count));
  put_u32(p + 16, static_cast<std::uint32_t>(meta_len));
  put_u32(p + 20, market_revision);
  std::memcpy(p + 24, meta.data(), meta.size());
  // The padding is already zero from resize.
  std::uint8_t* v = p + data_offset;
  for (const IndicatorSeries& s : series) {
    // With a bar count of 5 and 3 values, 24 bytes are copied and the loop at the end adds two
    // NaNs.
    const std::uint64_t stored = std::min<std::uint64_t>(s.values.size(), bar_count);
    if constexpr (std::endian::native == std::endian::little) {
      // An empty series may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (stored) std::memcpy(v, s.values.data(), static_cast<std::size_t>(stored) * 8);
      v += stored * 8;
    } else {
      for (std::uint64_t i = 0; i < stored; ++i, v += 8) {
        std::uint64_t bits;
        std::memcpy(&bits, &s.values[i], 8);
        put_u64(v, bits);
      }
    }
    for (std::uint64_t i = stored; i < bar_count; ++i, v += 8) put_u64(v, kQuietNaNBits);
  }
  return out;
}

}  // namespace qx
