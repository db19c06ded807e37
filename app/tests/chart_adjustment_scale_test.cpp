// The adjustment scale that drawings ask for, through the dispatcher: the factor of
// equities from cached corporate actions, and the native price-basis history of
// A-shares, verified with the provider once and kept in the store.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "chart_test_kit.hpp"
#include "charts/adjustment_scale.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/storage/market_cache.hpp"

namespace qx::test {
namespace {

using hubtest::FakeAdapter;

constexpr std::int64_t kDay = 86'400'000;
// 2024-03-05 10:00 in Shanghai; its trading day's bucket is that day's 09:30 open.
constexpr std::int64_t kAsOf = 1'709'604'000'000;
constexpr std::int64_t kTradingDay = 1'709'602'200'000;

// The forward-adjusted companion of the A-share source: answers the scripted native
// history and counts how often it was asked.
class NativeHistoryAdapter final : public FakeAdapter {
 public:
  static std::shared_ptr<NativeHistoryAdapter> make_companion() {
    auto a = std::make_shared<NativeHistoryAdapter>();
    a->id_ = a->source_key_ = a->upstream_key_ = "fakecn-qfq";
    a->desc.id = a->desc.display_name = "fakecn-qfq";
    a->desc.markets = {Market::CN};
    return a;
  }
  adapters::AsyncMarketResult<std::optional<DrawingBasisHistory>> verify_native_price_history(
      SymbolId, adapters::RequestPriority) const override {
    // Counts a verification given up where it waits (its frame destroyed unanswered).
    struct Left {
      std::atomic<int>& count;
      bool answered = false;
      ~Left() {
        if (!answered) count.fetch_add(1);
      }
    } left{abandoned};
    verifications.fetch_add(1);
    auto hold = gate;
    if (hold) co_await hold->wait();
    left.answered = true;
    co_return answer;
  }

  adapters::MarketResult<std::optional<DrawingBasisHistory>> answer = std::optional<DrawingBasisHistory>{};
  std::shared_ptr<hubtest::Latch> gate;
  mutable std::atomic<int> verifications{0};
  mutable std::atomic<int> abandoned{0};
};

// The scale as a task of the application's runtime, so that a test can cancel it.
rt::Task<void> scale_into(std::shared_ptr<app::charts::ChartService> charts, app::charts::ScaleArgs args,
                          std::shared_ptr<std::atomic<bool>> answered) {
  (void)co_await app::charts::fetch_adjustment_scale(std::move(charts), std::move(args));
  answered->store(true);
}

DrawingBasisHistory history_through(std::int64_t through, bool with_raw = true) {
  DrawingBasisHistory h;
  h.through = through;
  if (with_raw) h.raw = {DatedDrawingBasis{kTradingDay - 30 * kDay, DrawingPriceBasis{0.5, 1.25}}};
  h.forward = DrawingPriceBasis{0.8, -0.5};
  h.precision = 2;
  return h;
}

class AdjustmentScaleCommand : public ChartFixture {
 protected:
  AdjustmentScaleCommand() {
    us = FakeAdapter::make("fakeus", {Market::US});
    cn = FakeAdapter::make("fakecn", {Market::CN});
    companion = NativeHistoryAdapter::make_companion();
    cn->variants[AdjustmentMode::QFQ] = companion;
    plain_cn = FakeAdapter::make("plaincn", {Market::CN});
    h.hub()->providers().write_registry([&](SourceRegistry& r) {
      r.register_adapter(us, {{Market::US, "NASDAQ"}});
      r.register_adapter(cn, {{Market::CN, "SSE"}});
      r.register_adapter(plain_cn, {{Market::CN, "SZSE"}});
    });
    for (const char* id : {"fakeus", "fakecn", "plaincn"})
      EXPECT_TRUE(h.hub()->apply_provider_settings(id, true, std::nullopt, false, std::nullopt).has_value());
  }

