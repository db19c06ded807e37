// The market loop of a plan feed against the data hub with its fake adapter, a real
// SQLite store and time that moves only when told. The stream is a stand-in whose items
// and status the test writes itself, so that each bar sequence below is exact: what was
// stored (plan states, signals, coverage rows, evaluation marks) and what was handed on.
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../libs/datahub/tests/hub_test_kit.hpp"
#include "../../libs/datahub/tests/runtime_thread.hpp"
#include "plans/plan_feed.hpp"
#include "plans/plan_history.hpp"
#include "plans/plan_market_loop.hpp"
#include "plans/plan_monitor.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/refusals.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/storage/store.hpp"
#include "qx/testing/block_on.hpp"
#include "sync/sync_state.hpp"

namespace qx::app {
namespace {

using hubtest::eventually;

constexpr std::int64_t kMinute = 60'000;
// A whole minute, 20 s before the hub's fake wall clock.
constexpr std::int64_t T0 = 1'699'999'980'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const SymbolId kBtc = hubtest::sym(Market::CRYPTO, "FAKEX", "BTCUSDT");

Bar bar(std::int64_t t, double close, double volume = 1.0) { return Bar{t, close, close, close, close, volume}; }

// Ten closed minutes before T0 at 95.
std::vector<Bar> history_bars() {
  std::vector<Bar> out;
  for (int i = 10; i >= 1; --i) out.push_back(bar(T0 - i * kMinute, 95));
  return out;
}

TradePlan plan_of(const std::string& id, const std::string& mode, const std::string& threshold = "100",
                  const std::string& right = "") {
  auto p = json::read_trade_plan_json(
      R"({"id":"ID","name":"Breakout","enabled":true,"scope":{"symbol":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m",)"
      R"("adjustment":"NONE"},"side":"LONG","evaluationMode":")" +
      mode + R"(","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":)" +
      (right.empty() ? R"({"value":)" + threshold + "}" : right) + R"(},"stopLoss":{"value":90}})");
  EXPECT_TRUE(p) << p.error().text();
  p->id = id;
  return *p;
}

// The live subscription of the runs: the test writes its items and its status.
struct StandIn {
  std::mutex m;
  std::optional<LiveEventSink> sink;
  std::shared_ptr<rt::WatchSender<bool>> status;
  std::vector<std::optional<Bar>> seeds;
  std::shared_ptr<const HubClock> clock;
  std::shared_ptr<StreamActivity> activity;
};

rt::Task<adapters::MarketResult<LiveSubscription>> stand_in_connect(std::shared_ptr<StandIn> s, LiveEventSink sink,
                                                                 std::optional<Bar> seed) {
  auto status = std::make_shared<rt::WatchSender<bool>>(true);
  rt::WatchSender<LiveGap> gap(LiveGap{});
  auto activity = std::make_shared<StreamActivity>(s->clock);
  LiveSubscription sub(std::nullopt, activity, gap.subscribe(), status->subscribe());
  std::lock_guard lock(s->m);
  s->activity = std::move(activity);
  s->sink = std::move(sink);
  s->status = std::move(status);
  s->seeds.push_back(seed);
  co_return sub;
}

class PlanLoop : public ::testing::Test {
 protected:
  PlanLoop() {
    auto opened = storage::open_store_in(f.dir.path() / "plans");
    EXPECT_TRUE(opened.has_value());
    store = *opened;
    f.store = std::make_shared<hubtest::FaultyStore>(store);
    adapter = hubtest::FakeAdapter::make("fakex");
    adapter->script->bars.fallback = history_bars();
    f.registry.register_adapter(adapter, {{Market::CRYPTO, "FAKEX"}});
    f.enable("fakex");
    f.run_on(runtime);
    hub = f.build();
    stand_in->clock = f.clock;
  }
  ~PlanLoop() override { stop(); }

