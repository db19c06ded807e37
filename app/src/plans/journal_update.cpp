/*
 * Turns one plan signal into a change of the trade journal. The plan is looked up and the shared
 * values derived first; an entry signal then writes a new record, while a scale-in or exit appends
 * a leg to the plan's open record, recomputes its figures from all legs and writes the whole
 * record back. The metrics are a replay of the legs in their stored order, so a leg must be
 * appended before they are recomputed. The queue at the end serializes this work per key without
 * holding its lock while a job runs.
 */
#include "plans/journal_update.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "qx/rules/plan_validation.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

namespace {

// Quantities at or below this count as none; it is also the smallest risk accepted as a divisor
// for the R multiple.
constexpr double kQtyEpsilon = 1e-9;
constexpr double kRemainingEpsilon = 1e-6;

// What one signal means for the journal, worked out once.
struct Derived {
  double fill = 0.0;
  std::string side;
  std::string entry_id;
  std::string leg_id;
  std::optional<double> planned_stop;
  std::optional<double> planned_target;
  std::optional<double> account_size;
  std::string currency = "USD";
  std::string thesis;
};

// Legs with any other role are treated as exits by the metrics. MANUAL_ADD never comes from a
// signal here, as role_of does not return it.
bool is_entry_role(std::string_view role) { return role == "ENTRY" || role == "SCALE_IN" || role == "MANUAL_ADD"; }

std::optional<TradePlan> plan_of(storage::Store& store, const std::string& plan_id) {
  // A failed read counts as a missing plan: the journal still gets its entry.
  auto plans = store.load_trade_plans();
  if (!plans) return std::nullopt;
  for (const auto& p : *plans)
    if (p.plan.id == plan_id) return p.plan;
  return std::nullopt;
}

Derived derive(const HistoryItem& record, const std::optional<TradePlan>& plan) {
  const Signal& s = record.signal;
  Derived d;
  d.fill = s.exitThreshold ? *s.exitThreshold : s.price;
  d.side = s.side == Side::SHORT ? "SHORT" : "LONG";
  // Both ids are built from the history record's id, so the same record yields the same entry and
  // leg ids each time.
  d.entry_id = "jrn-" + s.planId + "-" + std::to_string(record.id);
  d.leg_id = "ex-" + std::to_string(record.id);
  if (!plan) return d;
  if (plan->stopLoss)
    if (const auto* n = plan->stopLoss->as_number(); n && std::isfinite(n->value)) d.planned_stop = n->value;
  // The planned target is the furthest numeric one in the trade's direction: 110, 120 and 115 give
  // 120 for a long, 90 and 80 give 80 for a short. Levels that aren't finite numbers are passed
  // over.
  for (const auto& tp : plan->takeProfits) {
    const auto* n = tp.level.as_number();
    if (!n || !std::isfinite(n->value)) continue;
    if (!d.planned_target)
      d.planned_target = n->value;
    else
      d.planned_target =
          plan->side == Side::SHORT ? std::min(*d.planned_target, n->value) : std::max(*d.planned_target, n->value);
  }
  // Without a plan account the size stays empty, so no account return is computed, and the
  // currency stays USD.
  if (plan->account) {
    d.account_size = plan->account->equity;
    d.currency = plan->account->currency;
  }
  d.thesis = plan->thesis.value_or("");
  return d;
}

// An indeterminate exit is journaled under the stop-loss role, although outcome_by_kind rates it
// BREAKEVEN rather than LOSS.
std::string_view role_of(SignalKind kind) {
  switch (kind) {
    case SignalKind::ENTRY:
      return "ENTRY";
    case SignalKind::SCALE_IN:
      return "SCALE_IN";
    case SignalKind::TAKE_PROFIT:
      return "TAKE_PROFIT";
    case SignalKind::STOP_LOSS:
    case SignalKind::EXIT_INDETERMINATE:
      return "STOP_LOSS";
  }
  return "STOP_LOSS";
}

JournalExecutionLeg auto_leg(const HistoryItem& record, const Derived& d, const std::optional<TradePlan>& plan) {
  const Signal& s = record.signal;
  const std::string_view role = role_of(s.kind);
  // The signal's own quantity wins; an entry without one takes the plan's initial quantity, and
  // anything else counts as 1.
  double qty = 1.0;
  if (s.qty)
    qty = *s.qty;
  else if (s.kind == SignalKind::ENTRY && plan)
    qty = plan->initialQty;
  JournalExecutionLeg leg;
  leg.id = d.leg_id;
  leg.legId = s.legId                          ? *s.legId
              : s.kind == SignalKind::ENTRY    ? std::string("E1")
              : s.kind == SignalKind::SCALE_IN ? std::string("ADD")
                                               : std::string(role);
  leg.role = std::string(role);
  leg.status = "AUTO_FILLED";
  leg.plannedPrice = d.fill;
  leg.plannedQty = qty;
  leg.actualPrice = d.fill;
  leg.actualQty = qty;
  leg.atMs = s.atMs;
  return leg;
}

// The entry fields shared by an opening entry and an exit without an open entry.
JournalEntryRecord new_entry(const HistoryItem& record, const Derived& d, const std::optional<TradePlan>& plan) {
  const Signal& s = record.signal;
  JournalEntryRecord e;
  e.id = d.entry_id;
  e.planId = s.planId;
  e.symbol = s.scope.symbol.to_string();
  e.timeframe = s.scope.timeframe.code();
  e.side = d.side;
  e.planName = s.name;
  e.accountSize = d.account_size;
  e.currency = d.currency;
  e.thesis = d.thesis;
  e.planSnapshot = plan;
  e.plannedSl = d.planned_stop;
  e.plannedTp = d.planned_target;
  e.holdingHigh = s.holdingHigh;
  e.holdingLow = s.holdingLow;
  e.openedAtMs = s.atMs;
  return e;
}

// A NaN from the signal never replaces a value the entry has.
void widen_holding_range(JournalEntryRecord& e, const Signal& s) {
  // A stored NaN is replaced rather than compared, since std::max and std::min would return the
  // NaN held as their first argument.
  if (s.holdingHigh && !std::isnan(*s.holdingHigh))
    e.holdingHigh =
        e.holdingHigh && !std::isnan(*e.holdingHigh) ? std::max(*e.holdingHigh, *s.holdingHigh) : *s.holdingHigh;
  if (s.holdingLow && !std::isnan(*s.holdingLow))
    e.holdingLow = e.holdingLow && !std::isnan(*e.holdingLow) ? std::min(*e.holdingLow, *s.holdingLow) : *s.holdingLow;
}

std::string outcome_by_kind(SignalKind kind) {
  switch (kind) {
    case SignalKind::STOP_LOSS:
      return "LOSS";
    case SignalKind::TAKE_PROFIT:
      return "WIN";
    default:
      return "BREAKEVEN";
  }
}

// Realized profit outranks the signal kind: a stop hit at a profit of 5 is a WIN. Within a cent
// either way, or with no figure, the kind decides.
std::string closing_outcome(const JournalEntryRecord& e, SignalKind kind) {
  if (e.realizedPnl) {
    if (*e.realizedPnl > 0.01) return "WIN";
    if (*e.realizedPnl < -0.01) return "LOSS";
  }
  return outcome_by_kind(kind);
}

// The price a condition or an estimate puts a leg at.
std::optional<double> level_of(const Condition& condition, const std::optional<double>& estimate) {
  if (auto l = rules::has_price_level(condition)) return l;
  return estimate;
}

// The planned risk of the plan as it stood (negative: money lost at the stop), from the
// entry and the scale-ins; none when the plan names no numeric stop or entry level.
std::optional<double> planned_risk(const TradePlan& plan) {
  if (!plan.stopLoss) return std::nullopt;
  const auto* stop_number = plan.stopLoss->as_number();
  if (!stop_number || !std::isfinite(stop_number->value) || stop_number->value <= 0) return std::nullopt;
  const double stop = stop_number->value;
  const auto entry = level_of(plan.logic, plan.entryEstimatedPrice);
  if (!entry) return std::nullopt;
  const double dir = plan.side == Side::SHORT ? -1.0 : 1.0;
  // Two scenarios are summed: qa and ca take in every scale-in, qb and cb only those at a better
  // price than the entry. Long 10 at 100 with stop 90 and adds of 10 at 95 and 10 at 110: all adds
  // give 90 * 30 - 3050 = -350, better adds alone 90 * 20 - 1950 = -150, so the result is -350.
  double qa = plan.initialQty, ca = *entry * plan.initialQty;
  double qb = qa, cb = ca;
  for (const auto& si : plan.scaleIns) {
    const auto level = level_of(si.condition, si.estimatedPrice);
    if (!level) continue;
    qa += si.qty;
    ca += *level * si.qty;
    // Only adds that improve the average can be filled before the stop is reached.
    const bool better = plan.side == Side::SHORT ? *level > *entry : *level < *entry;
    if (better) {
      qb += si.qty;
      cb += *level * si.qty;
    }
  }
  const double rb = (stop - cb / qb) * dir * qb;
  const double ra = (stop - ca / qa) * dir * qa;
  // A scenario with zero quantity divides 0 by 0 and gives NaN; the other one then stands alone.
  // If both are NaN, the caller's comparison fails and it falls back to the planned stop.
  if (std::isnan(rb)) return ra;
  if (std::isnan(ra)) return rb;
  return std::min(ra, rb);
}

void upsert(storage::Store& store, const JournalEntryRecord& entry) {
  (void)store.upsert_journal_entry(entry);  // a failed write is dropped, by design
}

}  // namespace

