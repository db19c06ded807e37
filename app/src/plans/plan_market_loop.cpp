#include "plans/plan_market_loop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "plans/plan_feed.hpp"
#include "plans/plan_history.hpp"
#include "platform/jobs.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/live_connection.hpp"
#include "qx/datahub/live_stream.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/model/refusals.hpp"
#include "qx/rules/condition_eval.hpp"
#include "qx/rules/plan_step.hpp"
#include "qx/rules/plan_validation.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/runtime/race.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/storage/store.hpp"
#include "sync/sync_state.hpp"

namespace qx::app {

namespace {

using Failure = PlanError;
// Go on (true), end normally (false), or end with the error.
using Step = tl::expected<bool, Failure>;
using Outcome = tl::expected<void, Failure>;

constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();

// What the five sources left for the run. Each source has its own forwarding task that
// waits on it and sets its mark here; the run takes the marks in its fixed order, so
// that a source that is always ready cannot starve one earlier in the order, and no
// item is taken from a channel that the run is not about to handle.
struct Inbox {
  std::mutex m;
  rt::Notify wake;
  rt::Notify item_taken;
  bool tick = false;
  bool plans_changed = false;
  bool plans_closed = false;
  bool notice = false;
  bool notices_closed = false;
  bool status_changed = false;
  bool status_gone = false;
  std::optional<PlanFeedMessage> item;
  bool queue_closed = false;
};

void mark(Inbox& in, bool Inbox::*flag) {
  {
    std::lock_guard lock(in.m);
    in.*flag = true;
  }
  in.wake.notify_one();
}

rt::Task<void> forward_ticks(std::shared_ptr<Inbox> in, std::shared_ptr<rt::Clock> clock) {
  rt::Interval interval(std::move(clock), kFlushPeriodMs);
  for (;;) {
    co_await interval.tick();
    mark(*in, &Inbox::tick);
  }
}

rt::Task<void> forward_plans(std::shared_ptr<Inbox> in, rt::LatestReceiver<PlanList>& plans) {
  for (;;) {
    const bool open = co_await plans.changed();
    mark(*in, open ? &Inbox::plans_changed : &Inbox::plans_closed);
    if (!open) co_return;
  }
}

rt::Task<void> forward_notices(std::shared_ptr<Inbox> in, rt::BroadcastReceiver<SymbolId> notices, SymbolId symbol) {
  for (;;) {
    auto got = co_await notices.recv();
    if (got) {
      if (*got == symbol) mark(*in, &Inbox::notice);
      continue;
    }
    // Notices lost to a slow run may have named this symbol: read the drawings again.
    if (got.error().kind == rt::RecvError::Kind::Lagged) {
      mark(*in, &Inbox::notice);
      continue;
    }
    mark(*in, &Inbox::notices_closed);
    co_return;
  }
}

rt::Task<void> forward_status(std::shared_ptr<Inbox> in, rt::WatchReceiver<bool> status) {
  for (;;) {
    const bool open = co_await status.changed();
    mark(*in, open ? &Inbox::status_changed : &Inbox::status_gone);
    if (!open) co_return;
  }
}

// One item at a time: the hub's queue stays the only buffer, so its bound holds.
rt::Task<void> forward_items(std::shared_ptr<Inbox> in, rt::ChannelReceiver<PlanFeedMessage> items) {
  for (;;) {
    auto item = co_await items.recv();
    if (!item) {
      mark(*in, &Inbox::queue_closed);
      co_return;
    }
    {
      std::lock_guard lock(in->m);
      in->item = std::move(*item);
    }
    in->wake.notify_one();
    co_await in->item_taken.notified();
  }
}

// Never returns: the run ends the race.
rt::Task<void> idle_forever() {
  rt::Notify never;
  co_await never.notified();
}

struct Run {
  std::weak_ptr<PlanMonitor> weak;
  std::shared_ptr<storage::Store> store;
  std::shared_ptr<DataHub> hub;
  std::shared_ptr<rt::Clock> clock;
  rt::BlockingPool* pool = nullptr;
  Scope scope;
  std::shared_ptr<FeedState> state;
  FeedMemory* memory = nullptr;
  PlanList plans;
  std::vector<DrawingObject> drawings;
  std::optional<rules::PlanSeries> series;
  std::int64_t live_since = kSmallest;
  std::optional<std::int64_t> resume_bar;
  bool catching_up = false;

