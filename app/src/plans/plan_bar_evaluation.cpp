// A bar's evaluation: where the bar stands against the live edge, every plan of the run
// evaluated on it, and what changed stored together with its signals.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "plans/plan_history.hpp"
#include "plans/plan_market_loop_internal.hpp"
#include "platform/jobs.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/rules/condition_eval.hpp"
#include "qx/rules/plan_step.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/storage/store.hpp"

namespace qx::app::market_loop {

namespace {

bool valid_feed_bar(const Bar& b) {
  if (!std::isfinite(b.open) || !std::isfinite(b.high) || !std::isfinite(b.low) || !std::isfinite(b.close))
    return false;
  // An unknown volume (NaN) and a zero of either sign are kept; a negative or infinite one is not.
  if (!(std::isnan(b.volume) || b.volume == 0.0 || (b.volume > 0.0 && std::isfinite(b.volume)))) return false;
  return b.low <= std::min(b.open, b.close) && b.high >= std::max(b.open, b.close);
}

bool same_values(const Bar& a, const Bar& b) {
  return a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close && a.volume == b.volume;
}

struct BarContext {
  Bar bar;
  bool closed = false;
  bool recovered = false;
  std::int64_t next_open = 0;
  std::int64_t now = 0;
  std::int64_t evaluation_time = 0;
};

// Stores the plan's new state with its signals and hands the stored signals on, all in
// one job: a run dropped while the job runs must not leave stored signals undelivered.
rt::Task<Step> store_progress(Run& run, StoredPlan& plan, PlanState next, std::vector<Signal> signals,
                              std::optional<storage::EvaluationMarks> marks, bool recovered) {
  const bool completes = plan.state.stage != PlanStage::COMPLETED && next.stage == PlanStage::COMPLETED;
  auto job = [store = run.store, weak = run.weak, row = plan, next, signals = std::move(signals), marks, recovered,
              completes]() -> tl::expected<bool, Failure> {
    auto stored = store->apply_plan_progress(row, next, signals, marks);
    if (!stored) return tl::unexpected(PlanError::storage(stored.error()));
    if (!*stored) return false;  // the plan was saved meanwhile: the reload takes it over
    if (auto monitor = weak.lock()) {
      if (completes) monitor->plan_completed();
      if (recovered) {
        if (!(*stored)->empty()) monitor->announce_recovered(std::move(**stored));
      } else {
        for (auto& item : **stored) monitor->deliver_signal(std::move(item));
      }
    }
    return true;
  };
  auto pending = platform::run_job(*run.pool, std::move(job));
  auto done = co_await std::move(pending);
  if (!done) co_return tl::unexpected(PlanError::internal(done.error().refusal()));
  if (!*done) co_return tl::unexpected(done->error());
  if (!**done) co_return true;
  if (marks) run.memory->pending_marks.erase(plan.revision);
  plan.state = std::move(next);
  ++plan.progress;
  co_return true;
}

rt::Task<Step> record_indeterminate(Run& run, const StoredPlan& plan, std::int64_t at_ms, std::int64_t since_ms) {
  auto job = [store = run.store, row = plan, at_ms, since_ms] {
    return store->record_indeterminate_coverage(row, since_ms, at_ms);
  };
  auto pending = platform::run_job(*run.pool, std::move(job));
  auto done = co_await std::move(pending);
  if (!done) co_return tl::unexpected(PlanError::internal(done.error().refusal()));
  if (!*done) co_return tl::unexpected(PlanError::storage(done->error()));
  co_return true;
}

rt::Task<Step> evaluate_plan(Run& run, StoredPlan& plan, const BarContext& at, const rules::SeriesUpdate& snapshot) {
  const auto since = run.memory->since.find(plan.revision);
  if (since != run.memory->since.end() && since->second >= at.next_open) co_return true;
  if (at.recovered) {
    if (tick_evaluated(plan)) {
      auto writing = record_indeterminate(run, plan, at.bar.time, std::min(at.next_open, at.now));
      co_return co_await std::move(writing);
    }
    if (!at.closed) co_return true;
  }
  if (!at.recovered && !at.closed && run.scope.session &&
      !run.hub->bar_in_session(run.scope.symbol, Timeframe::M1, at.now, run.scope.session))
    co_return true;

  bool ready = false;
  if (plan.state.stage == PlanStage::MANAGING) {
    ready = rules::inputs_ready(plan.state, plan.plan, snapshot);
  } else {
    const rules::ValueMap* previous = nullptr;
    if (plan.plan.evaluationMode == EvaluationMode::ON_BAR_CLOSE) {
      if (!at.closed) co_return true;
      previous = &snapshot.prev_bar_values;
    } else {
      if (!snapshot.changed) co_return true;
      previous = &snapshot.prev_tick_values;
    }
    ready = rules::inputs_ready(plan.plan.logic, snapshot, *previous);
    if (at.recovered && !ready) co_return true;
  }

  PlanState next = plan.state;
  std::vector<Signal> signals = rules::plan_step(next, plan.plan, snapshot, at.evaluation_time);
  for (auto& s : signals) s.recovered = at.recovered;
  if (next == plan.state) {
    if (ready) run.memory->pending_marks[plan.revision] = {at.now, at.bar.time};
    co_return true;
  }
  std::optional<storage::EvaluationMarks> marks;
  if (ready) marks = storage::EvaluationMarks{at.now, at.bar.time};
  auto storing = store_progress(run, plan, std::move(next), std::move(signals), marks, at.recovered);
  co_return co_await std::move(storing);
}

// A changed daily reference moves the adjusted prices of the whole history.
bool take_daily_reference(Run& run, const std::optional<Bar>& previous_last) {
  MarketHistory& h = run.history();
  if (!h.daily_reference) return false;
  auto current = run.hub->history().daily_reference(run.scope.symbol);
  if (!current) return false;
  bool changed = false;
  if (h.adjustment != AdjustmentMode::NONE) {
    const auto& now_actions = current->corporate_actions();
    if (current.get() != h.daily_reference.get() && now_actions != h.daily_reference->corporate_actions()) {
      h.actions = now_actions;
      changed = true;
    } else if (h.adjustment == AdjustmentMode::QFQ) {
      const Market market = h.symbol.market;
      const std::int64_t before = previous_last ? previous_last->time : h.bars.back().time;
      const auto old_f = h.daily_reference->factors_at(before, h.timeframe, market, AdjustmentMode::QFQ);
      const auto new_f = current->factors_at(h.bars.back().time, h.timeframe, market, AdjustmentMode::QFQ);
      const bool any_nan = std::isnan(old_f.first) || std::isnan(old_f.second) || std::isnan(new_f.first) ||
                           std::isnan(new_f.second);
      if (any_nan || old_f != new_f) {
        h.actions = now_actions;
        changed = true;
      }
    }
  }
  h.daily_reference = std::move(current);
  return changed;
}

bool later_cn_day(std::int64_t time, std::int64_t than) {
  return math::floor_to_session_bucket(time, Timeframe::D1, Market::CN) >
         math::floor_to_session_bucket(than, Timeframe::D1, Market::CN);
}

// Where a bar stands against the live edge, and the time its plans are evaluated at;
// moves the run's catch-up on as the bar decides.
BarContext place_bar(Run& run, const Bar& bar, bool closed, bool replayed) {
  BarContext at;
  at.bar = bar;
  at.closed = closed;
  at.next_open = run.hub->next_bar_open(run.scope.symbol, run.scope.timeframe, bar.time);
  at.now = run.clock->now_ms();
  if (run.catching_up) run.live_since = at.now;
  if (replayed) {
    at.recovered = true;
    at.evaluation_time = at.next_open;
    // The running bar as the stream found it on its return ends a catch-up: the hub
    // hands on no repeat of it, so what comes next is a later price and live.
    if (!closed && at.next_open > at.now) run.catching_up = false;
  } else if (at.next_open <= run.live_since) {
    at.recovered = true;
    at.evaluation_time = at.next_open;
    run.catching_up = false;
  } else if (run.catching_up) {
    at.recovered = !closed;
    at.evaluation_time = closed ? at.now : at.next_open;
    run.catching_up = false;
  } else {
    at.evaluation_time = at.now;
  }
  return at;
}

// Every plan on the bar; a closed bar then writes the marks. Completed plans leave the run.
rt::Task<Step> evaluate_plans(Run& run, const BarContext& at, const rules::SeriesUpdate& snapshot) {
  for (auto& plan : run.plans) {
    auto evaluating = evaluate_plan(run, plan, at, snapshot);
    auto evaluated = co_await std::move(evaluating);
    if (!evaluated || !*evaluated) co_return evaluated;
  }
  if (at.closed) {
    auto flushing = flush_pending_marks(run);
    auto flushed = co_await std::move(flushing);
    if (!flushed || !*flushed) co_return flushed;
  }
  std::erase_if(run.plans, [](const StoredPlan& p) { return p.state.stage == PlanStage::COMPLETED; });
  co_return !run.plans.empty();
}

}  // namespace

rt::Task<Step> handle_live_bar(Run& run, const Bar& bar, bool closed, bool replayed) {
  if (!valid_feed_bar(bar)) co_return true;
  MarketHistory& h = run.history();
  const std::optional<Bar> previous_last = h.bars.empty() ? std::nullopt : std::optional<Bar>(h.bars.back());

  // The first bar of a new A-share trading day: the drawing price basis may have moved.
  if (run.scope.symbol.market == Market::CN && previous_last && later_cn_day(bar.time, previous_last->time)) {
    auto rebuilding = rebuild_drawings_and_series(run, bar.time);
    auto rebuilt = co_await std::move(rebuilding);
    if (!rebuilt || !*rebuilt) co_return rebuilt;
  }

  bool changed = upsert_history_bar(h.bars, bar);
  if (take_daily_reference(run, previous_last)) changed = true;
  if (changed) {
    auto rebuilding = rebuild_series(run);
    co_return co_await std::move(rebuilding);
  }

  if (run.memory->last_closed_bar == bar.time) {
    if (previous_last && previous_last->time == bar.time && same_values(*previous_last, bar)) co_return true;
    auto rebuilding = rebuild_series(run);
    co_return co_await std::move(rebuilding);
  }
  if (previous_last && bar.time < previous_last->time) co_return true;
  if (closed) run.memory->last_closed_bar = bar.time;

  auto snapshot = feed_bar_to_series(h, *run.series, bar, closed);
  if (!snapshot) co_return true;
  // The bar the stream resumed at after a gap started before the gap was reported.
  if (run.resume_bar == bar.time) co_return true;

  const BarContext at = place_bar(run, bar, closed, replayed);
  auto evaluating = evaluate_plans(run, at, *snapshot);
  co_return co_await std::move(evaluating);
}

}  // namespace qx::app::market_loop
