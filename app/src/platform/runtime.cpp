#include "platform/runtime.hpp"

#include <boost/asio/post.hpp>

#include "qx/runtime/wait_queue.hpp"

namespace qx::platform {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : guard_(boost::asio::make_work_guard(io_)),
      shell_(boost::asio::make_strand(io_)),
      blocking_(std::make_unique<rt::BlockingPool>(blocking_threads)) {
  for (std::size_t i = 0; i < (workers ? workers : 1); ++i) threads_.emplace_back([this] { io_.run(); });
}

// A job still running hands its result to the context when it ends: the context must
// still be there, so every pool is joined (its destructor waits for its jobs) first.
Runtime::~Runtime() {
  shutdown();
  auto end = [this](std::unique_ptr<rt::BlockingPool>& pool) {
    if (pool_wait_observer_) pool_wait_observer_(*pool);
    pool.reset();
  };
  while (!added_pools_.empty()) {
    end(added_pools_.back());
    added_pools_.pop_back();
  }
  end(blocking_);
}

rt::BlockingPool& Runtime::add_pool(std::size_t threads) {
  return *added_pools_.emplace_back(std::make_unique<rt::BlockingPool>(threads));
}

void Runtime::on_pool_wait_for_testing(std::function<void(const rt::BlockingPool&)> observer) {
  pool_wait_observer_ = std::move(observer);
}

void Runtime::post_shell(std::function<void()> fn) { boost::asio::post(shell_, std::move(fn)); }

void Runtime::post(std::function<void()> fn) { boost::asio::post(io_, std::move(fn)); }

void Runtime::spawn_detached(rt::Task<void> task) { rt::spawn(io_.get_executor(), std::move(task)).detach(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // Tasks still parked on a channel (a quote forwarder, a refresh loop) are owned by
  // that channel, which their own frames may keep alive: drop them so the context's
  // destruction frees them.
  rt::WaitQueue::drop_parked(io_);
}

}  // namespace qx::platform
