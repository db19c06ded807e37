// A US chart page through the hub, from the Yahoo adapter talking to a loopback
// stand-in of the chart service.

#include <gtest/gtest.h>

#include "../../adapters/tests/yahoo_service.hpp"
#include "hub_test_kit.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/history.hpp"

namespace qx {
namespace {

using namespace hubtest;
using test::ChartBar;
using test::ChartSpec;
using test::edt_s;
using test::TestClocks;

// Members are destroyed in reverse order, so the service outlives the fixture whose registry holds
// the adapter pointed at it.
struct YahooThroughTheHub : ::testing::Test {
  test::YahooService service;
  HubFixture f;
  const SymbolId aapl = sym(Market::US, "NASDAQ", "AAPL");

  void SetUp() override {
    // 14:00:30 New York time, 30 seconds into the 14:00 five-minute bar. The clocks are static, so
    // each test sets them again, and the hub's own clock gets the same time so that hub and
    // adapter agree on now.
    TestClocks::wall_ms = edt_s(2026, 6, 17, 14, 0) * 1000 + 30000;  // a Wednesday afternoon
    TestClocks::mono_ms = 1000;
    f.clock->set_wall_ms(TestClocks::wall());
    service.handle([](const test::RecordedRequest& r) -> std::optional<std::string> {
      const auto interval = test::query_param(r.target, "interval").value_or("");
      // Daily requests get the same five bars whatever window they ask for: 10 to 16 June without
      // the weekend, and none for the 17th, the current day.
      if (interval == "1d") {
        ChartSpec daily;
        daily.granularity = "1d";
        for (unsigned d : {10u, 11u, 12u, 15u, 16u})
          daily.bars.push_back(ChartBar{edt_s(2026, 6, d, 9, 30), 100, 102, 98, 101, 1000});
        return test::chart_reply(daily);
      }
      const std::int64_t p1 = std::stoll(test::query_param(r.target, "period1").value_or("0"));
      const std::int64_t p2 = std::stoll(test::query_param(r.target, "period2").value_or("0"));
      // Step in seconds; an interval other than 1m, 5m or 15m is served as hourly bars.
      const std::int64_t step = interval == "1m" ? 60 : interval == "5m" ? 300 : interval == "15m" ? 900 : 3600;
      return test::chart_reply(test::intraday_chart(p1, p2, step, interval));
    });
    f.registry.register_adapter(
        adapters::YahooAdapter::create(service.config(&TestClocks::wall, &TestClocks::mono)),
        {{Market::US, "NASDAQ"}});
    f.enable("us-equities", service.base());
  }
};

TEST_F(YahooThroughTheHub, AChartPageLoadsFromTheChartService) {
  auto hub = f.build();
  auto page = block_on(hub->history().page(aapl, Timeframe::M5, TestClocks::wall() + 1, 100, AdjustmentMode::NONE,
                                           RequestPriority::High));
  ASSERT_TRUE(page) << page.error().debug();
  ASSERT_FALSE(page->bars.empty());
  EXPECT_FALSE(page->from_cache);
  // The key joins the provider id and the base address given to enable() in SetUp.
  EXPECT_EQ(page->source_key, "us-equities@" + service.base());
  EXPECT_EQ(page->bars.back().time, edt_s(2026, 6, 17, 14, 0) * 1000);  // the running bar
  for (const Bar& b : page->bars) EXPECT_EQ(b.close, 100.5);
  bool asked_for_five_minutes = false;
  // rfind from position 0 is a prefix test, so the interval must be the first query parameter;
  // other requests may sit in the list too.
  for (const auto& t : service.targets())
    if (t.rfind("/v8/finance/chart/AAPL?interval=5m&", 0) == 0) asked_for_five_minutes = true;
  EXPECT_TRUE(asked_for_five_minutes);

  // The adjusted route reads the same adapter, its daily reference included.
  auto adjusted = block_on(hub->history().adjusted_history(aapl, Timeframe::D1, 3, AdjustmentMode::QFQ,
                                                           HistoryLoadMode::FULL, false, RequestPriority::High));
  ASSERT_TRUE(adjusted) << adjusted.error().debug();
  // Three of the five served days, so the last is 16 June. QFQ keeps the newest prices, which
  // leaves its close at the served 101.
  ASSERT_EQ(adjusted->bars.size(), 3u);
  EXPECT_EQ(adjusted->bars.back().time, edt_s(2026, 6, 16, 9, 30) * 1000);
  EXPECT_EQ(adjusted->bars.back().close, 101);
}

}  // namespace
}  // namespace qx
