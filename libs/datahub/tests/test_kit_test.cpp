// The kit's own promises, which every later hub test leans on.

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include "hub_test_kit.hpp"

namespace qx::hubtest {
namespace {

TEST(TestKit, LatchHoldsACallUntilOpened) {
  auto a = FakeAdapter::make("binance");
  auto latch = std::make_shared<Latch>();
  a->script->holds["fetch_bars"] = latch;
  a->script->bars.queue.push_back(std::vector<Bar>{bar_at(1)});
  a->script->bars.fallback = tl::unexpected(MarketError::network("down"));

  boost::asio::io_context io;
  std::optional<MarketResult<std::vector<Bar>>> got;
  HistoryRequest req;
  req.limit = 7;
  boost::asio::co_spawn(
      io,
      [](std::shared_ptr<FakeAdapter> ad, HistoryRequest r, std::optional<MarketResult<std::vector<Bar>>>* out)
          -> rt::Task<void> { *out = co_await ad->fetch_bars(r, adapters::RequestPriority::Low); }(a, req, &got),
      boost::asio::detached);
  io.poll();
  EXPECT_EQ(latch->arrived(), 1u);
  EXPECT_FALSE(got.has_value());
  latch->open();
  io.run();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value().size(), 1u);
  // The queue is spent: the fallback answers from now on.
  EXPECT_EQ(block_on(a->fetch_bars(req, adapters::RequestPriority::High)).error(), MarketError::network("down"));
  ASSERT_EQ(a->script->history_requests.size(), 2u);
  EXPECT_EQ(a->script->history_requests[0].limit, 7u);
  EXPECT_EQ(a->script->count("fetch_bars"), 2u);
}

TEST(TestKit, InjectedErrorsWinOverAnswers) {
  auto a = FakeAdapter::make("okx");
  a->script->errors["fetch_quotes"] = MarketError::rate_limited("okx");
  auto quotes = block_on(a->fetch_quotes({}, adapters::RequestPriority::High));
  EXPECT_EQ(quotes.error().message(), "rate limited by provider 'okx'");
  a->script->errors.clear();
  EXPECT_TRUE(block_on(a->fetch_quotes({}, adapters::RequestPriority::High)));
  EXPECT_EQ(a->script->quote_requests.size(), 2u);
}

TEST(TestKit, FaultyStoreFailsChosenOperationsOnly) {
  HubFixture f;
  f.store->fail("load_actions");
  const auto s = sym(Market::CN, "SSE", "600519");
  auto failed = f.store->load_actions("cn", s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "sqlite error: injected load_actions");
  EXPECT_TRUE(f.store->latest_bars("cn", s, Timeframe::M1, 10));
  f.store->heal("load_actions");
  EXPECT_TRUE(f.store->load_actions("cn", s));
  EXPECT_EQ(f.store->calls("load_actions"), 2u);
}

TEST(TestKit, FakeClockMovesOnlyWhenTold) {
  FakeClock clock(5000);
  const auto steady = clock.steady();
  EXPECT_EQ(clock.wall_ms(), 5000);
  clock.advance_ms(250);
  EXPECT_EQ(clock.wall_ms(), 5250);
  EXPECT_EQ(clock.steady() - steady, std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace qx::hubtest
