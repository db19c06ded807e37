// The history a plan feed evaluates against, with the data hub and its fake adapters and
// a real SQLite store: live bars in the scope's price scale (none, forward and backward
// adjusted, with and without a daily reference), the daily VWAP's seed from the part of
// the first bar's day before the history, the session filter, and the A-share wait for
// the native drawing price history.
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../libs/datahub/tests/hub_test_kit.hpp"
#include "../../libs/datahub/tests/runtime_thread.hpp"
#include "plans/plan_history.hpp"
#include "plans/plan_monitor.hpp"
#include "qx/datahub/flights.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/model/json_read.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/storage/store.hpp"
#include "qx/testing/block_on.hpp"

namespace qx::app {
namespace {

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t k5m = 300'000;
// 2023-11-14 00:00 UTC, a Tuesday.
constexpr std::int64_t kMidnight = 1'699'920'000'000;

Bar bar(std::int64_t t, double close, double volume = 1.0) { return Bar{t, close, close, close, close, volume}; }

PlanList plans_reading(const std::string& symbol, const std::string& timeframe, const std::string& right) {
  auto p = json::read_trade_plan_json(
      R"({"id":"p","name":"P","enabled":true,"scope":{"symbol":")" + symbol + R"(","timeframe":")" + timeframe +
      R"(","adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":)" +
      right + R"(},"stopLoss":{"value":1}})");
  EXPECT_TRUE(p) << p.error().text();
  StoredPlan row;
  row.plan = *p;
  return {row};
}

class PlanHistoryHub : public ::testing::Test {
 protected:
  PlanHistoryHub() {
    adapter = hubtest::FakeAdapter::make("fakex", {Market::CRYPTO, Market::US});
    f.registry.register_adapter(adapter, {{Market::CRYPTO, "FAKEX"}, {Market::US, "FAKEX"}});
    f.enable("fakex");
    f.run_on(runtime);
    hub = f.build();
  }

  MarketHistory history_of(SymbolId symbol, Timeframe tf, std::vector<Bar> bars,
                           AdjustmentMode mode = AdjustmentMode::NONE) {
    MarketHistory h;
    h.bars = std::move(bars);
    h.symbol = std::move(symbol);
    h.timeframe = tf;
    h.adjustment = mode;
    h.provider_id = "fakex";
    h.hub = hub;
    return h;
  }
  rules::PlanSeries series_over(const MarketHistory& h, const PlanList& plans) {
    auto built = test::block_on(evaluate_plan_over_history({}, plans, h, pool));
    EXPECT_TRUE(built.has_value()) << built.error().message();
    return std::move(*built);
  }

  hubtest::RuntimeThread runtime;
  hubtest::HubFixture f;
  std::shared_ptr<hubtest::FakeAdapter> adapter;
  std::shared_ptr<DataHub> hub;
  rt::BlockingPool pool{2};
};

const SymbolId kBtc = hubtest::sym(Market::CRYPTO, "FAKEX", "BTCUSDT");

TEST_F(PlanHistoryHub, TheVwapSeedAsksForTheBarsOfTheDayBeforeTheFirstOne) {
  // A crypto 5m history starting at 02:00 UTC: 24 bars of that day lie before it. The
  // source answers six more of the day before, which the day's sums leave out.
  std::vector<Bar> before;
  double pv = 0, volume = 0;
  for (int i = -6; i < 24; ++i) {
    const double close = 100 + i, v = 1 + i + 6;
    before.push_back(bar(kMidnight + i * k5m, close, v));
    if (i < 0) continue;
    pv += close * v;
    volume += v;
  }
  adapter->script->bars.fallback = before;
  auto h = history_of(kBtc, *Timeframe::parse("5m"), {bar(kMidnight + 24 * k5m, 130, 2)});
  const auto seed = test::block_on(vwap_day_seed(h, h.bars[0], h.bars[0]));
  ASSERT_TRUE(seed.present);
  EXPECT_EQ(seed.time, kMidnight + 24 * k5m);
  EXPECT_DOUBLE_EQ(seed.sum_pv, pv);
  EXPECT_DOUBLE_EQ(seed.sum_volume, volume);
  ASSERT_EQ(adapter->script->history_requests.size(), 1u) << "one request reaches back to midnight";
  EXPECT_EQ(adapter->script->history_requests.front().end, kMidnight + 24 * k5m - 1);

  // A bar opening at midnight has nothing before it that day; a daily scope has no seed.
  auto at_midnight = history_of(kBtc, *Timeframe::parse("5m"), {bar(kMidnight, 130)});
  EXPECT_FALSE(test::block_on(vwap_day_seed(at_midnight, at_midnight.bars[0], at_midnight.bars[0])).present);
  auto daily = history_of(kBtc, Timeframe::D1, {bar(kMidnight + kDay, 130)});
  EXPECT_FALSE(test::block_on(vwap_day_seed(daily, daily.bars[0], daily.bars[0])).present);

  // A request that fails still gives a seed, one whose sum says it is unknown.
  adapter->script->errors.emplace("fetch_history", adapters::MarketError::network("down"));
  adapter->script->errors.emplace("fetch_bars", adapters::MarketError::network("down"));
  auto later = history_of(kBtc, *Timeframe::parse("5m"), {bar(kMidnight + kDay + 24 * k5m, 130)});
  const auto failed = test::block_on(vwap_day_seed(later, later.bars[0], later.bars[0]));
  EXPECT_TRUE(failed.present);
  EXPECT_TRUE(std::isnan(failed.sum_pv));
  // The series is built all the same.
  EXPECT_NO_FATAL_FAILURE(series_over(later, plans_reading("CRYPTO:FAKEX:BTCUSDT", "5m",
                                                           R"({"ref":"indicator:vwap_day:value"})")));
}

