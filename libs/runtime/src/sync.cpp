#include "qx/runtime/sync.hpp"

#include <utility>
#include <vector>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace qx::rt {

namespace asio = boost::asio;

// The waiters of a Notify, and what wakes them. It lives as long as a waiting frame does,
// so a frame that ends after its Notify still finds the line it leaves.
struct Notify::State {
  // One waiter in the line, in the waiting coroutine's frame.
  struct Place {
    Place* prev = nullptr;  // the links and flags are guarded by State::m
    Place* next = nullptr;
    bool in_line = false;
    bool handed = false;  // a `notify_one` wake (or the stored permit) is this waiter's
    bool woken = false;   // woken with every other waiter by `notify_waiters`
    std::uint64_t ticket = 0;
  };

  std::mutex m;
  WaitQueue q;
  bool permit = false;  // guarded by m; never set while somebody is in line
  bool closed = false;  // guarded by m: the Notify has gone
  Place* first = nullptr;  // guarded by m: the line, oldest first
  Place* last = nullptr;

  void join_line(Place& p) {
    p.prev = last;
    p.next = nullptr;
    (last ? last->next : first) = &p;
    last = &p;
    p.in_line = true;
  }
  void leave_line(Place& p) {
    if (!p.in_line) return;
    (p.prev ? p.prev->next : first) = p.next;
    (p.next ? p.next->prev : last) = p.prev;
    p.prev = p.next = nullptr;
    p.in_line = false;
  }
  // Hands one wake to the oldest in line, whose ticket the caller wakes once it has let go
  // of m, or stores it.
  std::optional<std::uint64_t> hand_locked() {
    if (!first) {
      permit = true;
      return std::nullopt;
    }
    Place& p = *first;
    leave_line(p);
    p.handed = true;
    return p.ticket;
  }
  // The wake comes after the lock: a waiter whose runtime is gone is destroyed by its wake
  // on the spot, and its place takes the lock on its way out.
  void hand() {
    std::optional<std::uint64_t> ticket;
    {
      std::lock_guard lock(m);
      ticket = hand_locked();
    }
    if (ticket) q.wake(*ticket);
  }

  // Leaves the line when the waiting frame ends, passing on a wake it was handed and did
  // not take.
  class LeaveLine {
   public:
    LeaveLine(State& s, Place& p) : s_(s), p_(p) {}
    LeaveLine(const LeaveLine&) = delete;
    LeaveLine& operator=(const LeaveLine&) = delete;
    ~LeaveLine() {
      bool pass_on = false;
      {
        std::lock_guard lock(s_.m);
        s_.leave_line(p_);
        pass_on = std::exchange(p_.handed, false) && !s_.closed;
      }
      if (pass_on) s_.hand();
    }

   private:
    State& s_;
    Place& p_;
  };
};

Notify::Notify() : s_(std::make_shared<State>()) {}

Notify::~Notify() {
  {
    std::lock_guard lock(s_->m);
    s_->closed = true;
    while (s_->first) s_->leave_line(*s_->first);
  }
  s_->q.wake_all();
}

void Notify::notify_one() { s_->hand(); }

void Notify::notify_waiters() {
  {
    std::lock_guard lock(s_->m);
    while (State::Place* p = s_->first) {
      s_->leave_line(*p);
      p->woken = true;
    }
  }
  s_->q.wake_all();
}

Task<void> Notify::notified() {
  auto s = s_;
  State::Place place;
  State::LeaveLine leave(*s, place);
  for (;;) {
    co_await s->q.wait(
        s->m,
        [&] {
          if (s->closed || place.handed || place.woken) return true;
          if (place.in_line) return false;
          if (s->permit) {
            s->permit = false;
            place.handed = true;
            return true;
          }
          s->join_line(place);
          return false;
        },
        place.ticket);
    // Woken, but the caller went meanwhile: what it was handed goes on as the frame ends.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(asio::error::operation_aborted);
    std::lock_guard lock(s->m);
    if (std::exchange(place.handed, false) || std::exchange(place.woken, false)) co_return;
    if (s->closed) throw boost::system::system_error(asio::error::operation_aborted);
    // Nothing else wakes a place in line; should anything, it parks again and keeps its turn.
  }
}

