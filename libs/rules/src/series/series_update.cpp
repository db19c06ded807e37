/*
 * Lists the unresolved take-profit legs that one series update has reached, in plan order, leaving
 * it to the caller to record them in the state.
 */
#include "qx/rules/series/series_update.hpp"

#include <cmath>

namespace qx::rules {

std::vector<TakeProfitHit> take_profits_reached(const TradePlan& plan, const PlanState& state,
                                                const SeriesUpdate& update) {
  std::vector<TakeProfitHit> hits;
  const bool is_long = plan.side == Side::LONG;
  const double close = update.bar.close;
  for (std::size_t i = 0; i < plan.takeProfits.size(); ++i) {
    const TakeProfitLeg& leg = plan.takeProfits[i];
    if (state.resolvedTakeProfits.contains(leg.id)) continue;
    if (const auto* n = leg.level.as_number()) {
      const double level = n->value;
      if (!std::isfinite(level)) continue;
      bool reached = false;
      // TOUCH looks at the path since the last update, so a spike counts: for a long target at
      // 110, a path high of 111 with a close of 108 is a hit here and a miss by close.
      if (plan.exitMode == ExitMode::TOUCH)
        reached = is_long ? update.path_high >= level : update.path_low <= level;
      else
        reached = is_long ? close >= level : close <= level;
      if (reached) hits.push_back({i, level, {}});
    } else {
      const ValueRef& ref = leg.level.as_reference()->ref;
      auto level = update.values.finite(ref);
      // A level without a finite value cannot be reached. Referenced levels are tested against the
      // close in both exit modes.
      if (!level) continue;
      if (is_long ? close >= *level : close <= *level) hits.push_back({i, *level, {ref}});
    }
  }
  return hits;
}

}  // namespace qx::rules
