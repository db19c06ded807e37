/*
 * Sorts stored plans into groups by market scope and keeps one running feed for each group that
 * has a plan able to fire. Everything meets in sync_plans: it publishes the active count, then,
 * holding feeds_mutex_, drops, updates or starts feeds to match the list. Reload, refresh and
 * reset lead there and differ in how they load and whether they clear the table first. A feed's
 * task shares its FeedState with the table, and status queries read it under that state's own
 * mutex, taken after the table's. plan_feed_display_status then combines it with the session and
 * stream activity.
 */
#include "plans/plan_monitor.hpp"

#include <cstdio>
#include <limits>
#include <unordered_set>

#include "plans/plan_feed.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/time_lengths.hpp"
#include "qx/rules/plan_validation.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

namespace {

constexpr std::int64_t kRecentMessageMs = kMsPerMinute;

class HubSessionView final : public PlanSessionView {
 public:
  explicit HubSessionView(std::shared_ptr<DataHub> hub) : hub_(std::move(hub)) {}
  std::optional<SessionKind> session_kind_at(const SymbolId& symbol, std::int64_t now) const override {
    static const Timeframe one_minute = *Timeframe::parse("1m");
    return hub_->session_kind_at(symbol, one_minute, now);
  }
  bool supports_extended_hours(const SymbolId& symbol) const override { return hub_->supports_extended_hours(symbol); }
  bool has_session_calendar(const SymbolId& symbol) const override { return hub_->has_session_calendar(symbol); }
  bool source_failing(const SymbolId& symbol, std::int64_t now) const override {
    return hub_->source_failing(symbol, now);
  }

 private:
  std::shared_ptr<DataHub> hub_;
};

std::string_view adjustment_word(AdjustmentMode mode) {
  switch (mode) {
    case AdjustmentMode::NONE: return "None";
    case AdjustmentMode::QFQ: return "Qfq";
    case AdjustmentMode::HFQ: return "Hfq";
  }
  return "None";
}

std::string_view session_word(SessionKind kind) {
  switch (kind) {
    case SessionKind::OVERNIGHT: return "Overnight";
    case SessionKind::PRE: return "Pre";
    case SessionKind::REGULAR: return "Regular";
    case SessionKind::LUNCH_BREAK: return "LunchBreak";
    case SessionKind::POST: return "Post";
    case SessionKind::CONTINUOUS: return "Continuous";
  }
  return "Regular";
}

// The length of one bar of the timeframe, saturating rather than wrapping for the
// largest custom counts.
std::int64_t timeframe_ms(const Timeframe& tf) {
  const std::int64_t unit = time_unit_ms(tf.unit);
  // The division tests the product before it is formed, since signed overflow is undefined; a zero
  // count skips it and yields 0. A unit of 60,000 ms with count 5 passes and gives 300,000.
  if (tf.count != 0 && unit > std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(tf.count))
    return std::numeric_limits<std::int64_t>::max();
  return unit * static_cast<std::int64_t>(tf.count);
}

// Counting is wider than feeding: an enabled, uncompleted plan awaiting a price-basis review is
// active here, but is_fed turns it away.
bool is_active(const StoredPlan& p) { return p.plan.enabled && p.state.stage != PlanStage::COMPLETED; }

// Only plans that can fire are fed. A plan whose fixed levels await a price-basis
// review, or whose comparisons mix units, would fire on wrong numbers.
bool is_fed(const StoredPlan& p) {
  return !p.review_price_basis && p.plan.enabled && rules::units_consistent(p.plan) &&
         p.state.stage != PlanStage::COMPLETED;
}

// Order counts too: revisions 7, 5 against 5, 7 compare as different. Grouping appends in load
// order, so an unchanged load compares equal.
bool same_revisions(const PlanList& a, const PlanList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].revision != b[i].revision) return false;
  return true;
}

}  // namespace

std::shared_ptr<PlanSessionView> hub_session_view(std::shared_ptr<DataHub> hub) {
  return std::make_shared<HubSessionView>(std::move(hub));
}

MarketLoop waiting_market_loop() {
  // A lambda coroutine keeps its parameters in its frame but not its captures, so this one
  // captures nothing; plans stays a reference and its owner must outlive the run.
  return [](std::shared_ptr<PlanMonitor> monitor, Scope, rt::LatestReceiver<PlanList>& plans,
            std::shared_ptr<FeedState>, FeedMemory&) -> rt::Task<tl::expected<void, PlanError>> {
    // Nothing here uses the monitor; holding it across the wait would keep it alive
    // after the program let it go.
    monitor.reset();
    while (co_await plans.changed()) {
    }
    co_return tl::expected<void, PlanError>{};
  };
}

std::string plan_feed_key(const Scope& scope) {
  std::string key = scope.symbol.to_string();
  key += " / ";
  key += scope.timeframe.code();
  key += " / ";
  key += adjustment_word(scope.adjustment);
  key += " / ";
  if (scope.session) {
    key += "Some(";
    key += session_word(*scope.session);
    key += ")";
  } else {
    key += "None";
  }
  return key;
}

