#pragma once
// Advances one trade plan by one accepted series update: entries while waiting; exits
// and scale-ins while a position is managed. The position is simulated - fills, open and
// entered quantity, average price, realized result, price extremes - and every event
// becomes a signal. Never fails: stale, unsound or gated updates are ignored.

#include <cstdint>
#include <vector>

#include "qx/model/plan.hpp"
#include "qx/model/plan_signal.hpp"
#include "qx/model/plan_state.hpp"
#include "qx/rules/series/series_update.hpp"

namespace qx::rules {

// A quantity at or below this is no quantity at all.
inline constexpr double kQtyEpsilon = 1e-9;

// Rounded to 4 places (quantities, prices) or 2 (money), halves away from zero. A value
// too large to scale is kept as it is.
double round_qty(double x);
double round_money(double x);

// `state` is changed in place; the signals come back in the order they happened. `now`
// is the caller's wall-clock time in UTC milliseconds.
std::vector<Signal> plan_step(PlanState& state, const TradePlan& plan, const SeriesUpdate& update,
                              std::int64_t now);

}  // namespace qx::rules
