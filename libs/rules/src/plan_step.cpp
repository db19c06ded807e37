#include "qx/rules/plan_step.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "qx/math/time_arith.hpp"
#include "qx/rules/condition_eval.hpp"
#include "qx/rules/plan_validation.hpp"

namespace qx::rules {

namespace {

double round_places(double x, double scale) {
  const double scaled = x * scale;
  // Beyond the range where scaling is finite there are no decimals left to round.
  if (!std::isfinite(scaled)) return x;
  return std::round(scaled) / scale;
}

bool positive_qty(double q) { return q > kQtyEpsilon; }

// A key that orders doubles by their IEEE total order (-0 before +0), so that the
// ordering of targets is strict and the same on every machine.
std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Finite prices, a volume that is NaN or a finite value not below zero, and a range that
// holds the open and the close.
bool sound_bar(const Bar& b) {
  if (!std::isfinite(b.open) || !std::isfinite(b.high) || !std::isfinite(b.low) || !std::isfinite(b.close))
    return false;
  if (!std::isnan(b.volume) && !(std::isfinite(b.volume) && b.volume >= 0.0)) return false;
  return b.low <= std::min(b.open, b.close) && b.high >= std::max(b.open, b.close);
}

// The bar as a checkpoint keeps it. A source without volumes sends NaN, which a stored
// state cannot hold (it would not read back) and which never equals itself, so every
// replay of the bar would look new; the checkpoint only tells bars apart, and an
// unknown volume cannot help with that, so it keeps zero instead.
Bar checkpoint_bar(const Bar& b) {
  Bar c = b;
  if (std::isnan(c.volume)) c.volume = 0.0;
  return c;
}

struct StopHit {
  double level = 0.0;
  bool numeric = false;
  std::vector<ValueRef> refs;
};

class Step {
 public:
  Step(PlanState& state, const TradePlan& plan, const SeriesUpdate& update, std::int64_t now)
      : s_(state),
        plan_(plan),
        u_(update),
        now_(now),
        is_long_(plan.side == Side::LONG),
        sign_(is_long_ ? 1.0 : -1.0),
        on_tick_(plan.evaluationMode == EvaluationMode::ON_TICK),
        low_(on_tick_ ? update.path_low : update.bar.low),
        high_(on_tick_ ? update.path_high : update.bar.high),
        previous_(on_tick_ ? update.prev_tick_values : update.prev_bar_values) {}

  std::vector<Signal> run() {
    if (!plan_.enabled || s_.stage == PlanStage::COMPLETED) return {};
    if (!sound_bar(u_.bar)) return {};
    if (stale()) return {};
    if (s_.stage == PlanStage::MANAGING)
      manage();
    else
      wait();
    if (!out_.empty()) mark_checkpoint();
    return std::move(out_);
  }

 private:
  // An update the plan has already acted on (or an older one) must not act twice.
  bool stale() const {
    if (!s_.checkpoint) return false;
    const auto& [bar, was_closed] = *s_.checkpoint;
    if (u_.bar.time < bar.time) return true;
    if (u_.bar.time > bar.time) return false;
    if (was_closed) return true;
    if (!(checkpoint_bar(u_.bar) == bar)) return false;
    // The same forming bar again: a series rebuilt from history replays it first.
    if (u_.fresh) return true;
    return !u_.changed;
  }

  bool gate_open() const { return on_tick_ ? u_.changed : u_.closed; }

  void mark_checkpoint() { s_.checkpoint = PlanCheckpoint{checkpoint_bar(u_.bar), u_.closed}; }

  bool entry_allowed() const {
    switch (plan_.triggerPolicy.repeat) {
      case TriggerRepeat::Once: return !s_.lastEntryMs.has_value();
      case TriggerRepeat::OncePerBar: return !s_.lastEntryBar || *s_.lastEntryBar != u_.bar.time;
      case TriggerRepeat::CooldownSeconds: {
        if (!s_.lastEntryMs) return true;
        const std::int64_t waited = math::sat_sub(now_, *s_.lastEntryMs);
        return waited >= static_cast<std::int64_t>(plan_.triggerPolicy.cooldownSec) * 1000;
      }
    }
    return false;
  }

