#pragma once
// Where a drawing's named price lines stand at a bar. The line names ("main", "upper",
// "tp", "fib_0.618", ...) are part of the plan language: a plan operand
// drawing:<id>:<line> names one of them, so they are produced exactly as spelled.
// Both functions are pure; a line that cannot be evaluated is simply absent.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "qx/model/drawing.hpp"
#include "qx/model/session.hpp"

namespace qx {

// Line name to price; every stored price is finite. A name produced twice (two levels
// with one key) keeps the later price.
using DrawingLinePrices = std::map<std::string, double>;

// The lines of `drawing` at the fractional bar index `target_index`. Element k of
// `anchor_indices` is the bar index of anchor k, in the same coordinate. `adj_ratio`
// multiplies every anchor price; one that is not finite or not above 1e-12 counts as 1.
DrawingLinePrices drawing_price_at(const DrawingObject& drawing, double target_index,
                                   std::span<const double> anchor_indices, double adj_ratio);

// The fractional bar index of `target` against ascending bar open times: exact at a
// bar, interpolated inside an ordinary gap, snapped to the nearer bar across a wide
// gap (session breaks, weekends), extrapolated by the nominal step outside the list.
// `interval_ms` of 0 or less means unknown. None only for an empty list.
std::optional<double> bar_index_at_time(std::span<const std::int64_t> times, std::int64_t target,
                                        std::int64_t interval_ms);

// The price at index x on the straight line through (i0, p0) and (i1, p1), on a
// logarithmic price axis for `LOG`. None for a degenerate span or a non-finite result.
std::optional<double> interpolate_anchor_price(double i0, double p0, double i1, double p1, double x,
                                               PriceScaleMode mode);

// The reply of evaluating a drawing's prices: one member per line, {} when none.
std::string encode_drawing_line_prices_json(const DrawingLinePrices& lines);

}  // namespace qx
