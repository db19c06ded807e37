#pragma once
// Coordination primitives for coroutines: notify, async semaphore with RAII
// permits, one-shot, watch and a broadcast channel that reports lag. Every wait is
// cancellable (the coroutine's cancellation slot) and leaves nothing behind.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <tl/expected.hpp>

#include "qx/runtime/task.hpp"
#include "qx/runtime/wait_queue.hpp"

namespace qx::rt {

namespace detail {
// One end of a channel: it holds a reference to the shared state and, when destroyed
// or assigned over, tells the state once that this end is gone, through
// `End::release(State&)`. Moving hands that duty to the new owner.
//
// The state keeps its mutex inside, and this end's reference may be the last: it is
// moved into a local that outlives `release`, so the lock `release` takes is gone
// before the state can die. Resetting the member under the lock instead would destroy
// a locked mutex and then unlock freed memory. `release` wakes peers after unlocking:
// when a peer's runtime has shut down, the wake destroys the parked coroutine on the
// spot, and the ends it owns lock the same state on their way out.
template <class End, class State>
class ChannelEnd {
 public:
  ChannelEnd(ChannelEnd&& o) noexcept : s_(std::move(o.s_)) {}
  ChannelEnd& operator=(ChannelEnd&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~ChannelEnd() { drop(); }

 protected:
  explicit ChannelEnd(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;

 private:
  void drop() {
    std::shared_ptr<State> s = std::move(s_);
    if (s) End::release(*s);
  }
};
}  // namespace detail

// Wakes coroutines waiting on `notified`. `notify_one` with nobody waiting stores a
// single permit that the next `notified` consumes at once.
//
// `notify_one` hands its wake to the oldest waiter, and only that one resumes. A waiter
// that goes before it resumes with the wake it was handed (cancelled, the other side of
// its `||` having won first, or dropped with its runtime) hands it to the next, or
// stores it. Waiters still parked when the Notify goes are answered with
// operation_aborted; the line lives on with the frames that still wait, so their
// cancellation never touches what the Notify was.
class Notify {
 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  void notify_waiters();
  Task<void> notified();

 private:
  struct State;
  std::shared_ptr<State> s_;
};

class Semaphore;

// One permit of a `Semaphore`, given back when destroyed.
class Permit {
 public:
  Permit() = default;
  Permit(Permit&& o) noexcept : state_(std::move(o.state_)) {}
  Permit& operator=(Permit&& o) noexcept {
    release();
    state_ = std::move(o.state_);
    return *this;
  }
  ~Permit() { release(); }
  bool held() const { return state_ != nullptr; }
  void release();

 private:
  friend class Semaphore;
  struct State;
  explicit Permit(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Counting semaphore. `acquire` answers nullopt once the semaphore is closed.
//
// Waiters form a line: a permit given back goes straight to the oldest waiter, and only
// that one resumes, so a line of n costs n wake-ups, not n for every permit. A waiter
// that goes before taking what it was handed (cancelled, or dropped with its runtime)
// hands it to the next; nobody arriving later can take a permit past the line.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);
  Task<std::optional<Permit>> acquire();
  std::optional<Permit> try_acquire();
  void add_permits(std::size_t n);
  std::size_t available() const;
  void close();

 private:
  std::shared_ptr<Permit::State> state_;
};

// ---- one-shot ---------------------------------------------------------------

namespace detail {
template <class T>
struct OneshotState {
  std::mutex m;
  WaitQueue q;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneshotSender : public detail::ChannelEnd<OneshotSender<T>, detail::OneshotState<T>> {
  using End = detail::ChannelEnd<OneshotSender<T>, detail::OneshotState<T>>;
  friend End;
  using End::s_;

 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : End(std::move(s)) {}

  // False (value dropped) when the receiver is gone or a value was already sent.
  bool send(T value) {
    if (!s_) return false;
    std::lock_guard lock(s_->m);
    if (s_->receiver_gone || s_->value) return false;
    s_->value.emplace(std::move(value));
    s_->q.wake_all();
    return true;
  }
  bool receiver_gone() const {
    std::lock_guard lock(s_->m);
    return s_->receiver_gone;
  }

 private:
  static void release(detail::OneshotState<T>& s) {
    {
      std::lock_guard lock(s.m);
      s.sender_gone = true;
    }
    s.q.wake_all();
  }
};

template <class T>
class OneshotReceiver : public detail::ChannelEnd<OneshotReceiver<T>, detail::OneshotState<T>> {
  using End = detail::ChannelEnd<OneshotReceiver<T>, detail::OneshotState<T>>;
  friend End;
  using End::s_;

 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : End(std::move(s)) {}

