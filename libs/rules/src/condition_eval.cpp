/*
 * Walks a condition tree recursively: groups combine the results of their members, and tests
 * compare two or three operand values read from the current and previous maps. Evaluation writes
 * only to the caller's sequence map, so the same tree can give a different answer on the next
 * update. The readiness checks and the reference collection walk the same trees without touching
 * that map. Evaluation treats a missing value as no match, whereas readiness tells the caller that
 * the value is missing.
 */
#include "qx/rules/condition_eval.hpp"

#include <algorithm>
#include <cmath>

namespace qx::rules {

namespace {

using Refs = std::vector<ValueRef>;

// Keeps first-seen order, which a set would lose; the linear search relies on the lists being
// short.
void add_unique(Refs& list, const ValueRef& r) {
  if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
}

// The pointer refers into the operand, so it is valid only as long as the operand is; null means a
// plain number.
const ValueRef* ref_of(const Operand& o) {
  const auto* r = o.as_reference();
  return r ? &r->ref : nullptr;
}

// A number stands for itself; a reference reads the map. Only finite values count.
std::optional<double> value_of(const Operand& o, const ValueMap& map) {
  if (const auto* n = o.as_number()) {
    if (!std::isfinite(n->value)) return std::nullopt;
    return n->value;
  }
  // An operand that is not a number must be a reference, as the pointer is used unchecked. A
  // missing entry and a NaN entry both come back as nothing.
  return map.finite(o.as_reference()->ref);
}

bool is_indicator(const Operand& o) {
  const ValueRef* r = ref_of(o);
  return r && r->is_indicator();
}

bool is_last_price(const Operand& o) {
  const ValueRef* r = ref_of(o);
  return r && r->kind() == ValueRef::Kind::LastPrice;
}

// Holds references to the caller's maps and progress, so it must not outlive the call that creates
// it.
struct Evaluator {
  const ValueMap& current;
  const ValueMap& previous;
  double low;
  double high;
  SequenceSteps& steps;

  std::optional<Refs> eval(const Condition& c, const std::string& path) {
    if (const auto* t = c.as_test()) return eval_test(*t);
    const auto& g = *c.as_group();
    if (g.op == Logic::SEQUENCE) return eval_sequence(g, path);
    Refs merged;
    std::size_t matched = 0;
    for (std::size_t i = 0; i < g.conditions.size(); ++i) {
      auto r = eval(g.conditions[i], member_path(path, i));
      if (!r) continue;
      ++matched;
      for (const ValueRef& ref : *r) add_unique(merged, ref);
    }
    // With no members AND matches with an empty list, while OR does not match.
    const bool match = g.op == Logic::AND ? matched == g.conditions.size() : matched > 0;
    if (!match) return std::nullopt;
    return merged;
  }

  // Extends the path by the member's index: member 1 of the group at "0" is "0.1". Stored progress
  // is found by this text, so reordering members would attach it to another group.
  static std::string member_path(const std::string& path, std::size_t i) {
    std::string p = path;
    p += '.';
    p += std::to_string(i);
    return p;
  }

  // Tests only the member whose turn it is, so one evaluation advances a sequence by at most one
  // step, even if the next member would match too.
  std::optional<Refs> eval_sequence(const ConditionGroup& g, const std::string& path) {
    auto it = steps.find(path);
    const std::uint64_t k = it == steps.end() ? 0 : it->second.next;
    // Covers an empty group and a stored step beyond the end of the group.
    if (k >= g.conditions.size()) return std::nullopt;
    auto member = eval(g.conditions[static_cast<std::size_t>(k)], member_path(path, static_cast<std::size_t>(k)));
    if (!member) return std::nullopt;
    // The member may itself have added entries; look the group's own entry up again.
    Refs gathered;
    if (auto own = steps.find(path); own != steps.end()) {
      gathered = std::move(own->second.refs);
      steps.erase(own);
    }
    for (const ValueRef& r : *member) add_unique(gathered, r);
    // The group's entry is already erased here, so the next evaluation starts again at member 0.
    // With three members, the first two matches store steps 1 and 2, and the third returns the
    // references of all three.
    if (k + 1 == g.conditions.size()) return gathered;
    steps[path] = SequenceProgress{k + 1, std::move(gathered)};
    return std::nullopt;
  }

  std::optional<Refs> eval_test(const ConditionTest& t) {
    auto l = value_of(t.left, current);
    auto r = value_of(t.right, current);
    if (!l || !r) return std::nullopt;
    bool match = false;
    switch (t.type) {
      case Comparison::GT: match = *l > *r; break;
      case Comparison::LT: match = *l < *r; break;
      // The bounds may come in either order and are inclusive: 105 lies between 110 and 100.
      case Comparison::BETWEEN: {
        if (!t.upper) break;
        auto u = value_of(*t.upper, current);
        if (!u) break;
        const double lo = std::min(*r, *u);
        const double hi = std::max(*r, *u);
        match = lo <= *l && *l <= hi;
        break;
      }
      case Comparison::CROSS_UP:
      case Comparison::CROSS_DOWN: {
        auto pl = value_of(t.left, previous);
        auto pr = value_of(t.right, previous);
        if (!pl || !pr) break;
        // Equality counts as the starting side only: 100 to 101 against a steady 100 crosses up,
        // 99 to 100 does not yet.
        match = t.type == Comparison::CROSS_UP ? (*l > *r && *pl <= *pr) : (*l < *r && *pl >= *pr);
        break;
      }
      case Comparison::TOUCH: match = touches(t, *l, *r); break;
    }
    if (!match) return std::nullopt;
    Refs refs;
    // An upper operand's reference is reported whenever it is set, whatever the comparison.
    for (const Operand* o : {&t.left, &t.right, t.upper ? &*t.upper : nullptr})
      if (o)
        if (const ValueRef* ref = ref_of(*o)) add_unique(refs, *ref);
    return refs;
  }

