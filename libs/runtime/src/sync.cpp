#include "qx/runtime/sync.hpp"

namespace qx::rt {

void Notify::notify_one() {
  std::lock_guard lock(m_);
  if (!q_.wake_one()) permit_ = true;
}

void Notify::notify_waiters() {
  std::lock_guard lock(m_);
  q_.wake_all();
}

Task<void> Notify::notified() {
  co_await q_.wait(m_, [this] {
    if (!permit_) return false;
    permit_ = false;
    return true;
  });
}

struct Permit::State {
  explicit State(std::size_t n) : permits(n) {}
  mutable std::mutex m;
  WaitQueue q;
  std::size_t permits;
  bool closed = false;
};

void Permit::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->m);
    ++state_->permits;
    // Every waiter re-checks: a woken waiter that is being cancelled must not
    // swallow the only wake-up while others stay parked.
    state_->q.wake_all();
  }
  state_.reset();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<Permit::State>(permits)) {}

Task<std::optional<Permit>> Semaphore::acquire() {
  auto s = state_;
  for (;;) {
    bool got = false;
    co_await s->q.wait(s->m, [&] {
      if (s->closed) return true;
      if (s->permits == 0) return false;
      --s->permits;
      got = true;
      return true;
    });
    if (got) co_return Permit(s);
    std::lock_guard lock(s->m);
    if (s->closed) co_return std::nullopt;
  }
}

std::optional<Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_->m);
  if (state_->closed || state_->permits == 0) return std::nullopt;
  --state_->permits;
  return Permit(state_);
}

void Semaphore::add_permits(std::size_t n) {
  std::lock_guard lock(state_->m);
  state_->permits += n;
  state_->q.wake_all();
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->m);
  return state_->permits;
}

void Semaphore::close() {
  std::lock_guard lock(state_->m);
  state_->closed = true;
  state_->q.wake_all();
}

}  // namespace qx::rt
