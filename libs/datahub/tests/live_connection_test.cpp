#include "qx/datahub/live_connection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "live_test_kit.hpp"
#include "qx/adapters/transport/upstream_request.hpp"

namespace qx::hubtest {
namespace {

const SymbolId kPair = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");
constexpr std::int64_t kT0 = 1'700'000'100'000 / 60000 * 60000;

// A hub on a live runtime with one fake crypto source; subscribers read through logs.
struct LiveFixture {
  RuntimeThread rt;
  HubFixture f;
  std::shared_ptr<FakeAdapter> adapter = FakeAdapter::make("binance");
  std::shared_ptr<DataHub> hub;
  std::vector<std::shared_ptr<EventLog<StreamEvent>>> logs;

  explicit LiveFixture(std::function<void(FakeAdapter&)> setup = nullptr) {
    if (setup) setup(*adapter);
    f.registry.register_adapter(adapter, {{Market::CRYPTO, "BINANCE"}});
    f.enable("binance");
    f.run_on(rt);
    hub = f.build();
  }
  ~LiveFixture() {
    // Everything ends before the runtime: the adapter's senders go, the relays and the
    // subscribers end, the logs see their channels close.
    {
      std::lock_guard lock(adapter->script->m);
      adapter->script->bar_sinks.clear();
    }
    eventually([&] { return hub->live_streams().active_count() == 0; });
    for (auto& log : logs) log->wait_closed();
    for (auto& log : plan_logs) log->wait_closed();
  }

  // Tests name the pair and refer to its halves: clang 14 cannot capture a structured
  // binding in a lambda.
  std::pair<adapters::MarketResult<LiveSubscription>, std::shared_ptr<EventLog<StreamEvent>>> connect(
      Timeframe tf = Timeframe::M1, std::optional<Bar> seed = std::nullopt, SymbolId symbol = kPair) {
    auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
    auto sub = block_on(connect_live_stream(hub, symbol, tf, AdjustmentMode::NONE, LiveEventSink::chart(std::move(tx)),
                                            seed));
    auto log = std::make_shared<EventLog<StreamEvent>>(rt, std::move(rx));
    logs.push_back(log);
    return {std::move(sub), log};
  }
  std::pair<adapters::MarketResult<LiveSubscription>, std::shared_ptr<EventLog<PlanFeedMessage>>> connect_plan(
      Timeframe tf = Timeframe::M1) {
    auto [tx, rx] = rt::channel<PlanFeedMessage>(kLiveSinkCapacity);
    auto sub = block_on(connect_live_stream(hub, kPair, tf, AdjustmentMode::NONE,
                                            LiveEventSink::plan_feed(std::move(tx)), std::nullopt));
    auto log = std::make_shared<EventLog<PlanFeedMessage>>(rt, std::move(rx));
    plan_logs.push_back(log);
    return {std::move(sub), log};
  }
  std::vector<std::shared_ptr<EventLog<PlanFeedMessage>>> plan_logs;
  // Writes an event as the adapter's stream driver would (stream `i` of the fake).
  void push(StreamEvent event, std::size_t i = 0) {
    adapters::EventSink sink = [&] {
      std::lock_guard lock(adapter->script->m);
      return adapter->script->bar_sinks.at(i);
    }();
    block_on(sink.send(std::move(event)));
  }
  std::size_t stream_calls() { return adapter->script->count("stream_bars"); }
};

TEST(LiveConnection, UpstreamTimeframeByMarket) {
  struct Case {
    Timeframe requested;
    Market market;
    Timeframe base;
  };
  const Case cases[] = {
      {Timeframe::S1, Market::CRYPTO, Timeframe::S1},
      {Timeframe::W1, Market::CRYPTO, Timeframe::W1},
      {Timeframe::Mo1, Market::CRYPTO, Timeframe::Mo1},
      {Timeframe::M15, Market::CRYPTO, Timeframe::M1},
      {Timeframe::D1, Market::CRYPTO, Timeframe::M1},
      {Timeframe::custom(10, TimeUnit::Second), Market::CRYPTO, Timeframe::S1},
      {Timeframe::custom(90, TimeUnit::Minute), Market::CRYPTO, Timeframe::M1},
      {Timeframe::custom(2, TimeUnit::Day), Market::CRYPTO, Timeframe::M1},
      {Timeframe::custom(3, TimeUnit::Day), Market::CRYPTO, Timeframe::custom(3, TimeUnit::Day)},
      {Timeframe::custom(2, TimeUnit::Week), Market::CRYPTO, Timeframe::W1},
      {Timeframe::custom(2, TimeUnit::Month), Market::CRYPTO, Timeframe::Mo1},
      {Timeframe::H4, Market::US, Timeframe::M1},
      {Timeframe::D1, Market::US, Timeframe::D1},
      {Timeframe::D1, Market::CN, Timeframe::D1},
      {Timeframe::custom(2, TimeUnit::Day), Market::US, Timeframe::custom(2, TimeUnit::Day)},
      {Timeframe::custom(90, TimeUnit::Minute), Market::US, Timeframe::M1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested.code() + " " + std::string(market_text(c.market)));
    EXPECT_EQ(live_base_timeframe(c.requested, c.market), c.base);
  }
}

TEST(LiveConnection, SubscribersShareOneUpstreamStreamUntilTheLastLeaves) {
  LiveFixture x;
  auto first_log1 = x.connect(Timeframe::M5);
  auto& first = first_log1.first;
  auto& log1 = first_log1.second;
  auto second_log2 = x.connect(Timeframe::M15);  // both fed by the 1m stream
  auto& second = second_log2.first;
  auto& log2 = second_log2.second;
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(x.stream_calls(), 1u);
  EXPECT_EQ(x.hub->live_streams().active_count(), 1u);
  EXPECT_EQ(first->activity, second->activity);
  EXPECT_EQ(x.adapter->script->stream_requests.at(0).timeframe, Timeframe::M1);

  // Fan-out: one upstream bar reaches both subscribers, each in its own timeframe.
  const std::int64_t bucket = kT0 / 900000 * 900000;
  x.hub->live_streams().with_streams([](auto&) {});
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(bucket, 10)});
  ASSERT_TRUE(eventually([&] { return log1->size() == 1 && log2->size() == 1; }));
  EXPECT_EQ(std::get<BarUpdated>(log1->items()[0]).timeframe, Timeframe::M5);
  EXPECT_EQ(std::get<BarUpdated>(log2->items()[0]).timeframe, Timeframe::M15);
  EXPECT_TRUE(first->in_sync.borrow());

