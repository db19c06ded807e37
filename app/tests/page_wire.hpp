#pragma once
// A page's socket and the shell, as a test drives them to decide which of a page's calls
// could start first. Included by the tests that need it only.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "commands/call_order.hpp"
#include "commands/dispatcher.hpp"
#include "harness.hpp"
#include "platform/runtime.hpp"

namespace qx::test {

// Stands in for a page's socket and the shell, so that a test decides which of a page's
// calls could start first: calls reach the dispatcher in the order sent, synchronous
// ones run on a shell thread of their own (as on the desktop's main loop), and the first
// of a page's calls can be held at its body's start (`send_first_held`).
class PageWire {
 public:
  PageWire(app::App&, app::Dispatcher& dispatcher) : dispatcher_(dispatcher), shell_([this] { serve(); }) {
    dispatcher.set_ready();
  }
  ~PageWire() {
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
    // Notified under the lock: once the call posted here has answered, the test may end
    // the wire, whose end takes the lock, so the poster must be done with it by then.
    dispatcher_.route(std::move(call), [this](std::function<void()> fn) {
      std::lock_guard lock(m_);
      queue_.push_back(std::move(fn));
      cv_.notify_all();
    });
  }
  void send(std::uint64_t id, std::string cmd, const std::string& args, std::shared_ptr<platform::Page> page) {
    send(make_call(id, std::move(cmd), args, std::move(page)));
  }
  // Sends `calls` back to back and holds the first at the start of its body until each
  // later one has either answered (it did not wait for the first) or waits for its turn
  // in `lane` behind it; returns once all have answered. So the later calls take effect
  // first unless their lane makes them wait: the order is forced, whatever the machine.
  // `page` is the calls' page, as the test sees it (it tells which have answered).
  template <class P>
  void send_first_held(std::vector<platform::IncomingCall> calls, P& page, const app::LaneKey& lane) {
    if (calls.empty()) return;
    std::vector<std::uint64_t> ids;
    for (const auto& c : calls) ids.push_back(c.id);
    auto gate = std::make_shared<std::promise<void>>();
    auto opened = gate->get_future().share();
    dispatcher_.set_body_hook_for_testing([first = ids[0], opened](const platform::IncomingCall& c) {
      if (c.id == first) opened.wait();
    });
    for (auto& c : calls) send(std::move(c));
    EXPECT_TRUE(eventually([&] {
      std::size_t settled = 0;
      for (std::size_t i = 1; i < ids.size(); ++i) settled += page.has(ids[i]) ? 1 : 0;
      const auto in_lane = dispatcher_.call_order().in_lane_for_testing(lane);
      return settled + (in_lane > 0 ? in_lane - 1 : 0) >= ids.size() - 1;
    }));
    gate->set_value();
    for (const auto id : ids) page.wait(id);
    dispatcher_.set_body_hook_for_testing(nullptr);
  }
  template <class P>
  std::vector<std::uint64_t> send_first_held(const std::vector<std::pair<std::string, std::string>>& calls,
                                             const std::shared_ptr<P>& page, std::uint64_t& next,
                                             const app::LaneKey& lane) {
    std::vector<platform::IncomingCall> made;
    std::vector<std::uint64_t> ids;
    for (const auto& [cmd, args] : calls) {
      ids.push_back(next++);
      made.push_back(make_call(ids.back(), cmd, args, page));
    }
    send_first_held(std::move(made), *page, lane);
    return ids;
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

  app::Dispatcher& dispatcher_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by m_
  bool stop_ = false;                         // guarded by m_
  std::thread shell_;
};

}  // namespace qx::test
