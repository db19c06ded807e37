#pragma once
// A small runtime for tests whose code starts tasks of its own: one thread running an
// io_context, a spawner to hand to the code under test, and `eventually` to wait for
// what those tasks do.
//
//   RuntimeThread rt;
//   f.tune = [&](HubEnvironment& env) {
//     env.spawn = rt.spawner();
//     env.blocking = rt.blocking();
//   };
//   ASSERT_TRUE(eventually([&] { return ...; }));

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "qx/runtime/spawn.hpp"
#include "qx/testing/eventually.hpp"

namespace qx::test {

class RuntimeThread {
 public:
  RuntimeThread() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~RuntimeThread() { stop(); }

  std::function<rt::TaskHandle(rt::Task<void>)> spawner() {
    return [this](rt::Task<void> task) { return rt::spawn(io_.get_executor(), std::move(task)); };
  }
  rt::Executor executor() { return io_.get_executor(); }
  // Store work for the code under test. A job hands its result to the task awaiting it on
  // this loop's context, so the pool ends with the loop, before the context goes: a pool
  // of the code's own may still run a job (one holding what owns the pool) when the
  // context is destroyed, and completes it onto nothing.
  std::shared_ptr<rt::BlockingPool> blocking() { return pool_; }
  // Stops the loop; tasks still waiting are dropped with the context, once the pool's
  // jobs have ended.
  void stop() {
    if (!thread_.joinable()) return;
    guard_.reset();
    io_.stop();
    thread_.join();
    pool_->join();
  }
  // Runs `task` on the loop and waits for it (for channel reads from the test thread).
  template <class T>
  T run(rt::Task<T> task) {
    std::promise<T> done;
    auto fut = done.get_future();
    spawner()([](rt::Task<T> t, std::promise<T>* p) -> rt::Task<void> { p->set_value(co_await std::move(t)); }(
                  std::move(task), &done))
        .detach();
    return fut.get();
  }

 private:
  boost::asio::io_context io_;
  std::shared_ptr<rt::BlockingPool> pool_ = std::make_shared<rt::BlockingPool>(2);
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace qx::test