  first->cancel.reset();  // dropping the sender ends the subscriber
  ASSERT_TRUE(eventually([&] { return log1->closed(); }));
  EXPECT_EQ(x.hub->live_streams().active_count(), 1u);
  second->cancel->send(std::monostate{});
  ASSERT_TRUE(eventually([&] { return x.hub->live_streams().active_count() == 0; }));

  // A later connection opens the stream again, under a new connection.
  auto third_log3 = x.connect(Timeframe::M1);
  auto& third = third_log3.first;
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(x.stream_calls(), 2u);
  EXPECT_EQ(x.hub->live_streams().active_count(), 1u);
}

TEST(LiveConnection, ConnectionErrorsRegisterNothing) {
  LiveFixture x([](FakeAdapter& a) {
    a.timeframe_check = [](const Timeframe& tf) -> adapters::MarketResult<void> {
      if (tf == Timeframe::S1) return tl::unexpected(MarketError::unsupported_timeframe("binance", tf));
      return {};
    };
  });
  auto refused_log1 = x.connect(Timeframe::S1);
  auto& refused = refused_log1.first;
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, adapters::MarketErrorKind::UnsupportedTimeframe);
  x.adapter->script->errors.emplace("stream_bars", MarketError::network("refused"));
  auto failed_log2 = x.connect();
  auto& failed = failed_log2.first;
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), MarketError::network("refused"));
  auto unrouted_log3 = x.connect(Timeframe::M1, std::nullopt, sym(Market::CRYPTO, "OKX", "BTCUSDT"));
  auto& unrouted = unrouted_log3.first;
  EXPECT_EQ(unrouted.error().kind, adapters::MarketErrorKind::AdapterNotFound);
  EXPECT_EQ(x.hub->live_streams().active_count(), 0u);
}

