#pragma once
// Small builders shared by the rules tests: operands and tests from short texts, plans
// from JSON, hand-made series updates, and readable signal output on failure.

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "qx/model/plan.hpp"
#include "qx/model/plan_signal.hpp"
#include "qx/model/plan_state.hpp"
#include "qx/rules/series/series_update.hpp"
#include "qx/rules/series/value_map.hpp"

namespace qx {

inline void PrintTo(const ValueRef& r, std::ostream* os) { *os << r.to_string(); }

inline void PrintTo(const Signal& s, std::ostream* os) {
  std::string out;
  json::write_signal_json(out, s);
  *os << out;
}

inline void PrintTo(const PlanState& s, std::ostream* os) {
  std::string out;
  json::write_plan_state_json(out, s);
  *os << out;
}

}  // namespace qx

namespace qx::rules::fixtures {

inline ValueRef vr(std::string_view text) {
  auto r = ValueRef::parse(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : ValueRef{};
}

inline Operand ref(std::string_view text) { return Operand::reference(vr(text)); }
inline Operand num(double v) { return Operand::number(v); }

inline Condition cmp(Comparison type, Operand left, Operand right, double tol_abs = 0, double tol_pct = 0) {
  ConditionTest t;
  t.type = type;
  t.left = std::move(left);
  t.right = std::move(right);
  t.toleranceAbs = tol_abs;
  t.tolerancePct = tol_pct;
  return Condition::test(std::move(t));
}

inline Condition between(Operand left, Operand lower, Operand upper) {
  ConditionTest t;
  t.type = Comparison::BETWEEN;
  t.left = std::move(left);
  t.right = std::move(lower);
  t.upper = std::move(upper);
  return Condition::test(std::move(t));
}

inline Condition group(Logic op, std::vector<Condition> members) { return Condition::group(op, std::move(members)); }

inline ValueMap values(std::initializer_list<std::pair<std::string_view, double>> entries) {
  ValueMap::Map m;
  for (const auto& [text, v] : entries) m[vr(text)] = v;
  return ValueMap(std::move(m));
}

inline TradePlan plan_from(std::string_view json) {
  auto p = json::read_trade_plan_json(json);
  EXPECT_TRUE(p) << json << ": " << (p ? "" : p.error().text());
  return p ? *p : TradePlan{};
}

// A valid, enabled LONG plan with a placeholder entry; tests set what they exercise.
inline TradePlan base_plan() {
  return plan_from(
      R"({"id":"p1","name":"Breakout","enabled":true,)"
      R"("scope":{"symbol":"US:NASDAQ:AAPL","timeframe":"1h","adjustment":"NONE"},)"
      R"("side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"price:last"},"right":{"value":1000000}}})");
}

inline Bar bar(std::int64_t time, double open, double high, double low, double close, double volume = 10) {
  return Bar{time, open, high, low, close, volume};
}

// An update of `b` whose traversed range is the whole bar; the flags say a new tick.
inline SeriesUpdate tick(const Bar& b, ValueMap now = {}, ValueMap prev = {}) {
  SeriesUpdate u;
  u.bar = b;
  u.path_low = b.low;
  u.path_high = b.high;
  u.values = std::move(now);
  u.prev_tick_values = prev;
  u.prev_bar_values = std::move(prev);
  u.closed = false;
  u.changed = true;
  u.fresh = false;
  u.new_bar = true;
  return u;
}

}  // namespace qx::rules::fixtures
