#pragma once
// A latest-value channel: one publisher, any number of receivers, and only the newest
// value kept. Receivers read a copy of the current value whenever they like and wait
// for a value newer than the last one they saw. Dropping the publisher closes the
// channel and wakes every waiter; the publisher can tell how many receivers are alive,
// which is how an owner learns that the task reading the channel has ended.
//
//   LatestSender<Plans> tx(plans);
//   auto rx = tx.subscribe();                 // has seen the current value
//   tx.send_if_modified([&](Plans& v) { ... return changed; });
//   if (!co_await rx.changed()) return;       // closed
//   Plans now = rx.borrow();                  // a copy; does not mark it seen

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"
#include "qx/runtime/wait_queue.hpp"

namespace qx::rt {

namespace detail {
template <class T>
struct LatestState {
  explicit LatestState(T v) : value(std::move(v)) {}
  mutable std::mutex m;
  WaitQueue q;
  T value;
  std::uint64_t version = 0;
  std::size_t receivers = 0;
  bool closed = false;
};
}  // namespace detail

template <class T>
class LatestReceiver : public detail::ChannelEnd<LatestReceiver<T>, detail::LatestState<T>> {
  using End = detail::ChannelEnd<LatestReceiver<T>, detail::LatestState<T>>;
  friend End;
  using End::s_;

 public:
  LatestReceiver(std::shared_ptr<detail::LatestState<T>> s, std::uint64_t seen) : End(std::move(s)), seen_(seen) {
    std::lock_guard lock(s_->m);
    ++s_->receivers;
  }
  // A copy counts as a receiver of its own and starts from what this one has seen.
  LatestReceiver(const LatestReceiver& o) : LatestReceiver(o.s_, o.seen_) {}
  LatestReceiver(LatestReceiver&&) noexcept = default;
  LatestReceiver& operator=(LatestReceiver&&) noexcept = default;
  LatestReceiver& operator=(const LatestReceiver&) = delete;

  // A copy of the current value; what was seen does not change.
  T borrow() const {
    std::lock_guard lock(s_->m);
    return s_->value;
  }
  // A copy of the current value, which now counts as seen.
  T borrow_and_update() {
    std::lock_guard lock(s_->m);
    seen_ = s_->version;
    return s_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(s_->m);
    return s_->version != seen_;
  }
  bool is_closed() const {
    std::lock_guard lock(s_->m);
    return s_->closed;
  }
  // Waits for a value newer than the last one seen and marks it seen: true. False once
  // the publisher is gone (a newer value published before that still counts).
  Task<bool> changed() {
    auto s = s_;
    for (;;) {
      co_await s->q.wait(s->m, [&] { return s->version != seen_ || s->closed; });
      std::lock_guard lock(s->m);
      if (s->version != seen_) {
        seen_ = s->version;
        co_return true;
      }
      if (s->closed) co_return false;
    }
  }

 private:
  static void release(detail::LatestState<T>& s) {
    std::lock_guard lock(s.m);
    --s.receivers;
  }
  std::uint64_t seen_;
};

template <class T>
class LatestSender : public detail::ChannelEnd<LatestSender<T>, detail::LatestState<T>> {
  using End = detail::ChannelEnd<LatestSender<T>, detail::LatestState<T>>;
  friend End;
  using End::s_;

 public:
  explicit LatestSender(T initial) : End(std::make_shared<detail::LatestState<T>>(std::move(initial))) {}

  // Replaces the value and wakes every receiver.
  void send(T value) {
    std::lock_guard lock(s_->m);
    s_->value = std::move(value);
    ++s_->version;
    s_->q.wake_all();
  }
  // `edit` changes the value in place under the channel's lock and says whether it
  // changed anything; only then is the value counted as new and are receivers woken.
  template <class F>
  bool send_if_modified(F&& edit) {
    std::lock_guard lock(s_->m);
    if (!edit(s_->value)) return false;
    ++s_->version;
    s_->q.wake_all();
    return true;
  }
  T borrow() const {
    std::lock_guard lock(s_->m);
    return s_->value;
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(s_->m);
    return s_->receivers;
  }
  // A receiver that has seen the current value.
  LatestReceiver<T> subscribe() const {
    std::uint64_t v;
    {
      std::lock_guard lock(s_->m);
      v = s_->version;
    }
    return LatestReceiver<T>(s_, v);
  }

 private:
  static void release(detail::LatestState<T>& s) {
    {
      std::lock_guard lock(s.m);
      s.closed = true;
    }
    s.q.wake_all();
  }
};

}  // namespace qx::rt
