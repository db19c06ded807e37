// The latest-value channel, the random-order race and the clock-driven interval.
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "qx/runtime/clock.hpp"
#include "qx/runtime/latest.hpp"
#include "qx/runtime/race.hpp"

namespace qx::rt {
namespace {

namespace asio = boost::asio;

TEST(LatestChannel, WakesOnlyForNewValuesAndClosesWithItsPublisher) {
  asio::io_context io;
  auto tx = std::make_unique<LatestSender<std::vector<int>>>(std::vector<int>{1});
  auto rx = tx->subscribe();
  EXPECT_EQ(tx->receiver_count(), 1u);
  std::vector<std::string> seen;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        while (co_await rx.changed()) seen.push_back(std::to_string(rx.borrow().size()));
        seen.push_back("closed");
      },
      asio::detached);
  io.poll();
  EXPECT_TRUE(seen.empty());  // the value it subscribed at counts as seen

  // An edit that changes nothing wakes nobody.
  EXPECT_FALSE(tx->send_if_modified([](std::vector<int>&) { return false; }));
  io.poll();
  EXPECT_TRUE(seen.empty());

  EXPECT_TRUE(tx->send_if_modified([](std::vector<int>& v) {
    v.push_back(2);
    return true;
  }));
  io.poll();
  tx->send({1, 2, 3});
  io.poll();
  EXPECT_EQ(seen, (std::vector<std::string>{"2", "3"}));

  // A value published just before the close is still delivered, then the close.
  tx->send({});
  tx.reset();
  io.poll();
  EXPECT_EQ(seen, (std::vector<std::string>{"2", "3", "0", "closed"}));
  EXPECT_TRUE(rx.is_closed());
}

TEST(LatestChannel, CountsLiveReceiversAndReadsWithoutMarkingSeen) {
  LatestSender<int> tx(5);
  {
    auto a = tx.subscribe();
    auto b = a;  // a copy is a receiver of its own
    EXPECT_EQ(tx.receiver_count(), 2u);
    tx.send(6);
    EXPECT_EQ(a.borrow(), 6);
    EXPECT_TRUE(a.has_changed());  // borrow leaves it unseen
    EXPECT_EQ(b.borrow_and_update(), 6);
    EXPECT_FALSE(b.has_changed());
    auto moved = std::move(a);
    EXPECT_EQ(tx.receiver_count(), 2u);
  }
  EXPECT_EQ(tx.receiver_count(), 0u);
}

TEST(RandomRace, FirstToFinishWinsTheOtherIsCancelledAndBothOrdersOccur) {
  std::set<int> first_started;
  for (int round = 0; round < 64; ++round) {
    asio::io_context io;
    ManualClock clock(0);
    std::vector<int> started;
    bool loser_cancelled = false;
    std::optional<std::variant<int, std::monostate>> result;
    auto fast = [&]() -> Task<int> {
      started.push_back(1);
      co_return 7;
    };
    auto slow = [&]() -> Task<void> {
      started.push_back(2);
      try {
        co_await clock.sleep_until(1000);
      } catch (...) {
        loser_cancelled = true;
        throw;
      }
    };
    asio::co_spawn(
        io, [&]() -> Task<void> { result = co_await race_random(fast(), slow()); }, asio::detached);
    io.run();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->index(), 0u);
    EXPECT_EQ(std::get<0>(*result), 7);
    if (started.size() == 2) {
      EXPECT_TRUE(loser_cancelled);
    }
    EXPECT_EQ(clock.sleepers(), 0u);
    first_started.insert(started.front());
  }
  EXPECT_EQ(first_started, (std::set<int>{1, 2}));
}

TEST(ClockInterval, FirstTickAtOnceThenOnTheGridSkippingMissedTicks) {
  asio::io_context io;
  auto clock = std::make_shared<ManualClock>(1000);
  std::vector<std::int64_t> ticks;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        Interval beat(clock, 15000);
        for (int i = 0; i < 4; ++i) {
          co_await beat.tick();
          ticks.push_back(clock->now_ms());
        }
      },
      asio::detached);
  io.poll();
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{1000}));
  clock->advance(14999);
  io.poll();
  EXPECT_EQ(ticks.size(), 1u);
  clock->advance(1);
  io.poll();
  EXPECT_EQ(ticks.back(), 16000);
  // Asleep through two and a half periods: one late tick, then back on the grid.
  clock->set(53500);
  io.poll();
  EXPECT_EQ(ticks.back(), 53500);
  clock->set(60999);
  io.poll();
  EXPECT_EQ(ticks.size(), 3u);
  clock->set(61000);
  io.poll();
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{1000, 16000, 53500, 61000}));
}

}  // namespace
}  // namespace qx::rt
