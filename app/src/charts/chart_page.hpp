#pragma once
// The payloads of an earlier page of history: the indicator page "QXC1" and the values
// the chart sessions put into a chart page "QXP1".
//
// "QXC1": magic, u32 column count, then per column a u64 length and one complete
// "QXI1" series payload, no padding. No columns is an empty byte string, not a header.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "charts/chart_sessions.hpp"
#include "qx/math/indicator_spec.hpp"
#include "qx/model/bar_payload.hpp"

namespace qx::app::charts {

// Pages above this size are deflated when the client accepts it.
inline constexpr std::size_t kCompressAbove = 8192;

std::vector<std::uint8_t> encode_indicator_page(std::span<const std::vector<std::uint8_t>> column_payloads);

// In prefix mode a column whose previous form covered the bars held before the page
// sends only its head: the P new values and the old ones up to the last that changed.
IndicatorResult<std::vector<std::uint8_t>> build_indicator_page(const std::vector<IndicatorColumn>& previous,
                                                                const std::vector<IndicatorColumn>& current,
                                                                std::size_t prepended, std::size_t total, bool prefix,
                                                                std::uint32_t market_revision);

// A zero-bar answer: a chart page (flags 1, before 0, no meta) or the bars payload alone.
std::vector<std::uint8_t> empty_chart_page_answer(bool page, ChartPageReason reason);

std::vector<std::uint8_t> encode_chart_page_answer(std::span<const std::uint8_t> bars_payload,
                                                   std::span<const std::uint8_t> indicator_part, std::uint32_t flags,
                                                   std::int64_t before, ChartPageReason reason,
                                                   const ChartMeta* meta);

// zlib format (RFC 1950) at level 1; none when compression fails.
std::optional<std::vector<std::uint8_t>> deflate_zlib(std::span<const std::uint8_t> data);

}  // namespace qx::app::charts