  std::string scale(const std::string& symbol, const std::string& adjustment, const std::string& extra = "") {
    return call("get_adjustment_scale", R"({"symbolId":")" + symbol + R"(","timeframe":"1d","adjustment":")" +
                                            adjustment + "\"" + extra + "}");
  }
  storage::MarketCache& cache() { return *h.hub()->market_cache(); }

  std::shared_ptr<FakeAdapter> us, cn, plain_cn;
  std::shared_ptr<NativeHistoryAdapter> companion;
  const SymbolId aapl = *SymbolId::parse("US:NASDAQ:AAPL");
  const SymbolId moutai = *SymbolId::parse("CN:SSE:600519");
};

TEST_F(AdjustmentScaleCommand, RejectsBadArgumentsAndSymbols) {
  const struct {
    std::string args, answer;
  } cases[] = {
      {R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1d","adjustment":"hfq"})",
       "invalid args `adjustment` for command `get_adjustment_scale`: unknown variant `hfq`, expected one of `NONE`, "
       "`QFQ`, `HFQ`"},
      {R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1d"})",
       "invalid args `adjustment` for command `get_adjustment_scale`: command get_adjustment_scale missing required "
       "key adjustment"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("get_adjustment_scale", c.args), quoted(c.answer)) << c.args;
  // An id that does not parse answers the model's own text.
  EXPECT_EQ(scale("BTCUSDT", "QFQ"), quoted("invalid canonical SymbolId 'BTCUSDT', expected MARKET:EXCHANGE:CODE"));
}

TEST_F(AdjustmentScaleCommand, FactorPathAnswers) {
  // Crypto is never adjusted; NONE needs no scale.
  for (const char* mode : {"NONE", "QFQ", "HFQ"}) EXPECT_EQ(scale("CRYPTO:FAKEX:BTCUSDT", mode), "null") << mode;
  EXPECT_EQ(scale("US:NASDAQ:AAPL", "NONE"), "null");
  // No cached corporate actions: nothing to scale by, and nothing fetched for it.
  EXPECT_EQ(scale("US:NASDAQ:AAPL", "QFQ"), "1.0");
  EXPECT_EQ(fake->script->count("fetch_history") + us->script->count("fetch_history"), 0u);
  // A CN source without a forward-adjusted companion takes the factor path.
  EXPECT_EQ(scale("CN:SZSE:000001", "QFQ"), "1.0");
}

TEST_F(AdjustmentScaleCommand, HfqIsOneWhereTheHubAdjustsThroughDailyReferences) {
  us->daily_reference_user = true;
  us->own_daily_bars = std::make_shared<const std::vector<Bar>>(std::vector<Bar>{bar_t(kTradingDay, 10.0)});
  // The registry serves a copy made when the provider was switched on.
  ASSERT_TRUE(h.hub()->apply_provider_settings("fakeus", true, std::nullopt, false, std::nullopt).has_value());
  EXPECT_EQ(scale("US:NASDAQ:AAPL", "HFQ"), "1.0");
}

TEST_F(AdjustmentScaleCommand, FactorFromCachedActionsFillsMissingDailyBarsFirst) {
  // A 2:1 split inside the daily history the provider answers.
  const std::vector<CorporateAction> actions{{aapl, kTradingDay - 5 * kDay, 0.0, 2.0, 1.0}};
  ASSERT_TRUE(cache().replace_actions("fakeus", aapl, actions, kTradingDay).has_value());
  std::vector<Bar> daily;
  for (int i = 0; i < 10; ++i) daily.push_back(bar_t(kTradingDay - (10 - i) * kDay, 100.0 + i));
  {
    std::lock_guard lock(us->script->m);
    us->script->bars.fallback = daily;
  }
  const std::string qfq = scale("US:NASDAQ:AAPL", "QFQ");
  // The cache held no daily bar, so the command loaded them before computing.
  ASSERT_GE(us->script->history_requests.size(), 1u);
  EXPECT_EQ(us->script->history_requests.front().timeframe, Timeframe::D1);
  auto cached = cache().latest_bars("fakeus", aapl, Timeframe::D1, 10000);
  ASSERT_TRUE(cached.has_value());
  ASSERT_FALSE(cached->empty());
  const double m = math::adjustment_scale_at_first_bar(*cached, actions);
  ASSERT_TRUE(std::isfinite(m) && m > 1e-12);
  EXPECT_NE(m, 1.0);
  EXPECT_EQ(std::stod(qfq), m) << qfq;

  // Backward adjustment divides by the forward factor of the first chart bar; with no
  // pane and no cached 1d-chart bars besides the daily ones, that is the same series.
  const std::string hfq = scale("US:NASDAQ:AAPL", "HFQ");
  const double u = math::first_qfq_factor(*cached, actions);
  EXPECT_DOUBLE_EQ(std::stod(hfq), m / (std::isfinite(u) && u > 1e-12 ? u : 1.0)) << hfq;
}

TEST_F(AdjustmentScaleCommand, StoredNativeHistoryAnswersWithTheModesBasis) {
  ASSERT_TRUE(cache().save_drawing_history("fakecn-qfq", moutai, history_through(kTradingDay)).has_value());
  const std::string body =
      R"("forward":{"scale":0.8,"offset":-0.5},"forwardQuotes":[],"raw":[{"from":1707010200000,"scale":0.5,"offset":1.25}],"precision":2})";
  const std::string through = R"({"through":1709602200000,)";
  const struct {
    const char* mode;
    std::string basis;
  } cases[] = {
      {"NONE", R"("basis":null,)"},
      {"QFQ", R"("basis":{"scale":0.8,"offset":-0.5},)"},
      {"HFQ", R"("basis":{"scale":1.0,"offset":0.0},)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scale("CN:SSE:600519", c.mode, R"(,"asOfUtcMs":)" + std::to_string(kAsOf)), through + c.basis + body)
        << c.mode;
  EXPECT_EQ(companion->verifications.load(), 0);
}

TEST_F(AdjustmentScaleCommand, WaitsForTheCurrentTradingDaysHistory) {
  const auto yesterday = history_through(kTradingDay - kDay);
  ASSERT_TRUE(cache().save_drawing_history("fakecn-qfq", moutai, yesterday).has_value());
  companion->answer = std::optional<DrawingBasisHistory>(yesterday);
  const std::string waiting = quoted("upstream parse error: Waiting for the current A-share drawing price history");
  EXPECT_EQ(scale("CN:SSE:600519", "QFQ", R"(,"asOfUtcMs":)" + std::to_string(kAsOf)), waiting);
  EXPECT_EQ(companion->verifications.load(), 1);

  // The pane's last bar stands in for the as-of time.
  {
    std::lock_guard lock(cn->script->m);
    cn->script->bars.fallback = std::vector<Bar>{bar_t(kTradingDay - kDay, 10.0), bar_t(kTradingDay, 11.0)};
  }
  auto loaded = reply("fetch_bars_binary",
                      R"({"symbolId":"CN:SSE:600519","timeframe":"1d","limit":10,"sessionKey":"w1:p1"})");
  ASSERT_EQ(loaded.kind, platform::Reply::Kind::Binary) << loaded.body;
  EXPECT_EQ(scale("CN:SSE:600519", "QFQ", R"(,"sessionKey":"w1:p1")"), waiting);
  EXPECT_EQ(companion->verifications.load(), 2);

  // Without an as-of time and without a matching pane the stored history serves.
  const std::string got = scale("CN:SSE:600519", "NONE");
  EXPECT_EQ(got.rfind(R"({"through":1709515800000,"basis":null,)", 0), 0u) << got;
  auto stored = cache().load_drawing_history("fakecn-qfq", moutai);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->through, kTradingDay - kDay);
}

TEST_F(AdjustmentScaleCommand, VerifiesOnceAndRefusesAnEmptyHistory) {
  companion->answer = std::optional<DrawingBasisHistory>(history_through(kTradingDay));
  companion->gate = std::make_shared<hubtest::Latch>();
  // Two panes ask at once with nothing stored: one verification, both answered.
  const std::string args = R"({"symbolId":"CN:SSE:600519","timeframe":"1d","adjustment":"QFQ"})";
  platform::IncomingCall a = make_call(9001, "get_adjustment_scale", args, page);
  platform::IncomingCall b = make_call(9002, "get_adjustment_scale", args, page);
  h.dispatcher.handle(std::move(a));
  h.dispatcher.handle(std::move(b));
  for (int i = 0; i < 2000 && companion->gate->arrived() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  companion->gate->open();
  const auto ra = page->wait(9001), rb = page->wait(9002);
  EXPECT_EQ(ra.body, rb.body);
  EXPECT_EQ(ra.body.rfind(R"({"through":1709602200000,"basis":{"scale":0.8,"offset":-0.5},)", 0), 0u) << ra.body;
  EXPECT_EQ(companion->verifications.load(), 1);

  // A verified history without segments is no history at all.
  companion->gate.reset();
  companion->answer = std::optional<DrawingBasisHistory>(history_through(kTradingDay, false));
  EXPECT_EQ(scale("CN:SSE:600000", "QFQ"), quoted("upstream parse error: Missing native drawing price history"));
}

// The pane holding the drawing-history gate gives up while the provider verifies: the
// verification goes on for the pane behind it, which takes the stored history instead of
// asking the provider again. With nobody left at the gate the verification is cancelled
// and nothing is stored.
TEST_F(AdjustmentScaleCommand, AVerificationWhoseHolderLeavesGoesOnForTheCallerBehind) {
  ASSERT_TRUE(static_cast<bool>(h.hub()->spawner()));
  companion->answer = std::optional<DrawingBasisHistory>(history_through(kTradingDay));
  companion->gate = std::make_shared<hubtest::Latch>();
  auto callers = [&](const SymbolId& symbol) {
    return HeldGate::callers_for_testing(h.hub()->history().flights().drawing_history_gate("fakecn-qfq", symbol));
  };
  auto args_of = [](const std::string& symbol) {
    app::charts::ScaleArgs a;
    a.symbol_id = symbol;
    a.timeframe = Timeframe::D1;
    a.adjustment = AdjustmentMode::QFQ;
    a.session_key = "w1:p1";
    return a;
  };
  auto leaving = std::make_shared<std::atomic<bool>>(false);
  auto holder = h.hub()->spawner()(scale_into(h.charts(), args_of("CN:SSE:600519"), leaving));
  ASSERT_TRUE(eventually([&] { return companion->gate->arrived() == 1; }));
  h.dispatcher.handle(make_call(9101, "get_adjustment_scale",
                                R"({"symbolId":"CN:SSE:600519","timeframe":"1d","adjustment":"QFQ"})", page));
  ASSERT_TRUE(eventually([&] { return callers(moutai) == 2; }));
  holder.cancel();
  ASSERT_TRUE(eventually([&] { return callers(moutai) == 1; }));
  companion->gate->open();
  const auto behind = page->wait(9101);
  EXPECT_EQ(behind.body.rfind(R"({"through":1709602200000,"basis":{"scale":0.8,"offset":-0.5},)", 0), 0u)
      << behind.body;
  EXPECT_EQ(companion->verifications.load(), 1);
  EXPECT_EQ(companion->abandoned.load(), 0);
  EXPECT_FALSE(leaving->load());

  const SymbolId other = *SymbolId::parse("CN:SSE:600000");
  companion->gate = std::make_shared<hubtest::Latch>();
  auto alone = std::make_shared<std::atomic<bool>>(false);
  auto last = h.hub()->spawner()(scale_into(h.charts(), args_of("CN:SSE:600000"), alone));
  ASSERT_TRUE(eventually([&] { return companion->gate->arrived() == 1; }));
  last.cancel();
  ASSERT_TRUE(eventually([&] { return companion->abandoned.load() == 1; }));
  EXPECT_EQ(callers(other), 0u);
  EXPECT_EQ(companion->verifications.load(), 2);
  auto stored = cache().load_drawing_history("fakecn-qfq", other);
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->has_value());
  EXPECT_FALSE(alone->load());
}

}  // namespace
}  // namespace qx::test