  // The value, or nullopt when the sender went away without sending.
  Task<std::optional<T>> recv() {
    auto s = s_;
    co_await s->q.wait(s->m, [&] { return s->value.has_value() || s->sender_gone; });
    std::lock_guard lock(s->m);
    if (!s->value) co_return std::nullopt;
    std::optional<T> out = std::move(s->value);
    s->value.reset();
    s->sender_gone = true;  // a one-shot yields once
    co_return out;
  }

 private:
  // A value sent and not taken goes with the receiver, not with the sender, which may be
  // kept long after it sent. Dropped after the lock: its destructor may take locks of its own.
  static void release(detail::OneshotState<T>& s) {
    std::optional<T> unread;
    {
      std::lock_guard lock(s.m);
      s.receiver_gone = true;
      unread = std::move(s.value);
      s.value.reset();
    }
  }
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

// ---- watch --------------------------------------------------------------------

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  mutable std::mutex m;
  WaitQueue q;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen)
      : s_(std::move(s)), seen_(seen) {}

  // A copy of the current value; marks it seen.
  T borrow_and_update() {
    std::lock_guard lock(s_->m);
    seen_ = s_->version;
    return s_->value;
  }
  T borrow() const {
    std::lock_guard lock(s_->m);
    return s_->value;
  }
  // Waits for a value newer than the last one seen; false when the sender is gone.
  Task<bool> changed() {
    auto s = s_;
    co_await s->q.wait(s->m, [&] { return s->version != seen_ || s->closed; });
    std::lock_guard lock(s->m);
    if (s->version != seen_) {
      seen_ = s->version;
      co_return true;
    }
    co_return false;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender : public detail::ChannelEnd<WatchSender<T>, detail::WatchState<T>> {
  using End = detail::ChannelEnd<WatchSender<T>, detail::WatchState<T>>;
  friend End;
  using End::s_;

 public:
  explicit WatchSender(T initial) : End(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}

  void send(T value) {
    std::lock_guard lock(s_->m);
    s_->value = std::move(value);
    ++s_->version;
    s_->q.wake_all();
  }
  T borrow() const {
    std::lock_guard lock(s_->m);
    return s_->value;
  }
  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(s_->m);
    return WatchReceiver<T>(s_, s_->version);
  }

 private:
  static void release(detail::WatchState<T>& s) {
    {
      std::lock_guard lock(s.m);
      s.closed = true;
    }
    s.q.wake_all();
  }
};

// ---- broadcast ------------------------------------------------------------------

struct RecvError {
  enum class Kind : std::uint8_t { Closed, Lagged, Empty };  // Empty: try_recv only
  Kind kind;
  std::uint64_t skipped = 0;  // messages lost to a slow receiver (Lagged)
  bool operator==(const RecvError&) const = default;
};

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  // A message, and how many receivers have yet to take it.
  struct Slot {
    T value;
    std::size_t unread = 0;
  };
  std::mutex m;
  WaitQueue q;
  std::size_t capacity;
  // Guarded by m: of the newest `capacity` messages, those from the oldest one a receiver
  // has yet to take. A message every receiver has taken goes at once: a large one (a
  // drawing's announcement) is not kept for the `capacity` messages after it.
  std::deque<Slot> ring;
  std::uint64_t next_seq = 0;    // sequence number of the next message sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::uint64_t oldest() const { return next_seq - ring.size(); }
  // Lets go of the messages at the front that nobody has left to take.
  void drop_taken() {
    while (!ring.empty() && ring.front().unread == 0) ring.pop_front();
  }
  // A receiver reading from `next` on will take, or give up, each message kept from there.
  void count_unread(std::uint64_t next, bool adding) {
    for (std::uint64_t seq = next < oldest() ? oldest() : next; seq < next_seq; ++seq) {
      auto& slot = ring[static_cast<std::size_t>(seq - oldest())];
      if (adding) ++slot.unread;
      else if (slot.unread > 0) --slot.unread;
    }
    if (!adding) drop_taken();
  }
};
}  // namespace detail

template <class T>
class BroadcastSender;

namespace detail {
// For tests: set on a thread, it runs there as a receiver of that thread goes, before the
// departure takes the state's lock, so that a test can land a send exactly then.
inline thread_local const std::function<void()>* before_broadcast_departure_for_testing = nullptr;
}  // namespace detail

// One receiver of a broadcast. It is counted for every message kept from where it reads
// on, and counts itself out of those and out of the receivers in one step as it goes: a
// message sent in between would be counted for a receiver that never takes it, and as
// messages go only from the front, every later one would stay behind it.
template <class T>
class BroadcastReceiver {
  using State = detail::BroadcastState<T>;