TEST(LiveConnection, ASourceChangedWhileItsStreamOpensRefusesTheStream) {
  struct Case {
    const char* name;
    bool enabled;
    std::optional<std::string> key;
    MarketError error;
  };
  const Case cases[] = {
      {"switched off", false, std::nullopt, MarketError::provider_disabled("binance")},
      {"rebuilt with a new key", true, "k2", MarketError::invalid_config("Source settings changed while connecting.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveFixture x;
    auto opening = std::make_shared<Latch>();
    {
      std::lock_guard lock(x.adapter->script->m);
      x.adapter->script->holds["stream_bars"] = opening;
    }
    std::optional<adapters::MarketResult<LiveSubscription>> result;
    std::thread connecting([&] { result.emplace(x.connect().first); });
    const bool held = eventually([&] { return opening->arrived() == 1; });
    if (held) {
      EXPECT_TRUE(x.hub->apply_provider_settings("binance", c.enabled, c.key, false, std::nullopt));
    }
    opening->open();
    connecting.join();
    ASSERT_TRUE(held);

    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), c.error);
    EXPECT_EQ(x.hub->live_streams().active_count(), 0u);
  }
}

TEST(LiveConnection, RelayStoresClosedBarsAndDropsStaleEvents) {
  LiveFixture x;
  auto sub_log = x.connect(Timeframe::M1);
  auto& sub = sub_log.first;
  auto& log = sub_log.second;
  ASSERT_TRUE(sub.has_value());
  x.push(BarClosed{kPair, Timeframe::M1, bar_at(kT0, 10)});
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 11)});  // at the closed bar's time: stale
  x.push(BarClosed{kPair, Timeframe::M1, bar_at(kT0, 10)});   // a repeat: forwarded, stored once
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0 + 60000, 12)});
  ASSERT_TRUE(eventually([&] { return log->size() >= 2; }));
  // The subscriber merges repeats away; the stale update never reached it.
  EXPECT_EQ(log->texts(), (std::vector<std::string>{"closed " + std::to_string(kT0) + " 10",
                                                    "updated " + std::to_string(kT0 + 60000) + " 12"}));
  auto stored = x.f.store->inner().closed_bars_between("binance", kPair, Timeframe::M1, kT0, kT0 + 1);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().close, 10);
  EXPECT_EQ(x.f.store->calls("store_bars_closed_before"), 1u);
  auto [last_message, last_data] = sub->activity->timestamps();
  EXPECT_TRUE(last_data.has_value());
}

TEST(LiveConnection, RelayKeepsTheNewerQuote) {
  LiveFixture x;
  auto sub_log = x.connect(Timeframe::M1);
  auto& sub = sub_log.first;
  auto& log = sub_log.second;
  ASSERT_TRUE(sub.has_value());
  x.push(QuoteSnap{kPair, 100.0, 1.0, 5.0, kT0 + 2000});
  x.push(QuoteSnap{kPair, 90.0, 1.0, 5.0, kT0 + 1000});  // older exchange time: dropped
  x.push(QuoteSnap{kPair, 95.0, std::nan(""), 5.0, kT0 + 3000});  // not finite: cache untouched
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(x.hub->quotes().cache().m);
    return x.hub->quotes().cache().map.count(kPair) == 1;
  }));
  // A later bar proves the relay has passed the quotes.
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 1)});
  ASSERT_TRUE(eventually([&] { return log->size() == 1; }));
  std::lock_guard lock(x.hub->quotes().cache().m);
  EXPECT_EQ(x.hub->quotes().cache().map.at(kPair).last, 100.0);
  EXPECT_EQ(x.hub->quotes().cache().map.at(kPair).facts.provider, "binance");
}

