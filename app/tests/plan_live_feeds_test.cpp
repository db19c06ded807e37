// Plan feeds over sources the hub polls, end to end below the page: a local bridge and a
// Binance-shaped venue on 127.0.0.1 polled by the hub's own stream driver, the hub's
// live streams, the real plan monitor and market loop, and a real SQLite store. Prices
// stand still until the test moves them; the hub's clock and the plans' clock stand
// still too, so every bar belongs to one minute however long the machine takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "../../libs/adapters/tests/loopback_server.hpp"
#include "../../libs/datahub/tests/hub_test_kit.hpp"
#include "../../libs/datahub/tests/minute_venue.hpp"
#include "../../libs/datahub/tests/runtime_thread.hpp"
#include "plans/plan_market_loop.hpp"
#include "plans/plan_monitor.hpp"
#include "qx/adapters/binance/binance.hpp"
#include "qx/adapters/bridge/bridge.hpp"
#include "qx/datahub/stream_driver.hpp"
#include "qx/model/json_read.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/storage/store.hpp"
#include "sync/sync_state.hpp"

namespace qx::app {
namespace {

using hubtest::eventually;

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kStart = 1'700'000'040'000;  // a whole minute
constexpr double kFlat = 95.0;

// The value of `name` in a request target's query, when it has one.
std::optional<std::string> param(const std::string& target, const std::string& name) {
  const std::string key = name + "=";
  for (std::size_t at = target.find('?'); at != std::string::npos; at = target.find('&', at)) {
    ++at;
    if (target.compare(at, key.size(), key) == 0) return target.substr(at + key.size(), target.find('&', at) - at - key.size());
  }
  return std::nullopt;
}

// A bridge serving one-minute bars of its symbols: flat history, and the running minute
// at each symbol's current price. A symbol can be told to fail its next polls.
class Bridge {
 public:
  explicit Bridge(std::shared_ptr<hubtest::FakeClock> clock) : clock_(std::move(clock)) {
    server_ = test::http_server([this](const test::RecordedRequest& r) { return answer(r); });
  }
  std::string base() const { return server_->base(); }

  void set_price(const std::string& code, double price) {
    std::lock_guard lock(m_);
    price_[code] = price;
  }
  void fail_next(const std::string& code, int polls) {
    std::lock_guard lock(m_);
    fail_[code] = polls;
  }
  // Answers served for the symbol: good ones and refused ones.
  int served(const std::string& code) {
    std::lock_guard lock(m_);
    return served_[code];
  }
  int refused(const std::string& code) {
    std::lock_guard lock(m_);
    return refused_[code];
  }

 private:
  std::string answer(const test::RecordedRequest& r) {
    // "CRYPTO:BRIDGE:AAA", its colons percent-encoded or not.
    std::string id = param(r.target, "symbol").value_or("");
    for (std::size_t at; (at = id.find("%3A")) != std::string::npos;) id.replace(at, 3, ":");
    const std::string code = id.substr(id.rfind(':') + 1);
    const std::int64_t now = clock_->wall_ms() / kMinuteMs * kMinuteMs;
    double price = kFlat;
    {
      std::lock_guard lock(m_);
      if (fail_[code] > 0) {
        --fail_[code];
        ++refused_[code];
        return test::http_reply(500, R"({"error":"glitch"})");
      }
      ++served_[code];
      if (auto it = price_.find(code); it != price_.end()) price = it->second;
    }
    auto number = [&](const char* name, std::int64_t fallback) -> std::int64_t {
      auto v = param(r.target, name);
      return v ? std::stoll(*v) : fallback;
    };
    const std::int64_t limit = number("limit", 500);
    const std::int64_t start = number("start_time", 0);
    const std::int64_t end = std::min(now, number("end_time", now));
    std::vector<std::int64_t> times;
    for (std::int64_t t = end / kMinuteMs * kMinuteMs;
         t >= std::max(start, now - 300 * kMinuteMs) && std::ssize(times) < limit; t -= kMinuteMs)
      times.insert(times.begin(), t);
    std::string body = "[";
    for (std::int64_t t : times) {
      const double close = t == now ? price : kFlat;
      if (body.size() > 1) body += ",";
      body += R"({"time":)" + std::to_string(t) + R"(,"open":95,"high":)" + std::to_string(std::max(kFlat, close)) +
              R"(,"low":)" + std::to_string(std::min(kFlat, close)) + R"(,"close":)" + std::to_string(close) +
              R"(,"volume":1})";
    }
    return test::http_reply(200, body + "]");
  }

