#pragma once
// The plan monitor: every stored plan that can fire is watched by one feed per market
// scope (symbol, timeframe, adjustment, session filter). The monitor keeps its table
// of feeds in step with the stored plans, answers what a plan's feed shows the user,
// and keeps the count of active plans the shell reads before it lets "main" close.
//
//   auto monitor = PlanMonitor::create(std::move(parts));
//   reload_plan_monitor(*monitor);                  // at start: load and start feeds
//   co_await refresh_plan_monitor(monitor);         // after a save or a delete
//   monitor->feed_status(plan.scope);               // "LIVE", "CLOSED", "IDLE", …
//
// Each feed runs one task (plan_feed.hpp) that learns its plan list through a
// latest-value channel. The monitor stops a feed by dropping the channel's publishing
// end. Lock order: the feed table, then a feed's `FeedState`, then the hub's own locks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "plans/plan_error.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/model/plan.hpp"
#include "qx/model/plan_run.hpp"
#include "qx/runtime/latest.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/storage/user_records.hpp"
#include "sources/source_error.hpp"
#include "sources/sources.hpp"

namespace qx {
class DataHub;
}  // namespace qx
namespace qx::rt {
class Clock;
}
namespace qx::storage {
class Store;
}

namespace qx::app {

class PlanMonitor;
struct MarketHistory;

using StoredPlan = storage::StoredTradePlan;
using PlanList = std::vector<StoredPlan>;

// What the monitor asks the market about a plan's symbol. The data hub answers in the
// program; tests answer from a table.
class PlanSessionView {
 public:
  virtual ~PlanSessionView() = default;
  // The session at `now` as for a one-minute bar; none when it cannot be told.
  virtual std::optional<SessionKind> session_kind_at(const SymbolId& symbol, std::int64_t now) const = 0;
  virtual bool supports_extended_hours(const SymbolId& symbol) const = 0;
  virtual bool has_session_calendar(const SymbolId& symbol) const = 0;
  // The symbol's source has failed every request for a while (DataHub::source_failing).
  virtual bool source_failing(const SymbolId& symbol, std::int64_t now) const = 0;
};
std::shared_ptr<PlanSessionView> hub_session_view(std::shared_ptr<DataHub> hub);

inline constexpr std::string_view kFeedConnecting = "CONNECTING";
inline constexpr std::string_view kFeedIdle = "IDLE";
inline constexpr std::string_view kFeedLive = "LIVE";
inline constexpr std::string_view kFeedWaiting = "WAITING";
inline constexpr std::string_view kFeedClosed = "CLOSED";
inline constexpr std::string_view kFeedStale = "STALE";

// A feed's status, shared by the table entry, the feed task and its market loop.
struct FeedState {
  std::mutex mutex;
  std::string status{kFeedConnecting};          // guarded by mutex
  // Over every run of the feed: once it has shown bars, a stream out of step is not one
  // waiting for its first bars again.
  InStepHistory in_step;                        // guarded by mutex
  std::shared_ptr<StreamActivity> activity;     // guarded by mutex; the stream's, once attached
  // Stream items the market loop has finished with, over every run: how far the feed got.
  std::atomic<std::uint64_t> items_handled{0};
};

// A feed's working memory, owned by its supervision loop and lent to each market loop
// run: the time from which the feed covers each plan revision, and whatever the market
// loop keeps between its own iterations.
struct FeedMemory {
  std::unordered_map<std::int64_t, std::int64_t> since;  // revision -> UTC ms
  // Open time of the last closed bar fed to the series.
  std::optional<std::int64_t> last_closed_bar;
  // The scope's bars, from the first history load on; kept across failed runs so that a
  // restarted run catches up from it instead of loading it again.
  std::shared_ptr<MarketHistory> history;
  // Evaluations that changed nothing, waiting to be written: revision -> marks.
  std::map<std::int64_t, storage::EvaluationMarks> pending_marks;
  void clear() {
    since.clear();
    last_closed_bar.reset();
    history.reset();
    pending_marks.clear();
  }
};

// One run of a feed's market loop: streams the scope and evaluates the feed's plans
// until it ends normally (nothing) or fails (its error, whose text the feed shows). It
// may set the feed's status and record heartbeats itself. It should hold `monitor` only
// while it uses it: a reference kept across a long wait would keep the monitor alive
// after the program let it go.
using MarketLoop = std::function<rt::Task<tl::expected<void, PlanError>>(
    std::shared_ptr<PlanMonitor> monitor, Scope scope, rt::LatestReceiver<PlanList>& plans,
    std::shared_ptr<FeedState> state, FeedMemory& memory)>;

using HeartbeatWriter =
    std::function<std::optional<std::string>(std::int64_t revision, const std::string& phase, std::int64_t at_ms)>;

// Until the market loop itself runs, a feed waits on its plan list and ends normally
// when the feed is dropped.
MarketLoop waiting_market_loop();

// What the monitor is built from. `hub` and `sync_bus` are for the market loop and may
// be empty where none runs (tests).
struct PlanMonitorParts {
  std::shared_ptr<storage::Store> store;
  std::shared_ptr<DataHub> hub;
  std::shared_ptr<void> sync_bus;
  std::shared_ptr<PlanSessionView> sessions;
  std::function<void(HistoryItem)> signal_sink;
  std::function<void(std::vector<HistoryItem>)> history_recovered;
  rt::Executor executor;
  rt::BlockingPool* pool = nullptr;  // outlives the monitor (the application's runtime)
  std::shared_ptr<rt::Clock> clock;
  MarketLoop market_loop;
  // Records one plan's heartbeat (revision, phase, time); the failure's text or nothing.
  // The store's own when left empty.
  HeartbeatWriter heartbeat_writer;
};

// "CRYPTO:BINANCE:BTCUSDT / 1h / None / None", "US:NASDAQ:NVDA / 5m / Hfq / Some(Regular)".
std::string plan_feed_key(const Scope& scope);

class PlanMonitor final : public PlanMonitorHook, public std::enable_shared_from_this<PlanMonitor> {
 public:
  static std::shared_ptr<PlanMonitor> create(PlanMonitorParts parts);

