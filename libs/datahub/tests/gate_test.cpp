#include "qx/datahub/gate.hpp"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "history_fixture.hpp"

namespace qx {
namespace {

using namespace hubtest;

HistoryRequest newest_page() {
  HistoryRequest r;
  r.symbol = kBtc;
  r.timeframe = Timeframe::M1;
  r.limit = 10;
  return r;
}

rt::Task<adapters::MarketResult<adapters::HistoryPage>> gated(std::shared_ptr<DataHub> hub, ConstAdapterPtr adapter,
                                                           RequestPriority priority) {
  const HistoryRequest request = newest_page();
  co_return co_await with_request_priority(priority, [&](RequestPriority p) {
    return call_adapter_gated<adapters::HistoryPage>(hub->providers(), adapter,
                                                     adapters::fetch_history(*adapter, request, p), p);
  });
}

double hub_tokens(DataHub& hub, const std::string& id) { return hub.providers().rate_limit_snapshot()[id].first; }

TEST(Gate, AdapterWithoutItsOwnLimiterTakesOneHubTokenPerCall) {
  HistoryFixture f;
  f.crypto->desc.rate_capacity = 20;
  f.crypto->desc.rate_per_second = 0;  // refills at the floor of one token a second
  auto hub = f.build();
  auto adapter = hub->history_adapter(kBtc, AdjustmentMode::NONE);
  ASSERT_TRUE(adapter);
  ASSERT_TRUE(block_on(gated(hub, *adapter, RequestPriority::Low)));
  EXPECT_LT(hub_tokens(*hub, "binance"), 19.5);
  EXPECT_EQ(f.crypto->script->history_priorities, std::vector<RequestPriority>{RequestPriority::Low});
}

TEST(Gate, AdapterWithItsOwnLimiterIsChargedOnlyByItsRequestsAtTheCallersClass) {
  HistoryFixture f;
  f.crypto->limiter = adapters::RateLimiter::create(20, 0.1);
  auto hub = f.build();
  auto adapter = hub->history_adapter(kBtc, AdjustmentMode::NONE);
  ASSERT_TRUE(adapter);
  for (auto p : {RequestPriority::Low, RequestPriority::Normal, RequestPriority::High}) {
    ASSERT_TRUE(block_on(gated(hub, *adapter, p)));
  }
  // The fake's requests take no token, so only a hub token could have emptied the bucket.
  EXPECT_GT(f.crypto->limiter->tokens_at(adapters::SteadyClock::now()), 19.5);
  EXPECT_EQ(f.crypto->script->history_priorities,
            (std::vector<RequestPriority>{RequestPriority::Low, RequestPriority::Normal, RequestPriority::High}));
}

// The gated call of a task that does not let cancellation throw and whose caller has given
// up on it already: it takes its token and stops before the request starts.
rt::Task<void> gated_given_up(std::shared_ptr<DataHub> hub, ConstAdapterPtr adapter,
                              boost::asio::cancellation_signal& caller,
                              adapters::MarketResult<adapters::HistoryPage>& out) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  caller.emit(boost::asio::cancellation_type::terminal);
  out = co_await gated(hub, adapter, RequestPriority::High);
}

// A request that started keeps the hub's token when its caller gives up on it, since the
// adapter may have sent it; only one dropped before it started gives the token back.
TEST(Gate, OnlyARequestDroppedBeforeItStartedGivesItsHubTokenBack) {
  HistoryFixture f;
  auto held = std::make_shared<Latch>();
  f.crypto->script->holds["fetch_history"] = held;
  auto hub = f.build();
  auto adapter = hub->history_adapter(kBtc, AdjustmentMode::NONE);
  ASSERT_TRUE(adapter);
  // Refilling nothing until long after the test: every token is counted.
  auto limiter = hub->providers().rate_limiter("binance");
  ASSERT_TRUE(limiter);
  const auto frozen = adapters::SteadyClock::now() + std::chrono::hours(1);
  const double full = limiter->tokens_at(frozen);

  Runner run;
  auto started = run.spawn_owned([](std::shared_ptr<DataHub> hub, ConstAdapterPtr adapter) -> rt::Task<void> {
    (void)co_await gated(hub, adapter, RequestPriority::High);
  }(hub, *adapter));
  run.until([&] { return held->arrived() == 1; });
  started.cancel();
  run.until([&] { return held->left() == 1; });
  EXPECT_EQ(limiter->tokens_at(frozen), full - 1.0);

  held->open();  // a request that did start is answered, not held
  adapters::MarketResult<adapters::HistoryPage> dropped = adapters::HistoryPage{};
  EXPECT_FALSE(block_on_given_up(
      [&](boost::asio::cancellation_signal& caller) { return gated_given_up(hub, *adapter, caller, dropped); }));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), MarketError::network("request cancelled"));
  EXPECT_EQ(f.crypto->script->count("fetch_history"), 1u);
  EXPECT_EQ(limiter->tokens_at(frozen), full - 1.0);
}

TEST(Gate, ErrorsPassUnchangedAndLeaveTheProviderStatusAlone) {
  HistoryFixture f;
  f.crypto->script->errors["fetch_history"] = MarketError::rate_limited("binance");
  auto hub = f.build();
  auto adapter = hub->history_adapter(kBtc, AdjustmentMode::NONE);
  auto result = block_on(gated(hub, *adapter, RequestPriority::High));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), MarketError::rate_limited("binance"));
  EXPECT_TRUE(hub->providers().activity_snapshot().empty());
}

TEST(Gate, ProviderWithoutALimiterIsNotHeldUp) {
  HistoryFixture f;
  auto hub = f.build();
  block_on(hub->providers().acquire_permit("no-such-provider", RequestPriority::Low));
  SUCCEED();
}

}  // namespace
}  // namespace qx