  std::shared_ptr<hubtest::FakeClock> clock_;
  std::unique_ptr<test::LoopbackServer> server_;
  std::mutex m_;
  std::map<std::string, double> price_;
  std::map<std::string, int> fail_, served_, refused_;
};

// An entry when the close crosses up through 100, or lies between 100 and 105.
TradePlan entry_plan(const std::string& id, const std::string& code, const std::string& logic) {
  auto p = json::read_trade_plan_json(
      R"({"id":"ID","name":"Entry","enabled":true,"scope":{"symbol":"CRYPTO:BRIDGE:)" + code +
      R"(","timeframe":"1m","adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK",)"
      R"("triggerPolicy":{"repeat":"ONCE"},"logic":)" +
      logic + R"(,"stopLoss":{"value":90}})");
  EXPECT_TRUE(p) << p.error().text();
  p->id = id;
  return *p;
}
const std::string kCrossUp = R"({"type":"CROSS_UP","left":{"ref":"bar:close"},"right":{"value":100}})";
const std::string kAbove1000 = R"({"type":"GT","left":{"ref":"bar:close"},"right":{"value":1000}})";
const std::string kBetween =
    R"({"type":"BETWEEN","left":{"ref":"bar:close"},"right":{"value":100},"upper":{"value":105}})";

class PlanFeeds : public ::testing::Test {
 protected:
  PlanFeeds() {
    auto opened = storage::open_store_in(f.dir.path() / "plans");
    EXPECT_TRUE(opened.has_value());
    store = *opened;
    f.store = std::make_shared<hubtest::FaultyStore>(store);
    f.clock->set_wall_ms(kStart + 5'000);
    f.registry.register_adapter(
        adapters::BridgeAdapter::create(Market::CRYPTO, polling_stream_driver(runtime.spawner(), f.clock)),
        {{Market::CRYPTO, "BRIDGE"}});
    f.enable("bridge-crypto", bridge.base());
    venue_server = test::http_server([this](const test::RecordedRequest& r) { return venue.answer(r); });
    adapters::BinanceServices services;
    services.poll_stream = polling_stream_driver(runtime.spawner(), f.clock);
    f.registry.register_adapter(adapters::BinanceAdapter::create(std::move(services)), {{Market::CRYPTO, "BINANCE"}});
    f.enable("binance", venue_server->base());
    f.run_on(runtime);
    hub = f.build();
  }
  ~PlanFeeds() override {
    if (!monitor) return;
    (void)monitor->sync_plans({});
    monitor.reset();
    EXPECT_TRUE(eventually([&] { return hub->live_streams().active_count() == 0; }));
  }

  // Both clocks at `t`: the hub's (bar times, the resync moment) and the plans'.
  void at(std::int64_t t) {
    f.clock->set_wall_ms(t);
    clock->set(t);
  }

  void start(std::size_t feeds = 2) {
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
      recovered_calls += items.size();
    };
    parts.executor = runtime.executor();
    parts.pool = &pool;
    parts.clock = clock;
    parts.market_loop = plan_market_loop();  // the hub's own live streams
    monitor = PlanMonitor::create(std::move(parts));
    ASSERT_TRUE(reload_plan_monitor(*monitor));
    ASSERT_TRUE(eventually([&] {
      const auto running = monitor->feeds();
      if (running.size() != feeds) return false;
      for (const auto& feed : running) {
        std::lock_guard lock(feed.state->mutex);
        if (feed.state->status != kFeedLive) return false;
      }
      return true;
    })) << "every feed live: " << feed_statuses();
  }

  std::string feed_statuses() {
    std::string out;
    for (const auto& feed : monitor->feeds()) {
      std::lock_guard lock(feed.state->mutex);
      out += feed.state->status + " ";
    }
    return out;
  }

