#include "plans/plan_feed.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

#include "platform/jobs.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/runtime/race.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

namespace {

void report_coverage_failure(const std::string& why) {
  std::fprintf(stderr, "[Orvex] monitoring coverage: %s\n", why.c_str());
}

void set_status(FeedState& state, std::string status) {
  std::lock_guard lock(state.mutex);
  state.status = std::move(status);
}

// Every 15 s, and at once whenever the plan list changes, each plan's phase is
// recorded. Ends when the channel closes.
rt::Task<void> heartbeat_loop(std::weak_ptr<PlanMonitor> weak, rt::LatestReceiver<PlanList> plans,
                              std::shared_ptr<FeedState> state) {
  std::shared_ptr<rt::Clock> clock;
  if (auto monitor = weak.lock()) clock = monitor->shared_clock();
  if (!clock) co_return;
  rt::Interval beat(clock, kHeartbeatPeriodMs);
  for (;;) {
    auto woke = co_await rt::race_random(beat.tick(), plans.changed());
    if (plans.is_closed()) co_return;
    if (woke.index() == 1 && !std::get<1>(woke)) co_return;
    auto monitor = weak.lock();
    if (!monitor) co_return;
    auto pass = record_plan_heartbeats(plans.borrow(), monitor, state, false);
    monitor.reset();
    auto recorded = co_await std::move(pass);
    if (!recorded) report_coverage_failure(recorded.error().message());
  }
}

// Runs the market loop, restarts it after a failure, and goes idle after a normal end.
rt::Task<void> supervision_loop(std::weak_ptr<PlanMonitor> weak, rt::LatestReceiver<PlanList> plans,
                                std::shared_ptr<FeedState> state) {
  std::shared_ptr<rt::Clock> clock;
  if (auto monitor = weak.lock()) clock = monitor->shared_clock();
  if (!clock) co_return;
  // Grows with every failure for as long as the task lives; only a new feed starts at
  // the first delay again.
  std::int64_t retry_delay = kFirstRetryDelayMs;
  FeedMemory memory;
  rebuild_since_times(memory.since, plans.borrow(), clock->now_ms());
  for (;;) {
    if (plans.is_closed()) co_return;
    const PlanList current = plans.borrow();
    if (current.empty()) co_return;  // the monitor never publishes an empty list
    const Scope scope = current.front().plan.scope;

    std::optional<rt::Task<tl::expected<void, PlanError>>> run;
    {
      auto monitor = weak.lock();
      if (!monitor) co_return;
      const MarketLoop& loop = monitor->market_loop();
      run.emplace(loop(monitor, scope, plans, state, memory));
    }
    auto outcome = co_await std::move(*run);
    run.reset();

    if (outcome) {
      memory.clear();
      set_status(*state, std::string(kFeedIdle));
      if (plans.is_closed()) co_return;
      if (auto monitor = weak.lock()) {
        auto refresh = refresh_plan_monitor(std::move(monitor));
        auto reconciled = co_await std::move(refresh);
        if (!reconciled)
          std::fprintf(stderr, "[Orvex] plan reconciliation: %s\n", reconciled.error().message().c_str());
      } else {
        co_return;
      }
      if (!co_await plans.changed()) co_return;
      continue;
    }

    set_status(*state, std::move(outcome.error().why.text));
    if (auto monitor = weak.lock()) {
      // The failure is what this pass records; a storage error on top of it says nothing new.
      auto pass = record_plan_heartbeats(plans.borrow(), std::move(monitor), state, false);
      (void)co_await std::move(pass);
    } else {
      co_return;
    }
    auto woke = co_await rt::race_random(clock->sleep_for(retry_delay), plans.changed());
    if (woke.index() == 1 && !std::get<1>(woke)) co_return;
    retry_delay = std::min(retry_delay * 2, kMaxRetryDelayMs);
  }
}

}  // namespace

void rebuild_since_times(std::unordered_map<std::int64_t, std::int64_t>& since, const PlanList& plans,
                         std::int64_t now) {
  std::unordered_map<std::int64_t, std::int64_t> next;
  for (const auto& p : plans) {
    if (auto it = since.find(p.revision); it != since.end())
      next.emplace(p.revision, it->second);
    else
      next.emplace(p.revision, p.evaluated_bar.value_or(now));
  }
  since.swap(next);
}

rt::Task<tl::expected<void, PlanError>> record_plan_heartbeats(PlanList plans, std::shared_ptr<PlanMonitor> monitor,
                                                               std::shared_ptr<FeedState> state, bool restart) {
  // The store tells a gap in coverage from the time since the last heartbeat, which a
  // restarted feed shows as well; the mark is kept for callers that say it.
  (void)restart;
  const std::int64_t now = monitor->clock().now_ms();
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    std::lock_guard lock(state->mutex);
    for (const auto& p : plans)
      rows.emplace_back(p.revision, plan_feed_display_status(*monitor, p.plan.scope, *state, now));
  }
  if (rows.empty()) co_return tl::expected<void, PlanError>{};
  auto job = [write = monitor->heartbeat_writer(), rows = std::move(rows), now]() -> tl::expected<void, PlanError> {
    for (const auto& [revision, phase] : rows)
      if (auto failed = write(revision, phase, now)) return tl::unexpected(PlanError::storage_text(std::move(*failed)));
    return {};
  };
  auto pending = platform::run_job(monitor->pool(), std::move(job));
  monitor.reset();
  auto done = co_await std::move(pending);
  if (!done) co_return tl::unexpected(PlanError::internal(done.error().refusal()));
  co_return std::move(*done);
}

rt::Task<void> plan_feed_task(std::weak_ptr<PlanMonitor> monitor, rt::LatestReceiver<PlanList> plans,
                              std::shared_ptr<FeedState> state) {
  if (auto m = monitor.lock()) {
    auto pass = record_plan_heartbeats(plans.borrow(), std::move(m), state, true);
    auto first = co_await std::move(pass);
    if (!first) report_coverage_failure(first.error().message());
  } else {
    co_return;
  }
  // Each loop waits on the list with a receiver of its own, so that one seeing a change
  // does not hide it from the other.
  rt::LatestReceiver<PlanList> for_heartbeats = plans;
  auto heartbeats = heartbeat_loop(monitor, std::move(for_heartbeats), state);
  auto supervision = supervision_loop(monitor, std::move(plans), state);
  (void)co_await rt::race_random(std::move(heartbeats), std::move(supervision));
}

}  // namespace qx::app