// Three daily bars at 10 and a 2-for-1 split on the third day: forward adjusted, the days
// before the split halve; backward adjusted, the days from the split double.
TEST_F(PlanHistoryHub, LiveBarsComeInTheScopesPriceScale) {
  const SymbolId aapl = hubtest::sym(Market::US, "FAKEX", "AAPL");
  const std::int64_t d0 = kMidnight + 14 * 3'600'000 + 30 * 60'000;  // 09:30 New York
  CorporateAction split{aapl, d0 + 2 * kDay - 14 * 3'600'000, 0.0, 2.0, 1.0};
  std::vector<Bar> daily{bar(d0, 10), bar(d0 + kDay, 10), bar(d0 + 2 * kDay, 5)};
  auto reference =
      std::make_shared<const math::DailyReference>(math::DailyReference::build(daily, std::vector{split}));
  const Timeframe d1 = Timeframe::D1;
  const Bar live = bar(d0 + 2 * kDay, 6);
  const auto plans = plans_reading("US:FAKEX:AAPL", "1d", R"({"value":1000})");

  struct Case {
    const char* what;
    AdjustmentMode mode;
    bool with_reference;
    double hfq_factor;
    double close;  // of the live bar as the plans see it
  };
  const Case cases[] = {
      {"unadjusted", AdjustmentMode::NONE, false, 1.0, 6},
      {"forward with a reference: in the scale of the history's last bar", AdjustmentMode::QFQ, true, 1.0, 12},
      {"backward with a reference: priced as the first day", AdjustmentMode::HFQ, true, 1.0, 12},
      {"backward without a reference, factors (1, 1): unchanged", AdjustmentMode::HFQ, false, 1.0, 6},
      {"backward without a reference: the last bar's factor", AdjustmentMode::HFQ, false, 2.0, 12},
  };
  for (const auto& c : cases) {
    auto h = history_of(aapl, d1, {bar(d0, 10), bar(d0 + kDay, 10)}, c.mode);
    if (c.with_reference) {
      h.daily_reference = reference;
      h.actions = {split};
    }
    h.hfq_price_factor = h.hfq_volume_factor = c.hfq_factor;
    auto series = series_over(h, plans);
    auto update = feed_bar_to_series(h, series, live, false);
    ASSERT_TRUE(update.has_value()) << c.what;
    EXPECT_DOUBLE_EQ(update->values.get(ValueRef::bar_close()).value_or(-1), c.close) << c.what;
  }

  // The history itself: forward adjusted, the days before the split come at half price.
  auto h = history_of(aapl, d1, {bar(d0, 10), bar(d0 + kDay, 10), bar(d0 + 2 * kDay, 5)}, AdjustmentMode::QFQ);
  h.daily_reference = reference;
  h.actions = {split};
  auto series = series_over(h, plans);
  EXPECT_DOUBLE_EQ(series.update(bar(d0 + 3 * kDay, 5), false)->prev_bar_values.get(ValueRef::bar_close()).value_or(-1),
                   5)
      << "the newest history bar stays raw";
}