  std::int64_t save(const TradePlan& p) {
    auto rev = store->save_trade_plan(p, std::nullopt, false);
    EXPECT_TRUE(rev.has_value());
    return rev ? *rev : -1;
  }
  void save_entries() {
    revisions.push_back(save(entry_plan("a-cross", "AAA", kCrossUp)));
    revisions.push_back(save(entry_plan("a-between", "AAA", kBetween)));
    revisions.push_back(save(entry_plan("b-cross", "BBB", kCrossUp)));
  }
  std::vector<HistoryItem> signals() {
    std::lock_guard lock(m);
    return delivered;
  }
  // The rows the loop writes for bars it could not vouch for, as "PHASE at-kStart".
  std::vector<std::string> undetermined(const std::string& id) {
    auto rows = store->list_plan_coverage(id);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> out;
    for (const auto& row : *rows)
      if (row.phase == "INDETERMINATE") out.push_back(row.phase + " " + std::to_string(row.at - kStart));
    return out;
  }
  // Waits until each symbol's bridge has answered `n` more good polls than now.
  void polls(int n) {
    const int a = bridge.served("AAA") + n;
    const int b = bridge.served("BBB") + n;
    ASSERT_TRUE(eventually([&] { return bridge.served("AAA") >= a && bridge.served("BBB") >= b; }));
  }
  // The price crosses 100 on both symbols: three entries are due, each delivered live.
  void cross_and_expect_three_live_entries() {
    bridge.set_price("AAA", 101);
    bridge.set_price("BBB", 101);
    EXPECT_TRUE(eventually([&] { return signals().size() == 3; }))
        << signals().size() << " of 3 entries; undetermined: "
        << ::testing::PrintToString(undetermined("a-cross"));
    std::vector<std::string> ids;
    for (const auto& s : signals()) {
      EXPECT_FALSE(s.signal.recovered);
      ids.push_back(s.signal.planId);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a-between", "a-cross", "b-cross"}));
    std::lock_guard lock(m);
    EXPECT_EQ(recovered_calls, 0u);
  }

  hubtest::RuntimeThread runtime;
  hubtest::HubFixture f;
  Bridge bridge{f.clock};
  hubtest::MinuteVenue venue{kStart + 5'000};
  std::unique_ptr<test::LoopbackServer> venue_server;
  std::shared_ptr<storage::Store> store;
  std::shared_ptr<DataHub> hub;
  rt::BlockingPool pool{2};
  std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>(kStart + 5'000);
  std::shared_ptr<sync::SyncBus> bus = std::make_shared<sync::SyncBus>();
  std::shared_ptr<PlanMonitor> monitor;
  std::vector<std::int64_t> revisions;
  std::mutex m;
  std::vector<HistoryItem> delivered;
  std::size_t recovered_calls = 0;
};

// The price stands still; one poll fails 12 s into the minute; at 25 s the price crosses
// the plans' level. The bar the stream came back with was the one the plans already had,
// so the crossing is live: every entry is delivered, nothing is left undetermined.
TEST_F(PlanFeeds, AGlitchInAFlatMarketLosesNoSignal) {
  save_entries();
  start();
  polls(1);
  at(kStart + 12'000);
  bridge.fail_next("AAA", 1);
  bridge.fail_next("BBB", 1);
  ASSERT_TRUE(eventually([&] { return bridge.refused("AAA") == 1 && bridge.refused("BBB") == 1; }));
  // The stream is back and has shown the unchanged bar again (twice, so that the first
  // of them has certainly gone through the hub before the price moves).
  polls(2);
  at(kStart + 25'000);
  cross_and_expect_three_live_entries();
  for (const char* id : {"a-cross", "a-between", "b-cross"}) EXPECT_TRUE(undetermined(id).empty()) << id;
}

// A restart: the plans were last evaluated four minutes ago, so the feed catches up over
// the bars it missed (recovered, undetermined for these tick plans) up to the running
// minute as it stood at the reconnection. The first price change after that is live.
TEST_F(PlanFeeds, TheFirstPriceChangeAfterARestartIsLive) {
  save_entries();
  std::map<std::int64_t, storage::EvaluationMarks> marks;
  for (std::int64_t rev : revisions) marks[rev] = {kStart - 3 * kMinuteMs, kStart - 4 * kMinuteMs};
  ASSERT_TRUE(store->advance_plan_evaluation(marks));
  start();
  // Caught up through the running minute: its state at the reconnection is recovered.
  ASSERT_TRUE(eventually([&] {
    for (const char* id : {"a-cross", "a-between", "b-cross"}) {
      auto rows = undetermined(id);
      if (std::find(rows.begin(), rows.end(), "INDETERMINATE 0") == rows.end()) return false;
    }
    return true;
  })) << ::testing::PrintToString(undetermined("a-cross"));
  polls(2);
  at(kStart + 25'000);
  cross_and_expect_three_live_entries();
}

// A plan on a Binance-shaped source at the user's own address, which the hub polls: its
// feed takes the hour the history ended in and goes live with the first polled minute,
// as the charts of the same source do.
TEST_F(PlanFeeds, APlanOnACustomBinanceSourceWatchesItLive) {
  TradePlan hourly = entry_plan("btc", "AAA", kAbove1000);
  hourly.scope.symbol = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  hourly.scope.timeframe = Timeframe::H1;
  save(hourly);
  start(1);
  EXPECT_EQ(monitor->feed_status(hourly.scope), std::optional<std::string>(std::string(kFeedLive)));
}

}  // namespace
}  // namespace qx::app