  bool touches(const ConditionTest& t, double l, double r) const {
    // The tolerance percentage is a fraction (0.01 is one per cent).
    const double m = std::max(t.toleranceAbs, std::fabs(r) * t.tolerancePct);
    // The range must overlap the band around the level. For level 200, toleranceAbs 0.5 and
    // tolerancePct 0.01 the margin is 2, so a range of 197 to 199 touches because 199 reaches 198.
    if (is_last_price(t.left) && !is_indicator(t.right)) return low <= r + m && high >= r - m;
    if (r - m <= l && l <= r + m) return true;
    // A line can be jumped between two samples; a sign change of the distance counts.
    if (is_indicator(t.left) || (is_last_price(t.left) && is_indicator(t.right))) {
      auto pl = value_of(t.left, previous);
      auto pr = value_of(t.right, previous);
      // With a margin of 0.5, going from 99 against 100 to 103 against 101 misses the band but
      // still counts. Without previous values only the band decides.
      if (pl && pr) return (l > r && *pl < *pr) || (l < r && *pl > *pr);
    }
    return false;
  }
};

// TOUCH is ready without previous values, since it can still match on its band.
bool ready_test(const ConditionTest& t, const ValueMap& current, const ValueMap& previous) {
  if (!value_of(t.left, current) || !value_of(t.right, current)) return false;
  if (t.upper && !value_of(*t.upper, current)) return false;
  if (t.type == Comparison::CROSS_UP || t.type == Comparison::CROSS_DOWN)
    return value_of(t.left, previous) && value_of(t.right, previous);
  return true;
}

// Members of a sequence whose turn has not come must be ready too.
bool ready(const Condition& c, const ValueMap& current, const ValueMap& previous) {
  if (const auto* t = c.as_test()) return ready_test(*t, current, previous);
  for (const Condition& m : c.as_group()->conditions)
    if (!ready(m, current, previous)) return false;
  return true;
}

void collect(const Condition& c, std::unordered_set<ValueRef>& out) {
  if (const auto* g = c.as_group()) {
    for (const Condition& m : g->conditions) collect(m, out);
    return;
  }
  const auto& t = *c.as_test();
  for (const Operand* o : {&t.left, &t.right, t.upper ? &*t.upper : nullptr})
    if (o)
      if (const ValueRef* r = ref_of(*o)) out.insert(*r);
}

}  // namespace

// The prefix keeps these keys apart from those under the entry path, as both share one progress
// map.
std::string scale_in_path(std::size_t k) { return "add." + std::to_string(k); }

std::optional<std::vector<ValueRef>> evaluate_condition_tree(const Condition& condition, const ValueMap& current,
                                                             const ValueMap& previous, double low, double high,
                                                             SequenceSteps& steps, std::string_view root_path) {
  Evaluator e{current, previous, low, high, steps};
  return e.eval(condition, std::string(root_path));
}

bool inputs_ready(const Condition& condition, const SeriesUpdate& update, const ValueMap& previous) {
  return ready(condition, update.values, previous);
}

bool inputs_ready(const PlanState& state, const TradePlan& plan, const SeriesUpdate& update) {
  // Presence is enough for exit levels: a level without a finite value simply is not hit.
  if (plan.stopLoss)
    if (const ValueRef* r = ref_of(*plan.stopLoss); r && !update.values.contains(*r)) return false;
  for (const TakeProfitLeg& leg : plan.takeProfits) {
    // Resolved legs are no longer tested, so their missing levels must not hold the plan back.
    if (state.resolvedTakeProfits.contains(leg.id)) continue;
    if (const ValueRef* r = ref_of(leg.level); r && !update.values.contains(*r)) return false;
  }
  if (plan.scaleIns.empty()) return true;
  // The same choice of map as the plan step makes when it evaluates these conditions.
  const ValueMap& previous =
      plan.evaluationMode == EvaluationMode::ON_TICK ? update.prev_tick_values : update.prev_bar_values;
  for (const ScaleInLeg& leg : plan.scaleIns) {
    if (state.triggeredScaleIns.contains(leg.id)) continue;
    if (!inputs_ready(leg.condition, update, previous)) return false;
  }
  return true;
}

// Takes no plan state, so legs already triggered or resolved still contribute their references.
std::unordered_set<ValueRef> references(const TradePlan& plan) {
  std::unordered_set<ValueRef> out;
  collect(plan.logic, out);
  for (const ScaleInLeg& leg : plan.scaleIns) collect(leg.condition, out);
  if (plan.stopLoss)
    if (const ValueRef* r = ref_of(*plan.stopLoss)) out.insert(*r);
  for (const TakeProfitLeg& leg : plan.takeProfits)
    if (const ValueRef* r = ref_of(leg.level)) out.insert(*r);
  return out;
}

}  // namespace qx::rules