TEST_F(PlanHistoryHub, TheSessionFilterKeepsOutOfSessionBarsAwayFromTheSeries) {
  const SymbolId aapl = hubtest::sym(Market::US, "FAKEX", "AAPL");
  const Timeframe m5 = *Timeframe::parse("5m");
  const std::int64_t open = kMidnight + 14 * 3'600'000 + 30 * 60'000;  // 09:30 New York
  auto h = history_of(aapl, m5, {bar(open - k5m, 50), bar(open, 10), bar(open + k5m, 11)});
  h.session = SessionKind::REGULAR;
  ASSERT_FALSE(hub->bar_in_session(aapl, m5, open - k5m, SessionKind::REGULAR));
  ASSERT_TRUE(hub->bar_in_session(aapl, m5, open, SessionKind::REGULAR));
  auto series = series_over(h, plans_reading("US:FAKEX:AAPL", "5m", R"({"value":1000})"));
  // 16:00 and later is after the regular session: no update at all.
  EXPECT_FALSE(feed_bar_to_series(h, series, bar(open + 390 * 60'000, 99), true).has_value());
  auto update = feed_bar_to_series(h, series, bar(open + 2 * k5m, 12), true);
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->prev_bar_values.get(ValueRef::bar_close()), 11.0);
  EXPECT_EQ(series.bar_times.size(), 3u) << "the pre-market bar never entered the series";
}

// ---- the A-share drawing wait ------------------------------------------------------

// The forward-adjusted companion of an A-share source: answers the native price history
// the test scripts, counting the questions, optionally held until released.
class NativeHistorySource final : public hubtest::FakeAdapter {
 public:
  std::optional<DrawingBasisHistory> answer;
  mutable std::atomic<int> asked{0};
  std::shared_ptr<hubtest::Latch> gate;

  adapters::AsyncMarketResult<std::optional<DrawingBasisHistory>> verify_native_price_history(SymbolId,
      adapters::RequestPriority) const override {
    ++asked;
    if (gate) co_await gate->wait();
    co_return answer;
  }
};

class DrawingWait : public ::testing::Test {
 protected:
  DrawingWait() {
    auto opened = storage::open_store_in(f.dir.path() / "plans");
    EXPECT_TRUE(opened.has_value());
    store = *opened;
    f.store = std::make_shared<hubtest::FaultyStore>(store);
    auto cn = hubtest::FakeAdapter::make("fakecn", {Market::CN});
    companion = std::make_shared<NativeHistorySource>();
    companion->id_ = companion->source_key_ = companion->upstream_key_ = "fakecn-qfq";
    cn->variants[AdjustmentMode::QFQ] = companion;
    f.registry.register_adapter(cn, {{Market::CN, "SH"}});
    f.enable("fakecn");
    f.run_on(runtime);
    hub = f.build();

    PlanMonitorParts parts;
    parts.store = store;
    parts.hub = hub;
    parts.executor = runtime.executor();
    parts.pool = &pool;
    parts.clock = std::make_shared<rt::ManualClock>(kMidnight);
    monitor = PlanMonitor::create(std::move(parts));

    DrawingObject line;
    line.id = "line";
    line.symbol_id = kStock;
    line.kind = DrawingKind::HLine;
    line.anchors = {{kMidnight - 5 * kDay, 10.0, std::nullopt}};
    line.style.color = "#ffffff";
    line.style.line_width = 1.0f;
    line.revision = 1;
    EXPECT_TRUE(store->upsert_drawing(line));
    scope.symbol = kStock;
    scope.timeframe = Timeframe::D1;
    scope.adjustment = AdjustmentMode::QFQ;
  }

  tl::expected<std::vector<DrawingObject>, PlanError> wait(std::optional<std::int64_t> newest) {
    // On the one runtime the charts and plans share: the verification belongs to the
    // symbol's gate, and may run on for the callers behind the one that started it.
    return runtime.run(wait_for_drawing_price_history(newest, monitor, scope, reading));
  }
  // A feed's wait that runs on its own, for the test to stop as the feed would.
  rt::TaskHandle start_waiting(std::int64_t newest) {
    auto ignoring = [](rt::Task<tl::expected<std::vector<DrawingObject>, PlanError>> t) -> rt::Task<void> {
      (void)co_await std::move(t);
    };
    return runtime.spawner()(ignoring(wait_for_drawing_price_history(newest, monitor, scope, reading)));
  }
  std::size_t at_gate() {
    return HeldGate::callers_for_testing(hub->history().flights().drawing_history_gate("fakecn-qfq", kStock));
  }
  std::optional<DrawingBasisHistory> stored() {
    auto h = f.store->inner().load_drawing_history("fakecn-qfq", kStock);
    EXPECT_TRUE(h.has_value());
    return h ? *h : std::nullopt;
  }

  static DrawingBasisHistory native(std::int64_t through, bool with_bases = true) {
    DrawingBasisHistory h;
    h.through = through;
    if (with_bases) h.raw = {{0, DrawingPriceBasis{1.0, 0.0}}};
    h.forward = DrawingPriceBasis{0.5, 0.0};
    return h;
  }

  const SymbolId kStock = hubtest::sym(Market::CN, "SH", "600000");
  hubtest::RuntimeThread runtime;
  hubtest::HubFixture f;
  std::shared_ptr<storage::Store> store;
  std::shared_ptr<NativeHistorySource> companion;
  std::shared_ptr<DataHub> hub;
  rt::BlockingPool pool{2};
  std::shared_ptr<PlanMonitor> monitor;
  Scope scope;
  PlanList reading = plans_reading("CN:SH:600000", "1d", R"({"ref":"drawing:line:main"})");
};

TEST_F(DrawingWait, WaitsForTheNewestTradingDayAndRefusesAnEmptyHistory) {
  // The newest bar opened today (Shanghai); the source knows the history only through
  // yesterday's session.
  const std::int64_t today = kMidnight - 8 * 3'600'000 + 9 * 3'600'000 + 30 * 60'000;  // 09:30 in Shanghai
  const std::int64_t newest = today + 2 * 3'600'000;
  companion->answer = native(today - kDay);
  auto got = wait(newest);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "upstream parse error: Waiting for the current A-share drawing price history");
  EXPECT_FALSE(stored().has_value()) << "a history that is behind is not stored";

  companion->answer = native(today, /*with_bases=*/false);
  got = wait(newest);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "upstream parse error: Missing native drawing price history");
  EXPECT_FALSE(stored().has_value()) << "nor is one without bases: the next run asks again";

  companion->answer = native(today);
  got = wait(newest);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(stored(), native(today));
  const int asked = companion->asked;
  EXPECT_TRUE(wait(newest).has_value());
  EXPECT_TRUE(wait(std::nullopt).has_value());
  EXPECT_EQ(companion->asked, asked) << "a stored history that reaches the day is used as it is";

  // A plan that reads no stored drawing, or a crypto scope: the drawings as stored.
  const auto untouched = companion->asked.load();
  reading = plans_reading("CN:SH:600000", "1d", R"({"ref":"drawing:gone:main"})");
  EXPECT_TRUE(wait(newest + 10 * kDay));
  EXPECT_EQ(companion->asked, untouched);
}