  void start() {
    PlanMonitorParts parts;
    parts.store = store;
    parts.hub = hub;
    parts.sync_bus = std::static_pointer_cast<void>(bus);
    parts.sessions = hub_session_view(hub);
    parts.signal_sink = [this](HistoryItem item) {
      std::lock_guard lock(m);
      delivered.push_back(std::move(item));
    };
    parts.history_recovered = [this](std::vector<HistoryItem> items) {
      std::lock_guard lock(m);
      recovered.push_back(std::move(items));
    };
    // Each pass writes every plan's display status, in order: what the views read.
    parts.heartbeat_writer = [this](std::int64_t revision, const std::string& phase,
                                    std::int64_t at_ms) -> std::optional<std::string> {
      {
        std::lock_guard lock(m);
        phases.push_back(phase);
      }
      if (auto st = store->record_plan_heartbeat(revision, phase, at_ms); !st) return st.error().message();
      return std::nullopt;
    };
    parts.executor = runtime.executor();
    parts.pool = &pool;
    parts.clock = clock;
    auto s = stand_in;
    parts.market_loop = plan_market_loop([s](std::shared_ptr<DataHub>, SymbolId, Timeframe, AdjustmentMode,
                                             LiveEventSink sink, std::optional<Bar> seed) {
      return stand_in_connect(s, std::move(sink), std::move(seed));
    });
    monitor = PlanMonitor::create(std::move(parts));
    ASSERT_TRUE(reload_plan_monitor(*monitor));
    ASSERT_TRUE(eventually([&] { return !monitor->feeds().empty(); }));
    state = monitor->feeds()[0].state;
    ASSERT_TRUE(eventually([&] { return status() == "LIVE"; })) << status();
  }
  void stop() {
    if (!monitor) return;
    (void)monitor->sync_plans({});
    monitor.reset();
    // Every feed task has ended once nothing sleeps on the clock any more.
    EXPECT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
  }

  std::int64_t save(const TradePlan& p) {
    auto rev = store->save_trade_plan(p, std::nullopt, false);
    EXPECT_TRUE(rev.has_value());
    return rev ? *rev : -1;
  }
  // The feed's state, kept from the start: it outlives the feed's removal.
  std::string status() {
    if (!state) return "<no feed>";
    std::lock_guard lock(state->mutex);
    return state->status;
  }
  std::uint64_t handled() { return state ? state->items_handled.load() : 0; }
  std::optional<LiveEventSink> current_sink() {
    std::lock_guard lock(stand_in->m);
    return stand_in->sink;
  }
  // Writes one stream item and waits until the run is done with it.
  void send(StreamEvent event, bool replayed = false) {
    const auto before = handled();
    std::optional<LiveEventSink> sink = current_sink();
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(test::block_on(sink->send(std::move(event), replayed ? 1 : 0)));
    ASSERT_TRUE(eventually([&] { return handled() > before || status() == kFeedIdle; }));
  }
  void updated(const Bar& b, bool replayed = false) { send(BarUpdated{kBtc, Timeframe::M1, b}, replayed); }
  void closed(const Bar& b, bool replayed = false) { send(BarClosed{kBtc, Timeframe::M1, b}, replayed); }
  void gap(std::int64_t from, std::int64_t to) {
    const auto before = handled();
    std::optional<LiveEventSink> sink = current_sink();
    ASSERT_TRUE(test::block_on(sink->send_gap(from, to)));
    ASSERT_TRUE(eventually([&] { return handled() > before; }));
  }

