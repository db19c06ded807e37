// The plan monitor with a scripted market and time that moves only when told: how
// plans are grouped into feeds, which syncs wake which feed, what a plan's feed shows
// the user, and the feed task's heartbeats and supervision of its market loop.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "plans/plan_feed.hpp"
#include "plans/plan_monitor.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/refusals.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/storage/store.hpp"
#include "qx/testing/temp_dir.hpp"

namespace qx::app {
namespace {

// The monitor's clock starts here. The timing tests subtract it again, so their expected lists
// read as milliseconds since the start.
constexpr std::int64_t kStart = 1'700'000'000'000;

// Builds an enabled LONG plan that crosses when the close is above 100, with its stop at 90. The
// id in the JSON is a placeholder replaced after reading. `extra` is pasted directly before the
// closing brace, so it must bring its own leading comma.
TradePlan plan_json(const std::string& id, const std::string& scope, const std::string& extra = "") {
  auto p = json::read_trade_plan_json(
      R"({"id":"ID","name":"Breakout","enabled":true,"scope":)" + scope +
      R"(,"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":100}},"stopLoss":{"value":90})" +
      extra + "}");
  EXPECT_TRUE(p) << p.error().text();
  p->id = id;
  return *p;
}

const std::string kBtc1h = R"({"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","adjustment":"NONE"})";

// Sets just the plan and its revision. The stage therefore stays at its default, WAITING, and
// there is no evaluated bar. The revision matters most here, because a sync compares revisions to
// decide which feeds to wake.
StoredPlan stored(const std::string& id, std::int64_t revision, const std::string& scope = kBtc1h) {
  StoredPlan p;
  p.plan = plan_json(id, scope);
  p.revision = revision;
  return p;
}

// The session answers of a market, by symbol text.
class FakeSessions final : public PlanSessionView {
 public:
  // The time is ignored. A symbol with no entry and one entered with an empty value both answer
  // "unknown", so a test can state an unknown session explicitly.
  std::optional<SessionKind> session_kind_at(const SymbolId& s, std::int64_t) const override {
    auto it = kinds.find(s.to_string());
    return it == kinds.end() ? std::nullopt : it->second;
  }
  bool supports_extended_hours(const SymbolId&) const override { return extended; }
  bool has_session_calendar(const SymbolId&) const override { return calendar; }
  // Failure is looked up per symbol, while `extended` and `calendar` answer the same for every
  // symbol.
  bool source_failing(const SymbolId& s, std::int64_t) const override { return failing.contains(s.to_string()); }
  std::map<std::string, std::optional<SessionKind>> kinds;
  bool extended = false;
  bool calendar = false;
  std::set<std::string> failing;
};

// The stream activity's wall clock, read from the test's clock.
class StreamClock final : public HubClock {
 public:
  explicit StreamClock(std::shared_ptr<rt::ManualClock> c) : c_(std::move(c)) {}
  std::int64_t wall_ms() const override { return c_->now_ms(); }
  // Steady time stands still, so any span measured on it is zero. Ages in these tests come from
  // wall_ms() alone, which the test sets.
  adapters::Instant steady() const override { return adapters::Instant{}; }

 private:
  std::shared_ptr<rt::ManualClock> c_;
};

// One call of the heartbeat writer, with the arguments as the monitor passed them. The order of
// the calls is the order in `beats`.
struct Beat {
  std::int64_t revision;
  std::string phase;
  std::int64_t at;
};

class PlanMonitorTest : public ::testing::Test {
 protected:
  PlanMonitorTest() {
    auto opened = storage::open_store_in(dir.path());
    EXPECT_TRUE(opened.has_value());
    store = *opened;
  }
  // The monitor goes first, and the tasks are then polled to their end while the members still
  // exist: the heartbeat writer captures `this` and writes to `beats`. Without that polling, the
  // destruction of `io` would have to drop suspended tasks.
  ~PlanMonitorTest() override {
    monitor.reset();
    // The channels are closed: every feed task ends at its next wait.
    idle();
    guard.reset();
  }

