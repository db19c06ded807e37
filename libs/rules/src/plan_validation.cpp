/*
 * Decides whether a trade plan can be accepted and returns the first refusal met, or nothing when
 * every check passes. validate_plan goes from plain field checks to the shape of each condition,
 * then to the legs and exit levels, and ends with the unit check. Units come from operand_unit,
 * which sorts an operand into a class such as price, volume or plain number; an operand without a
 * class makes the unit check fail. The condition walkers share one pattern, a vector of pointers
 * into the caller's tree, so the tree must outlive the call. No state is kept between calls.
 */
#include "qx/rules/plan_validation.hpp"

#include <charconv>
#include <cmath>
#include <set>

#include "qx/math/indicator_spec.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::rules {

namespace {

// NaN already fails the comparison; the finite test is what turns away positive infinity.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }
bool non_negative(double v) { return std::isfinite(v) && v >= 0.0; }
bool blank(std::string_view s) { return unicode::trim_white_space(s).empty(); }

// Volume is a bar field but not a price, so it falls to the default and gets its own unit in
// operand_unit.
bool is_price_reference(const ValueRef& r) {
  switch (r.kind()) {
    case ValueRef::Kind::LastPrice:
    case ValueRef::Kind::BarOpen:
    case ValueRef::Kind::BarHigh:
    case ValueRef::Kind::BarLow:
    case ValueRef::Kind::BarClose: return true;
    default: return false;
  }
}

// An empty result means that no unit is known, which units_consistent and exit_level_ok both treat
// as a failure. That covers a hash that does not parse, a custom indicator, a kind without a unit
// and an output key the kind does not list.
std::optional<OperandUnit> indicator_unit(const ValueRef& r) {
  auto spec = IndicatorSpec::parse_hash(r.spec_hash());
  if (!spec) return std::nullopt;
  const std::string& key = r.output_key();
  auto any_of = [&](std::initializer_list<std::string_view> keys) {
    for (auto k : keys)
      if (key == k) return true;
    return false;
  };
  using K = BuiltinKind;
  if (spec->is_custom()) return std::nullopt;
  // The index of the active alternative in params is read as a BuiltinKind, so the alternatives
  // and the enumerators must stay in the same order. Reordering one of them alone would give
  // indicators the wrong unit.
  switch (static_cast<K>(spec->params.index())) {
    case K::SMA:
    case K::EMA:
    case K::WMA:
    case K::VWAP:
      if (any_of({"value"})) return OperandUnit::Price;
      break;
    case K::BOLL:
    case K::DONCHIAN:
      if (any_of({"upper", "middle", "lower"})) return OperandUnit::Price;
      break;
    case K::SUPERTREND:
      if (any_of({"value", "up", "down"})) return OperandUnit::Price;
      break;
    case K::EMA_RIBBON:
      if (any_of({"e1", "e2", "e3", "e4"})) return OperandUnit::Price;
      break;
    case K::SESSION_HL:
      if (any_of({"pdh", "pdl", "dopen"})) return OperandUnit::Price;
      break;
    case K::FVG:
    case K::SMC:
      if (any_of({"bull", "bear"})) return OperandUnit::Price;
      break;
    case K::VOL:
      // The average shares the unit of the raw volume, so a test of volume against its own average
      // passes the unit check.
      if (any_of({"ma", "volume"})) return OperandUnit::Volume;
      break;
    case K::RSI:
      if (any_of({"value"})) return OperandUnit::Rsi;
      break;
    case K::MACD:
      if (any_of({"dif", "dea", "hist"})) return OperandUnit::Macd;
      break;
    case K::KDJ:
      if (any_of({"k", "d", "j"})) return OperandUnit::Kdj;
      break;
    case K::ATR:
      if (any_of({"value"})) return OperandUnit::Atr;
      break;
    case K::ADX:
      if (any_of({"adx", "plus_di", "minus_di"})) return OperandUnit::Adx;
      break;
    case K::OBV:
      if (any_of({"value"})) return OperandUnit::Obv;
      break;
    default: break;  // RS has no unit class: its values are ratios to a benchmark
  }
  // Reached when the kind is known but the key is not one of its outputs, for example "upper" on
  // an SMA.
  return std::nullopt;
}

// The whole text has to be one finite number. "0.618" passes, "0.618x" stops before the end,
// "1e999" is out of range, and "inf" parses but fails the finite test.
bool finite_number_text(std::string_view rest) {
  if (rest.empty()) return false;
  double v = 0;
  auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  // A leading '+' is not part of the decimal form from_chars takes.
  return r.ec == std::errc() && r.ptr == rest.data() + rest.size() && std::isfinite(v);
}

// The price lines drawings produce: "mid", "main", "upper", "lower"; the position tools'
// "entry", "tp", "sl"; the range tools' "start", "end"; Fibonacci retracement and
// extension levels "fib_<finite number>", "ext_<finite number>"; "slot_<0..23>".
bool drawing_line_is_price(std::string_view line) {
  for (std::string_view name : {"mid", "main", "upper", "lower", "entry", "tp", "sl", "start", "end"})
    if (line == name) return true;
  // Both prefixes are four characters long, so one offset serves both: "fib_0.618" leaves "0.618",
  // while a bare "fib_" leaves nothing and is refused.
  if (line.starts_with("fib_") || line.starts_with("ext_")) return finite_number_text(line.substr(4));
  if (line.starts_with("slot_")) {
    std::string_view rest = line.substr(5);
    // from_chars takes no plus sign, so one is dropped by hand: "slot_+7" reads as 7. "slot_++7"
    // still fails, and so does "slot_-1", because an unsigned target accepts no minus.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return false;
    unsigned v = 0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    return r.ec == std::errc() && r.ptr == rest.data() + rest.size() && v < 24;
  }
  return false;
}

std::optional<Refusal> validate_test(const ConditionTest& t) {
  bool needs_upper = t.type == Comparison::BETWEEN;
  // One comparison covers both mistakes: BETWEEN without an upper bound, and an upper bound on
  // some other comparison.
  if (needs_upper != t.upper.has_value()) return refusals::plan_between_bounds();
  // References pass here because their value is not known until evaluation; only literal numbers
  // can be judged now.
  auto bad_number = [](const Operand& o) {
    const auto* n = o.as_number();
    return n && !std::isfinite(n->value);
  };
  if (bad_number(t.left) || bad_number(t.right) || (t.upper && bad_number(*t.upper)))
    return refusals::plan_bad_number();
  // Zero is a valid tolerance and means an exact level; negative, NaN and infinite values are
  // refused.
  if (!non_negative(t.toleranceAbs) || !non_negative(t.tolerancePct)) return refusals::plan_tolerance();
  return std::nullopt;
}

// A stop or target has to be comparable with a price, so an RSI or volume output is refused, and
// so is an operand of unknown unit.
bool exit_level_ok(const Operand& o) {
  auto u = operand_unit(o);
  return u && (*u == OperandUnit::Number || *u == OperandUnit::Price);
}

}  // namespace