  // Brings the feed table in step with `plans` (load order, newest revision first).
  tl::expected<void, PlanError> sync_plans(PlanList plans);
  // The status a plan of `scope` shows; none when no feed serves the scope.
  std::optional<std::string> feed_status(const Scope& scope) const;
  // (last message, last data) of the scope's feed, each none when absent or not positive.
  std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> feed_snapshot(const Scope& scope) const;
  // Plans enabled and not completed as of the last sync, fed or not.
  std::size_t active_plans() const { return active_plans_.load(); }

  // Drops every feed and reloads the plans: the data source of a market changed. The
  // sources' hook knows no plan error, so its text goes back as the sources' PlanFeeds
  // error (reset_plan_monitor keeps the plan error itself).
  tl::expected<void, sources::SourceError> reset() override;

  // What the feeds work with.
  const std::shared_ptr<storage::Store>& store() const { return parts_.store; }
  const std::shared_ptr<DataHub>& hub() const { return parts_.hub; }
  // The application's sync bus (a `sync::SyncBus`); empty where none runs.
  const std::shared_ptr<void>& sync_bus() const { return parts_.sync_bus; }
  const PlanSessionView& sessions() const { return *parts_.sessions; }
  rt::Clock& clock() const { return *parts_.clock; }
  const std::shared_ptr<rt::Clock>& shared_clock() const { return parts_.clock; }
  rt::BlockingPool& pool() const { return *parts_.pool; }
  const MarketLoop& market_loop() const { return parts_.market_loop; }
  const HeartbeatWriter& heartbeat_writer() const { return parts_.heartbeat_writer; }
  void deliver_signal(HistoryItem item) const {
    if (parts_.signal_sink) parts_.signal_sink(std::move(item));
  }
  void announce_recovered(std::vector<HistoryItem> items) const {
    if (parts_.history_recovered) parts_.history_recovered(std::move(items));
  }
  // Lowers the count when a market loop completes a plan; never below 0.
  void plan_completed();

  // The feeds as they stand, for diagnostics and tests: key -> (plan list, state).
  struct FeedView {
    std::string key;
    PlanList plans;
    std::shared_ptr<FeedState> state;
    std::size_t receivers = 0;
  };
  std::vector<FeedView> feeds() const;

 private:
  struct PlanFeed {
    rt::LatestSender<PlanList> plans;
    std::shared_ptr<FeedState> state;
  };
  explicit PlanMonitor(PlanMonitorParts parts);
  friend tl::expected<void, PlanError> reset_plan_monitor(PlanMonitor& monitor);
  void drop_all_feeds();
  void spawn_feed(std::string key, PlanList plans);
  void publish_count(std::size_t n);

  PlanMonitorParts parts_;
  mutable std::mutex feeds_mutex_;
  std::unordered_map<std::string, PlanFeed> feeds_;  // guarded by feeds_mutex_
  std::atomic<std::size_t> active_plans_{0};
};

// The status shown for a plan of `scope` whose feed is `state` (its lock held by the
// caller), at `now` (UTC ms): the feed's own status, or for a live feed "CLOSED" out of
// the plan's session and "STALE" when its data stopped; for a live or waiting feed whose
// source has failed every request for a while, the text of `refusals::source_not_answering`:
// a failure text, as a failed market loop shows its own.
std::string plan_feed_display_status(const PlanMonitor& monitor, const Scope& scope, const FeedState& state,
                                     std::int64_t now);

// Loads every stored plan on the calling thread, then syncs.
tl::expected<void, PlanError> reload_plan_monitor(PlanMonitor& monitor);
// Loads every stored plan in one blocking job, then syncs.
rt::Task<tl::expected<void, PlanError>> refresh_plan_monitor(std::shared_ptr<PlanMonitor> monitor);
// Drops every feed, then reloads.
tl::expected<void, PlanError> reset_plan_monitor(PlanMonitor& monitor);

}  // namespace qx::app
