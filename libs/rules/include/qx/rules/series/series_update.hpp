#pragma once
// One accepted bar update of a plan series, as the condition evaluator and the plan
// step read it, and the test of which take-profit legs such an update reaches.

#include <cstddef>
#include <vector>

#include "qx/model/bar.hpp"
#include "qx/model/plan.hpp"
#include "qx/model/plan_state.hpp"
#include "qx/model/value_ref.hpp"
#include "qx/rules/series/value_map.hpp"

namespace qx::rules {

struct SeriesUpdate {
  Bar bar;
  // The price range traversed since the previous accepted update.
  double path_low = 0.0;
  double path_high = 0.0;
  ValueMap values;            // after this update
  ValueMap prev_tick_values;  // after the previous accepted update
  ValueMap prev_bar_values;   // at the end of the previous bar
  bool closed = false;        // the bar was fed as finished
  bool changed = false;       // differs from the previous accepted bar in time or any field
  bool fresh = false;         // the first accepted update after the series was built
  bool new_bar = false;       // no previous bar, or a different bar time
};

struct TakeProfitHit {
  std::size_t leg = 0;          // position in the plan's takeProfits
  double level = 0.0;           // the level that was reached
  std::vector<ValueRef> refs;  // the level's reference; empty for a numeric level
};

// The unresolved take-profit legs that the update reaches, in plan order. A numeric level
// is compared with the close (SAMPLED_PRICE) or with the traversed range (TOUCH); a
// reference level always with the close, since its value is known only at the sample.
std::vector<TakeProfitHit> take_profits_reached(const TradePlan& plan, const PlanState& state,
                                                const SeriesUpdate& update);

}  // namespace qx::rules
