#pragma once
// The binary form in which computed indicator series travel to the chart engine:
// a 24-byte header, a JSON directory naming each series, zero padding to an 8-byte
// boundary, then every series' values as little-endian binary64, block after block.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "qx/math/indicator_spec.hpp"

namespace qx {

// One output series handed to the encoder; the encoder only reads it.
struct IndicatorSeries {
  std::string specHash;
  std::string outputKey;
  std::string valueRef;  // "indicator:<spec key>:<output key>", formed by the caller
  std::vector<double> values;
};

// Every failure is IndicatorError::Wire. A total size that passes the format's limits but
// exceeds `max_bytes` or cannot be allocated fails with "payload allocation failed"
// instead of ending the program.
IndicatorResult<std::vector<std::uint8_t>> encode_indicator_series(
    std::uint64_t bar_count, std::span<const IndicatorSeries> series, std::uint32_t market_revision,
    std::uint64_t max_bytes = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()));

}  // namespace qx