  // Creates the monitor under test without a hub or sync bus; the market is whatever `loop` does.
  // The feed tasks are given `io`, which no thread runs, so they move forward only inside settle()
  // and idle(). Call this before any helper that reads `monitor`.
  std::shared_ptr<PlanMonitor> make_monitor(MarketLoop loop = waiting_market_loop()) {
    PlanMonitorParts parts;
    parts.store = store;
    parts.sessions = sessions;
    parts.executor = io.get_executor();
    parts.pool = &pool;
    parts.clock = clock;
    parts.market_loop = std::move(loop);
    parts.heartbeat_writer = [this](std::int64_t revision, const std::string& phase,
                                    std::int64_t at) -> std::optional<std::string> {
      // The lock allows the writer to be called from a thread other than the test's, which reads
      // `beats` through the copying helpers.
      std::lock_guard lock(beats_mutex);
      beats.push_back({revision, phase, at});
      // An empty answer means that the heartbeat was written; a text would be the error.
      return std::nullopt;
    };
    monitor = PlanMonitor::create(std::move(parts));
    return monitor;
  }

  // Runs the feed tasks until `done` holds (or five seconds pass).
  bool settle(const std::function<bool()>& done) {
    // poll() never blocks, so the 1 ms of real sleep gives the pool's thread time to finish work
    // and hand its result back to `io`. The manual clock does not move meanwhile: a condition that
    // depends on a timer needs an advance() first.
    for (int i = 0; i < 5000; ++i) {
      io.poll();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Runs the tasks for a while so that anything that was going to happen has happened.
  void idle() {
    // About 30 ms of real time, used before checks that nothing more happened. It can show only
    // that no work was due at the clock's present time, since sleepers on the manual clock stay
    // asleep.
    for (int i = 0; i < 30; ++i) {
      io.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Both loops of the one feed wait on the clock: the heartbeat interval and the retry delay.
  bool parked() { return clock->sleepers() == 2; }
  std::size_t beat_count() {
    std::lock_guard lock(beats_mutex);
    return beats.size();
  }
  std::vector<Beat> beats_copy() {
    std::lock_guard lock(beats_mutex);
    return beats;
  }
  std::map<std::string, PlanMonitor::FeedView> feeds_by_key() {
    // The views are copies: a map taken before a sync keeps its old plan lists. The `state`
    // pointer in them is shared with the feed, so comparing it between two maps tells whether a
    // feed was kept or created anew.
    std::map<std::string, PlanMonitor::FeedView> out;
    for (auto& f : monitor->feeds()) out.emplace(f.key, f);
    return out;
  }

  // Members are destroyed in reverse order, so the directory is declared first: it goes last,
  // after the fixture has let go of the store whose files are in it. The clock, pool and `io`
  // likewise outlive the monitor, which is declared last.
  test::TempDir dir;
  std::shared_ptr<storage::Store> store;
  std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
  std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>(kStart);
  rt::BlockingPool pool{1};
  boost::asio::io_context io;
  // An io_context that runs out of work while polled counts as stopped, and later polls would then
  // run nothing. The guard keeps it open between the bursts of work of a test.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::mutex beats_mutex;
  std::vector<Beat> beats;
  std::shared_ptr<PlanMonitor> monitor;
};

// The exact spelling matters, because the tests below look feeds up by this text. A missing
// session gives "None" and a filter gives "Some(...)", so plans that differ only in their session
// filter belong to different feeds.
TEST(PlanFeedKey, NamesSymbolTimeframeAdjustmentAndSession) {
  struct Row {
    std::string scope, key;
  };
  const std::vector<Row> rows = {
      {kBtc1h, "CRYPTO:BINANCE:BTCUSDT / 1h / None / None"},
      {R"({"symbol":"US:NASDAQ:NVDA","timeframe":"5m","adjustment":"HFQ","session":"REGULAR"})",
       "US:NASDAQ:NVDA / 5m / Hfq / Some(Regular)"},
      {R"({"symbol":"CN:SSE:600519","timeframe":"1d","adjustment":"QFQ","session":"LUNCH_BREAK"})",
       "CN:SSE:600519 / 1d / Qfq / Some(LunchBreak)"},
      {R"({"symbol":"US:NYSE:IBM","timeframe":"15m","adjustment":"NONE","session":"OVERNIGHT"})",
       "US:NYSE:IBM / 15m / None / Some(Overnight)"},
      {R"({"symbol":"US:NYSE:IBM","timeframe":"15m","adjustment":"NONE","session":"PRE"})",
       "US:NYSE:IBM / 15m / None / Some(Pre)"},
      {R"({"symbol":"US:NYSE:IBM","timeframe":"15m","adjustment":"NONE","session":"POST"})",
       "US:NYSE:IBM / 15m / None / Some(Post)"},
      {R"({"symbol":"CRYPTO:OKX:ETHUSDT","timeframe":"4h","adjustment":"NONE","session":"CONTINUOUS"})",
       "CRYPTO:OKX:ETHUSDT / 4h / None / Some(Continuous)"},
  };
  for (const auto& row : rows) EXPECT_EQ(plan_feed_key(plan_json("p", row.scope).scope), row.key) << row.scope;
}

// Of the seven plans, "off" is disabled and "done" is completed, which leaves five active.
// "review" and "mixed" are active but not fed. The other three make two feeds, because "adjusted"
// has another price adjustment than "newer" and "older".
TEST_F(PlanMonitorTest, GroupsFireablePlansAndCountsEveryActiveOne) {
  make_monitor();
  const std::string qfq = R"({"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","adjustment":"QFQ"})";
  PlanList plans;
  // Revision 9 is listed before 4, and the feed is expected to hold the two in that order.
  plans.push_back(stored("newer", 9));
  plans.push_back(stored("older", 4));
  plans.push_back(stored("adjusted", 3, qfq));
  auto review = stored("review", 8);
  review.review_price_basis = true;
  plans.push_back(review);
  auto mixed = stored("mixed", 7);
  mixed.plan = plan_json("mixed", kBtc1h);
  // Compares a bar's price with a drawing's TP reference. This is the mixed-unit condition that
  // keeps the plan counted but out of the feeds.
  mixed.plan.logic = *json::from_json<Condition>(
      R"({"type":"GT","left":{"ref":"bar:close"},"right":{"ref":"drawing:d:TP"}})");
  plans.push_back(mixed);
  auto disabled = stored("off", 6);
  disabled.plan.enabled = false;
  plans.push_back(disabled);
  auto done = stored("done", 5);
  done.state.stage = PlanStage::COMPLETED;
  plans.push_back(done);

  ASSERT_TRUE(monitor->sync_plans(plans));
  EXPECT_EQ(monitor->active_plans(), 5u) << "review-marked and mixed-unit plans count, but are not fed";
  auto feeds = feeds_by_key();
  ASSERT_EQ(feeds.size(), 2u);
  const auto& btc = feeds.at("CRYPTO:BINANCE:BTCUSDT / 1h / None / None");
  ASSERT_EQ(btc.plans.size(), 2u);
  EXPECT_EQ(btc.plans[0].plan.id, "newer");
  EXPECT_EQ(btc.plans[1].plan.id, "older");
  EXPECT_EQ(feeds.at("CRYPTO:BINANCE:BTCUSDT / 1h / Qfq / None").plans.at(0).plan.id, "adjusted");
  // `io` has not been polled since the sync, so no feed task has taken a step and the state still
  // shows its initial status.
  EXPECT_EQ(btc.state->status, "CONNECTING");

  // Nothing left to feed: the feeds go, the count follows.
  ASSERT_TRUE(monitor->sync_plans({}));
  EXPECT_TRUE(monitor->feeds().empty());
  EXPECT_EQ(monitor->active_plans(), 0u);
  // The lookup goes by scope, not by plan id: "p" was never given to the monitor, but its scope is
  // that of the feed just removed.
  EXPECT_EQ(monitor->feed_status(plan_json("p", kBtc1h).scope), std::nullopt);
}

TEST_F(PlanMonitorTest, EqualRevisionsWakeNothingASaveWakesItsFeedAndAResetRestartsAll) {
  make_monitor();
  const std::string eth = R"({"symbol":"CRYPTO:BINANCE:ETHUSDT","timeframe":"1h","adjustment":"NONE"})";
  ASSERT_TRUE(monitor->sync_plans({stored("btc", 1), stored("eth", 2, eth)}));
  // Each new feed records two passes at once: its start, then the interval's first tick.
  ASSERT_TRUE(settle([&] { return beat_count() == 4; }));
  idle();
  EXPECT_EQ(beat_count(), 4u);
  auto before = feeds_by_key();
  {
    // LIVE is written by hand as a marker. A feed created anew would start at CONNECTING, so
    // finding LIVE in a later heartbeat proves that the same state was kept.
    std::lock_guard lock(before.at("CRYPTO:BINANCE:BTCUSDT / 1h / None / None").state->mutex);
    before.at("CRYPTO:BINANCE:BTCUSDT / 1h / None / None").state->status = "LIVE";
  }

  // The market loop stored a new state: same revisions, nobody wakes.
  auto same_btc = stored("btc", 1);
  // Only the stage differs, not the revision. The comparison goes by revision, so the feed is
  // expected to go on showing WAITING.
  same_btc.state.stage = PlanStage::MANAGING;
  ASSERT_TRUE(monitor->sync_plans({same_btc, stored("eth", 2, eth)}));
  idle();
  EXPECT_EQ(beat_count(), 4u);
  EXPECT_EQ(feeds_by_key().at("CRYPTO:BINANCE:BTCUSDT / 1h / None / None").plans[0].state.stage, PlanStage::WAITING)
      << "an unchanged list is not even replaced";

  // A save of the BTC plan wakes that feed alone, with its new list; its status stays.
  ASSERT_TRUE(monitor->sync_plans({stored("btc", 3), stored("eth", 2, eth)}));
  ASSERT_TRUE(settle([&] { return beat_count() == 5; }));
  idle();
  auto after = beats_copy();
  ASSERT_EQ(after.size(), 5u);
  // The fifth pass comes from the BTC feed, which now holds revision 3. A pass of the ETH feed
  // would have carried revision 2.
  EXPECT_EQ(after[4].revision, 3);
  EXPECT_EQ(after[4].phase, "LIVE");
  auto now = feeds_by_key();
  EXPECT_EQ(now.at("CRYPTO:BINANCE:BTCUSDT / 1h / None / None").state, before.at("CRYPTO:BINANCE:BTCUSDT / 1h / None / None").state)
      << "the feed and its task are kept";

  // A reset (a source changed) restarts every feed, changed or not.
  ASSERT_TRUE(store->save_trade_plan(plan_json("btc", kBtc1h), std::nullopt, false));
  ASSERT_TRUE(monitor->reset());
  auto reset = feeds_by_key();
  ASSERT_EQ(reset.size(), 1u);
  const auto& fresh = reset.at("CRYPTO:BINANCE:BTCUSDT / 1h / None / None");
  // `before` still owns the old state, so the new one cannot have been given the same address by
  // chance.
  EXPECT_NE(fresh.state, before.at("CRYPTO:BINANCE:BTCUSDT / 1h / None / None").state);
  EXPECT_EQ(fresh.state->status, "CONNECTING");
  // Five passes so far, plus the two that a new feed records at its start.
  ASSERT_TRUE(settle([&] { return beat_count() == 7; }));
}

// The rows bracket the rules for age. In the regular session, data 90 s old is STALE even with a
// message 1 s ago. In an unfiltered pre-market feed a recent message is enough: 59,999 ms keeps it
// LIVE with data 200 s old, but at 60,000 ms the data's age decides, so 90 s is STALE and 1 s is
// LIVE.
TEST_F(PlanMonitorTest, DisplayStatusFollowsTheSessionOfTheMarket) {
  make_monitor();
  auto stream_clock = std::make_shared<StreamClock>(clock);
  struct Row {
    std::string name;
    std::string scope;
    // An empty session is read by market: the crypto rows count as open without one, while the CN
    // row shows CLOSED.
    std::optional<SessionKind> session;
    bool extended;
    std::string status;
    std::int64_t message_age;  // ms since the last message; negative: no activity
    std::int64_t data_age;     // ms since the last data; negative: none
    std::string shown;
    // The symbol's source counts as failing (its record's rule, tested with the hub).
    bool failing = false;
  };
  // A daily plan shows CLOSED in pre-market even where extended hours are supported; the
  // unfiltered 5m plan under the same conditions stays LIVE.
  const std::string us1d = R"({"symbol":"US:NASDAQ:NVDA","timeframe":"1d","adjustment":"NONE"})";
  const std::string us5m = R"({"symbol":"US:NASDAQ:NVDA","timeframe":"5m","adjustment":"NONE"})";
  const std::string us5m_regular =
      R"({"symbol":"US:NASDAQ:NVDA","timeframe":"5m","adjustment":"NONE","session":"REGULAR"})";
  const std::string us1d_regular =
      R"({"symbol":"US:NASDAQ:NVDA","timeframe":"1d","adjustment":"NONE","session":"REGULAR"})";
  const std::string us5m_pre = R"({"symbol":"US:NASDAQ:NVDA","timeframe":"5m","adjustment":"NONE","session":"PRE"})";
  const std::string cn5m = R"({"symbol":"CN:SSE:600519","timeframe":"5m","adjustment":"NONE"})";
  // clang-format off
  const std::vector<Row> rows = {
      {"crypto live", kBtc1h, std::nullopt, false, "LIVE", 1000, 1000, "LIVE"},
      {"crypto stale, never closed", kBtc1h, std::nullopt, false, "LIVE", 1000, 90000, "STALE"},
      {"us 1d in pre-market", us1d, SessionKind::PRE, true, "LIVE", 1000, 1000, "CLOSED"},
      {"us 5m unfiltered in pre, recent message", us5m, SessionKind::PRE, true, "LIVE", 59999, 200000, "LIVE"},
      {"us 5m unfiltered in pre, old message", us5m, SessionKind::PRE, true, "LIVE", 60000, 1000, "LIVE"},
      {"us 5m unfiltered in pre, old message and data", us5m, SessionKind::PRE, true, "LIVE", 60000, 90000, "STALE"},
      {"us 5m unfiltered in pre without extended hours", us5m, SessionKind::PRE, false, "LIVE", 1000, 1000, "CLOSED"},
      {"regular filter in post", us5m_regular, SessionKind::POST, true, "LIVE", 1000, 1000, "CLOSED"},
      {"regular filter in post, daily", us1d_regular, SessionKind::POST, true, "LIVE", 1000, 1000, "CLOSED"},
      {"pre filter in pre", us5m_pre, SessionKind::PRE, false, "LIVE", 1000, 1000, "LIVE"},
      {"pre filter in post", us5m_pre, SessionKind::POST, true, "LIVE", 1000, 1000, "CLOSED"},
      {"regular session", us5m, SessionKind::REGULAR, false, "LIVE", 1000, 1000, "LIVE"},
      {"regular session, data stopped", us5m, SessionKind::REGULAR, false, "LIVE", 1000, 90000, "STALE"},
      {"lunch break", cn5m, SessionKind::LUNCH_BREAK, false, "LIVE", 1000, 1000, "CLOSED"},
      {"session unknown", cn5m, std::nullopt, false, "LIVE", 1000, 1000, "CLOSED"},
      {"connecting", us1d, SessionKind::PRE, false, "CONNECTING", -1, -1, "CONNECTING"},
      {"idle", kBtc1h, std::nullopt, false, "IDLE", -1, -1, "IDLE"},
      {"an error", us5m, SessionKind::REGULAR, false, "HTTP 503", -1, -1, "HTTP 503"},
      // The source refuses or fails every request: the feed's own word (in step or
      // waiting) no longer holds, in or out of the plan's session.
      {"crypto, failing", kBtc1h, std::nullopt, false, "LIVE", 30000, 30000, refusals::source_not_answering().text, true},
      {"crypto, failing, its data stale", kBtc1h, std::nullopt, false, "LIVE", 240000, 240000, refusals::source_not_answering().text, true},
      {"waiting, failing", us5m, SessionKind::REGULAR, false, "WAITING", 90000, 90000, refusals::source_not_answering().text, true},
      {"waiting, not failing", us5m, SessionKind::REGULAR, false, "WAITING", 30000, 30000, "WAITING"},
      {"us 1d in pre-market, failing", us1d, SessionKind::PRE, true, "LIVE", 300000, 300000, refusals::source_not_answering().text, true},
      {"connecting, failing", us1d, SessionKind::REGULAR, false, "CONNECTING", -1, -1, "CONNECTING", true},
      {"a failed loop keeps its own text", us5m, SessionKind::REGULAR, false, "HTTP 503", 30000, 30000, "HTTP 503", true},
  };
  // clang-format on
  for (const auto& row : rows) {
    const Scope scope = plan_json("p", row.scope).scope;
    sessions->kinds[scope.symbol.to_string()] = row.session;
    sessions->extended = row.extended;
    // Cleared for each row, because several rows share a symbol and an earlier failure would
    // otherwise carry over.
    sessions->failing.clear();
    if (row.failing) sessions->failing.insert(scope.symbol.to_string());
    // A state of the test's own, not that of a feed: the monitor has no plans here and serves for
    // its sessions and source answers.
    FeedState state;
    state.status = row.status;
    const std::int64_t now = clock->now_ms();
    if (row.message_age >= 0) {
      // touch() takes its time from the clock, so the clock is moved to each event's time and
      // back. With ages of 1,000 and 90,000 the data is recorded at now - 90,000 and the message
      // at now - 1,000. Restoring `now` keeps the next row from starting in the past. No feed
      // sleeps on this clock, so the moves wake nothing.
      state.activity = std::make_shared<StreamActivity>(stream_clock);
      clock->set(now - row.data_age);
      state.activity->record_data(now - row.data_age);
      clock->set(now - row.message_age);
      state.activity->touch();
      clock->set(now);
    }
    EXPECT_EQ(plan_feed_display_status(*monitor, scope, state, now), row.shown) << row.name;
  }
}

// A market loop that answers from a script and notes when each run started.
struct ScriptedLoop {
  std::mutex m;
  // Must hold at least one outcome before the first run, since the loop reads the front without a
  // check.
  std::deque<tl::expected<void, PlanError>> outcomes;  // the last one repeats
  std::vector<std::int64_t> runs;
  // Has to be the fixture's clock, set before the first run, so that the recorded starts lie on
  // the same time line as the retry delays.
  std::shared_ptr<rt::ManualClock> clock;

  MarketLoop loop() {
    return [this](std::shared_ptr<PlanMonitor> monitor, Scope, rt::LatestReceiver<PlanList>&,
                  std::shared_ptr<FeedState>, FeedMemory&) -> rt::Task<tl::expected<void, PlanError>> {
      // Gives up the run's own reference to the monitor, so that a run does not prolong its life.
      monitor.reset();
      std::lock_guard lock(m);
      runs.push_back(clock->now_ms());
      // Copied before the pop, which destroys the front element. The size check keeps the final
      // outcome in place: a script of one failure fails on every run.
      auto out = outcomes.front();
      if (outcomes.size() > 1) outcomes.pop_front();
      co_return out;
    };
  }
  std::vector<std::int64_t> started() {
    std::lock_guard lock(m);
    return runs;
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return runs.size();
  }
};

// The first pass comes from the feed task's start and the second from the interval's immediate
// first tick, so both carry time 0.
TEST_F(PlanMonitorTest, HeartbeatsTwiceAtStartThenEveryFifteenSeconds) {
  make_monitor();
  ASSERT_TRUE(monitor->sync_plans({stored("btc", 1)}));
  ASSERT_TRUE(settle([&] { return beat_count() == 2; }));
  clock->advance(14999);
  idle();
  EXPECT_EQ(beat_count(), 2u);
  clock->advance(1);
  ASSERT_TRUE(settle([&] { return beat_count() == 3; }));
  // Asleep through three periods: one late pass, then back on the 15 s grid.
  clock->advance(45000 + 7000);
  // The clock goes from 15,000 to 67,000, past the ticks at 30,000, 45,000 and 60,000. These give
  // one pass, not three. The next is due at 75,000, a multiple of 15,000, and not at 82,000, which
  // is 15 s after the late pass.
  ASSERT_TRUE(settle([&] { return beat_count() == 4; }));
  idle();
  EXPECT_EQ(beat_count(), 4u);
  clock->advance(7999);
  idle();
  EXPECT_EQ(beat_count(), 4u);
  clock->advance(1);
  ASSERT_TRUE(settle([&] { return beat_count() == 5; }));
  std::vector<std::int64_t> at;
  for (const auto& b : beats_copy()) at.push_back(b.at - kStart);
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 0, 15000, 67000, 75000}));
  // The default market loop leaves the status as it was, so the phase remains that of a new feed.
  for (const auto& b : beats_copy()) EXPECT_EQ(b.phase, "CONNECTING");
}

TEST_F(PlanMonitorTest, FailedRunsRetryAfterDoublingDelaysUpToThirtySeconds) {
  ScriptedLoop script;
  script.clock = clock;
  script.outcomes = {tl::unexpected(PlanError::stream("socket closed"))};
  make_monitor(script.loop());
  ASSERT_TRUE(monitor->sync_plans({stored("btc", 1)}));
  ASSERT_TRUE(settle([&] { return script.count() == 1; }));
  // The sixth delay would double to 32 s and is held at 30 s, as is the one after it.
  const std::vector<std::int64_t> delays = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (auto d : delays) {
    const auto before = script.count();
    // The clock may move only once the retry delay is being slept on. Advancing earlier would
    // start the delay from the later time, and the restart would miss the expected moment.
    ASSERT_TRUE(settle([&] { return parked(); }));
    clock->advance(d - 1);
    idle();
    ASSERT_EQ(script.count(), before) << "restarted before its delay of " << d;
    clock->advance(1);
    ASSERT_TRUE(settle([&] { return script.count() == before + 1; })) << "no restart after " << d;
  }
  std::vector<std::int64_t> at;
  for (auto t : script.started()) at.push_back(t - kStart);
  // The running sums of the delays: 1 + 2 + 4 + 8 + 16 s gives 31 s, then twice 30 s more. A run
  // takes no time on the manual clock.
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 1000, 3000, 7000, 15000, 31000, 61000, 91000}));
  EXPECT_EQ(monitor->feed_status(plan_json("p", kBtc1h).scope), "socket closed");
  auto passes = beats_copy();
  EXPECT_EQ(passes.back().phase, "socket closed") << "the failure is recorded as the plan's phase";
}