  PlanStage finished_stage() const {
    return plan_.triggerPolicy.repeat == TriggerRepeat::Once ? PlanStage::COMPLETED : PlanStage::WAITING;
  }

  // A condition that names a price level fills there when the evaluated range reached it;
  // otherwise the bar had already moved past it and the close is what was available.
  double fill_price(const Condition& c) const {
    if (auto level = has_price_level(c); level && low_ - kQtyEpsilon <= *level && *level <= high_ + kQtyEpsilon)
      return *level;
    return u_.bar.close;
  }

  double exit_profit(double qty, double price) const {
    if (!s_.avgEntryPrice) return 0.0;
    return round_money((price - *s_.avgEntryPrice) * sign_ * qty);
  }

  Signal signal(SignalKind kind, std::string leg_id) const {
    Signal sig;
    sig.planId = plan_.id;
    sig.name = plan_.name;
    sig.scope = plan_.scope;
    sig.side = plan_.side;
    sig.sound = plan_.sound;
    sig.kind = kind;
    sig.legId = std::move(leg_id);
    sig.price = u_.bar.close;
    sig.barTime = u_.bar.time;
    sig.recovered = false;
    sig.atMs = now_;
    if (kind != SignalKind::ENTRY && kind != SignalKind::SCALE_IN) sig.exitMode = plan_.exitMode;
    return sig;
  }

  // Completes a signal with the position as it stands after the event.
  void emit(Signal sig) {
    sig.values = u_.values.values_of(sig.references);
    sig.positionQtyAfter = s_.openQty;
    sig.avgEntryAfter = s_.avgEntryPrice;
    sig.holdingHigh = s_.holdingHigh;
    sig.holdingLow = s_.holdingLow;
    out_.push_back(std::move(sig));
  }

  void record_fill(const std::string& leg_id, SignalKind kind, double price, double qty) {
    s_.fills.push_back(PlanPositionFill{leg_id, kind, price, qty, now_, u_.bar.time});
  }

  // ---- waiting ------------------------------------------------------------------------

  void wait() {
    if (!gate_open()) return;
    const SequenceSteps before = s_.steps;
    auto matched = evaluate_condition_tree(plan_.logic, u_.values, previous_, low_, high_, s_.steps, kEntryPath);
    if (matched && entry_allowed()) {
      enter(std::move(*matched));
      return;
    }
    if (s_.steps != before) mark_checkpoint();
  }

  void enter(std::vector<ValueRef> refs) {
    const double price = fill_price(plan_.logic);
    s_.lastEntryBar = u_.bar.time;
    s_.lastEntryMs = now_;
    s_.steps.clear();
    s_.triggeredScaleIns.clear();
    s_.resolvedTakeProfits.clear();
    s_.fills.clear();
    s_.realizedPnl = 0.0;
    s_.openQty = s_.totalEnteredQty = round_qty(plan_.initialQty);
    s_.avgEntryPrice = price;
    s_.holdingHigh = std::max(price, u_.bar.close);
    s_.holdingLow = std::min(price, u_.bar.close);
    record_fill("E1", SignalKind::ENTRY, price, plan_.initialQty);

    Signal sig = signal(SignalKind::ENTRY, "E1");
    sig.condition = plan_.logic;
    sig.exitThreshold = price;
    sig.qty = plan_.initialQty;
    sig.references = std::move(refs);
    emit(std::move(sig));

    const bool has_legs = !plan_.scaleIns.empty() || plan_.stopLoss || !plan_.takeProfits.empty();
    s_.stage = has_legs ? PlanStage::MANAGING : finished_stage();
  }

  // ---- managing -----------------------------------------------------------------------

  void manage() {
    s_.holdingHigh = s_.holdingHigh ? std::max(*s_.holdingHigh, u_.bar.high) : u_.bar.high;
    s_.holdingLow = s_.holdingLow ? std::min(*s_.holdingLow, u_.bar.low) : u_.bar.low;

    bool finished = resolve_exits() || !positive_qty(s_.openQty);
    if (!finished) {
      if (gate_open()) scale_ins();
      const bool nothing_left = s_.triggeredScaleIns.size() >= plan_.scaleIns.size() && !plan_.stopLoss &&
                                s_.resolvedTakeProfits.size() >= plan_.takeProfits.size();
      finished = !positive_qty(s_.openQty) || nothing_left;
    }
    if (finished) s_.stage = finished_stage();
  }

