// Market data shared by the plan benchmarks: a seeded one-minute random walk and one
// extended line drawn across it, so the rules and the plan feed are measured on the same
// kind of input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "qx/model/bar.hpp"
#include "qx/model/drawing.hpp"

namespace qx::bench {

inline constexpr std::int64_t kMinute = 60000;

inline std::vector<Bar> random_walk(std::size_t n, std::int64_t start, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> step(-0.5, 0.5);
  std::vector<Bar> bars;
  bars.reserve(n);
  double price = 100;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price;
    const double close = open + step(rng);
    bars.push_back({start + static_cast<std::int64_t>(i) * kMinute, open, std::max(open, close) + 0.2,
                    std::min(open, close) - 0.2, close, 100});
    price = close;
  }
  return bars;
}

// The line "tl" from 99 at bar `from` to 101 at bar `to`.
inline std::vector<DrawingObject> trend_line(const std::vector<Bar>& bars, std::size_t from, std::size_t to) {
  DrawingObject d;
  d.id = "tl";
  d.kind = DrawingKind::ExtendedLine;
  d.style.line_width = 1.0f;
  d.anchors = {{bars[from].time, 99, std::nullopt}, {bars[to].time, 101, std::nullopt}};
  return {d};
}

}  // namespace qx::bench
