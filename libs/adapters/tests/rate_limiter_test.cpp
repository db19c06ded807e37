#include "qx/adapters/transport/rate_limiter.hpp"

#include <cmath>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "qx/runtime/cancellation.hpp"
#include "qx/testing/block_on.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;
const Instant t0{std::chrono::hours(1000)};

TEST(RateLimiter, ReserveThresholdsPerClass) {
  struct Case {
    double capacity;
    double low, normal, high;  // tokens needed: reserve + 1
  };
  const Case cases[] = {{1, 1, 1, 1}, {2, 1.7, 1.3, 1}, {5, 2.75, 1.75, 1}, {10, 4.5, 2.5, 1}, {15, 6, 3, 1}, {40, 6, 3, 1}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(priority_reserve(RequestPriority::Low, c.capacity) + 1, c.low) << c.capacity;
    EXPECT_DOUBLE_EQ(priority_reserve(RequestPriority::Normal, c.capacity) + 1, c.normal) << c.capacity;
    EXPECT_DOUBLE_EQ(priority_reserve(RequestPriority::High, c.capacity) + 1, c.high) << c.capacity;
  }
  EXPECT_EQ(request_priority_from_byte(0), RequestPriority::Low);
  EXPECT_EQ(request_priority_from_byte(1), RequestPriority::Normal);
  EXPECT_EQ(request_priority_from_byte(2), RequestPriority::High);
  EXPECT_EQ(request_priority_from_byte(7), RequestPriority::Low);
}

