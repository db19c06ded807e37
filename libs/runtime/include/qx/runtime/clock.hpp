#pragma once
// Wall time for code that counts in UTC milliseconds, with cancellable sleeps against
// it, and an interval whose missed ticks are skipped. Long-lived loops take a `Clock`
// so that a test can hold time still and step it (`ManualClock`).
//
//   Interval beat(clock, 15000);          // first tick due at once
//   for (;;) { co_await beat.tick(); ... }

#include <cstdint>
#include <memory>
#include <mutex>

#include "qx/runtime/task.hpp"
#include "qx/runtime/wait_queue.hpp"

namespace qx::rt {

class Clock {
 public:
  virtual ~Clock() = default;
  // UTC milliseconds; 0 when the clock reads before 1970.
  virtual std::int64_t now_ms() const = 0;
  // Returns once `now_ms()` has reached `deadline_ms` (at once when it has). Cancellable.
  virtual Task<void> sleep_until(std::int64_t deadline_ms) = 0;
  Task<void> sleep_for(std::int64_t ms);
};

// The system's clock; one shared instance.
std::shared_ptr<Clock> system_clock();

// Time that moves only when told to. Sleepers wake when `advance` or `set` reaches
// their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms) : now_(start_ms) {}
  std::int64_t now_ms() const override;
  Task<void> sleep_until(std::int64_t deadline_ms) override;
  void advance(std::int64_t ms);
  void set(std::int64_t now_ms);
  // Coroutines parked in `sleep_until`.
  std::size_t sleepers() const;

 private:
  mutable std::mutex m_;
  WaitQueue q_;
  std::int64_t now_;
};

// Ticks every `period_ms`, the first at once. A tick that comes late (the owner was
// busy) is delivered once, and the ones missed meanwhile are skipped: the next falls on
// the next multiple of the period counted from the start. A `tick` cancelled while it
// waits leaves the schedule as it was.
class Interval {
 public:
  Interval(std::shared_ptr<Clock> clock, std::int64_t period_ms);
  Task<void> tick();

 private:
  std::shared_ptr<Clock> clock_;
  std::int64_t period_;
  std::int64_t start_;
  std::int64_t next_;
};

}  // namespace qx::rt
