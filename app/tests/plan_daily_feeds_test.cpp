// Daily plan feeds over the Eastmoney sources, end to end below the page: a stand-in for
// the kline and quote services on 127.0.0.1, the adapters as the program registers them
// (polled by the hub's own stream driver), the hub's history and live streams, the real
// plan monitor and market loop, and real SQLite stores. The hub's clock stands still in
// the evening after the close, when a plan on a daily bar has nothing to wait for.

#include <gtest/gtest.h>

#include <date/date.h>

#include <map>
#include <mutex>
#include <set>

#include "../../libs/adapters/tests/eastmoney_cn_service.hpp"
#include "../../libs/datahub/tests/hub_test_kit.hpp"
#include "../../libs/datahub/tests/runtime_thread.hpp"
#include "plans/plan_market_loop.hpp"
#include "plans/plan_monitor.hpp"
#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/adapters/eastmoney/eastmoney_us.hpp"
#include "qx/datahub/stream_driver.hpp"
#include "qx/model/json_read.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/storage/store.hpp"
#include "sync/sync_state.hpp"

namespace qx::app {
namespace {

using hubtest::eventually;
using Days = date::sys_days;

constexpr double kPrice = 1700;
constexpr int kDayVolume = 100;

// The kline and quote services of a listing trading on every weekday from 2000 but for
// `holidays`, every bar at one price. Quotes are stamped just after the close.
class KlineService {
 public:
  KlineService(Days today, std::set<Days> holidays, std::int64_t quote_time_ms)
      : quote_s_(quote_time_ms / 1000), days_(test::em_trading_days(Days{date::year{2000} / 1 / 3}, today, holidays)) {
    server_ = test::http_server([this](const test::RecordedRequest& r) { return answer(r.target); });
  }
  std::string base() const { return server_->base(); }

 private:
  std::string answer(const std::string& target) {
    if (target.rfind("/api/qt/ulist.np/get", 0) == 0) {
      const std::string secid = test::query_value(target, "secids").value_or("1.600519");
      const std::string market = secid.substr(0, secid.find('.'));
      const std::string code = secid.substr(secid.find('.') + 1);
      return test::ok(R"({"data":{"diff":[{"f2":1700,"f3":0.1,"f5":100,"f12":")" + code + R"(","f13":)" + market +
                      R"(,"f18":1700,"f124":)" + std::to_string(quote_s_) + "}]}}");
    }
    return test::em_kline_answer(target, days_, [](Days) { return test::EmDayBar{kPrice, kPrice, kPrice, kPrice, kDayVolume}; });
  }

  std::int64_t quote_s_;
  std::vector<Days> days_;
  std::unique_ptr<test::LoopbackServer> server_;
};

TradePlan daily_plan(const std::string& id, const std::string& symbol, const std::string& adjustment) {
  auto p = json::read_trade_plan_json(
      R"({"id":"ID","name":"Daily","enabled":true,"scope":{"symbol":")" + symbol +
      R"(","timeframe":"1d","adjustment":")" + adjustment +
      R"("},"side":"LONG","evaluationMode":"ON_BAR_CLOSE","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":2000}},"stopLoss":{"value":1500}})");
  EXPECT_TRUE(p) << p.error().text();
  p->id = id;
  return *p;
}

// One source on the stand-in, the hub over it and a plan monitor whose feeds stream it.
class DailyFeeds {
 public:
  struct Source {
    Market market;
    std::string exchange;
    std::string provider;
  };

  DailyFeeds(const Source& source, const KlineService& service, std::int64_t now) {
    auto opened = storage::open_store_in(f.dir.path() / "plans");
    EXPECT_TRUE(opened.has_value());
    store = *opened;
    f.store = std::make_shared<hubtest::FaultyStore>(store);
    f.clock->set_wall_ms(now);
    const auto wall = [clock = f.clock] { return clock->wall_ms(); };
    const auto driver = polling_stream_driver(runtime.spawner(), f.clock);
    // Both adapters' configurations name the same services and clock.
    const auto add = [&](auto config, auto create) {
      config.history_base = config.quote_base = config.search_base = service.base();
      config.now_ms = wall;
      config.poll_stream = driver;
      f.registry.register_adapter(create(std::move(config)), {{source.market, source.exchange}});
    };
    if (source.market == Market::CN)
      add(adapters::EastmoneyCnConfig{}, [](adapters::EastmoneyCnConfig c) { return adapters::EastmoneyCnAdapter::create(std::move(c)); });
    else
      add(adapters::EastmoneyUsConfig{}, [](adapters::EastmoneyUsConfig c) { return adapters::EastmoneyUsAdapter::create(std::move(c)); });
    f.enable(source.provider, service.base());
    f.run_on(runtime);
    hub = f.build();
    clock = std::make_shared<rt::ManualClock>(now);
  }
  ~DailyFeeds() {
    if (!monitor) return;
    (void)monitor->sync_plans({});
    monitor.reset();
    EXPECT_TRUE(eventually([&] { return hub->live_streams().active_count() == 0; }));
  }

