#pragma once
// The application's asynchronous runtime: worker threads for tasks, the blocking pool
// for store calls and long computations, and the shell strand on which synchronous
// commands run one at a time. Includes Asio; only .cpp files include it.

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

#include "qx/runtime/spawn.hpp"

namespace qx::platform {

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  rt::Executor executor() { return io_.get_executor(); }
  rt::BlockingPool& blocking() { return *blocking_; }
  // Another pool of `threads`, for work that must not queue behind the jobs of
  // `blocking` (a chart's store reads behind an import). Called during set-up, before
  // tasks run. Like `blocking`, it ends with the runtime.
  rt::BlockingPool& add_pool(std::size_t threads);
  // Runs `fn` on the shell strand: one at a time, in the order posted.
  void post_shell(std::function<void()> fn);
  // Runs `fn` on a worker, later: never on the caller's stack.
  void post(std::function<void()> fn);
  // Starts a task that nobody awaits; it runs to its end or until the runtime stops.
  void spawn_detached(rt::Task<void> task);

  // Stops the workers and joins them; pending tasks are dropped. The pools' jobs still
  // running go on: the runtime's end waits for them, newest pool first, before the
  // context goes, since each job completes onto the context.
  void shutdown();

  // Tests: `observer` sees each pool just before the runtime's end waits for its jobs.
  void on_pool_wait_for_testing(std::function<void(const rt::BlockingPool&)> observer);

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::asio::strand<boost::asio::io_context::executor_type> shell_;
  std::unique_ptr<rt::BlockingPool> blocking_;
  std::vector<std::unique_ptr<rt::BlockingPool>> added_pools_;
  std::function<void(const rt::BlockingPool&)> pool_wait_observer_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace qx::platform