PlanMonitor::PlanMonitor(PlanMonitorParts parts) : parts_(std::move(parts)) {
  if (!parts_.clock) parts_.clock = rt::system_clock();
  if (!parts_.market_loop) parts_.market_loop = waiting_market_loop();
  if (!parts_.heartbeat_writer)
    parts_.heartbeat_writer = [store = parts_.store](std::int64_t revision, const std::string& phase,
                                                     std::int64_t at_ms) -> std::optional<std::string> {
      if (auto st = store->record_plan_heartbeat(revision, phase, at_ms); !st) return st.error().message();
      return std::nullopt;
    };
}

std::shared_ptr<PlanMonitor> PlanMonitor::create(PlanMonitorParts parts) {
  // The constructor is private, so make_shared cannot reach it. Ownership by a shared_ptr is
  // required: spawn_feed hands out weak_from_this(), which would be empty without it.
  auto monitor = std::shared_ptr<PlanMonitor>(new PlanMonitor(std::move(parts)));
  monitor->publish_count(0);
  return monitor;
}

void PlanMonitor::publish_count(std::size_t n) {
  active_plans_.store(n);
}

void PlanMonitor::plan_completed() {
  // A failed exchange reloads n, so the zero test is repeated on the fresh value. If two loops
  // finish at a count of 1, one brings it to 0 and the other sees 0 and stops.
  std::size_t n = active_plans_.load();
  while (n > 0 && !active_plans_.compare_exchange_weak(n, n - 1)) {
  }
}

tl::expected<void, PlanError> PlanMonitor::sync_plans(PlanList plans) {
  std::size_t active = 0;
  for (const auto& p : plans)
    if (is_active(p)) ++active;
  publish_count(active);

  std::unordered_map<std::string, PlanList> groups;
  for (auto& p : plans)
    if (is_fed(p)) groups[plan_feed_key(p.plan.scope)].push_back(std::move(p));

  // Feeds dropped here end their tasks; they are destroyed after the lock is let go.
  std::vector<PlanFeed> dropped;
  std::lock_guard lock(feeds_mutex_);
  for (auto it = feeds_.begin(); it != feeds_.end();) {
    if (groups.count(it->first) == 0) {
      dropped.push_back(std::move(it->second));
      it = feeds_.erase(it);
    } else {
      ++it;
    }
  }
  // Named, not bound: clang 14 cannot capture a structured binding in a lambda.
  for (auto& group : groups) {
    const auto& key = group.first;
    auto& list = group.second;
    auto it = feeds_.find(key);
    // The feed's task owns the receiver, so a count of 0 means the task has ended and nobody would
    // see an update; such an entry is replaced below.
    if (it != feeds_.end() && it->second.plans.receiver_count() > 0) {
      // Compared by length and revisions only: the state the market loop writes itself
      // keeps the revision and must not wake the feed it came from.
      it->second.plans.send_if_modified([&](PlanList& current) {
        if (same_revisions(current, list)) return false;
        current = std::move(list);
        return true;
      });
      continue;
    }
    // The old entry has to go first: spawn_feed uses emplace, which leaves an existing key as it
    // is.
    if (it != feeds_.end()) {
      dropped.push_back(std::move(it->second));
      feeds_.erase(it);
    }
    spawn_feed(key, std::move(list));
  }
  return {};
}

void PlanMonitor::spawn_feed(std::string key, PlanList plans) {
  auto state = std::make_shared<FeedState>();
  PlanFeed feed{rt::LatestSender<PlanList>(std::move(plans)), state};
  // Subscribing before the feed enters the table makes its receiver count 1 from the start, so the
  // next sync does not take a new feed for a finished one.
  auto receiver = feed.plans.subscribe();
  feeds_.emplace(std::move(key), std::move(feed));
  rt::spawn(parts_.executor, plan_feed_task(weak_from_this(), std::move(receiver), std::move(state))).detach();
}