 public:
  BroadcastReceiver(const BroadcastReceiver& o) : s_(o.s_) {
    if (!s_) return;
    std::lock_guard lock(s_->m);
    next_ = o.next_;
    join_locked();
  }
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      leave();
      s_ = std::move(o.s_);
      next_ = o.next_;
    }
    return *this;
  }
  ~BroadcastReceiver() { leave(); }

  // The next message; Lagged (with the count lost) when the ring overwrote messages
  // this receiver had not read, after which reading resumes at the oldest kept one;
  // Closed when every sender is gone and everything was read.
  Task<tl::expected<T, RecvError>> recv() {
    auto s = s_;
    co_await s->q.wait(s->m, [&] { return next_ < s->next_seq || s->senders == 0; });
    std::lock_guard lock(s->m);
    co_return take_locked();
  }
  tl::expected<T, RecvError> try_recv() {
    std::lock_guard lock(s_->m);
    if (next_ >= s_->next_seq && s_->senders != 0) return tl::unexpected(RecvError{RecvError::Kind::Empty, 0});
    return take_locked();
  }

 private:
  template <class>
  friend class BroadcastSender;
  // Made by the sender under the state's lock, which the caller holds: reading from
  // `next` on.
  BroadcastReceiver(std::shared_ptr<State> s, std::uint64_t next) : s_(std::move(s)), next_(next) { join_locked(); }

  void join_locked() {
    ++s_->receivers;
    s_->count_unread(next_, true);
  }
  // The state may die with this reference: it is moved into a local that outlives the
  // lock (see detail::ChannelEnd).
  void leave() {
    std::shared_ptr<State> s = std::move(s_);
    if (!s) return;
    if (detail::before_broadcast_departure_for_testing) (*detail::before_broadcast_departure_for_testing)();
    std::lock_guard lock(s->m);
    s->count_unread(next_, false);
    --s->receivers;
  }
  tl::expected<T, RecvError> take_locked() {
    if (next_ < s_->oldest()) {
      std::uint64_t lost = s_->oldest() - next_;
      next_ = s_->oldest();
      return tl::unexpected(RecvError{RecvError::Kind::Lagged, lost});
    }
    if (next_ < s_->next_seq) {
      auto& slot = s_->ring[static_cast<std::size_t>(next_ - s_->oldest())];
      T v = slot.value;
      --slot.unread;
      ++next_;
      s_->drop_taken();
      return v;
    }
    return tl::unexpected(RecvError{RecvError::Kind::Closed, 0});
  }

  std::shared_ptr<State> s_;
  std::uint64_t next_ = 0;
};

template <class T>
class BroadcastSender : public detail::ChannelEnd<BroadcastSender<T>, detail::BroadcastState<T>> {
  using End = detail::ChannelEnd<BroadcastSender<T>, detail::BroadcastState<T>>;
  friend End;
  using End::s_;

 public:
  explicit BroadcastSender(std::size_t capacity) : End(std::make_shared<detail::BroadcastState<T>>(capacity)) {
    s_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& o) : End(o.s_) {
    std::lock_guard lock(s_->m);
    ++s_->senders;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender&&) noexcept = default;

