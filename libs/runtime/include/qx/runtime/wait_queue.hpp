#pragma once
// The suspension point under every primitive of this library: a list of parked
// coroutines guarded by the owning primitive's mutex. A waiter checks its condition
// and parks in one step under that mutex, so a wake-up can never slip in between.
// Cancelling the awaiting coroutine (for example the losing side of `||`) takes the
// waiter out of the list and resumes it with `operation_aborted`.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "qx/runtime/task.hpp"

namespace boost::asio {
class execution_context;
}

namespace qx::rt {

class WaitQueue {
 public:
  WaitQueue();
  ~WaitQueue();
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Locks `m`, and unless `ready()` holds, parks until woken. `ready` runs under `m`.
  // Throws boost::system::system_error(operation_aborted) when cancelled.
  Task<void> wait(std::mutex& m, std::function<bool()> ready);
  // The same, and as it parks, still under `m`, stores in `ticket` what `wake` names this
  // waiter by: a primitive that chooses whom to wake (the semaphore's line) wakes that
  // one alone.
  Task<void> wait(std::mutex& m, std::function<bool()> ready, std::uint64_t& ticket);

  // The caller holds the owning mutex. Wakes the oldest waiter; false when none.
  bool wake_one();
  void wake_all();
  // Wakes the waiter parked under `ticket`; false when it is no longer parked (woken,
  // cancelled, or dropped with its runtime). The owning mutex need not be held: the
  // ticket was stored under it as the waiter parked, so the waiter is in the queue.
  bool wake(std::uint64_t ticket);
  std::size_t size() const;

  // Destroys, without resuming, every coroutine parked in any queue whose executor runs
  // on `context`; answers how many. Call once the context's threads have stopped: a
  // task parked on a primitive that its own frame keeps alive (a forwarder holding the
  // receiver it waits on) would otherwise never be freed. The frames' unwinding is
  // posted to their executors and done when the context is destroyed.
  static std::size_t drop_parked(const boost::asio::execution_context& context);

 private:
  Task<void> park(std::mutex& m, std::function<bool()> ready, std::uint64_t* ticket);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::rt