std::optional<std::string> PlanMonitor::feed_status(const Scope& scope) const {
  std::lock_guard lock(feeds_mutex_);
  auto it = feeds_.find(plan_feed_key(scope));
  if (it == feeds_.end()) return std::nullopt;
  std::lock_guard state_lock(it->second.state->mutex);
  return plan_feed_display_status(*this, scope, *it->second.state, parts_.clock->now_ms());
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> PlanMonitor::feed_snapshot(
    const Scope& scope) const {
  // Only the pointer is copied under the locks; the timestamps are read after both are released,
  // and the shared pointer keeps the activity alive if the feed is dropped meanwhile.
  std::shared_ptr<StreamActivity> activity;
  {
    std::lock_guard lock(feeds_mutex_);
    auto it = feeds_.find(plan_feed_key(scope));
    if (it == feeds_.end()) return {};
    std::lock_guard state_lock(it->second.state->mutex);
    activity = it->second.state->activity;
  }
  if (!activity) return {};
  auto [message, data] = activity->timestamps();
  auto positive = [](std::optional<std::int64_t> t) { return t && *t > 0 ? t : std::nullopt; };
  return {positive(message), positive(data)};
}

tl::expected<void, sources::SourceError> PlanMonitor::reset() {
  auto done = reset_plan_monitor(*this);
  if (!done) return tl::unexpected(sources::SourceError::plan_feeds(std::move(done.error().why)));
  return {};
}

std::vector<PlanMonitor::FeedView> PlanMonitor::feeds() const {
  std::vector<FeedView> out;
  std::lock_guard lock(feeds_mutex_);
  for (const auto& [key, feed] : feeds_)
    out.push_back(FeedView{key, feed.plans.borrow(), feed.state, feed.plans.receiver_count()});
  return out;
}

std::string plan_feed_display_status(const PlanMonitor& monitor, const Scope& scope, const FeedState& state,
                                     std::int64_t now) {
  const auto& activity = state.activity;
  // The source fails every attempt, by the same rule a pane and the watchlist follow:
  // whether the loop last heard "in step" or "waiting", the plan's market data is
  // unavailable, in or out of its session.
  if ((state.status == kFeedLive || state.status == kFeedWaiting) && monitor.sessions().source_failing(scope.symbol, now))
    return refusals::source_not_answering().text;
  // CONNECTING, IDLE, WAITING with a working source, and failure texts pass through unchanged;
  // from here on the feed is live.
  if (state.status != kFeedLive) return state.status;
  auto live_or_stale = [&] {
    return std::string(activity && activity->is_stale(now) ? kFeedStale : kFeedLive);
  };
  // Crypto returns before the session lookup, so its live feed shows LIVE or STALE but not CLOSED.
  if (scope.symbol.market == Market::CRYPTO) return live_or_stale();

  const auto& sessions = monitor.sessions();
  const auto kind = sessions.session_kind_at(scope.symbol, now);
  if (!kind || *kind == SessionKind::LUNCH_BREAK) return std::string(kFeedClosed);
  if (*kind == SessionKind::REGULAR || *kind == SessionKind::CONTINUOUS) {
    if (scope.session && *scope.session != *kind) return std::string(kFeedClosed);
    return live_or_stale();
  }
  // Extended hours: daily bars never trade there, and a filtered plan only in its own.
  if (timeframe_ms(scope.timeframe) >= kMsPerDay) return std::string(kFeedClosed);
  if (scope.session) {
    if (*scope.session != *kind) return std::string(kFeedClosed);
  } else {
    // An unfiltered plan counts as served overnight by the symbol having a session calendar, and
    // in PRE or POST by its extended-hours support.
    const bool served = *kind == SessionKind::OVERNIGHT ? sessions.has_session_calendar(scope.symbol)
                                                        : sessions.supports_extended_hours(scope.symbol);
    if (!served) return std::string(kFeedClosed);
  }
  // Extended hours get a more lenient test: activity within the last 60,000 ms shows LIVE even
  // where is_stale would say otherwise.
  if (activity && activity->is_recent(now, kRecentMessageMs)) return std::string(kFeedLive);
  return live_or_stale();
}

tl::expected<void, PlanError> reload_plan_monitor(PlanMonitor& monitor) {
  auto plans = monitor.store()->load_trade_plans();
  if (!plans) return tl::unexpected(PlanError::storage(plans.error()));
  return monitor.sync_plans(std::move(*plans));
}

rt::Task<tl::expected<void, PlanError>> refresh_plan_monitor(std::shared_ptr<PlanMonitor> monitor) {
  auto store = monitor->store();
  auto load = [store] { return store->load_trade_plans(); };
  auto pending = platform::run_job(monitor->pool(), std::move(load));
  auto loaded = co_await std::move(pending);
  // Two results are nested: the outer one fails when the job itself did not run through, the inner
  // one when the store could not load the plans.
  if (!loaded) co_return tl::unexpected(PlanError::internal(loaded.error().refusal()));
  if (!*loaded) co_return tl::unexpected(PlanError::storage(loaded->error()));
  co_return monitor->sync_plans(std::move(**loaded));
}

tl::expected<void, PlanError> reset_plan_monitor(PlanMonitor& monitor) {
  // Emptying the table first forces a fresh feed for every group; a plain sync would keep running
  // feeds whose revisions had not changed. A failed load leaves the table empty until a later
  // sync.
  monitor.drop_all_feeds();
  return reload_plan_monitor(monitor);
}

void PlanMonitor::drop_all_feeds() {
  // Declared outside the inner block so that the feeds and their senders are destroyed after the
  // mutex is released.
  std::unordered_map<std::string, PlanFeed> gone;
  {
    std::lock_guard lock(feeds_mutex_);
    gone.swap(feeds_);
  }
}

}  // namespace qx::app
