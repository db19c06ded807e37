#pragma once
// A page's socket and the shell, as a test drives them to decide which of a page's calls
// could start first. Included by the tests that need it only: it brings Asio along.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>

#include "harness.hpp"
#include "platform/runtime.hpp"

namespace qx::test {

// Stands in for a page's socket and the shell, so that a test decides which of a page's
// calls could start first: calls reach the dispatcher in the order sent, synchronous
// ones run on a shell thread of their own (as on the desktop's main loop), and the
// runtime's workers can be held busy, so that a task spawned meanwhile has not started
// when a later call reaches the shell.
class PageWire {
 public:
  PageWire(app::App& app, app::Dispatcher& dispatcher) : app_(app), dispatcher_(dispatcher), shell_([this] { serve(); }) {
    dispatcher.set_ready();
  }
  ~PageWire() {
    release_workers();
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    shell_.join();
  }
  PageWire(const PageWire&) = delete;
  PageWire& operator=(const PageWire&) = delete;

  void send(platform::IncomingCall call) {
    dispatcher_.route(std::move(call), [this](std::function<void()> fn) {
      {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(fn));
      }
      cv_.notify_all();
    });
  }
  void send(std::uint64_t id, std::string cmd, const std::string& args, std::shared_ptr<platform::Page> page) {
    send(make_call(id, std::move(cmd), args, std::move(page)));
  }

  // Every worker of the runtime waits until `release_workers`; returns once all do.
  void hold_workers() {
    gate_ = std::promise<void>();
    auto opened = gate_.get_future().share();
    auto waiting = std::make_shared<std::atomic<std::size_t>>(0);
    const std::size_t workers = app_.options().workers;
    for (std::size_t i = 0; i < workers; ++i)
      boost::asio::post(app_.runtime().executor(), [opened, waiting] {
        ++*waiting;
        opened.wait();
      });
    held_ = true;
    EXPECT_TRUE(eventually([&] { return waiting->load() == workers; }));
  }
  void release_workers() {
    if (!held_) return;
    held_ = false;
    gate_.set_value();
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  app::App& app_;
  app::Dispatcher& dispatcher_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by m_
  bool stop_ = false;                         // guarded by m_
  std::promise<void> gate_;
  bool held_ = false;
  std::thread shell_;
};

}  // namespace qx::test