// Checks the shape and numbers of a condition, not its units. Leaves are visited from left to
// right, so the refusal returned belongs to the first faulty node in reading order.
std::optional<Refusal> validate_condition(const Condition& condition) {
  // Walked with an explicit stack: condition trees come from users and may be deep.
  std::vector<const Condition*> pending{&condition};
  while (!pending.empty()) {
    const Condition* c = pending.back();
    pending.pop_back();
    if (const auto* g = c->as_group()) {
      if (g->conditions.empty()) return refusals::plan_empty_group();
      // The stack hands back the last pointer pushed, so members go on in reverse: for A, B, C the
      // order pushed is C, B, A and A is examined first.
      for (auto it = g->conditions.rbegin(); it != g->conditions.rend(); ++it) pending.push_back(&*it);
    } else if (auto m = validate_test(*c->as_test())) {
      return m;
    }
  }
  return std::nullopt;
}

// Gives the unit class of one operand, or nothing when it has none. An operand that is not a
// number is taken to be a reference, so a further operand form would need its own branch before
// the dereference.
std::optional<OperandUnit> operand_unit(const Operand& operand) {
  if (operand.as_number()) return OperandUnit::Number;
  const ValueRef& r = operand.as_reference()->ref;
  if (is_price_reference(r)) return OperandUnit::Price;
  switch (r.kind()) {
    case ValueRef::Kind::BarVolume: return OperandUnit::Volume;
    case ValueRef::Kind::Indicator: return indicator_unit(r);
    case ValueRef::Kind::Drawing:
      if (drawing_line_is_price(r.line())) return OperandUnit::Price;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Compares units within each test, not across the tree: RSI above 70 joined with close above 100
// is consistent, while close above RSI is not. Only a yes or no comes out, so the order of the
// walk does not matter.
bool units_consistent(const Condition& condition) {
  std::vector<const Condition*> pending{&condition};
  while (!pending.empty()) {
    const Condition* c = pending.back();
    pending.pop_back();
    if (const auto* g = c->as_group()) {
      for (const auto& m : g->conditions) pending.push_back(&m);
      continue;
    }
    const auto& t = *c->as_test();
    // Declared inside the loop so that each test starts without a unit; moved outside, a price
    // test followed by an RSI test would be refused.
    std::optional<OperandUnit> seen;
    const Operand* operands[3] = {&t.left, &t.right, t.upper ? &*t.upper : nullptr};
    for (const Operand* o : operands) {
      if (!o) continue;
      auto u = operand_unit(*o);
      if (!u) return false;
      // A plain number fits beside any unit, so it neither sets nor contradicts the one seen.
      if (*u == OperandUnit::Number) continue;
      if (seen && *seen != *u) return false;
      seen = u;
    }
  }
  return true;
}

// Applies the condition check to the entry logic and to every scale-in, and the stricter exit
// level rule to the stop and the targets.
bool units_consistent(const TradePlan& plan) {
  if (!units_consistent(plan.logic)) return false;
  for (const auto& leg : plan.scaleIns)
    if (!units_consistent(leg.condition)) return false;
  if (plan.stopLoss && !exit_level_ok(*plan.stopLoss)) return false;
  for (const auto& tp : plan.takeProfits)
    if (!exit_level_ok(tp.level)) return false;
  return true;
}

// Returns the first positive number that a test sets against a price reference, searching from
// left to right; for close above 100 that is 100. The upper operand is not looked at, so close
// BETWEEN 5 and 10 gives 5.
std::optional<double> has_price_level(const Condition& condition) {
  std::vector<const Condition*> pending{&condition};
  while (!pending.empty()) {
    const Condition* c = pending.back();
    pending.pop_back();
    if (const auto* g = c->as_group()) {
      for (auto it = g->conditions.rbegin(); it != g->conditions.rend(); ++it) pending.push_back(&*it);
      continue;
    }
    const auto& t = *c->as_test();
    auto price_ref = [](const Operand& o) { return o.as_reference() && is_price_reference(o.as_reference()->ref); };
    auto positive_number = [](const Operand& o) -> std::optional<double> {
      if (const auto* n = o.as_number(); n && positive(n->value)) return n->value;
      return std::nullopt;
    };
    if (price_ref(t.left))
      if (auto v = positive_number(t.right)) return v;
    if (price_ref(t.right))
      if (auto v = positive_number(t.left)) return v;
  }
  return std::nullopt;
}

// The order of the checks decides which refusal a plan with several faults gets, so moving a check
// changes what the caller sees.
std::optional<Refusal> validate_plan(const TradePlan& plan) {
  if (blank(plan.id) || blank(plan.name)) return refusals::plan_needs_name();
  if (!positive(plan.initialQty)) return refusals::plan_initial_qty();
  if (plan.account) {
    if (!positive(plan.account->equity)) return refusals::plan_equity();
    // The limit is optional; when present it must be above 0 and at most 100.
    if (plan.account->maxRiskPct && !(positive(*plan.account->maxRiskPct) && *plan.account->maxRiskPct <= 100.0))
      return refusals::plan_max_risk();
  }
  // A cooldown of zero matters only under the cooldown policy; other repeat modes ignore the field
  // here.
  if (plan.triggerPolicy.repeat == TriggerRepeat::CooldownSeconds && plan.triggerPolicy.cooldownSec == 0)
    return refusals::plan_cooldown();
  if (plan.scope.session && !supports_session_filter(plan.scope.symbol, *plan.scope.session, plan.scope.timeframe))
    return refusals::plan_no_session_filter();
  if (auto m = validate_condition(plan.logic)) return m;

  std::set<std::string> scale_ids;
  for (const auto& leg : plan.scaleIns) {
    // insert reports false for an id already in the set, so duplicates and blanks share one
    // refusal. Targets use a separate set, so a scale-in and a target may carry the same id.
    if (blank(leg.id) || !scale_ids.insert(leg.id).second) return refusals::plan_scale_in_id();
    if (!positive(leg.qty)) return refusals::plan_scale_in_qty();
    if (auto m = validate_condition(leg.condition)) return m;
  }

  // Null both when there is no stop and when the stop is a reference; in either case the price and
  // order checks below are skipped.
  const OperandNumber* stop = plan.stopLoss ? plan.stopLoss->as_number() : nullptr;
  if (stop && !positive(stop->value)) return refusals::plan_stop_price();

  std::set<std::string> tp_ids;
  for (const auto& tp : plan.takeProfits) {
    if (blank(tp.id) || !tp_ids.insert(tp.id).second) return refusals::plan_take_profit_id();
    const OperandNumber* level = tp.level.as_number();
    if (level && !positive(level->value)) return refusals::plan_take_profit_price();
    switch (tp.sizeMode) {
      case TakeProfitSizeMode::PERCENT:
        if (!(positive(tp.sizeValue) && tp.sizeValue <= 100.0)) return refusals::plan_take_profit_percent();
        break;
      case TakeProfitSizeMode::SHARES:
        if (!positive(tp.sizeValue)) return refusals::plan_take_profit_shares();
        break;
      // Zero is accepted in this mode, unlike the two above.
      case TakeProfitSizeMode::REMAINING:
        if (!non_negative(tp.sizeValue)) return refusals::plan_take_profit_size();
        break;
    }
    // The order can be checked only between two literal numbers, since a referenced level moves
    // with the market. For a long plan with its stop at 95 a target must be above 95; for a short
    // plan with its stop at 105 it must be below 105. Equal levels are refused.
    if (stop && level) {
      bool ordered = plan.side == Side::LONG ? level->value > stop->value : level->value < stop->value;
      if (!ordered) return refusals::plan_level_order();
    }
  }

  // Comes last, so a plan with both an empty group and mixed units is refused for the empty group.
  if (!units_consistent(plan)) return refusals::plan_units();
  return std::nullopt;
}

}  // namespace qx::rules