TEST(LiveStreamTask, UnfillableHolePublishesTheGapAndTheStreamGoesOn) {
  LiveFixture x;
  auto sub_log = x.connect_plan(Timeframe::M1);
  auto& sub = sub_log.first;
  auto& log = sub_log.second;
  ASSERT_TRUE(sub.has_value());
  x.push(BarClosed{kPair, Timeframe::M1, bar_at(kT0, 10)});
  ASSERT_TRUE(eventually([&] { return log->size() == 1; }));
  EXPECT_TRUE(sub->in_sync.borrow());
  x.push(StreamInterrupted{});
  ASSERT_TRUE(eventually([&] { return !sub->in_sync.borrow(); }));
  // Three minutes later: the provider has no bars for the hole (the fake answers empty
  // pages), so the hole is published and the live bar still arrives, flagged as not
  // from uninterrupted live data.
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0 + 180000, 13)});
  ASSERT_TRUE(eventually([&] { return log->size() == 3; }));
  auto items = log->items();
  const auto& first = std::get<PlanFeedBar>(items[0]);
  EXPECT_TRUE(std::holds_alternative<BarClosed>(first.event));
  EXPECT_EQ(first.delivery, 0);
  const auto& gap = std::get<PlanFeedGap>(items[1]);
  EXPECT_EQ(gap.from, kT0);
  EXPECT_EQ(gap.to, kT0 + 180000);
  const auto& live = std::get<PlanFeedBar>(items[2]);
  EXPECT_EQ(std::get<BarUpdated>(live.event).bar.time, kT0 + 180000);
  EXPECT_EQ(live.delivery, 1);
  EXPECT_EQ(sub->gap.borrow(), LiveGap(std::pair(kT0, kT0 + 180000)));
  EXPECT_TRUE(sub->in_sync.borrow());
  // The repair asked for the minutes after the closed bar.
  std::lock_guard lock(x.adapter->script->m);
  ASSERT_FALSE(x.adapter->script->history_requests.empty());
  EXPECT_EQ(x.adapter->script->history_requests.back().start, std::optional<std::int64_t>(kT0 + 60000));
}

// After an interruption only the state the stream shows at its return counts as
// recovered. A flat market repeats that state poll after poll (the repeats are not
// passed on), so the next price change, however soon, is live data again.
TEST(LiveStreamTask, OnlyTheStateAtTheResyncIsFlagged) {
  LiveFixture x;
  auto sub_log = x.connect_plan(Timeframe::M1);
  auto& sub = sub_log.first;
  auto& log = sub_log.second;
  ASSERT_TRUE(sub.has_value());
  auto delivery = [&](std::size_t i) { return std::get<PlanFeedBar>(log->items().at(i)).delivery; };
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 10)});
  ASSERT_TRUE(eventually([&] { return log->size() == 1; }));
  EXPECT_EQ(delivery(0), 0);

  // The price stands still across the interruption: the state at the return is the one
  // already delivered, and the first change after it is live.
  x.push(StreamInterrupted{});
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 10)});
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 10)});
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 12)});
  ASSERT_TRUE(eventually([&] { return log->size() == 2; }));
  EXPECT_EQ(std::get<BarUpdated>(std::get<PlanFeedBar>(log->items()[1]).event).bar.close, 12);
  EXPECT_EQ(delivery(1), 0);

  // The price moved while the stream was away: that state is recovered, the next is not.
  x.push(StreamInterrupted{});
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 13)});
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 14)});
  ASSERT_TRUE(eventually([&] { return log->size() == 4; }));
  EXPECT_EQ(delivery(2), 1);
  EXPECT_EQ(delivery(3), 0);
  EXPECT_TRUE(sub->in_sync.borrow());
}

TEST(LiveStreamTask, AChartWithoutBarsHearsTheFirstInterruptionOnly) {
  LiveFixture x;
  auto chart_log = x.connect(Timeframe::M1);
  auto& chart = chart_log.first;
  auto& log = chart_log.second;
  auto plan_plan_log = x.connect_plan(Timeframe::M1);
  auto& plan = plan_plan_log.first;
  auto& plan_log = plan_plan_log.second;
  ASSERT_TRUE(chart.has_value());
  ASSERT_TRUE(plan.has_value());
  // A source failing poll after poll: the chart is told once, a plan feed never.
  x.push(StreamInterrupted{});
  x.push(StreamInterrupted{});
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 10)});
  ASSERT_TRUE(eventually([&] { return log->size() == 2 && plan_log->size() == 1; }));
  // With a bar on screen an interruption is no longer passed on; the next bar is.
  x.push(StreamInterrupted{});
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 11)});
  ASSERT_TRUE(eventually([&] { return log->size() == 3; }));
  EXPECT_EQ(log->texts(), (std::vector<std::string>{"interrupted", "updated " + std::to_string(kT0) + " 10",
                                                    "updated " + std::to_string(kT0) + " 11"}));
  EXPECT_TRUE(std::holds_alternative<BarUpdated>(std::get<PlanFeedBar>(plan_log->items().at(0)).event));

  // A chart that opens with the bars it already shows (a seed) is not told either.
  auto seeded_seeded_log = x.connect(Timeframe::M1, bar_at(kT0, 11));
  auto& seeded = seeded_seeded_log.first;
  auto& seeded_log = seeded_seeded_log.second;
  ASSERT_TRUE(seeded.has_value());
  x.push(StreamInterrupted{});
  x.push(BarUpdated{kPair, Timeframe::M1, bar_at(kT0, 12)});
  ASSERT_TRUE(eventually([&] { return seeded_log->size() == 1; }));
  EXPECT_EQ(seeded_log->texts(), std::vector<std::string>{"updated " + std::to_string(kT0) + " 12"});
}