TEST_F(DrawingWait, TwoFeedsOfOneSymbolVerifyItOnce) {
  const std::int64_t today = kMidnight - 8 * 3'600'000 + 9 * 3'600'000 + 30 * 60'000;
  companion->answer = native(today);
  companion->gate = std::make_shared<hubtest::Latch>();
  std::optional<tl::expected<std::vector<DrawingObject>, PlanError>> first, second;
  std::thread a([&] { first = wait(today + 1000); });
  ASSERT_TRUE(hubtest::eventually([&] { return companion->asked == 1; }));
  std::thread b([&] { second = wait(today + 1000); });
  // The second waits for the lock, not for the source.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(companion->asked, 1);
  companion->gate->open();
  a.join();
  b.join();
  ASSERT_TRUE(first && first->has_value());
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(companion->asked, 1) << "the second feed used the history the first one stored";
}

TEST_F(DrawingWait, AFeedThatStopsWhileItVerifiesLeavesTheVerificationToTheFeedBehind) {
  const std::int64_t today = kMidnight - 8 * 3'600'000 + 9 * 3'600'000 + 30 * 60'000;
  companion->answer = native(today);
  companion->gate = std::make_shared<hubtest::Latch>();
  auto first = start_waiting(today + 1000);
  ASSERT_TRUE(hubtest::eventually([&] { return companion->asked == 1; }));
  std::optional<tl::expected<std::vector<DrawingObject>, PlanError>> second;
  std::thread b([&] { second = wait(today + 1000); });
  ASSERT_TRUE(hubtest::eventually([&] { return at_gate() == 2; }));
  first.cancel();  // its plan was deleted while the source was still answering
  ASSERT_TRUE(hubtest::eventually([&] { return at_gate() == 1; }));
  companion->gate->open();
  b.join();
  ASSERT_TRUE(second && second->has_value()) << second->error().message();
  EXPECT_EQ(companion->asked, 1) << "the feed behind took the verification the first one started";
  EXPECT_EQ(stored(), native(today));
}

}  // namespace
}  // namespace qx::app