  void scale_ins() {
    const SequenceSteps before = s_.steps;
    for (std::size_t k = 0; k < plan_.scaleIns.size(); ++k) {
      const ScaleInLeg& leg = plan_.scaleIns[k];
      if (s_.triggeredScaleIns.contains(leg.id)) continue;
      auto matched = evaluate_condition_tree(leg.condition, u_.values, previous_, low_, high_, s_.steps,
                                             scale_in_path(k));
      if (!matched) continue;
      const double price = fill_price(leg.condition);
      const double qty = leg.qty;
      const double avg = s_.avgEntryPrice.value_or(price);
      const double open_after = round_qty(s_.openQty + qty);
      s_.totalEnteredQty = round_qty(s_.totalEnteredQty + qty);
      s_.avgEntryPrice = open_after != 0.0 ? round_qty((avg * s_.openQty + price * qty) / open_after) : avg;
      s_.openQty = open_after;
      s_.triggeredScaleIns.insert(leg.id);
      record_fill(leg.id, SignalKind::SCALE_IN, price, qty);

      Signal sig = signal(SignalKind::SCALE_IN, leg.id);
      sig.condition = leg.condition;
      sig.exitThreshold = price;
      sig.qty = qty;
      sig.references = std::move(*matched);
      emit(std::move(sig));
    }
    if (out_.empty() && s_.steps != before) mark_checkpoint();
  }

  // ---- exits --------------------------------------------------------------------------

  std::optional<StopHit> stop_hit() const {
    if (!plan_.stopLoss) return std::nullopt;
    const double close = u_.bar.close;
    if (const auto* n = plan_.stopLoss->as_number()) {
      const double s = n->value;
      if (!std::isfinite(s)) return std::nullopt;
      bool hit = false;
      if (plan_.exitMode == ExitMode::TOUCH)
        hit = is_long_ ? u_.path_low <= s : u_.path_high >= s;
      else
        hit = is_long_ ? close <= s : close >= s;
      if (!hit) return std::nullopt;
      return StopHit{s, true, {}};
    }
    const ValueRef& ref = plan_.stopLoss->as_reference()->ref;
    auto s = u_.values.finite(ref);
    if (!s) return std::nullopt;
    if (!(is_long_ ? close <= *s : close >= *s)) return std::nullopt;
    return StopHit{*s, false, {ref}};
  }

  double take_profit_qty(const TakeProfitLeg& leg) const {
    if (!positive_qty(s_.totalEnteredQty)) return 0.0;
    double q = 0.0;
    switch (leg.sizeMode) {
      case TakeProfitSizeMode::PERCENT:
        q = s_.totalEnteredQty * (std::fmin(100.0, std::fmax(0.0, leg.sizeValue)) / 100.0);
        break;
      case TakeProfitSizeMode::SHARES: q = std::fmax(leg.sizeValue, 0.0); break;
      case TakeProfitSizeMode::REMAINING: q = s_.openQty; break;
    }
    return round_qty(std::min(q, s_.openQty));
  }

  bool level_is_number(const TakeProfitHit& hit) const {
    return plan_.takeProfits[hit.leg].level.as_number() != nullptr;
  }

  void fill_target(const TakeProfitHit& hit, double price, double qty) {
    const TakeProfitLeg& leg = plan_.takeProfits[hit.leg];
    const double profit = exit_profit(qty, price);
    s_.realizedPnl = round_money(s_.realizedPnl + profit);
    s_.openQty = round_qty(std::max(s_.openQty - qty, 0.0));
    s_.resolvedTakeProfits.insert(leg.id);
    record_fill(leg.id, SignalKind::TAKE_PROFIT, price, qty);

    Signal sig = signal(SignalKind::TAKE_PROFIT, leg.id);
    sig.exitThreshold = hit.level;
    sig.qty = qty;
    sig.realizedPnlDelta = profit;
    sig.references = hit.refs;
    emit(std::move(sig));
  }