TEST_F(PlanMonitorTest, APlanChangeDuringTheWaitRestartsAtOnceAndStillDoubles) {
  ScriptedLoop script;
  script.clock = clock;
  script.outcomes = {tl::unexpected(PlanError::stream("boom"))};
  make_monitor(script.loop());
  ASSERT_TRUE(monitor->sync_plans({stored("btc", 1)}));
  ASSERT_TRUE(settle([&] { return script.count() == 1 && parked(); }));
  clock->advance(1000);
  ASSERT_TRUE(settle([&] { return script.count() == 2 && parked(); }));
  // Waiting 2 s now; a save cuts the wait short.
  clock->advance(500);
  ASSERT_TRUE(monitor->sync_plans({stored("btc", 2)}));
  // Run 3 starts at 1,500, when the save arrives, and not at 3,000, when the 2 s wait would have
  // ended. It fails as well, so the delay doubles from the 2 s that were cut short.
  ASSERT_TRUE(settle([&] { return script.count() == 3 && parked(); }));
  // The next wait is 4 s, not 2 s and not 1 s.
  clock->advance(3999);
  idle();
  EXPECT_EQ(script.count(), 3u);
  clock->advance(1);
  ASSERT_TRUE(settle([&] { return script.count() == 4; }));
  std::vector<std::int64_t> at;
  for (auto t : script.started()) at.push_back(t - kStart);
  // The last start is 1,500 + 4,000. The doubling follows the failed runs, whether or not their
  // waits were served in full.
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 1000, 1500, 5500}));
}