  MarketHistory& history() { return *memory->history; }
  std::optional<std::int64_t> last_bar_time() {
    if (!memory->history || memory->history->bars.empty()) return std::nullopt;
    return memory->history->bars.back().time;
  }
};

bool tick_evaluated(const StoredPlan& p) {
  return p.plan.evaluationMode == EvaluationMode::ON_TICK || p.state.stage == PlanStage::MANAGING;
}

bool feed_keeps(const StoredPlan& p, const Scope& scope) {
  return p.plan.scope == scope && !p.review_price_basis && p.plan.enabled && rules::units_consistent(p.plan) &&
         p.state.stage != PlanStage::COMPLETED;
}

rt::Task<tl::expected<PlanList, Failure>> load_feed_plans(Run& run) {
  auto job = [store = run.store, scope = run.scope]() -> tl::expected<PlanList, Failure> {
    auto rows = store->load_trade_plans();
    if (!rows) return tl::unexpected(PlanError::storage(rows.error()));
    PlanList kept;
    for (auto& row : *rows)
      if (feed_keeps(row, scope)) kept.push_back(std::move(row));
    return kept;
  };
  auto pending = platform::run_job(*run.pool, std::move(job));
  auto done = co_await std::move(pending);
  if (!done) co_return tl::unexpected(PlanError::internal(done.error().refusal()));
  co_return std::move(*done);
}

rt::Task<Step> rebuild_series(Run& run) {
  auto building = evaluate_plan_over_history(run.drawings, run.plans, run.history(), *run.pool);
  auto series = co_await std::move(building);
  if (!series) co_return tl::unexpected(series.error());
  run.series = std::move(*series);
  co_return true;
}

// Drawings (re-expressed for the scope when that applies) and the series, anew.
rt::Task<Step> rebuild_drawings_and_series(Run& run, std::optional<std::int64_t> newest) {
  auto monitor = run.weak.lock();
  if (!monitor) co_return false;
  auto waiting = wait_for_drawing_price_history(newest, std::move(monitor), run.scope, run.plans);
  auto drawings = co_await std::move(waiting);
  if (!drawings) co_return tl::unexpected(drawings.error());
  run.drawings = std::move(*drawings);
  auto rebuilding = rebuild_series(run);
  co_return co_await std::move(rebuilding);
}

rt::Task<Step> reload_plans(Run& run) {
  auto loading = load_feed_plans(run);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return tl::unexpected(loaded.error());
  run.plans = std::move(*loaded);
  rebuild_since_times(run.memory->since, run.plans, run.clock->now_ms());
  co_return !run.plans.empty();
}

// The plans anew, with their drawings and series.
rt::Task<Step> load_plans_and_series(Run& run) {
  auto reloading = reload_plans(run);
  auto reloaded = co_await std::move(reloading);
  if (!reloaded || !*reloaded) co_return reloaded;
  auto rebuilding = rebuild_drawings_and_series(run, run.last_bar_time());
  co_return co_await std::move(rebuilding);
}

// Writes the marks in one job. They leave the feed's memory only once written: a failed
// or unfinished job, or a run dropped meanwhile, leaves them for the next flush.
rt::Task<Step> flush_pending_marks(Run& run) {
  if (run.memory->pending_marks.empty()) co_return true;
  auto marks = run.memory->pending_marks;
  auto job = [store = run.store, marks] { return store->advance_plan_evaluation(marks); };
  auto pending = platform::run_job(*run.pool, std::move(job));
  auto done = co_await std::move(pending);
  if (!done) co_return tl::unexpected(PlanError::internal(done.error().refusal()));
  if (!*done) co_return tl::unexpected(PlanError::storage(done->error()));
  for (const auto& [revision, written] : marks) {
    auto it = run.memory->pending_marks.find(revision);
    if (it != run.memory->pending_marks.end() && it->second == written) run.memory->pending_marks.erase(it);
  }
  co_return true;
}

rt::Task<Step> record_heartbeats(Run& run) {
  auto monitor = run.weak.lock();
  if (!monitor) co_return false;
  auto pass = record_plan_heartbeats(run.plans, std::move(monitor), run.state, false);
  auto recorded = co_await std::move(pass);
  if (!recorded) co_return tl::unexpected(recorded.error());
  co_return true;
}

void show_status(FeedState& state, bool live) {
  std::lock_guard lock(state.mutex);
  state.status = std::string(state.in_step.note(live) ? kFeedLive : kFeedWaiting);
}

// ---- a bar ------------------------------------------------------------------------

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

rt::Task<Step> load_history(Run& run, std::shared_ptr<MarketHistory>& into) {
  auto asking = run.hub->history().plan_bars(run.scope.symbol, run.scope.timeframe, run.scope.adjustment, true);
  auto answer = co_await std::move(asking);
  if (!answer) co_return tl::unexpected(PlanError::market(answer.error()));
  auto building = build_market_history(std::move(*answer), run.scope, run.hub, *run.pool);
  auto built = co_await std::move(building);
  if (!built) co_return tl::unexpected(built.error());
  into = std::make_shared<MarketHistory>(std::move(*built));
  co_return true;
}

rt::Task<Step> handle_feed_gap(Run& run, std::int64_t at_ms, std::int64_t since_ms) {
  auto job = [store = run.store, plans = run.plans, at_ms, since_ms]() -> Outcome {
    for (const auto& p : plans) {
      if (auto st = store->record_incomplete_coverage(p.revision, since_ms, at_ms); !st)
        return tl::unexpected(PlanError::storage(st.error()));
      if (!tick_evaluated(p)) continue;
      if (auto st = store->record_indeterminate_coverage(p, since_ms, at_ms); !st)
        return tl::unexpected(PlanError::storage(st.error()));
    }
    return {};
  };
  auto pending = platform::run_job(*run.pool, std::move(job));
  auto done = co_await std::move(pending);
  if (!done) co_return tl::unexpected(PlanError::internal(done.error().refusal()));
  if (!*done) co_return tl::unexpected(done->error());

  std::shared_ptr<MarketHistory> fresh;
  auto loading = load_history(run, fresh);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return loaded;
  std::erase_if(fresh->bars, [since_ms](const Bar& b) { return b.time >= since_ms; });
  run.memory->history = std::move(fresh);
  auto rebuilding = rebuild_series(run);
  auto rebuilt = co_await std::move(rebuilding);
  if (!rebuilt || !*rebuilt) co_return rebuilt;
  run.memory->last_closed_bar.reset();
  run.resume_bar = since_ms;
  run.live_since = run.hub->next_bar_open(run.scope.symbol, run.scope.timeframe, since_ms);
  run.catching_up = false;
  co_return true;
}

rt::Task<Step> handle_item(Run& run, PlanFeedMessage item) {
  if (auto* gap = std::get_if<PlanFeedGap>(&item)) {
    auto handling = handle_feed_gap(run, gap->from, gap->to);
    co_return co_await std::move(handling);
  }
  auto& fed = std::get<PlanFeedBar>(item);
  const bool replayed = fed.delivery != 0;
  if (auto* u = std::get_if<BarUpdated>(&fed.event)) {
    auto handling = handle_live_bar(run, u->bar, false, replayed);
    co_return co_await std::move(handling);
  }
  if (auto* c = std::get_if<BarClosed>(&fed.event)) {
    auto handling = handle_live_bar(run, c->bar, true, replayed);
    co_return co_await std::move(handling);
  }
  co_return true;  // interruptions and quotes say nothing about bars
}

enum class Source { Tick, Plans, Notice, Status, Item };

struct Ready {
  Source source = Source::Tick;
  bool closed = false;  // the source ended
  std::optional<PlanFeedMessage> item;
};

// The earliest ready source in the fixed order, its mark taken; none while none is ready.
std::optional<Ready> take_ready(Inbox& in) {
  std::optional<Ready> ready;
  std::lock_guard lock(in.m);
  if (in.tick) {
    in.tick = false;
    ready.emplace().source = Source::Tick;
  } else if (in.plans_changed || in.plans_closed) {
    in.plans_changed = false;
    ready.emplace().source = Source::Plans;
    ready->closed = in.plans_closed;
  } else if (in.notice || in.notices_closed) {
    in.notice = false;
    ready.emplace().source = Source::Notice;
    ready->closed = in.notices_closed;
  } else if (in.status_changed || in.status_gone) {
    in.status_changed = false;
    ready.emplace().source = Source::Status;
    ready->closed = in.status_gone;
  } else if (in.item || in.queue_closed) {
    ready.emplace().source = Source::Item;
    ready->item = std::move(in.item);
    in.item.reset();
    ready->closed = !ready->item && in.queue_closed;
  }
  return ready;
}

rt::Task<Step> handle_ready(Run& run, Inbox& in, Ready& ready, rt::WatchReceiver<bool>& status_view) {
  switch (ready.source) {
    case Source::Tick: {
      auto flushing = flush_pending_marks(run);
      co_return co_await std::move(flushing);
    }
    case Source::Plans: {
      auto flushing = flush_pending_marks(run);
      auto flushed = co_await std::move(flushing);
      if (!flushed || !*flushed) co_return flushed;
      if (ready.closed) co_return false;
      auto preparing = load_plans_and_series(run);
      co_return co_await std::move(preparing);
    }
    case Source::Notice: {
      if (ready.closed) co_return false;
      auto rebuilding = rebuild_drawings_and_series(run, run.last_bar_time());
      co_return co_await std::move(rebuilding);
    }
    case Source::Status: {
      if (ready.closed) co_return tl::unexpected(PlanError::stream(refusals::stream_disconnected()));
      show_status(*run.state, status_view.borrow());
      auto beating = record_heartbeats(run);
      co_return co_await std::move(beating);
    }
    case Source::Item: {
      if (ready.closed) co_return tl::unexpected(PlanError::stream(refusals::stream_disconnected()));
      in.item_taken.notify_one();
      auto handling = handle_item(run, std::move(*ready.item));
      Step step = co_await std::move(handling);
      run.state->items_handled.fetch_add(1);
      co_return step;
    }
  }
  co_return true;
}

// The run's wait: the earliest ready source in the fixed order, handled one at a time.
rt::Task<Outcome> wait_and_handle(Run& run, std::shared_ptr<Inbox> in, rt::WatchReceiver<bool> status_view) {
  for (;;) {
    std::optional<Ready> ready = take_ready(*in);
    if (!ready) {
      co_await in->wake.notified();
      continue;
    }
    auto handling = handle_ready(run, *in, *ready, status_view);
    Step step = co_await std::move(handling);
    if (!step) co_return tl::unexpected(step.error());
    if (!*step) co_return Outcome{};
  }
}

// The parts of the monitor a run works with; the run does not keep the monitor alive.
void take_monitor_parts(Run& run, const std::shared_ptr<PlanMonitor>& monitor) {
  run.weak = monitor;
  run.store = monitor->store();
  run.hub = monitor->hub();
  run.clock = monitor->shared_clock();
  run.pool = &monitor->pool();
}

// Plans evaluated before pick up right after their earliest evaluated bar: the bars
// after it go, and what came later is caught up as recovered. True when bars went.
bool trim_after_earliest_evaluated(std::vector<Bar>& bars, const PlanList& plans) {
  std::optional<std::int64_t> earliest;
  for (const auto& p : plans)
    if (p.evaluated_bar && (!earliest || *p.evaluated_bar < *earliest)) earliest = p.evaluated_bar;
  if (!earliest) return false;
  auto it = std::lower_bound(bars.begin(), bars.end(), *earliest, [](const Bar& b, std::int64_t t) { return b.time < t; });
  if (it == bars.end() || it->time != *earliest) return false;
  bars.erase(it + 1, bars.end());
  return true;
}

// The history a run starts from: the one an earlier run of the feed left, or a fresh load.
rt::Task<Outcome> ensure_history(Run& run, rt::LatestReceiver<PlanList>& plans) {
  run.catching_up = run.memory->history != nullptr;
  if (run.memory->history) co_return Outcome{};
  std::shared_ptr<MarketHistory> loaded;
  auto loading = load_history(run, loaded);
  auto done = co_await std::move(loading);
  if (!done) co_return tl::unexpected(done.error());
  if (trim_after_earliest_evaluated(loaded->bars, plans.borrow())) run.catching_up = true;
  run.memory->history = std::move(loaded);
  co_return Outcome{};
}

std::optional<Bar> newest_bar(const MarketHistory& history) {
  if (history.bars.empty()) return std::nullopt;
  return history.bars.back();
}

AdjustmentMode stream_adjustment(DataHub& hub, const Scope& scope) {
  return hub.provides_adjusted_prices(scope.symbol, scope.adjustment) ? scope.adjustment : AdjustmentMode::NONE;
}

// From here on, bars are live: no catch-up point and no resumed bar are left over.
void start_live(Run& run, std::shared_ptr<StreamActivity> activity) {
  run.live_since = kSmallest;
  run.resume_bar.reset();
  std::lock_guard lock(run.state->mutex);
  run.state->activity = std::move(activity);
}

// Every source forwarded into the inbox; ends only when one of them does.
rt::Task<void> forward_sources(std::shared_ptr<Inbox> inbox, std::shared_ptr<rt::Clock> clock,
                               rt::LatestReceiver<PlanList>& plans,
                               std::optional<rt::BroadcastReceiver<SymbolId>> notices, const SymbolId& symbol,
                               rt::WatchReceiver<bool> status, rt::ChannelReceiver<PlanFeedMessage> items) {
  using namespace boost::asio::experimental::awaitable_operators;
  rt::Task<void> ticks = forward_ticks(inbox, std::move(clock));
  rt::Task<void> plan_changes = forward_plans(inbox, plans);
  rt::Task<void> symbol_notices = notices ? forward_notices(inbox, std::move(*notices), symbol) : idle_forever();
  rt::Task<void> status_changes = forward_status(inbox, std::move(status));
  rt::Task<void> stream_items = forward_items(inbox, std::move(items));
  return std::move(ticks) && std::move(plan_changes) && std::move(symbol_notices) && std::move(status_changes) &&
         std::move(stream_items);
}

}  // namespace

rt::Task<tl::expected<void, PlanError>> plan_feed_market_loop(std::shared_ptr<PlanMonitor> monitor, Scope scope,
                                                              rt::LatestReceiver<PlanList>& plans,
                                                              std::shared_ptr<FeedState> state, FeedMemory& memory,
                                                              LiveConnector connect) {
  Run run;
  take_monitor_parts(run, monitor);
  run.scope = scope;
  run.state = state;
  run.memory = &memory;
  auto bus = std::static_pointer_cast<sync::SyncBus>(monitor->sync_bus());
  monitor.reset();
  if (!run.hub || !run.store) co_return tl::unexpected(PlanError::stream("market data is not available"));

  // Subscribed before anything is read, so that no drawing change made meanwhile is missed.
  std::optional<rt::BroadcastReceiver<SymbolId>> notices;
  if (bus) notices.emplace(bus->subscribe_symbols());

  auto loading = ensure_history(run, plans);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return loaded;

  auto [items_tx, items_rx] = rt::channel<PlanFeedMessage>(kFeedQueueCapacity);
  std::optional<Bar> seed = newest_bar(*memory.history);
  const AdjustmentMode adjustment = stream_adjustment(*run.hub, scope);
  auto connecting = connect(run.hub, scope.symbol, scope.timeframe, adjustment,
                            LiveEventSink::plan_feed(std::move(items_tx)), seed);
  auto subscription = co_await std::move(connecting);
  if (!subscription) co_return tl::unexpected(PlanError::market(subscription.error()));

  auto preparing = load_plans_and_series(run);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return tl::unexpected(prepared.error());
  if (!*prepared) co_return Outcome{};

  start_live(run, subscription->activity);
  rt::WatchReceiver<bool> status = std::move(subscription->in_sync);
  rt::WatchReceiver<bool> status_view = status;
  const bool live = status.borrow_and_update();
  show_status(*state, live);
  auto beating = record_heartbeats(run);
  auto beaten = co_await std::move(beating);
  if (!beaten) co_return tl::unexpected(beaten.error());
  if (!*beaten) co_return Outcome{};

  auto inbox = std::make_shared<Inbox>();
  rt::Task<void> sources =
      forward_sources(inbox, run.clock, plans, std::move(notices), scope.symbol, std::move(status), std::move(items_rx));
  rt::Task<Outcome> handling = wait_and_handle(run, inbox, std::move(status_view));
  auto raced = rt::race_random(std::move(handling), std::move(sources));
  auto ended = co_await std::move(raced);
  if (ended.index() == 0) co_return std::move(std::get<0>(ended));
  co_return tl::unexpected(PlanError::stream(refusals::stream_disconnected()));
}

MarketLoop plan_market_loop(LiveConnector connect) {
  if (!connect) connect = connect_live_stream;
  return [connect = std::move(connect)](std::shared_ptr<PlanMonitor> monitor, Scope scope,
                                        rt::LatestReceiver<PlanList>& plans, std::shared_ptr<FeedState> state,
                                        FeedMemory& memory) {
    return plan_feed_market_loop(std::move(monitor), std::move(scope), plans, std::move(state), memory, connect);
  };
}

}  // namespace qx::app
