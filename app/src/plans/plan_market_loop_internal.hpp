#pragma once
// What the parts of a market loop run share: the run's state, the inbox its sources
// write into, and the steps more than one part takes. The loop itself lives in
// plan_market_loop.cpp, the inbox's forwarders in plan_feed_inbox.cpp and a bar's
// evaluation in plan_bar_evaluation.cpp.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "plans/plan_error.hpp"
#include "plans/plan_history.hpp"
#include "plans/plan_monitor.hpp"
#include "qx/datahub/live_stream.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/drawing.hpp"
#include "qx/runtime/latest.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"

namespace qx::rt {
class BlockingPool;
class Clock;
}  // namespace qx::rt

namespace qx::app::market_loop {

using Failure = PlanError;
// Go on (true), end normally (false), or end with the error.
using Step = tl::expected<bool, Failure>;
using Outcome = tl::expected<void, Failure>;

inline constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();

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

enum class Source { Tick, Plans, Notice, Status, Item };

struct Ready {
  Source source = Source::Tick;
  bool closed = false;  // the source ended
  std::optional<PlanFeedMessage> item;
};

// The earliest ready source in the fixed order, its mark taken; none while none is ready.
std::optional<Ready> take_ready(Inbox& in);

// Every source forwarded into the inbox; ends only when one of them does.
rt::Task<void> forward_sources(std::shared_ptr<Inbox> inbox, std::shared_ptr<rt::Clock> clock,
                               rt::LatestReceiver<PlanList>& plans,
                               std::optional<rt::BroadcastReceiver<SymbolId>> notices, const SymbolId& symbol,
                               rt::WatchReceiver<bool> status, rt::ChannelReceiver<PlanFeedMessage> items);

// One run's state: the parts of the monitor it works with (it does not keep the monitor
// alive), the feed's plans with their drawings and series, and where the live edge lies.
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

inline bool tick_evaluated(const StoredPlan& p) {
  return p.plan.evaluationMode == EvaluationMode::ON_TICK || p.state.stage == PlanStage::MANAGING;
}

rt::Task<Step> rebuild_series(Run& run);

// Drawings (re-expressed for the scope when that applies) and the series, anew.
rt::Task<Step> rebuild_drawings_and_series(Run& run, std::optional<std::int64_t> newest);

// Writes the marks in one job. They leave the feed's memory only once written: a failed
// or unfinished job, or a run dropped meanwhile, leaves them for the next flush.
rt::Task<Step> flush_pending_marks(Run& run);

// A bar of the stream, live or replayed: kept in the history and the series, then every
// plan evaluated on it.
rt::Task<Step> handle_live_bar(Run& run, const Bar& bar, bool closed, bool replayed);

}  // namespace qx::app::market_loop