struct Permit::State {
  // One acquirer in the line. It lives in the acquiring coroutine's frame, so however
  // that frame ends (resumed, cancelled while parked, or destroyed unresumed with its
  // runtime) the place is left and a permit handed to it and not taken goes on.
  struct Place {
    Place* prev = nullptr;  // the links and flags are guarded by State::m
    Place* next = nullptr;
    bool in_line = false;
    bool handed = false;  // a permit is this acquirer's, taken from the count or handed over
    std::uint64_t ticket = 0;
  };

  explicit State(std::size_t n) : permits(n) {}
  mutable std::mutex m;
  WaitQueue q;
  std::size_t permits;  // guarded by m; never above 0 while somebody is in line
  bool closed = false;  // guarded by m
  Place* first = nullptr;  // guarded by m: the line, oldest first
  Place* last = nullptr;

  void join_line(Place& p) {
    p.prev = last;
    p.next = nullptr;
    (last ? last->next : first) = &p;
    last = &p;
    p.in_line = true;
  }
  void leave_line(Place& p) {
    if (!p.in_line) return;
    (p.prev ? p.prev->next : first) = p.next;
    (p.next ? p.next->prev : last) = p.prev;
    p.prev = p.next = nullptr;
    p.in_line = false;
  }
  // Gives one permit back, under m: to the oldest in line, whose ticket the caller wakes
  // once it has let go of m, or to the count. A closed semaphore's waiters are all woken
  // to answer nullopt, so it keeps the permit in the count.
  std::optional<std::uint64_t> give_back_locked() {
    if (closed || !first) {
      ++permits;
      return std::nullopt;
    }
    Place& p = *first;
    leave_line(p);
    p.handed = true;
    return p.ticket;
  }
  // Gives one permit back and wakes whom it went to. The wake comes after the lock: a
  // waiter whose runtime is gone is destroyed by its wake on the spot, and its place
  // takes the lock on its way out.
  void give_back() {
    std::optional<std::uint64_t> ticket;
    {
      std::lock_guard lock(m);
      ticket = give_back_locked();
    }
    if (ticket) q.wake(*ticket);
  }

  // Leaves the line when the acquiring frame ends, passing on a permit the place was
  // handed and did not take.
  class LeaveLine {
   public:
    LeaveLine(State& s, Place& p) : s_(s), p_(p) {}
    LeaveLine(const LeaveLine&) = delete;
    LeaveLine& operator=(const LeaveLine&) = delete;
    ~LeaveLine() {
      bool pass_on = false;
      {
        std::lock_guard lock(s_.m);
        s_.leave_line(p_);
        pass_on = std::exchange(p_.handed, false);
      }
      if (pass_on) s_.give_back();
    }

   private:
    State& s_;
    Place& p_;
  };
};

void Permit::release() {
  if (!state_) return;
  std::shared_ptr<State> s = std::move(state_);
  s->give_back();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<Permit::State>(permits)) {}

Task<std::optional<Permit>> Semaphore::acquire() {
  auto s = state_;
  Permit::State::Place place;
  Permit::State::LeaveLine leave(*s, place);
  for (;;) {
    co_await s->q.wait(
        s->m,
        [&] {
          if (s->closed || place.handed) return true;
          if (place.in_line) return false;
          if (s->permits > 0) {
            --s->permits;
            place.handed = true;
            return true;
          }
          s->join_line(place);
          return false;
        },
        place.ticket);
    std::lock_guard lock(s->m);
    // Woken by the close, or a permit taken or handed over: the permit goes back if the
    // semaphore closed before it was taken.
    if (s->closed) {
      s->leave_line(place);
      if (std::exchange(place.handed, false)) ++s->permits;
      co_return std::nullopt;
    }
    if (std::exchange(place.handed, false)) co_return Permit(s);
    // Nothing but a permit or the close wakes a place in line; should anything else, it
    // parks again and keeps its turn.
  }
}

std::optional<Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_->m);
  if (state_->closed || state_->permits == 0) return std::nullopt;
  --state_->permits;
  return Permit(state_);
}

void Semaphore::add_permits(std::size_t n) {
  std::vector<std::uint64_t> tickets;
  {
    std::lock_guard lock(state_->m);
    for (; n > 0 && state_->first && !state_->closed; --n) tickets.push_back(*state_->give_back_locked());
    state_->permits += n;
  }
  for (auto t : tickets) state_->q.wake(t);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->m);
  return state_->permits;
}

void Semaphore::close() {
  {
    std::lock_guard lock(state_->m);
    state_->closed = true;
  }
  state_->q.wake_all();
}

}  // namespace qx::rt
