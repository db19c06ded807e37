#include "qx/runtime/sync.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace qx::rt {

namespace asio = boost::asio;

namespace detail {

// One waiter in a line of a Notify or a semaphore. It lives in the waiting coroutine's
// frame, so however that frame ends (resumed, cancelled while parked, or destroyed
// unresumed with its runtime) the place is left and what it was handed and did not take
// goes on. The links and flags are guarded by the owner's mutex.
struct LinePlace {
  LinePlace* prev = nullptr;
  LinePlace* next = nullptr;
  bool in_line = false;
  bool handed = false;  // the turn (a wake, a permit) is this waiter's
  std::uint64_t ticket = 0;
};

// The waiters, oldest first, guarded by the owner's mutex.
struct WaitLine {
  LinePlace* first = nullptr;
  LinePlace* last = nullptr;

  void join(LinePlace& p) {
    p.prev = last;
    p.next = nullptr;
    (last ? last->next : first) = &p;
    last = &p;
    p.in_line = true;
  }
  void leave(LinePlace& p) {
    if (!p.in_line) return;
    (p.prev ? p.prev->next : first) = p.next;
    (p.next ? p.next->prev : last) = p.prev;
    p.prev = p.next = nullptr;
    p.in_line = false;
  }
  // Hands the turn to the oldest in line and names the ticket to wake once the owner's
  // mutex is let go; none when nobody waits.
  std::optional<std::uint64_t> hand_first() {
    if (!first) return std::nullopt;
    LinePlace& p = *first;
    leave(p);
    p.handed = true;
    return p.ticket;
  }
};

// Leaves the line when the waiting frame ends, passing on a turn it was handed and did not
// take: `pass_on(state)` runs after the lock, since it wakes.
template <class State, class PassOn>
class LeaveLine {
 public:
  LeaveLine(State& s, LinePlace& p, PassOn pass_on) : s_(s), p_(p), pass_on_(pass_on) {}
  LeaveLine(const LeaveLine&) = delete;
  LeaveLine& operator=(const LeaveLine&) = delete;
  ~LeaveLine() {
    bool pass_on = false;
    {
      std::lock_guard lock(s_.m);
      s_.line.leave(p_);
      pass_on = std::exchange(p_.handed, false);
    }
    if (pass_on) pass_on_(s_);
  }

 private:
  State& s_;
  LinePlace& p_;
  PassOn pass_on_;
};

}  // namespace detail

// The waiters of a Notify, and what wakes them. It lives as long as a waiting frame does,
// so a frame that ends after its Notify still finds the line it leaves.
struct Notify::State {
  struct Place : detail::LinePlace {
    bool woken = false;  // woken with every other waiter by `notify_waiters`
  };

  std::mutex m;
  WaitQueue q;
  bool permit = false;  // guarded by m; never set while somebody is in line
  bool closed = false;  // guarded by m: the Notify has gone
  detail::WaitLine line;  // guarded by m

  // Hands one wake to the oldest in line, or stores it; nothing once the Notify has gone.
  // The wake comes after the lock: a waiter whose runtime is gone is destroyed by its wake
  // on the spot, and its place takes the lock on its way out.
  void hand() {
    std::optional<std::uint64_t> ticket;
    {
      std::lock_guard lock(m);
      if (closed) return;
      ticket = line.hand_first();
      if (!ticket) permit = true;
    }
    if (ticket) q.wake(*ticket);
  }
};

Notify::Notify() : s_(std::make_shared<State>()) {}

Notify::~Notify() {
  {
    std::lock_guard lock(s_->m);
    s_->closed = true;
    while (s_->line.first) s_->line.leave(*s_->line.first);
  }
  s_->q.wake_all();
}

void Notify::notify_one() { s_->hand(); }

void Notify::notify_waiters() {
  {
    std::lock_guard lock(s_->m);
    while (detail::LinePlace* p = s_->line.first) {
      s_->line.leave(*p);
      static_cast<State::Place*>(p)->woken = true;
    }
  }
  s_->q.wake_all();
}

Task<void> Notify::notified() {
  auto s = s_;
  State::Place place;
  detail::LeaveLine leave(*s, place, [](State& state) { state.hand(); });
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
          s->line.join(place);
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
  explicit State(std::size_t n) : permits(n) {}
  mutable std::mutex m;
  WaitQueue q;
  std::size_t permits;  // guarded by m; never above 0 while somebody is in line
  bool closed = false;  // guarded by m
  detail::WaitLine line;  // guarded by m

  // Gives one permit back, under m: to the oldest in line, whose ticket the caller wakes
  // once it has let go of m, or to the count. A closed semaphore's waiters are all woken
  // to answer nullopt, so it keeps the permit in the count.
  std::optional<std::uint64_t> give_back_locked() {
    auto ticket = closed ? std::nullopt : line.hand_first();
    if (!ticket) ++permits;
    return ticket;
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
};

void Permit::release() {
  if (!state_) return;
  std::shared_ptr<State> s = std::move(state_);
  s->give_back();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<Permit::State>(permits)) {}

Task<std::optional<Permit>> Semaphore::acquire() {
  auto s = state_;
  detail::LinePlace place;
  // A permit handed and not taken goes back, also to the count of a closed semaphore.
  detail::LeaveLine leave(*s, place, [](Permit::State& state) { state.give_back(); });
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
          s->line.join(place);
          return false;
        },
        place.ticket);
    std::lock_guard lock(s->m);
    // Woken by the close, or a permit taken or handed over: the permit goes back if the
    // semaphore closed before it was taken.
    if (s->closed) {
      s->line.leave(place);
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
    for (; n > 0 && state_->line.first && !state_->closed; --n) tickets.push_back(*state_->give_back_locked());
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
