/*
 * Keeps the times of a stream's latest message and latest data in atomics, judges from them
 * whether the stream is recent or stale, and wakes waiters when a message or data arrives. A
 * waiter that creates its wait, then arms the flag, then rereads the times and only then awaits
 * misses nothing: an arrival in between either shows in the times or completes the wait. The
 * stream handle sends its cancel signal when it is destroyed or assigned over.
 */
#include "qx/datahub/stream_activity.hpp"

#include <algorithm>
#include <mutex>

#include "qx/math/time_arith.hpp"
#include "qx/runtime/wait_queue.hpp"

namespace qx {

namespace {

constexpr std::int64_t kMaxCountedGapMs = 300000;
constexpr std::int64_t kMinStaleMs = 90000;
constexpr std::int64_t kMaxStaleMs = 600000;

}  // namespace

// Wake-ups are numbered; a wait remembers the number current when it was created and
// completes once a later one has been issued. So a wait made before a wake-up but
// awaited after it still completes, and a wait made after it does not see it.
struct StreamActivity::Waker {
  std::mutex m;
  rt::WaitQueue q;
  std::uint64_t generation = 0;
};

StreamActivity::StreamActivity(std::shared_ptr<const HubClock> clock)
    : clock_(clock ? std::move(clock) : system_hub_clock()), waker_(std::make_shared<Waker>()) {}

void StreamActivity::touch() {
  last_message_ms_.store(clock_->wall_ms(), std::memory_order_seq_cst);
  wake_if_armed();
}

void StreamActivity::record_data(std::int64_t t) {
  const std::int64_t prev = last_data_ms_.exchange(t, std::memory_order_seq_cst);
  if (prev > 0 && t > prev) {
    // Only the stream's own task writes the average, so load-then-store is enough.
    const std::int64_t gap = std::min(math::sat_sub(t, prev), kMaxCountedGapMs);
    const std::int64_t avg = avg_interval_ms_.load(std::memory_order_relaxed);
    // The past weighs three quarters: an average of 60000 and a gap of 500000, capped at 300000,
    // give (180000 + 300000) / 4 = 120000.
    avg_interval_ms_.store((3 * avg + gap) / 4, std::memory_order_relaxed);
  }
  wake_if_armed();
}

void StreamActivity::wake_if_armed() {
  // Taking the flag back gives each arming at most one wake-up, and unarmed messages skip the
  // mutex.
  if (!wake_armed_.exchange(false, std::memory_order_seq_cst)) return;
  std::lock_guard lock(waker_->m);
  ++waker_->generation;
  waker_->q.wake_all();
}

bool StreamActivity::is_recent(std::int64_t now, std::int64_t window_ms) const {
  const std::int64_t last = last_message_ms_.load();
  if (last <= 0) return false;
  return math::sat_sub(now, last) < window_ms;
}

std::int64_t StreamActivity::stale_after_ms() const {
  // An average of 60000 gives 240000; one of 10000 gives 40000, which is raised to 90000.
  const std::int64_t four = math::sat_mul(avg_interval_ms_.load(std::memory_order_relaxed), 4);
  return std::clamp(four, kMinStaleMs, kMaxStaleMs);
}

bool StreamActivity::is_stale(std::int64_t now) const {
  const std::int64_t last = last_data_ms_.load();
  if (last <= 0) return false;
  return math::sat_sub(now, last) >= stale_after_ms();
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> StreamActivity::timestamps() const {
  const std::int64_t msg = last_message_ms_.load();
  const std::int64_t data = last_data_ms_.load();
  return {msg > 0 ? std::optional<std::int64_t>(msg) : std::nullopt,
          data > 0 ? std::optional<std::int64_t>(data) : std::nullopt};
}

void StreamActivity::arm_wakeup() { wake_armed_.store(true, std::memory_order_seq_cst); }

// Not a coroutine itself: the number is read during this call, so a wake-up between the call and
// the await still counts.
rt::Task<void> StreamActivity::wait_for_wakeup() {
  std::uint64_t seen;
  {
    std::lock_guard lock(waker_->m);
    seen = waker_->generation;
  }
  return wait_past(waker_, seen);
}

// Holds the waker by value, so the mutex and queue outlive a StreamActivity destroyed during the
// wait.
rt::Task<void> StreamActivity::wait_past(std::shared_ptr<Waker> waker, std::uint64_t seen) {
  co_await waker->q.wait(waker->m, [&] { return waker->generation != seen; });
}

StreamHandle& StreamHandle::operator=(StreamHandle&& o) noexcept {
  if (this != &o) {
    fire_cancel_signal(*this);
    cancel = std::move(o.cancel);
    // A moved-from optional still holds a value; without the reset `o` would later send through a
    // moved-from sender.
    o.cancel.reset();
    activity = std::move(o.activity);
  }
  return *this;
}

StreamHandle::~StreamHandle() { fire_cancel_signal(*this); }

StreamHandle new_stream_handle(CancelSender cancel, std::shared_ptr<const HubClock> clock) {
  return StreamHandle(std::optional<CancelSender>(std::move(cancel)),
                      std::make_shared<StreamActivity>(std::move(clock)));
}

void fire_cancel_signal(StreamHandle& handle) {
  if (!handle.cancel) return;
  std::optional<CancelSender> sender = std::move(handle.cancel);
  // Emptied before the send, so a second call for the same handle does nothing.
  handle.cancel.reset();
  sender->send(std::monostate{});
}

}  // namespace qx
