#pragma once
// Running coroutines: tasks whose handle cancels them when dropped, timers, and the
// blocking pool where work that would stall a runtime worker goes.

#include <chrono>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/runtime/handoff.hpp"
#include "qx/runtime/task.hpp"
#include "qx/runtime/task_handle.hpp"

namespace qx::rt {

using Executor = boost::asio::any_io_executor;

// Starts `task` on its own strand of `ex`.
TaskHandle spawn(Executor ex, Task<void> task);

// Suspends the running coroutine for `d` (cancellable).
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// A fixed set of threads for blocking work; each call runs one closure there and
// resumes the awaiting coroutine on its own executor with the result.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads) : pool_(threads) {}
  ~BlockingPool() { pool_.join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // `F` must return a value (not void).
  template <class F>
  Task<std::invoke_result_t<F>> run(F f) {
    using R = std::invoke_result_t<F>;
    // Plain handlers rather than a coroutine taking the closure as a parameter: GCC 12
    // mishandles closure-typed coroutine parameters (the copy is destroyed twice).
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
        [this](auto handler, F fn) {
          boost::asio::post(pool_, [done = Handoff(std::move(handler)), fn = std::move(fn)]() mutable {
            // The closure and what it holds go before the awaiting coroutine resumes, not
            // after, when this handler is destroyed: a job's inputs (a large imported
            // document, say) are freed by the time its caller goes on and gives freed
            // memory back.
            R result = [&] {
              F job = std::move(fn);
              return job();
            }();
            done.complete(std::move(result));
          });
        },
        boost::asio::use_awaitable, std::move(f));
  }

  Executor executor() { return pool_.get_executor(); }
  // Waits for the jobs taken so far. Each job completes onto its caller's context, so
  // whoever ends that context ends its pools first.
  void join() { pool_.join(); }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace qx::rt
