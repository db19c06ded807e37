// The market loop itself: a run loads the scope's history, subscribes to the stream,
// prepares its plans and then handles its sources one at a time, the earliest ready
// first, until it ends.

#include "plans/plan_market_loop.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plans/plan_feed.hpp"
#include "plans/plan_history.hpp"
#include "plans/plan_market_loop_internal.hpp"
#include "platform/jobs.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/live_connection.hpp"
#include "qx/datahub/live_stream.hpp"
#include "qx/model/refusals.hpp"
#include "qx/rules/plan_validation.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/runtime/race.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/storage/store.hpp"
#include "sync/sync_state.hpp"

namespace qx::app::market_loop {

// Evaluates the run's current drawings and plans over its whole history, so both must be in place
// before the call. The old series is replaced only on success; a failed evaluation leaves it as it
// was. Success is true, never false.
rt::Task<Step> rebuild_series(Run& run) {
  auto building = evaluate_plan_over_history(run.drawings, run.plans, run.history(), *run.pool);
  auto series = co_await std::move(building);
  if (!series) co_return tl::unexpected(series.error());
  run.series = std::move(*series);
  co_return true;
}

rt::Task<Step> rebuild_drawings_and_series(Run& run, std::optional<std::int64_t> newest) {
  // The run holds the monitor weakly, so it can be gone by now. That ends the run normally (false)
  // instead of with an error.
  auto monitor = run.weak.lock();
  if (!monitor) co_return false;
  auto waiting = wait_for_drawing_price_history(newest, std::move(monitor), run.scope, run.plans);
  auto drawings = co_await std::move(waiting);
  if (!drawings) co_return tl::unexpected(drawings.error());
  // The new drawings go in before the rebuild, because rebuild_series evaluates from run.drawings.
  run.drawings = std::move(*drawings);
  auto rebuilding = rebuild_series(run);
  co_return co_await std::move(rebuilding);
}

rt::Task<Step> flush_pending_marks(Run& run) {
  if (run.memory->pending_marks.empty()) co_return true;
  // A copy, because the job runs on the pool while the original stays in the feed's memory. The
  // same copy tells afterwards which values were really written.
  auto marks = run.memory->pending_marks;
  auto job = [store = run.store, marks] { return store->advance_plan_evaluation(marks); };
  auto pending = platform::run_job(*run.pool, std::move(job));
  auto done = co_await std::move(pending);
  // Two layers of failure: the outer one means the job itself did not complete, the inner one is
  // the store's own error. Either way no mark has been erased yet.
  if (!done) co_return tl::unexpected(PlanError::internal(done.error().refusal()));
  if (!*done) co_return tl::unexpected(PlanError::storage(done->error()));
  for (const auto& [revision, written] : marks) {
    // Erased only while the entry still holds the value that was written. If 100 was written for a
    // revision and its entry now reads 160, it stays and the next flush writes 160.
    auto it = run.memory->pending_marks.find(revision);
    if (it != run.memory->pending_marks.end() && it->second == written) run.memory->pending_marks.erase(it);
  }
  co_return true;
}

namespace {

// A plan must pass every test to stay in the feed: the same scope, no price basis awaiting review,
// enabled, consistent units and not completed. When no stored plan passes, the run ends normally.
bool feed_keeps(const StoredPlan& p, const Scope& scope) {
  return p.plan.scope == scope && !p.review_price_basis && p.plan.enabled && rules::units_consistent(p.plan) &&
         p.state.stage != PlanStage::COMPLETED;
}

rt::Task<tl::expected<PlanList, Failure>> load_feed_plans(Run& run) {
  // The job owns its own store pointer and scope and does not touch the run from the pool's
  // thread. Filtering happens there too, so only plans of this feed come back.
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

rt::Task<Step> reload_plans(Run& run) {
  auto loading = load_feed_plans(run);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return tl::unexpected(loaded.error());
  run.plans = std::move(*loaded);
  // The since times are derived from the plan list, so they are rebuilt right after it is
  // replaced.
  rebuild_since_times(run.memory->since, run.plans, run.clock->now_ms());
  // False for an empty list, which callers pass on to end the run normally.
  co_return !run.plans.empty();
}

// The plans anew, with their drawings and series.
rt::Task<Step> load_plans_and_series(Run& run) {
  // Both an error and "no plans left" stop here, so drawings and series are not prepared for an
  // empty list.
  auto reloading = reload_plans(run);
  auto reloaded = co_await std::move(reloading);
  if (!reloaded || !*reloaded) co_return reloaded;
  auto rebuilding = rebuild_drawings_and_series(run, run.last_bar_time());
  co_return co_await std::move(rebuilding);
}

rt::Task<Step> record_heartbeats(Run& run) {
  auto monitor = run.weak.lock();
  if (!monitor) co_return false;
  auto pass = record_plan_heartbeats(run.plans, std::move(monitor), run.state, false);
  auto recorded = co_await std::move(pass);
  if (!recorded) co_return tl::unexpected(recorded.error());
  co_return true;
}

// Noting the new value and writing the text happen under one lock, so a reader taking the same
// mutex does not see one without the other. The text follows what in_step answers, not `live`
// directly.
void show_status(FeedState& state, bool live) {
  std::lock_guard lock(state.mutex);
  state.status = std::string(state.in_step.note(live) ? kFeedLive : kFeedWaiting);
}

// `into` is assigned only after both the hub's answer and the built history succeeded. On an error
// the caller's pointer is unchanged.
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
  // Coverage is stored before the history is reloaded. A store error ends the run at once, with
  // the feed's memory still holding its former history.
  auto job = [store = run.store, plans = run.plans, at_ms, since_ms]() -> Outcome {
    for (const auto& p : plans) {
      if (auto st = store->record_incomplete_coverage(p.revision, since_ms, at_ms); !st)
        return tl::unexpected(PlanError::storage(st.error()));
      // Plans evaluated on ticks, which includes those in the managing stage whatever their mode,
      // get a second record besides the incomplete coverage.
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
  // The bar opening exactly at since_ms goes too. With since_ms at 120000 and bars at 0, 60000 and
  // 120000, the first two stay.
  std::erase_if(fresh->bars, [since_ms](const Bar& b) { return b.time >= since_ms; });
  run.memory->history = std::move(fresh);
  auto rebuilding = rebuild_series(run);
  auto rebuilt = co_await std::move(rebuilding);
  if (!rebuilt || !*rebuilt) co_return rebuilt;
  // The last closed bar belonged to the history just replaced, so it is forgotten together with
  // it.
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
  // A delivery number of zero marks a live bar; any other value marks a replayed one.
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

rt::Task<Step> handle_ready(Run& run, Inbox& in, Ready& ready, rt::WatchReceiver<bool>& status_view) {
  switch (ready.source) {
    case Source::Tick: {
      auto flushing = flush_pending_marks(run);
      co_return co_await std::move(flushing);
    }
    case Source::Plans: {
      // Pending marks are written before the plans are read back from the store, and also when the
      // list's channel has closed, so a normal end does not skip them. A failed flush ends the run
      // before the reload.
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
      // Reads the stream's status as it is now, which may be newer than the change that set the
      // mark.
      show_status(*run.state, status_view.borrow());
      auto beating = record_heartbeats(run);
      co_return co_await std::move(beating);
    }
    case Source::Item: {
      if (ready.closed) co_return tl::unexpected(PlanError::stream(refusals::stream_disconnected()));
      // Signalled before the bar is evaluated: the item has already left the inbox, so its slot is
      // free while this one is handled.
      in.item_taken.notify_one();
      auto handling = handle_item(run, std::move(*ready.item));
      Step step = co_await std::move(handling);
      // Counts items that were handled, including those whose step failed or ended the run.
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
      // A wake-up carries no source of its own; the loop goes back to take_ready, which decides
      // what is next.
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
  // A plain pointer to the monitor's pool, unlike the shared store, hub and clock, so the pool has
  // to outlive the run.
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
  // Without a bar at exactly that time nothing is trimmed. With plans evaluated up to 180 and 300,
  // the bars after 180 go; the result is true even if 180 was already the last bar.
  if (it == bars.end() || it->time != *earliest) return false;
  bars.erase(it + 1, bars.end());
  return true;
}

// The history a run starts from: the one an earlier run of the feed left, or a fresh load.
rt::Task<Outcome> ensure_history(Run& run, rt::LatestReceiver<PlanList>& plans) {
  // A history left by an earlier run may lie behind the stream, so the run starts as catching up.
  // A fresh load does so only if it was trimmed.
  run.catching_up = run.memory->history != nullptr;
  if (run.memory->history) co_return Outcome{};
  std::shared_ptr<MarketHistory> loaded;
  auto loading = load_history(run, loaded);
  auto done = co_await std::move(loading);
  if (!done) co_return tl::unexpected(done.error());
  // run.plans is still empty at this point, so the list comes from the receiver.
  if (trim_after_earliest_evaluated(loaded->bars, plans.borrow())) run.catching_up = true;
  run.memory->history = std::move(loaded);
  co_return Outcome{};
}

// Nothing for an empty history; the stream is then opened without a seed bar.
std::optional<Bar> newest_bar(const MarketHistory& history) {
  if (history.bars.empty()) return std::nullopt;
  return history.bars.back();
}

// Where the hub cannot provide the scope's adjustment, the stream runs unadjusted, and its bars
// still have to be brought into the series' scale.
AdjustmentMode stream_adjustment(DataHub& hub, const Scope& scope) {
  return hub.provides_adjusted_prices(scope.symbol, scope.adjustment) ? scope.adjustment : AdjustmentMode::NONE;
}

// From here on, bars are live: no catch-up point and no resumed bar are left over.
void start_live(Run& run, std::shared_ptr<StreamActivity> activity) {
  // The smallest possible time, so that no bar time lies before the live edge.
  run.live_since = kSmallest;
  run.resume_bar.reset();
  std::lock_guard lock(run.state->mutex);
  run.state->activity = std::move(activity);
}

}  // namespace

}  // namespace qx::app::market_loop

namespace qx::app {

rt::Task<tl::expected<void, PlanError>> plan_feed_market_loop(std::shared_ptr<PlanMonitor> monitor, Scope scope,
                                                              rt::LatestReceiver<PlanList>& plans,
                                                              std::shared_ptr<FeedState> state, FeedMemory& memory,
                                                              LiveConnector connect) {
  using namespace market_loop;
  Run run;
  take_monitor_parts(run, monitor);
  run.scope = scope;
  run.state = state;
  run.memory = &memory;
  auto bus = std::static_pointer_cast<sync::SyncBus>(monitor->sync_bus());
  // Dropped so that a long-running loop does not keep the monitor alive. Later steps lock the weak
  // pointer and end the run normally when that fails.
  monitor.reset();
  if (!run.hub || !run.store) co_return tl::unexpected(PlanError::stream("market data is not available"));

  // Subscribed before anything is read, so that no drawing change made meanwhile is missed.
  std::optional<rt::BroadcastReceiver<SymbolId>> notices;
  if (bus) notices.emplace(bus->subscribe_symbols());

  // The history comes before the subscription because its newest bar is the stream's seed.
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

  // The subscription is already open here, so bars arriving during the preparation wait in the
  // bounded queue.
  auto preparing = load_plans_and_series(run);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return tl::unexpected(prepared.error());
  if (!*prepared) co_return Outcome{};

  start_live(run, subscription->activity);
  rt::WatchReceiver<bool> status = std::move(subscription->in_sync);
  // One receiver moves into the forwarder; this copy stays with the handler to read the current
  // value.
  rt::WatchReceiver<bool> status_view = status;
  const bool live = status.borrow_and_update();
  show_status(*state, live);
  auto beating = record_heartbeats(run);
  auto beaten = co_await std::move(beating);
  if (!beaten) co_return tl::unexpected(beaten.error());
  if (!*beaten) co_return Outcome{};

  auto inbox = std::make_shared<Inbox>();
  // `plans` and `scope.symbol` are passed by reference. The symbol lives in this coroutine's
  // frame, which lasts until the race is over.
  rt::Task<void> sources =
      forward_sources(inbox, run.clock, plans, std::move(notices), scope.symbol, std::move(status), std::move(items_rx));
  rt::Task<Outcome> handling = wait_and_handle(run, inbox, std::move(status_view));
  auto raced = rt::race_random(std::move(handling), std::move(sources));
  auto ended = co_await std::move(raced);
  // Index 0 is the handler's own outcome, normal or failed. Otherwise a source's forwarding ended
  // first, which is reported as a disconnected stream.
  if (ended.index() == 0) co_return std::move(std::get<0>(ended));
  co_return tl::unexpected(PlanError::stream(refusals::stream_disconnected()));
}

MarketLoop plan_market_loop(LiveConnector connect) {
  // An empty connector means the hub's live stream. The returned loop passes a copy of it to each
  // run, so it can be called again after a run ends.
  if (!connect) connect = connect_live_stream;
  return [connect = std::move(connect)](std::shared_ptr<PlanMonitor> monitor, Scope scope,
                                        rt::LatestReceiver<PlanList>& plans, std::shared_ptr<FeedState> state,
                                        FeedMemory& memory) {
    return plan_feed_market_loop(std::move(monitor), std::move(scope), plans, std::move(state), memory, connect);
  };
}

}  // namespace qx::app