TEST(LiveStreamTask, FifteenMinuteSubscriberFillsItsBucketFromTheCache) {
  LiveFixture x;
  const std::int64_t bucket = kT0 / 900000 * 900000 + 900000;
  std::vector<Bar> early;
  for (int i = 0; i < 3; ++i) early.push_back(Bar{bucket + i * 60000, 1, 5, 1, 2, 1});
  ASSERT_TRUE(x.f.store->inner().store_bars_closed_before("binance", kPair, Timeframe::M1, early,
                                                            std::numeric_limits<std::int64_t>::max()));
  auto sub_log = x.connect(Timeframe::M15);
  auto& sub = sub_log.first;
  auto& log = sub_log.second;
  ASSERT_TRUE(sub.has_value());
  x.push(BarUpdated{kPair, Timeframe::M1, Bar{bucket + 180000, 2, 3, 0.5, 2.5, 4}});
  ASSERT_TRUE(eventually([&] { return log->size() == 1; }));
  const auto items = log->items();
  EXPECT_EQ(std::get<BarUpdated>(items[0]).bar, (Bar{bucket, 1, 5, 0.5, 2.5, 7}));
  EXPECT_EQ(x.adapter->script->count("fetch_history"), 0u);  // the cache had every minute
}

// A chart opens with the source's own bar of the running bucket, which the minutes the
// hub folds need not rebuild exactly (another range, a volume a hair off). The live
// bucket moves that bar on instead of being held back until the next bucket.
TEST(LiveStreamTask, TheHeldBarOfTheRunningBucketFollowsTheLiveMinutes) {
  LiveFixture x;
  const std::int64_t bucket = kT0;  // a whole five minutes
  std::vector<Bar> early{Bar{bucket, 10, 11, 9, 10.5, 1}, Bar{bucket + 60000, 10.5, 12, 10, 11, 1}};
  ASSERT_TRUE(x.f.store->inner().store_bars_closed_before("binance", kPair, Timeframe::M1, early,
                                                            std::numeric_limits<std::int64_t>::max()));
  const Bar held{bucket, 10, 20, 5, 12, 100};
  auto sub_log = x.connect(Timeframe::M5, held);
  auto& sub = sub_log.first;
  auto& log = sub_log.second;
  ASSERT_TRUE(sub.has_value());
  x.push(BarUpdated{kPair, Timeframe::M1, Bar{bucket + 120000, 11, 13.5, 10.5, 13, 1}});
  ASSERT_TRUE(eventually([&] { return log->size() == 1; }));
  EXPECT_EQ(std::get<BarUpdated>(log->items()[0]).bar, (Bar{bucket, 10, 20, 5, 13, 100}));
  EXPECT_TRUE(sub->in_sync.borrow());
  // Past the held range, the live minutes widen it; the bucket's last minute closes it.
  x.push(BarClosed{kPair, Timeframe::M1, Bar{bucket + 120000, 11, 21, 10.5, 21, 1}});
  x.push(BarClosed{kPair, Timeframe::M1, Bar{bucket + 180000, 21, 22, 20, 21.5, 1}});
  x.push(BarClosed{kPair, Timeframe::M1, Bar{bucket + 240000, 21.5, 22, 4, 6, 1}});
  ASSERT_TRUE(eventually([&] { return log->size() == 4; })) << ::testing::PrintToString(log->texts());
  EXPECT_EQ(std::get<BarUpdated>(log->items()[2]).bar, (Bar{bucket, 10, 22, 5, 21.5, 100}));
  EXPECT_EQ(std::get<BarClosed>(log->items()[3]).bar, (Bar{bucket, 10, 22, 4, 6, 100}));
}

