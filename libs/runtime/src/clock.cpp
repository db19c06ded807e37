#include "qx/runtime/clock.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qx::rt {

namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
  }
  Task<void> sleep_until(std::int64_t deadline_ms) override {
    // Measured against the wall clock each round, so that a clock stepped forward while
    // asleep ends the sleep no later than one more round.
    for (;;) {
      const std::int64_t now = now_ms();
      if (now >= deadline_ms) co_return;
      const std::int64_t left = std::min<std::int64_t>(deadline_ms - now, 60000);
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(left));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }
};

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

}  // namespace

Task<void> Clock::sleep_for(std::int64_t ms) { co_await sleep_until(saturating_add(now_ms(), ms)); }

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

std::int64_t ManualClock::now_ms() const {
  std::lock_guard lock(m_);
  return now_;
}

Task<void> ManualClock::sleep_until(std::int64_t deadline_ms) {
  // A wake-up means the time moved, not that it reached this deadline: check again.
  for (;;) {
    co_await q_.wait(m_, [this, deadline_ms] { return now_ >= deadline_ms; });
    std::lock_guard lock(m_);
    if (now_ >= deadline_ms) co_return;
  }
}

void ManualClock::advance(std::int64_t ms) {
  std::lock_guard lock(m_);
  now_ = saturating_add(now_, ms);
  q_.wake_all();
}

void ManualClock::set(std::int64_t now_ms) {
  std::lock_guard lock(m_);
  now_ = now_ms;
  q_.wake_all();
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(m_);
  return q_.size();
}

Interval::Interval(std::shared_ptr<Clock> clock, std::int64_t period_ms)
    : clock_(std::move(clock)), period_(period_ms > 0 ? period_ms : 1), start_(clock_->now_ms()), next_(start_) {}

Task<void> Interval::tick() {
  if (clock_->now_ms() < next_) co_await clock_->sleep_until(next_);
  const std::int64_t now = clock_->now_ms();
  const std::int64_t due = next_;
  next_ = saturating_add(due, period_);
  if (now >= next_) {
    // Late by a period or more: the missed ticks are dropped, not replayed.
    const std::int64_t periods = (now - start_) / period_ + 1;
    next_ = periods > (std::numeric_limits<std::int64_t>::max() - start_) / period_
                ? std::numeric_limits<std::int64_t>::max()
                : start_ + periods * period_;
  }
}

}  // namespace qx::rt
