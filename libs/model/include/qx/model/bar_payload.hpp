#pragma once
// The binary forms in which bar series reach the chart front end.
//
// Bars payload "QXB1", 16 + 48 * n bytes, little-endian, no padding:
//   0 magic "QXB1" | 4 version u32 = 1 | 8 count u32 | 12 flags u32
//   16 + 8n * c: six columns of n f64 each: time, open, high, low, close, volume
// Flags: bit 0 always set; bit 1 marks a market revision, carried in bits 2-31.
// Columnar so the reader can view each column as a float array without copying.
//
// Chart page "QXP1", 32 + B + I + M bytes:
//   0 magic "QXP1" | 4 B u32 | 8 I u32 | 12 flags u32 | 16 before i64 | 24 M u32
//   28 reason u32 | 32 bars payload (B) | indicator payload (I) | meta JSON (M)

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/bar.hpp"

namespace qx {

// A count or a section that does not fit its 32-bit length field. Truncating it would
// hand the reader a payload whose lengths disagree with its bytes, so it is refused.
enum class PayloadError : std::uint8_t { TooManyBars, SectionTooLong };

std::string_view payload_error_message(PayloadError e);

using PayloadBytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kChartPagePrefix = 1u;                // bars go before the held ones
inline constexpr std::uint32_t kChartPageCompressedIndicators = 2u;  // indicator section is zlib

// Why a chart page carries what it carries.
enum class ChartPageReason : std::uint32_t {
  EarlierBars = 0,    // the page carries earlier bars
  HistoryStart = 1,   // the source's history starts here
  Retention = 2,      // the source's retention limit
  SessionFull = 3,    // the chart session already holds its maximum of bars
  NoSession = 4,      // no page can be built for the session as it is now
  NoEarlierBars = 5,  // no earlier bars for any other reason
};

// Flags 1.
tl::expected<PayloadBytes, PayloadError> encode_bars_payload(std::span<const Bar> bars);

// Flags revision * 4 + 3 in 32-bit wrap-around: revisions from 2^30 on lose their top bits.
tl::expected<PayloadBytes, PayloadError> encode_bars_payload_with_revision(std::span<const Bar> bars,
                                                                           std::uint32_t market_revision);

// Writes the values given and copies the three sections as they are.
tl::expected<PayloadBytes, PayloadError> encode_chart_page(std::span<const std::uint8_t> bars_payload,
                                                           std::span<const std::uint8_t> indicator_payload,
                                                           std::uint32_t flags, std::int64_t before,
                                                           std::string_view meta_json, ChartPageReason reason);

}  // namespace qx