  void start(const std::vector<TradePlan>& plans) {
    for (const auto& p : plans) EXPECT_TRUE(store->save_trade_plan(p, std::nullopt, false).has_value());
    PlanMonitorParts parts;
    parts.store = store;
    parts.hub = hub;
    parts.sync_bus = std::static_pointer_cast<void>(bus);
    parts.sessions = hub_session_view(hub);
    parts.signal_sink = [](HistoryItem) {};
    parts.history_recovered = [](std::vector<HistoryItem>) {};
    parts.executor = runtime.executor();
    parts.pool = &pool;
    parts.clock = clock;
    parts.market_loop = plan_market_loop();
    monitor = PlanMonitor::create(std::move(parts));
    ASSERT_TRUE(reload_plan_monitor(*monitor));
  }

  // The feed's own status once it has left the start: live, or the failure it shows.
  std::string settled_status(const Scope& scope) {
    std::string status;
    const bool settled = eventually([&] {
      for (const auto& feed : monitor->feeds()) {
        if (feed.plans.empty() || !(feed.plans.front().plan.scope == scope)) continue;
        std::lock_guard lock(feed.state->mutex);
        status = feed.state->status;
      }
      return status != kFeedConnecting && status != kFeedWaiting && !status.empty();
    });
    EXPECT_TRUE(settled) << status;
    return status;
  }

  hubtest::RuntimeThread runtime;
  hubtest::HubFixture f;
  std::shared_ptr<storage::Store> store;
  std::shared_ptr<DataHub> hub;
  rt::BlockingPool pool{2};
  std::shared_ptr<rt::ManualClock> clock;
  std::shared_ptr<sync::SyncBus> bus = std::make_shared<sync::SyncBus>();
  std::shared_ptr<PlanMonitor> monitor;
};

// A daily plan reads the newest 5000 daily bars, as many rows as one kline request
// gives. Here they begin on a Tuesday, in a week whose Thursday was a holiday: the rows
// hold the week's Tuesday, Wednesday and Friday but not its Monday, so its daily volumes
// cannot add up to the weekly kline that would confirm the holiday. The feed plans on the
// bars after that week and goes live; in the evening it shows the market closed.
TEST(DailyPlanFeeds, AHistoryStartingInAHolidayWeekStillGoesLive) {
  const Days today{date::year{2026} / 12 / 22};  // a Tuesday
  // Counting a Tuesday as the first, the 5000th weekday back is a Wednesday.
  Days oldest = today;
  for (int weekdays = 1; weekdays < 5000;) {
    oldest -= date::days{1};
    if (date::weekday{oldest} != date::Saturday && date::weekday{oldest} != date::Sunday) ++weekdays;
  }
  ASSERT_EQ(date::weekday{oldest}, date::Wednesday);
  const Days holiday = oldest + date::days{1};
  const std::int64_t day_ms = std::chrono::duration_cast<std::chrono::milliseconds>(today.time_since_epoch()).count();

  struct Case {
    DailyFeeds::Source source;
    std::string symbol;
    std::vector<std::string> adjustments;
    std::int64_t evening;  // 20:00 or later on the market's clock, after the close
    std::int64_t quote;    // the last quote, just after the close
  };
  const Case cases[] = {
      {{Market::CN, "SSE", std::string(adapters::kEmCnProviderId)},
       "CN:SSE:600519",
       {"NONE", "QFQ"},
       day_ms + 12 * 3'600'000,
       day_ms + 7 * 3'600'000 + 1'000},
      {{Market::US, "NASDAQ", std::string(adapters::kEmUsProviderId)},
       "US:NASDAQ:AAPL",
       {"NONE"},
       day_ms + 26 * 3'600'000,
       day_ms + 21 * 3'600'000 + 1'000},
  };
  for (const Case& c : cases) {
    KlineService service(today, {holiday}, c.quote);
    DailyFeeds feeds(c.source, service, c.evening);
    std::vector<TradePlan> plans;
    for (const auto& adjustment : c.adjustments)
      plans.push_back(daily_plan(c.symbol + adjustment, c.symbol, adjustment));
    feeds.start(plans);
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const std::string what = c.symbol + " " + c.adjustments[i];
      EXPECT_EQ(feeds.settled_status(plans[i].scope), kFeedLive) << what;
      EXPECT_EQ(feeds.monitor->feed_status(plans[i].scope), std::optional<std::string>(std::string(kFeedClosed)))
          << what;
    }
  }
}

}  // namespace
}  // namespace qx::app
