#pragma once
// Evaluating a plan's condition trees against the values of a plan series. A match
// reports the references that took part in it; SEQUENCE groups keep their progress
// between evaluations in a map keyed by the group's position in the tree.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qx/model/plan.hpp"
#include "qx/model/plan_condition.hpp"
#include "qx/model/plan_state.hpp"
#include "qx/model/value_ref.hpp"
#include "qx/rules/series/series_update.hpp"
#include "qx/rules/series/value_map.hpp"

namespace qx::rules {

using SequenceSteps = std::map<std::string, SequenceProgress>;

// The path of the plan's entry logic, and of the condition of its scale-in leg `k`.
inline constexpr std::string_view kEntryPath = "0";
std::string scale_in_path(std::size_t k);

// Present exactly when the tree matches: the references involved, each once, in
// first-seen order (an empty list is a match). `low` and `high` are the price range a
// TOUCH of the last price is tested against. Every member of AND and OR is evaluated,
// so sequences nested anywhere advance whatever the group's outcome.
std::optional<std::vector<ValueRef>> evaluate_condition_tree(const Condition& condition, const ValueMap& current,
                                                             const ValueMap& previous, double low, double high,
                                                             SequenceSteps& steps, std::string_view root_path);

// Every operand the tree reads has a finite value now; crosses also need their previous
// left and right values.
bool inputs_ready(const Condition& condition, const SeriesUpdate& update, const ValueMap& previous);

// What a managed plan needs: its unresolved exit levels present, and the conditions of
// its untriggered scale-in legs ready against the previous map of its evaluation mode.
bool inputs_ready(const PlanState& state, const TradePlan& plan, const SeriesUpdate& update);

// Every reference any operand of the plan reads.
std::unordered_set<ValueRef> references(const TradePlan& plan);

}  // namespace qx::rules
