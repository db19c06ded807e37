/*
 * Builds the binary answers for a page of older bars. build_indicator_page decides for each column
 * how many leading values have to be sent, encodes each head as a series payload of its own and
 * passes the list to encode_indicator_page, which frames them by length. encode_chart_page_answer
 * then joins bars, indicator bytes and metadata into one chart page, and empty_chart_page_answer
 * gives its zero-bar form. No state is kept between calls. The two answer builders turn an
 * encoding failure into an empty byte string, while build_indicator_page hands the error back.
 */
#include "charts/chart_page.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "qx/math/indicator_payload.hpp"
#include "qx/model/json_write.hpp"

namespace qx::app::charts {

namespace {

// Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Compares bits because NaN never equals itself: an unchanged NaN from an indicator's warm-up
// would otherwise count as a change. The price is that 0.0 and -0.0 differ, which only sends more.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

std::vector<std::uint8_t> encode_indicator_page(std::span<const std::vector<std::uint8_t>> columns) {
  std::vector<std::uint8_t> out;
  if (columns.empty()) return out;
  // Eight bytes for the magic and the count, then eight for each length: columns of 10 and 20
  // bytes give 8 + 18 + 28 = 54.
  std::size_t total = 8;
  for (const auto& c : columns) total += 8 + c.size();
  out.reserve(total);
  // Byte by byte, like the counts: GCC 12 takes a list insert after the reserve above for
  // an overflow and warns.
  for (const char c : std::string_view("QXC1")) out.push_back(static_cast<std::uint8_t>(c));
  put_u32(out, static_cast<std::uint32_t>(columns.size()));
  for (const auto& c : columns) {
    put_u64(out, c.size());
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

IndicatorResult<std::vector<std::uint8_t>> build_indicator_page(const std::vector<IndicatorColumn>& previous,
                                                                const std::vector<IndicatorColumn>& current,
                                                                std::size_t prepended, std::size_t total, bool prefix,
                                                                std::uint32_t market_revision) {
  std::vector<std::vector<std::uint8_t>> payloads;
  payloads.reserve(current.size());
  for (const auto& col : current) {
    const IndicatorColumn* prev = nullptr;
    for (const auto& p : previous) {
      // The length test keeps the indexes aligned: only when the old values plus the new bars make
      // up the page does old index i sit at prepended + i.
      if (p.spec_hash == col.spec_hash && p.output_key == col.output_key && p.value_ref == col.value_ref &&
          p.values.size() + prepended == total) {
        prev = &p;
        break;
      }
    }
    std::size_t k = total;
    // A column shorter than the page it should cover cannot be diffed against the old
    // one; it is sent whole (NaN-padded) rather than read past its end.
    if (prefix && prev && col.values.size() >= prepended) {
      const std::size_t m = std::min(prev->values.size(), col.values.size() - prepended);
      k = prepended;
      // Walks back from the newest value and stops at the last difference. With 3 bars prepended
      // to 5 and old index 1 the last to change, i is 2 and k becomes 5: three new values and two
      // old ones. With no difference k stays 3.
      for (std::size_t i = m; i >= 1; --i) {
        if (!same_bits(prev->values[i - 1], col.values[prepended + i - 1])) {
          k = prepended + i;
          break;
        }
      }
    }
    IndicatorSeries s;
    s.specHash = col.spec_hash;
    s.outputKey = col.output_key;
    s.valueRef = col.value_ref;
    // The copy stops at the column's own end; the resize then fills up to k, so the series has
    // exactly the k values announced to the encoder.
    s.values.assign(col.values.begin(), col.values.begin() + static_cast<std::ptrdiff_t>(std::min(k, col.values.size())));
    s.values.resize(k, std::numeric_limits<double>::quiet_NaN());
    auto bytes = encode_indicator_series(k, std::span<const IndicatorSeries>(&s, 1), market_revision);
    if (!bytes) return tl::unexpected(bytes.error());
    payloads.push_back(std::move(*bytes));
  }
  return encode_indicator_page(payloads);
}

std::vector<std::uint8_t> empty_chart_page_answer(bool page, ChartPageReason reason) {
  auto bars = encode_bars_payload(std::span<const Bar>{});
  std::vector<std::uint8_t> b = bars ? std::move(*bars) : std::vector<std::uint8_t>{};
  if (!page) return b;
  auto p = encode_chart_page(b, {}, kChartPagePrefix, 0, {}, reason);
  return p ? std::move(*p) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> encode_chart_page_answer(std::span<const std::uint8_t> bars_payload,
                                                   std::span<const std::uint8_t> indicator_part, std::uint32_t flags,
                                                   std::int64_t before, ChartPageReason reason,
                                                   const ChartMeta* meta) {
  // Stays empty without metadata, and the page is then encoded with an empty text.
  std::string meta_json;
  if (meta) {
    meta_json.reserve(128);
    json::write_chart_meta_json(meta_json, *meta);
  }
  auto p = encode_chart_page(bars_payload, indicator_part, flags, before, meta_json, reason);
  return p ? std::move(*p) : std::vector<std::uint8_t>{};
}

std::optional<std::vector<std::uint8_t>> deflate_zlib(std::span<const std::uint8_t> data) {
  // uLong has 32 bits on some platforms, where the casts below would cut a larger size short.
  if (data.size() > std::numeric_limits<uLong>::max()) return std::nullopt;
  // Goes in as the buffer's capacity, the worst case for this input, and comes back from compress2
  // as the number of bytes written, which the resize then trims to.
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(bound);
  if (compress2(out.data(), &bound, data.data(), static_cast<uLong>(data.size()), 1) != Z_OK) return std::nullopt;
  out.resize(bound);
  return out;
}

}  // namespace qx::app::charts