  // The number of receivers that will see the message; 0 means nobody listens and
  // the message is discarded.
  std::size_t send(T value) {
    std::lock_guard lock(s_->m);
    if (s_->receivers == 0) return 0;
    s_->ring.push_back({std::move(value), s_->receivers});
    if (s_->ring.size() > s_->capacity) s_->ring.pop_front();
    ++s_->next_seq;
    s_->q.wake_all();
    return s_->receivers;
  }
  // A receiver that sees messages sent from now on. It is counted in the same step that
  // fixes where it reads from, so it is counted for exactly the messages it will take.
  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(s_->m);
    return BroadcastReceiver<T>(s_, s_->next_seq);
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(s_->m);
    return s_->receivers;
  }

 private:
  static void release(detail::BroadcastState<T>& s) {
    bool last = false;
    {
      std::lock_guard lock(s.m);
      last = --s.senders == 0;
    }
    if (last) s.q.wake_all();
  }
};

// ---- bounded channel ------------------------------------------------------------

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex m;
  WaitQueue senders_q;   // waiting for room
  WaitQueue receiver_q;  // waiting for a message
  std::size_t capacity;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

// The sending end of a bounded many-to-one channel; copies share the channel.
template <class T>
class ChannelSender : public detail::ChannelEnd<ChannelSender<T>, detail::ChannelState<T>> {
  using End = detail::ChannelEnd<ChannelSender<T>, detail::ChannelState<T>>;
  friend End;
  using End::s_;

 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : End(std::move(s)) {
    std::lock_guard lock(s_->m);
    ++s_->senders;
  }
  ChannelSender(const ChannelSender& o) : ChannelSender(o.s_) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&&) noexcept = default;

  // Waits for room; false (message dropped) once the receiver is gone.
  Task<bool> send(T value) {
    auto s = s_;
    for (;;) {
      bool sent = false;
      bool gone = false;
      // The check and the push happen together under the lock; a waiter woken by
      // someone else loops and checks again.
      co_await s->senders_q.wait(s->m, [&] {
        if (s->receiver_gone) return gone = true;
        if (s->queue.size() >= s->capacity) return false;
        s->queue.push_back(std::move(value));
        s->receiver_q.wake_all();
        return sent = true;
      });
      if (gone) co_return false;
      if (sent) co_return true;
    }
  }
  // False when the channel is full or the receiver is gone.
  bool try_send(T value) {
    std::lock_guard lock(s_->m);
    if (s_->receiver_gone || s_->queue.size() >= s_->capacity) return false;
    s_->queue.push_back(std::move(value));
    s_->receiver_q.wake_all();
    return true;
  }
  bool receiver_gone() const {
    std::lock_guard lock(s_->m);
    return s_->receiver_gone;
  }

 private:
  static void release(detail::ChannelState<T>& s) {
    bool last = false;
    {
      std::lock_guard lock(s.m);
      last = --s.senders == 0;
    }
    if (last) s.receiver_q.wake_all();
  }
};

template <class T>
class ChannelReceiver : public detail::ChannelEnd<ChannelReceiver<T>, detail::ChannelState<T>> {
  using End = detail::ChannelEnd<ChannelReceiver<T>, detail::ChannelState<T>>;
  friend End;
  using End::s_;

 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : End(std::move(s)) {}

  // The next message in order; nullopt once every sender is gone and all was read.
  Task<std::optional<T>> recv() {
    auto s = s_;
    co_await s->receiver_q.wait(s->m, [&] { return !s->queue.empty() || s->senders == 0; });
    std::lock_guard lock(s->m);
    if (s->queue.empty()) co_return std::nullopt;
    T v = std::move(s->queue.front());
    s->queue.pop_front();
    s->senders_q.wake_all();
    co_return std::optional<T>(std::move(v));
  }

 private:
  static void release(detail::ChannelState<T>& s) {
    std::deque<T> unread;  // dropped after the lock: a message's destructor may take locks of its own
    {
      std::lock_guard lock(s.m);
      s.receiver_gone = true;
      unread.swap(s.queue);
    }
    s.senders_q.wake_all();
  }
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(s), ChannelReceiver<T>(s)};
}

}  // namespace qx::rt
