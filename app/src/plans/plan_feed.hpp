#pragma once
// The task of one plan feed, from the moment the monitor creates the feed until it
// drops it. It races two loops inside the one task: a heartbeat loop that records each
// plan's feed phase every 15 s and on every change of the plan list, and a supervision
// loop that runs the feed's market loop, restarts it after a failure with a delay of
// 1 s doubling up to 30 s, and after a normal end marks the feed "IDLE", reconciles the
// monitor and waits for the plan list to change. Both end when the channel closes.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <tl/expected.hpp>

#include "plans/plan_monitor.hpp"
#include "qx/runtime/latest.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app {

inline constexpr std::int64_t kHeartbeatPeriodMs = 15000;
inline constexpr std::int64_t kFirstRetryDelayMs = 1000;
inline constexpr std::int64_t kMaxRetryDelayMs = 30000;

// The feed's task. Holds the monitor weakly: a monitor that goes away (the program
// ends) closes every feed's channel, and the task ends with it.
rt::Task<void> plan_feed_task(std::weak_ptr<PlanMonitor> monitor, rt::LatestReceiver<PlanList> plans,
                              std::shared_ptr<FeedState> state);

// One heartbeat per plan, in list order, as one blocking job; stops at the first
// failure. `restart` marks the first pass of a new task.
rt::Task<tl::expected<void, PlanError>> record_plan_heartbeats(PlanList plans, std::shared_ptr<PlanMonitor> monitor,
                                                               std::shared_ptr<FeedState> state, bool restart);

// Keeps the since time of every revision still listed; a new revision starts from its
// last evaluated bar, or from `now` when it was never evaluated.
void rebuild_since_times(std::unordered_map<std::int64_t, std::int64_t>& since, const PlanList& plans,
                         std::int64_t now);

}  // namespace qx::app