  void stop_out(const StopHit& stop, double price) {
    const double qty = s_.openQty;
    const double profit = exit_profit(qty, price);
    s_.realizedPnl = round_money(s_.realizedPnl + profit);
    s_.openQty = 0.0;
    record_fill("SL", SignalKind::STOP_LOSS, price, qty);

    Signal sig = signal(SignalKind::STOP_LOSS, "SL");
    sig.exitThreshold = stop.level;
    sig.qty = qty;
    sig.realizedPnlDelta = profit;
    sig.references = stop.refs;
    emit(std::move(sig));
  }

  // Within one bar the order of a stop and a target cannot be known; the position is
  // dropped without a fill.
  void exit_indeterminate() {
    Signal sig = signal(SignalKind::EXIT_INDETERMINATE, "EXIT");
    sig.qty = s_.openQty;
    s_.openQty = 0.0;
    emit(std::move(sig));
  }

  // True when the exits finished the position.
  bool resolve_exits() {
    const std::optional<StopHit> stop = stop_hit();
    std::vector<TakeProfitHit> hits = take_profits_reached(plan_, s_, u_);
    // Nearest target first; equal levels keep plan order.
    std::stable_sort(hits.begin(), hits.end(), [&](const TakeProfitHit& a, const TakeProfitHit& b) {
      const std::int64_t ka = total_order_key(a.level);
      const std::int64_t kb = total_order_key(b.level);
      return is_long_ ? ka < kb : ka > kb;
    });
    const bool touch = plan_.exitMode == ExitMode::TOUCH;

    if (!stop && hits.empty()) return false;
    if (stop && hits.empty()) {
      stop_out(*stop, touch && stop->numeric ? stop->level : u_.bar.close);
      return true;
    }
    if (!stop) {
      for (const TakeProfitHit& hit : hits) {
        if (!positive_qty(s_.openQty)) break;
        const double qty = take_profit_qty(plan_.takeProfits[hit.leg]);
        s_.resolvedTakeProfits.insert(plan_.takeProfits[hit.leg].id);
        if (positive_qty(qty)) fill_target(hit, touch && level_is_number(hit) ? hit.level : u_.bar.close, qty);
      }
      return false;
    }
    if (!touch) {
      // Sampled prices cannot tell which came first; the stop is assumed to have.
      stop_out(*stop, stop->level);
      return true;
    }
    // Touch mode, both reached. Only a bar that opened beyond one of the two levels tells
    // the order: the open was the first price of the bar.
    const TakeProfitHit& first = hits.front();
    if (stop->numeric && level_is_number(first) && u_.new_bar) {
      const double open = u_.bar.open;
      const double s = stop->level;
      const bool stop_gapped = is_long_ ? open <= s : open >= s;
      const bool target_gapped = is_long_ ? open >= first.level : open <= first.level;
      if (stop_gapped && !target_gapped) {
        stop_out(*stop, is_long_ ? std::min(open, s) : std::max(open, s));
        return true;
      }
      if (target_gapped && !stop_gapped) {
        for (const TakeProfitHit& hit : hits) {
          const bool passed = is_long_ ? open >= hit.level : open <= hit.level;
          if (!passed || !positive_qty(s_.openQty) || !positive_qty(s_.totalEnteredQty)) continue;
          const double qty = take_profit_qty(plan_.takeProfits[hit.leg]);
          if (positive_qty(qty)) fill_target(hit, hit.level, qty);
        }
        if (positive_qty(s_.openQty)) stop_out(*stop, s);
        return true;
      }
    }
    exit_indeterminate();
    return true;
  }

  PlanState& s_;
  const TradePlan& plan_;
  const SeriesUpdate& u_;
  const std::int64_t now_;
  const bool is_long_;
  const double sign_;
  const bool on_tick_;
  const double low_;
  const double high_;
  const ValueMap& previous_;
  std::vector<Signal> out_;
};

}  // namespace

double round_qty(double x) { return round_places(x, 10000.0); }
double round_money(double x) { return round_places(x, 100.0); }

std::vector<Signal> plan_step(PlanState& state, const TradePlan& plan, const SeriesUpdate& update,
                              std::int64_t now) {
  return Step(state, plan, update, now).run();
}

}  // namespace qx::rules
