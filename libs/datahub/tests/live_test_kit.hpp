#pragma once
// Helpers of the live-stream tests on top of the hub kit: a log that reads a channel of
// events on the test runtime, and short texts of events for comparisons.
//
//   RuntimeThread rt;
//   auto [tx, rx] = rt::channel<StreamEvent>(256);
//   EventLog<StreamEvent> log(rt, std::move(rx));
//   ASSERT_TRUE(eventually([&] { return log.size() >= 2; }));
//   EXPECT_EQ(log.texts(), (std::vector<std::string>{"updated 60000 10", "interrupted"}));

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "hub_test_kit.hpp"
#include "runtime_thread.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/runtime/sync.hpp"

namespace qx::hubtest {

// "interrupted", "updated <time> <close>", "closed <time> <close> <volume>", "quote <last>".
inline std::string event_text(const StreamEvent& e) {
  auto num = [](double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  if (std::holds_alternative<StreamInterrupted>(e)) return "interrupted";
  if (auto* u = std::get_if<BarUpdated>(&e)) return "updated " + std::to_string(u->bar.time) + " " + num(u->bar.close);
  if (auto* c = std::get_if<BarClosed>(&e)) return "closed " + std::to_string(c->bar.time) + " " + num(c->bar.close);
  return "quote " + num(std::get<QuoteSnap>(e).last);
}

// Reads every message of a receiver into a list until the channel closes.
template <class T>
class EventLog {
 public:
  template <class Receiver>
  EventLog(RuntimeThread& rt, Receiver rx) : state_(std::make_shared<State>()) {
    task_ = rt::spawn(rt.executor(), read(state_, std::move(rx)));
  }
  std::size_t size() const {
    std::lock_guard lock(state_->m);
    return state_->items.size();
  }
  bool closed() const {
    std::lock_guard lock(state_->m);
    return state_->closed;
  }
  std::vector<T> items() const {
    std::lock_guard lock(state_->m);
    return state_->items;
  }
  std::vector<std::string> texts() const
    requires std::is_same_v<T, StreamEvent>
  {
    std::vector<std::string> out;
    for (const auto& e : items()) out.push_back(event_text(e));
    return out;
  }
  // Stops reading: the receiver goes with the task.
  void stop() { task_.cancel(); }
  // Tasks must end before the runtime stops: a frame destroyed by the stopped context
  // while a peer wakes it would deadlock the test. Call after the writers are gone.
  void wait_closed() { eventually([&] { return closed(); }); }

 private:
  struct State {
    mutable std::mutex m;
    std::vector<T> items;
    bool closed = false;
  };
  template <class Receiver>
  static rt::Task<void> read(std::shared_ptr<State> state, Receiver rx) {
    for (;;) {
      std::optional<T> item;
      try {
        item = co_await rx.recv();
      } catch (...) {  // stopped
      }
      std::lock_guard lock(state->m);
      if (!item) {
        state->closed = true;
        co_return;
      }
      state->items.push_back(std::move(*item));
    }
  }
  std::shared_ptr<State> state_;
  rt::TaskHandle task_;
};

}  // namespace qx::hubtest