// A source that cannot give the earlier minutes of the running bucket (the fake answers
// empty history pages): the bar the chart holds stands for them, and the live minutes
// move it on from there instead of nothing reaching the chart until the next bucket.
TEST(LiveStreamTask, TheHeldBarStandsForMinutesTheSourceCannotGive) {
  LiveFixture x;
  const std::int64_t bucket = kT0 + 300000;
  const Bar held{bucket, 10, 20, 5, 12, 100};
  auto sub_log = x.connect(Timeframe::M5, held);
  auto& sub = sub_log.first;
  auto& log = sub_log.second;
  ASSERT_TRUE(sub.has_value());
  x.push(BarUpdated{kPair, Timeframe::M1, Bar{bucket + 120000, 11, 13.5, 10.5, 13, 1}});
  ASSERT_TRUE(eventually([&] { return log->size() == 1; }));
  EXPECT_EQ(std::get<BarUpdated>(log->items()[0]).bar, (Bar{bucket, 10, 20, 5, 13, 100}));
  EXPECT_TRUE(sub->in_sync.borrow());
  x.push(BarClosed{kPair, Timeframe::M1, Bar{bucket + 120000, 11, 21, 10.5, 21, 1}});
  x.push(BarClosed{kPair, Timeframe::M1, Bar{bucket + 180000, 21, 22, 20, 21.5, 1}});
  x.push(BarClosed{kPair, Timeframe::M1, Bar{bucket + 240000, 21.5, 22, 4, 6, 1}});
  ASSERT_TRUE(eventually([&] { return log->size() == 4; })) << ::testing::PrintToString(log->texts());
  EXPECT_EQ(std::get<BarClosed>(log->items()[3]).bar, (Bar{bucket, 10, 22, 4, 6, 100}));
}

// An hour chart of a US share polls its source for the hour bar whenever the stream's
// minute moves on. A poll answered with something that is not data counts against the
// source, as every other request of its data does (the stream's own minute, which came
// before it, was an answer); the next poll that reads ends it.
TEST(LiveStreamTask, AnEquityPollThatFailsCountsAgainstTheSource) {
  RuntimeThread rt;
  HubFixture f;
  auto adapter = FakeAdapter::make("us-fake", {Market::US});
  f.registry.register_adapter(adapter, {{Market::US, "NYSE"}});
  f.enable("us-fake");
  f.run_on(rt);
  // Wednesday 15 November 2023, 11:00 New York: in the session.
  const std::int64_t hour = 1'700'064'000'000;
  f.clock->set_wall_ms(hour + 5 * 60'000);
  auto hub = f.build();
  const SymbolId ibm = sym(Market::US, "NYSE", "IBM");
  adapter->script->errors.emplace("fetch_bar_page", adapters::status_error("Market API returned HTTP 500 Internal Server Error"));
  auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
  auto sub = block_on(
      connect_live_stream(hub, ibm, Timeframe::H1, AdjustmentMode::NONE, LiveEventSink::chart(std::move(tx)), std::nullopt));
  ASSERT_TRUE(sub) << sub.error().debug();
  EventLog<StreamEvent> log(rt, std::move(rx));
  auto push = [&](StreamEvent event) {
    adapters::EventSink sink = [&] {
      std::lock_guard lock(adapter->script->m);
      return adapter->script->bar_sinks.at(0);
    }();
    block_on(sink.send(std::move(event)));
  };
  auto record = [&] { return hub->providers().activity_snapshot()["us-fake"]; };

  push(BarUpdated{ibm, Timeframe::M1, bar_at(hour + 4 * 60'000, 10)});
  ASSERT_TRUE(eventually([&] { return record().failures == 1; }));
  EXPECT_EQ(record().last_error, "upstream network error: Market API returned HTTP 500 Internal Server Error");

  {
    std::lock_guard lock(adapter->script->m);
    adapter->script->errors.clear();
    adapter->script->bars.fallback = std::vector<Bar>{bar_at(hour, 10)};
  }
  push(BarUpdated{ibm, Timeframe::M1, bar_at(hour + 5 * 60'000, 11)});
  ASSERT_TRUE(eventually([&] { return record().failures == 0; }));
  EXPECT_EQ(record().last_error, std::nullopt);
  EXPECT_TRUE(record().last_sync_ms);
  {
    std::lock_guard lock(adapter->script->m);
    adapter->script->bar_sinks.clear();
  }
  sub->cancel.reset();
  log.wait_closed();
}

}  // namespace
}  // namespace qx::hubtest