TEST(RateLimiter, ClampsConstructorArguments) {
  RateLimiter a(0.5, 0, t0);
  EXPECT_EQ(a.capacity(), 1.0);
  EXPECT_EQ(a.refill_per_second(), 0.1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RateLimiter b(nan, nan, t0);
  EXPECT_EQ(b.capacity(), 1.0);
  EXPECT_EQ(b.refill_per_second(), 0.1);
}

TEST(RateLimiter, ClassesStopAtTheirReserveAndHighSpendsTheLastToken) {
  RateLimiter l(20, 10, t0);
  int low = 0;
  while (!l.try_acquire_at(RequestPriority::Low, t0)) ++low;
  EXPECT_EQ(low, 15);  // stops below 6 tokens
  int normal = 0;
  while (!l.try_acquire_at(RequestPriority::Normal, t0)) ++normal;
  EXPECT_EQ(normal, 3);  // stops below 3 tokens
  int high = 0;
  while (!l.try_acquire_at(RequestPriority::High, t0)) ++high;
  EXPECT_EQ(high, 2);
  // Empty: the next High request waits 1 / refill seconds; a Low one 6 / refill.
  EXPECT_EQ(*l.try_acquire_at(RequestPriority::High, t0), 100ms);
  EXPECT_EQ(*l.try_acquire_at(RequestPriority::Low, t0), 600ms);
  // Refill is fractional and capped at capacity.
  EXPECT_DOUBLE_EQ(l.tokens_at(t0 + 250ms), 2.5);
  EXPECT_DOUBLE_EQ(l.tokens_at(t0 + 1h), 20.0);
}

TEST(RateLimiter, GivenBackTokensReturnUpToTheCapacity) {
  RateLimiter l(3, 1, t0);
  EXPECT_FALSE(l.try_acquire_at(RequestPriority::High, t0));
  EXPECT_FALSE(l.try_acquire_at(RequestPriority::High, t0));
  l.give_back();
  EXPECT_DOUBLE_EQ(l.tokens_at(t0), 2.0);
  l.give_back();
  l.give_back();
  EXPECT_DOUBLE_EQ(l.tokens_at(t0), 3.0);
}

// Takes a token for a request and hands the request on, its caller giving up on it just
// before or just after. A task that lets cancellation throw ends by throwing.
rt::Task<void> take_and_hand_on(std::shared_ptr<RateLimiter> limiter, boost::asio::cancellation_signal& caller,
                                bool given_up_before, bool throws, std::optional<bool>& handed_on) {
  if (!throws) co_await boost::asio::this_coro::throw_if_cancelled(false);
  co_await limiter->acquire(RequestPriority::High);
  RequestToken token(limiter);
  if (given_up_before) caller.emit(boost::asio::cancellation_type::terminal);
  handed_on = co_await token.hand_on();
  if (given_up_before) co_return;
  // Given up on while the answer is on the way: the next wait ends the task.
  caller.emit(boost::asio::cancellation_type::terminal);
  (void)co_await rt::cancellation_requested();
}

// A request's token goes back only when its caller gives up before the request is handed
// on; given up on afterwards, it stays spent, since the provider has counted the request.
TEST(RequestToken, GoesBackOnlyWhenTheRequestIsDroppedBeforeItIsHandedOn) {
  struct Case {
    const char* name;
    bool given_up_before;  // else just after handing on
    bool throws;           // the task lets cancellation throw, as every task does by default
    std::optional<bool> handed_on;
    double tokens_after;
  };
  const Case cases[] = {
      {"given up on once handed on", false, true, true, 2.0},
      {"given up on before it went out", true, true, std::nullopt, 3.0},
      {"given up on before it went out, in a task that does not throw", true, false, false, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto limiter = RateLimiter::create(3, 0.1);
    // Refilling nothing until long after the test: every token is counted.
    const Instant frozen = SteadyClock::now() + 1h;
    ASSERT_EQ(limiter->tokens_at(frozen), 3.0);
    std::optional<bool> handed_on;
    auto ended = test::block_on_given_up([&](boost::asio::cancellation_signal& caller) {
      return take_and_hand_on(limiter, caller, c.given_up_before, c.throws, handed_on);
    });
    EXPECT_EQ(ended != nullptr, c.throws);
    EXPECT_EQ(handed_on, c.handed_on);
    EXPECT_EQ(limiter->tokens_at(frozen), c.tokens_after);
  }
}

TEST(RateLimiter, AnInstantOlderThanTheLastRefillCreditsNothingTwice) {
  // Callers read the clock before the limiter's lock, so their instants can arrive out of
  // order: the interval between two of them is credited once.
  RateLimiter l(3, 1, t0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(l.try_acquire_at(RequestPriority::High, t0));
  EXPECT_DOUBLE_EQ(l.tokens_at(t0 + 1s), 1.0);
  EXPECT_DOUBLE_EQ(l.tokens_at(t0 + 500ms), 1.0);
  EXPECT_DOUBLE_EQ(l.tokens_at(t0 + 1s), 1.0);
  EXPECT_DOUBLE_EQ(l.tokens_at(t0 + 2s), 2.0);
}

TEST(RateLimiter, WaitIsAtLeastTenMilliseconds) {
  RateLimiter l(1, 1000, t0);
  EXPECT_FALSE(l.try_acquire_at(RequestPriority::High, t0));
  EXPECT_EQ(*l.try_acquire_at(RequestPriority::High, t0), 10ms);
}

TEST(RateLimiter, PenaltyDoublesWithinAMinuteAndResetsAfter) {
  RateLimiter l(5, 5, t0);
  EXPECT_FALSE(l.remaining_at(t0));
  struct Step {
    Duration at;                 // since t0
    std::optional<Duration> hint;
    Duration block_end;          // since t0
    Duration penalty;
  };
  const Step steps[] = {
      {0s, {}, 2s, 2s},            // first refusal
      {12s, {}, 16s, 4s},          // 10 s after the block ended
      {17s, {}, 25s, 8s},
      {26s, {}, 42s, 16s},
      {43s, {}, 75s, 32s},
      {76s, {}, 136s, 60s},        // 64 capped at 60
      {137s, {}, 197s, 60s},
      {257s, {}, 259s, 2s},        // 60 s after the block ended: back to 2 s
      {258s, 0s, 260s, 2s},        // during a block: penalty unchanged, end moves later
      {258s, 1s, 260s, 2s},        // ...but never earlier
      {300s, 120s, 420s, 4s},      // a long hint wins over the penalty
  };
  for (const auto& s : steps) {
    l.note_rate_limited_at(s.hint, t0 + s.at);
    EXPECT_EQ(l.penalty(), s.penalty) << s.at.count();
    EXPECT_EQ(*l.remaining_at(t0 + s.at), s.block_end - s.at) << s.at.count();
  }
  EXPECT_EQ(*l.remaining_at(t0 + 420s), 0s);  // exactly at the end: zero
  EXPECT_FALSE(l.remaining_at(t0 + 421s));
}

TEST(RateLimiter, HugeRetryAfterIsCappedAtAnHour) {
  RateLimiter l(5, 5, t0);
  l.note_rate_limited_at(Duration::max(), t0);
  EXPECT_EQ(*l.remaining_at(t0), kMaxRetryAfter);
  l.note_rate_limited_at(-5s, t0 + 2h);  // a negative hint counts as none; the old block is long over
  EXPECT_EQ(*l.remaining_at(t0 + 2h), 2s);
}

TEST(RateLimiter, BlockHoldsEveryClassWhileTokensRefill) {
  RateLimiter l(3, 1, t0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(l.try_acquire_at(RequestPriority::High, t0));
  l.note_rate_limited_at(10s, t0);
  EXPECT_EQ(*l.try_acquire_at(RequestPriority::High, t0 + 4s), 6s);
  EXPECT_EQ(*l.try_acquire_at(RequestPriority::Low, t0 + 4s), 6s);
  // After the block the bucket is full again: all three tokens are there.
  EXPECT_DOUBLE_EQ(l.tokens_at(t0 + 10s), 3.0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(l.try_acquire_at(RequestPriority::High, t0 + 10s));
  EXPECT_TRUE(l.try_acquire_at(RequestPriority::High, t0 + 10s));
}

TEST(RateLimiter, AcquireSleepsUntilTheTokenIsDue) {
  boost::asio::io_context io;
  auto l = RateLimiter::create(2, 50);  // one token every 20 ms
  Duration waited{};
  boost::asio::co_spawn(
      io,
      [](std::shared_ptr<RateLimiter> l, Duration& waited) -> rt::Task<void> {
        co_await l->acquire(RequestPriority::High);
        co_await l->acquire(RequestPriority::High);
        auto start = SteadyClock::now();
        co_await l->acquire(RequestPriority::High);
        waited = SteadyClock::now() - start;
      }(l, waited),
      [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
  io.run();
  EXPECT_GE(waited, 15ms);
}

}  // namespace
}  // namespace qx::adapters