TEST_F(PlanMonitorTest, ANormalEndLeavesTheFeedIdleUntilItsPlansChange) {
  // Saved in the store rather than just passed to sync_plans(): the reload reads its plans there,
  // and the reconciliation after a normal end keeps a feed only for a stored plan.
  auto saved = store->save_trade_plan(plan_json("btc", kBtc1h), std::nullopt, false);
  ASSERT_TRUE(saved);
  ScriptedLoop script;
  script.clock = clock;
  // A default-constructed expected<void> is a success, so each run ends normally and no retry
  // delay applies.
  script.outcomes = {tl::expected<void, PlanError>{}};
  make_monitor(script.loop());
  ASSERT_TRUE(reload_plan_monitor(*monitor));
  const Scope scope = plan_json("p", kBtc1h).scope;
  ASSERT_TRUE(settle([&] { return monitor->feed_status(scope) == std::optional<std::string>("IDLE"); }));
  // Four times the longest retry delay, so a feed that still retried would have run again by now.
  clock->advance(120000);
  idle();
  EXPECT_EQ(script.count(), 1u) << "an idle feed does not run again by itself";
  EXPECT_EQ(monitor->feed_status(scope), "IDLE");
  // The reconciliation kept the feed: it is the stored plan's.
  ASSERT_EQ(monitor->feeds().size(), 1u);
  // A saved change of its plans runs the loop again.
  auto resaved = store->save_trade_plan(plan_json("btc", kBtc1h), *saved, false);
  // The content is unchanged, but the save gives the plan a new revision, and that is what wakes
  // the idle feed.
  ASSERT_TRUE(resaved);
  ASSERT_TRUE(reload_plan_monitor(*monitor));
  ASSERT_TRUE(settle([&] { return script.count() == 2; }));
}

// Times are kept by revision, so a saved plan counts as new. Revision 1 has no plan any more and
// is dropped; 2 keeps its 200; 5 starts from its evaluated bar at 4,000; 6 has no bar and starts
// from the given now, 9,000.
TEST(PlanFeedSinceTimes, KnownRevisionsKeepTheirTimeNewOnesStartFromTheirLastBarOrNow) {
  std::unordered_map<std::int64_t, std::int64_t> since = {{1, 100}, {2, 200}};
  PlanList plans;
  plans.push_back(stored("kept", 2));
  auto evaluated = stored("evaluated", 5);
  evaluated.evaluated_bar = 4000;
  plans.push_back(evaluated);
  plans.push_back(stored("fresh", 6));
  rebuild_since_times(since, plans, 9000);
  EXPECT_EQ(since, (std::unordered_map<std::int64_t, std::int64_t>{{2, 200}, {5, 4000}, {6, 9000}}));
}

}  // namespace
}  // namespace qx::app