double round_half_away(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

void recompute_journal_metrics(JournalEntryRecord& e) {
  const double sign = e.side == "SHORT" ? -1.0 : 1.0;
  // Read before entryPrice is overwritten below; it prices exits that find no open quantity among
  // the legs.
  const std::optional<double> prior_entry = e.entryPrice;
  double open_qty = 0, avg_entry = 0, realized = 0;
  double entry_pq = 0, entry_q = 0, exit_pq = 0, exit_q = 0;
  for (const auto& leg : e.executions) {
    if (leg.status == "SKIPPED") continue;
    const std::optional<double> price = leg.actualPrice ? leg.actualPrice : leg.plannedPrice;
    if (!price || !std::isfinite(*price)) continue;
    const double qty = leg.actualQty;
    // Written as a negation so that a NaN quantity is skipped too.
    if (!(qty > kQtyEpsilon)) continue;
    if (is_entry_role(leg.role)) {
      // Average cost: 10 at 100 and 10 at 110 give 105, and closing 5 at 120 then realizes 75 for
      // a long. An exit leaves the average of the remainder unchanged.
      avg_entry = (avg_entry * open_qty + *price * qty) / (open_qty + qty);
      open_qty += qty;
      entry_pq += *price * qty;
      entry_q += qty;
    } else if (open_qty > kQtyEpsilon) {
      // An exit larger than the open quantity counts only up to it: 8 against 5 open closes 5.
      const double closed = std::min(qty, open_qty);
      realized += (*price - avg_entry) * sign * closed;
      open_qty = std::max(open_qty - closed, 0.0);
      exit_pq += *price * closed;
      exit_q += closed;
    } else {
      if (prior_entry) realized += (*price - *prior_entry) * sign * qty;
      exit_pq += *price * qty;
      exit_q += qty;
    }
  }
  if (entry_q > kQtyEpsilon) e.entryPrice = round_half_away(entry_pq / entry_q, 4);
  if (!(exit_q > kQtyEpsilon)) return;
  e.exitPrice = round_half_away(exit_pq / exit_q, 4);
  e.realizedPnl = round_half_away(realized, 2);
  // Computed from the unrounded profit, so rounding errors don't add up: 75 on an account of 10000
  // is 0.75.
  if (e.accountSize && *e.accountSize > 0) e.accountReturnPct = round_half_away(realized / *e.accountSize * 100.0, 2);

  // The plan snapshot's risk is preferred, as it includes the scale-ins: 75 realized against a
  // risk of -350 gives 0.21.
  if (e.planSnapshot)
    if (auto risk = planned_risk(*e.planSnapshot); risk && *risk < -kQtyEpsilon) {
      e.rMultiple = round_half_away(realized / std::fabs(*risk), 2);
      return;
    }
  // Otherwise the risk is the distance from the entry price just recomputed to the planned stop,
  // times the entered quantity, taken as at least 1: entry 105, stop 95 and quantity 20 risk 200,
  // so 75 gives 0.38.
  if (e.plannedSl && e.entryPrice) {
    const double risk = std::fabs(*e.entryPrice - *e.plannedSl) * std::max(entry_q, 1.0);
    if (risk > kQtyEpsilon) e.rMultiple = round_half_away(realized / risk, 2);
  }
}

void update_journal_for_signal(storage::Store& store, const HistoryItem& record) {
  const Signal& s = record.signal;
  const auto plan = plan_of(store, s.planId);
  const Derived d = derive(record, plan);

  if (s.kind == SignalKind::ENTRY) {
    JournalEntryRecord e = new_entry(record, d, plan);
    e.executions = {auto_leg(record, d, plan)};
    e.entryPrice = d.fill;
    e.outcome = "OPEN";
    e.tags = plan ? plan->tags : std::vector<std::string>{};
    upsert(store, e);
    return;
  }

  // A failed lookup is treated like no open entry: a scale-in is then ignored and an exit gets a
  // record of its own.
  auto found = store.open_journal_entry_for_plan(s.planId);
  std::optional<JournalEntryRecord> open = found ? std::move(*found) : std::nullopt;

  if (s.kind == SignalKind::SCALE_IN) {
    if (!open) return;  // nothing to add to
    open->executions.push_back(auto_leg(record, d, plan));
    widen_holding_range(*open, s);
    recompute_journal_metrics(*open);
    upsert(store, *open);
    return;
  }

  // Only a take-profit that reports a remaining position above the tolerance keeps the entry open.
  // A stop closes it whatever quantity is reported, and so does a take-profit that reports none.
  const bool closes =
      !s.positionQtyAfter || s.kind != SignalKind::TAKE_PROFIT || *s.positionQtyAfter <= kRemainingEpsilon;
  if (open) {
    open->executions.push_back(auto_leg(record, d, plan));
    widen_holding_range(*open, s);
    recompute_journal_metrics(*open);
    if (closes) {
      open->closedAtMs = s.atMs;
      // Must follow the recompute, because the outcome is read from the realizedPnl it has just
      // set.
      open->outcome = closing_outcome(*open, s.kind);
    }
    upsert(store, *open);
    return;
  }

  // An exit with nothing open records a closed trade of its own.
  JournalEntryRecord e = new_entry(record, d, plan);
  e.executions = {auto_leg(record, d, plan)};
  e.exitPrice = d.fill;
  // With no entry leg to measure against, the profit comes from the signal itself and the metrics
  // are not recomputed.
  e.realizedPnl = s.realizedPnlDelta;
  e.outcome = outcome_by_kind(s.kind);
  e.closedAtMs = s.atMs;
  upsert(store, e);
}

void JournalQueue::submit(const std::string& key, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    auto& q = queues_[key];
    q.push_back(std::move(job));
    // The running job stays at the front until it finishes, so a size above 1 also covers a key
    // whose only earlier job is still running.
    if (q.size() > 1) return;  // a drainer is running this key and will reach the job
  }
  // Posted after the lock is released, since a post that ran the drainer at once would lock mutex_
  // again. The captured shared pointer keeps the queue alive until the drainer ends, so the object
  // must be owned by a shared_ptr.
  post_([self = shared_from_this(), key] { self->drain(key); });
}

void JournalQueue::drain(const std::string& key) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      // Copied, not moved or popped: the front element marks the key as busy while the job runs
      // unlocked, and other threads can go on submitting.
      job = queues_[key].front();
    }
    try {
      job();
    } catch (...) {
      // One failing update must not stall every later signal of the plan.
    }
    // Popping, the empty check and the erase share one lock. A concurrent submit either lands
    // before it and is picked up by this loop, or finds no queue and posts a new drainer, so no
    // job is stranded.
    std::lock_guard lock(mutex_);
    auto it = queues_.find(key);
    it->second.pop_front();
    if (it->second.empty()) {
      queues_.erase(it);
      return;
    }
  }
}

}  // namespace qx::app