  StoredPlan row(const std::string& id) {
    auto rows = store->load_trade_plans();
    EXPECT_TRUE(rows.has_value());
    for (auto& r : *rows)
      if (r.plan.id == id) return r;
    ADD_FAILURE() << "no plan " << id;
    return {};
  }
  std::vector<HistoryItem> signals(const std::string& id) {
    auto s = store->list_plan_signals(id, std::nullopt, 100);
    EXPECT_TRUE(s.has_value());
    return s ? *s : std::vector<HistoryItem>{};
  }
  // "PHASE at since", oldest first, of the rows the loop writes itself.
  std::vector<std::string> coverage(const std::string& id) {
    auto rows = store->list_plan_coverage(id);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> out;
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
      if (it->phase != "INCOMPLETE" && it->phase != "INDETERMINATE") continue;
      out.push_back(it->phase + " " + std::to_string(it->at - T0) + " " +
                    (it->since ? std::to_string(*it->since - T0) : "-"));
    }
    return out;
  }
  std::size_t delivered_count() {
    std::lock_guard lock(m);
    return delivered.size();
  }
  // Sends the stream's flag and answers the status of the heartbeat pass that follows it.
  std::string status_after(bool in_sync) {
    std::size_t before = 0;
    {
      std::lock_guard lock(m);
      before = phases.size();
    }
    std::shared_ptr<rt::WatchSender<bool>> flag;
    {
      std::lock_guard lock(stand_in->m);
      flag = stand_in->status;
    }
    flag->send(in_sync);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(m);
      return phases.size() > before;
    }));
    std::lock_guard lock(m);
    return phases.empty() ? "<none>" : phases.back();
  }
  std::vector<std::size_t> recovered_sizes() {
    std::lock_guard lock(m);
    std::vector<std::size_t> out;
    for (auto& r : recovered) out.push_back(r.size());
    return out;
  }
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((f.dir.path() / "plans" / "orvex.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  hubtest::RuntimeThread runtime;
  hubtest::HubFixture f;
  std::shared_ptr<storage::Store> store;
  std::shared_ptr<hubtest::FakeAdapter> adapter;
  std::shared_ptr<DataHub> hub;
  rt::BlockingPool pool{2};
  std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>(T0 + 30'000);
  std::shared_ptr<sync::SyncBus> bus = std::make_shared<sync::SyncBus>();
  std::shared_ptr<StandIn> stand_in = std::make_shared<StandIn>();
  std::shared_ptr<PlanMonitor> monitor;
  std::shared_ptr<FeedState> state;
  std::mutex m;
  std::vector<HistoryItem> delivered;
  std::vector<std::vector<HistoryItem>> recovered;
  std::vector<std::string> phases;  // guarded by m
};

TEST_F(PlanLoop, KeepsUnknownAndNegativeZeroVolumesAndDropsNegativeOrInfiniteOnes) {
  // One plan per case, each crossing only at its own bar's close and above.
  struct Case {
    const char* plan;
    const char* threshold;
    double close, volume;
    std::size_t signals;
  };
  const Case cases[] = {{"zero", "100", 101, -0.0, 1},
                        {"unknown", "110", 111, kNaN, 1},
                        {"negative", "120", 121, -1.0, 0},
                        {"infinite", "130", 131, kInf, 0}};
  for (const auto& c : cases) save(plan_of(c.plan, "ON_BAR_CLOSE", c.threshold));
  start();
  std::int64_t t = T0;
  for (const auto& c : cases) {
    closed(bar(t, c.close, c.volume));
    t += kMinute;
    EXPECT_EQ(signals(c.plan).size(), c.signals) << c.plan;
  }
  EXPECT_EQ(delivered_count(), 2u);
  EXPECT_EQ(stand_in->seeds.front()->time, T0 - kMinute) << "the stream starts from the last history bar";
  // The plan that fired on the unknown volume was stored and reads back; more bars at
  // its price without volumes change nothing stored and leave the run going.
  EXPECT_EQ(row("unknown").state.stage, PlanStage::MANAGING);
  const auto progress = row("unknown").progress;
  closed(bar(t, 111, kNaN));
  updated(bar(t + kMinute, 111, kNaN));
  updated(bar(t + kMinute, 111, kNaN));
  EXPECT_EQ(row("unknown").progress, progress);
  EXPECT_EQ(status(), "LIVE");
}

TEST_F(PlanLoop, EvaluatesAClosedBarOnceAndRebuildsWhenItChanges) {
  const auto rev = save(plan_of("p", "ON_BAR_CLOSE", "1000"));
  start();
  struct Step {
    const char* what;
    Bar bar;
    bool closed;
    std::int64_t now;             // the clock when the bar arrives
    std::optional<std::int64_t> evaluated_ms;  // stored mark afterwards (relative to T0)
  };
  const Step steps[] = {
      {"first close", bar(T0, 99), true, T0 + 61'000, 61'000},
      {"same close again: dropped", bar(T0, 99), true, T0 + 62'000, 61'000},
      {"changed close: rebuild only", bar(T0, 98), true, T0 + 63'000, 61'000},
      {"late update before the last bar: dropped", bar(T0 - 5 * kMinute, 95), false, T0 + 64'000, 61'000},
      {"next bar's close", bar(T0 + kMinute, 99), true, T0 + 121'000, 121'000},
  };
  for (const auto& s : steps) {
    clock->set(s.now);
    if (s.closed)
      closed(s.bar);
    else
      updated(s.bar);
    auto r = row("p");
    ASSERT_TRUE(r.evaluated_ms.has_value()) << s.what;
    EXPECT_EQ(*r.evaluated_ms - T0, *s.evaluated_ms) << s.what;
    EXPECT_EQ(r.revision, rev);
  }
  EXPECT_EQ(row("p").evaluated_bar, T0 + kMinute);
  EXPECT_TRUE(signals("p").empty());
}

TEST_F(PlanLoop, ReadinessFollowsTheEvaluationMode) {
  save(plan_of("close", "ON_BAR_CLOSE"));
  save(plan_of("tick", "ON_TICK"));
  start();
  clock->set(T0 + 40'000);
  updated(bar(T0, 101));
  EXPECT_EQ(signals("tick").size(), 1u) << "a live update reaches an ON_TICK plan";
  EXPECT_TRUE(signals("close").empty()) << "an ON_BAR_CLOSE plan waits for the close";
  EXPECT_EQ(row("tick").state.stage, PlanStage::MANAGING);
  closed(bar(T0, 101));
  EXPECT_EQ(signals("close").size(), 1u);
  EXPECT_EQ(delivered_count(), 2u);
  EXPECT_FALSE(signals("close")[0].signal.recovered);
}

TEST_F(PlanLoop, APlanIsNotEvaluatedOnBarsEndingBeforeItsSinceTime) {
  clock->set(T0 + 5 * kMinute + 1000);  // the plan is watched from here on
  save(plan_of("p", "ON_BAR_CLOSE"));
  start();
  closed(bar(T0 + 3 * kMinute, 101));
  EXPECT_TRUE(signals("p").empty());
  closed(bar(T0 + 5 * kMinute, 101));
  EXPECT_EQ(signals("p").size(), 1u);
}

TEST_F(PlanLoop, CatchesUpAfterARestartWithRecoveredSignalsAndIndeterminateRows) {
  const auto close_rev = save(plan_of("close", "ON_BAR_CLOSE"));
  const auto tick_rev = save(plan_of("tick", "ON_TICK"));
  // Both were last evaluated at the history's fourth-last bar: the history is cut there.
  ASSERT_TRUE(store->advance_plan_evaluation({{close_rev, {T0 - 3 * kMinute, T0 - 4 * kMinute}},
                                              {tick_rev, {T0 - 3 * kMinute, T0 - 4 * kMinute}}}));
  clock->set(T0 + 2 * kMinute + 5000);
  start();
  EXPECT_EQ(stand_in->seeds.front()->time, T0 - 4 * kMinute) << "the stream resumes after the last evaluated bar";
  // The hub replays the missed bars; the second crosses.
  closed(bar(T0 - 3 * kMinute, 95), true);
  closed(bar(T0 - 2 * kMinute, 101), true);
  EXPECT_EQ(coverage("tick"), (std::vector<std::string>{"INDETERMINATE -180000 -120000",
                                                         "INDETERMINATE -120000 -60000"}));
  EXPECT_TRUE(coverage("close").empty());
  auto stored = signals("close");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].signal.recovered);
  EXPECT_EQ(recovered_sizes(), std::vector<std::size_t>{1}) << "one history-recovered call per stored change";
  EXPECT_EQ(delivered_count(), 0u) << "recovered signals are not announced one by one";
  EXPECT_TRUE(signals("tick").empty());
}

TEST_F(PlanLoop, TheRunningBarReplayedAtTheReconnectionEndsTheCatchUp) {
  const auto rev = save(plan_of("tick", "ON_TICK"));
  ASSERT_TRUE(store->advance_plan_evaluation({{rev, {T0 - kMinute, T0 - 2 * kMinute}}}));
  clock->set(T0 + 20'000);
  start();
  // The hub replays the missed minute and the running one as it found it; both are
  // recovered. The hub sends no repeat of the running bar, so the next update is a
  // later price and is evaluated live.
  closed(bar(T0 - kMinute, 95), true);
  updated(bar(T0, 96), true);
  EXPECT_EQ(coverage("tick"), (std::vector<std::string>{"INDETERMINATE -60000 0", "INDETERMINATE 0 20000"}));
  clock->set(T0 + 25'000);
  updated(bar(T0, 101));
  ASSERT_EQ(signals("tick").size(), 1u);
  EXPECT_FALSE(signals("tick")[0].signal.recovered);
  EXPECT_EQ(delivered_count(), 1u);
  EXPECT_EQ(coverage("tick").size(), 2u);
}

TEST_F(PlanLoop, AGapIsRecordedOnceAndItsBarsAreRecovered) {
  save(plan_of("close", "ON_BAR_CLOSE"));
  save(plan_of("later", "ON_BAR_CLOSE", "102"));
  save(plan_of("tick", "ON_TICK", "1000"));
  start();
  gap(T0, T0 + 3 * kMinute);
  gap(T0, T0 + 3 * kMinute);
  EXPECT_EQ(coverage("close"), std::vector<std::string>{"INCOMPLETE 0 180000"});
  EXPECT_EQ(coverage("tick"), (std::vector<std::string>{"INCOMPLETE 0 180000", "INDETERMINATE 0 180000"}));
  // The bars of the gap arrive afterwards: recovered, announced once per stored change.
  closed(bar(T0, 95));
  closed(bar(T0 + kMinute, 101));
  EXPECT_EQ(signals("close").size(), 1u);
  EXPECT_TRUE(signals("close")[0].signal.recovered);
  EXPECT_EQ(recovered_sizes(), std::vector<std::size_t>{1});
  EXPECT_EQ(delivered_count(), 0u);
  // Each recovered bar leaves the tick-evaluated plan undetermined; the first bar's row
  // is the gap's own (one row per plan and time).
  EXPECT_EQ(coverage("tick").size(), 3u);
  // The bar the stream resumed at is fed, not evaluated; the one after it is live.
  closed(bar(T0 + 3 * kMinute, 103));
  EXPECT_TRUE(signals("later").empty());
  closed(bar(T0 + 4 * kMinute, 103));
  EXPECT_EQ(signals("later").size(), 1u);
  EXPECT_FALSE(signals("later")[0].signal.recovered);
  EXPECT_EQ(delivered_count(), 1u);
}

TEST_F(PlanLoop, APlanSavedMeanwhileGetsNothingStoredOrDelivered) {
  save(plan_of("p", "ON_BAR_CLOSE"));
  start();
  // Another window saves the plan; the feed has not reloaded it yet.
  auto r = row("p");
  ASSERT_TRUE(store->save_trade_plan(r.plan, r.revision, false));
  closed(bar(T0, 101));
  EXPECT_TRUE(signals("p").empty());
  EXPECT_EQ(delivered_count(), 0u);
  EXPECT_EQ(row("p").state.stage, PlanStage::WAITING);
}

TEST_F(PlanLoop, ACompletedPlanLowersTheActiveCountAndTheLastOneEndsTheRun) {
  save(plan_of("p", "ON_BAR_CLOSE"));
  start();
  EXPECT_EQ(monitor->active_plans(), 1u);
  closed(bar(T0, 101));
  EXPECT_EQ(row("p").state.stage, PlanStage::MANAGING);
  clock->set(T0 + 2 * kMinute);
  closed(bar(T0 + kMinute, 85));  // through the stop
  EXPECT_EQ(row("p").state.stage, PlanStage::COMPLETED);
  EXPECT_EQ(monitor->active_plans(), 0u);
  EXPECT_TRUE(eventually([&] { return status() == kFeedIdle; })) << status();
  EXPECT_TRUE(eventually([&] { return monitor->feeds().empty(); })) << "nothing left to watch";
  EXPECT_EQ(signals("p").size(), 2u);
}

TEST_F(PlanLoop, MarksWaitForTheTickAndAFailedFlushIsWrittenByTheNextRun) {
  save(plan_of("p", "ON_TICK", "1000"));
  start();
  updated(bar(T0, 99));
  EXPECT_FALSE(row("p").evaluated_ms.has_value()) << "an update that changes nothing is not written at once";
  clock->set(T0 + 31'000);  // the tick
  ASSERT_TRUE(eventually([&] { return row("p").evaluated_ms.has_value(); }));
  EXPECT_EQ(*row("p").evaluated_ms, T0 + 30'000);
  EXPECT_EQ(row("p").evaluated_bar, T0);

  // The store refuses the marks: the run ends with the error and keeps them.
  sql("CREATE TRIGGER refuse BEFORE UPDATE OF evaluated_ms ON trade_plans BEGIN SELECT RAISE(ABORT,'refused'); END");
  updated(bar(T0, 98));
  clock->set(T0 + 32'000);
  ASSERT_TRUE(eventually([&] { return status().find("refused") != std::string::npos; })) << status();
  sql("DROP TRIGGER refuse");
  // The feed now waits on the clock twice: its heartbeats and the retry delay.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
  clock->set(T0 + 34'000);  // past the retry delay: the next run writes the kept marks
  ASSERT_TRUE(eventually([&] { return row("p").evaluated_ms == T0 + 31'000; })) << status();
  EXPECT_EQ(stand_in->seeds.size(), 2u);
  EXPECT_EQ(stand_in->seeds.back()->time, T0) << "the kept history is not loaded again";
}

TEST_F(PlanLoop, MovingAReferencedDrawingChangesTheNextEvaluation) {
  DrawingObject line;
  line.id = "line";
  line.symbol_id = kBtc;
  line.kind = DrawingKind::ExtendedLine;
  line.anchors = {{T0 - 8 * kMinute, 110.0, std::nullopt}, {T0 - 2 * kMinute, 110.0, std::nullopt}};
  line.style.color = "#ffffff";
  line.style.line_width = 1.0f;
  line.revision = 1;
  ASSERT_TRUE(store->upsert_drawing(line));
  save(plan_of("p", "ON_BAR_CLOSE", "", R"({"ref":"drawing:line:main"})"));
  start();
  closed(bar(T0, 105));
  EXPECT_TRUE(signals("p").empty()) << "below the line at 110";
  line.anchors[0].price = line.anchors[1].price = 100.0;
  line.revision = 2;
  ASSERT_TRUE(store->upsert_drawing(line));
  bus->publish_symbol(kBtc);
  closed(bar(T0 + kMinute, 105));
  EXPECT_EQ(signals("p").size(), 1u) << "the moved line is read before the next bar";
}

// ---- the history -------------------------------------------------------------------

// A feed that has had bars and whose source then fails: the stream drops out of step at
// the first failure, but the feed says what it had (LIVE) until the run of failures has
// lasted 15 s, then that the source is not answering, and LIVE again once it answers. It
// never goes back to WAITING, which is for a feed whose first bars are on their way.
TEST_F(PlanLoop, AnOutageAfterBarsStaysLiveUntilTheSourceCountsAsFailing) {
  const TradePlan p = plan_of("a", "ON_BAR_CLOSE");
  save(p);
  start();
  std::shared_ptr<StreamActivity> activity;
  {
    std::lock_guard lock(stand_in->m);
    activity = stand_in->activity;
  }
  ASSERT_TRUE(activity);
  // The passes of the start: the feed task's, the heartbeat loop's first tick, and the
  // market loop's once it showed the stream's status. Nothing writes again until asked.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return phases.size() == 3;
  })) << ::testing::PrintToString(phases);
  // The hub's clock, which times the failures in the source's record, is 10 s behind
  // the monitor's.
  auto& providers = hub->providers();
  const std::string key = *hub->source_key(kBtc);
  providers.record_unavailable(key, f.clock->wall_ms());
  providers.record_unavailable(key, f.clock->wall_ms());
  EXPECT_EQ(status_after(false), "LIVE");
  EXPECT_EQ(monitor->feed_status(p.scope), std::optional<std::string>("LIVE"));
  clock->advance(5'000);
  EXPECT_EQ(monitor->feed_status(p.scope), std::optional<std::string>(refusals::source_not_answering().text));
  EXPECT_EQ(status_after(false), refusals::source_not_answering().text);
  providers.record_success(key);
  activity->touch();
  EXPECT_EQ(status_after(true), "LIVE");
  std::lock_guard lock(m);
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "WAITING"), 0) << ::testing::PrintToString(phases);
}

TEST(PlanHistory, UpsertAnswersWhetherAnEarlierBarChanged) {
  struct Case {
    const char* what;
    Bar bar;
    bool answer;
    std::size_t size;
  };
  const Case cases[] = {
      {"the last bar with another close", bar(3000, 9), false, 3},
      {"an earlier bar with another volume", bar(2000, 10, 5), true, 3},
      {"an earlier bar unchanged", bar(2000, 10), false, 3},
      {"an earlier bar with a NaN volume", bar(2000, 10, kNaN), true, 3},
      {"appended", bar(4000, 10), false, 4},
      {"inserted before the last", bar(2500, 10), true, 4},
  };
  for (const auto& c : cases) {
    std::vector<Bar> bars{bar(1000, 10), bar(2000, 10), bar(3000, 10)};
    EXPECT_EQ(upsert_history_bar(bars, c.bar), c.answer) << c.what;
    EXPECT_EQ(bars.size(), c.size) << c.what;
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; }));
  }
  std::vector<Bar> full;
  for (std::int64_t i = 0; i < 51000; ++i) full.push_back(bar(i * 1000, 10));
  EXPECT_FALSE(upsert_history_bar(full, bar(51000 * 1000, 10)));
  EXPECT_EQ(full.size(), 50001u);
  EXPECT_EQ(full.front().time, 1000 * 1000);
}

}  // namespace
}  // namespace qx::app
