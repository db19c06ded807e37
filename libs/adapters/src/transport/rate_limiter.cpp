/*
 * A token bucket with priorities and a backoff for refused requests. acquire loops over
 * try_acquire_at, which takes a token or says how long to sleep; RequestToken returns a token
 * whose request was cancelled before it went out. note_rate_limited_at blocks all priorities for a
 * time that grows when refusals follow each other closely. Bucket and block share one mutex, which
 * is not held while a task sleeps.
 */
#include "qx/adapters/transport/rate_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qx/runtime/cancellation.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {

namespace {
using namespace std::chrono_literals;

constexpr Duration kFirstPenalty = 2s;
constexpr Duration kMaxPenalty = 60s;
constexpr Duration kPenaltyMemory = 60s;
constexpr Duration kMinSleep = 10ms;

Duration seconds_to_duration(double s) {
  // Beyond a day the exact figure no longer matters; keep the conversion in range.
  s = std::clamp(s, 0.0, 86400.0);
  // Rounded up, so that a sleeper does not wake just before its token is there.
  return Duration(static_cast<std::int64_t>(std::ceil(s * 1e9)));
}

// Instant plus a non-negative duration, saturating at the clock's end.
Instant add_saturating(Instant t, Duration d) {
  if (d <= Duration::zero()) return t;
  if (t.time_since_epoch() > Instant::duration::max() - d) return Instant::max();
  return t + d;
}
}  // namespace

// An unknown byte gets the lowest priority, so it cannot use the tokens kept back for others.
RequestPriority request_priority_from_byte(std::uint8_t b) {
  if (b == 1) return RequestPriority::Normal;
  if (b == 2) return RequestPriority::High;
  return RequestPriority::Low;
}

double priority_reserve(RequestPriority p, double capacity) {
  double r = 0.0;
  switch (p) {
    case RequestPriority::High: r = 0.0; break;
    case RequestPriority::Normal: r = std::min(capacity * 0.15, 2.0); break;
    default: r = std::min(capacity * 0.35, 5.0); break;
  }
  // The reserve plus one token must fit in the bucket, or a small bucket would never admit the
  // lower priorities.
  return std::min(r, std::max(capacity - 1.0, 0.0));
}

std::shared_ptr<RateLimiter> RateLimiter::create(double capacity, double refill_per_second) {
  return std::make_shared<RateLimiter>(capacity, refill_per_second);
}

// NaN is caught first because std::max would pass it through. The bucket starts full, and
// capacity_ must be declared before tokens_ for that.
RateLimiter::RateLimiter(double capacity, double refill_per_second, Instant now)
    : capacity_(std::isnan(capacity) ? 1.0 : std::max(capacity, 1.0)),
      refill_(std::isnan(refill_per_second) ? 0.1 : std::max(refill_per_second, 0.1)),
      tokens_(capacity_),
      last_refill_(now) {}

void RateLimiter::refill_locked(Instant now) {
  // Callers read the clock before they take the lock, so instants may come out of order;
  // going back would credit the same interval twice.
  if (now <= last_refill_) return;
  const Duration elapsed = now - last_refill_;
  tokens_ = std::min(tokens_ + std::chrono::duration<double>(elapsed).count() * refill_, capacity_);
  last_refill_ = now;
}

std::optional<Duration> RateLimiter::try_acquire_at(RequestPriority priority, Instant now) {
  const double reserve = priority_reserve(priority, capacity_);
  std::lock_guard lock(m_);
  refill_locked(now);
  if (blocked_until_ && now < *blocked_until_) return *blocked_until_ - now;
  if (tokens_ >= reserve + 1.0) {
    tokens_ -= 1.0;
    return std::nullopt;
  }
  // With capacity 10, refill 2 per second and 3 tokens left, Low needs 4.5 and waits 1.5 / 2 =
  // 0.75 s. The minimum keeps a tiny shortfall from becoming a busy loop.
  return std::max(seconds_to_duration((reserve + 1.0 - tokens_) / refill_), kMinSleep);
}

rt::Task<void> RateLimiter::acquire(RequestPriority priority) {
  for (;;) {
    // Waiting reserves nothing: another task may take the token or a block may start meanwhile, so
    // each wake-up tries afresh.
    auto wait = try_acquire_at(priority, SteadyClock::now());
    if (!wait) co_return;
    co_await rt::sleep_for(*wait);
  }
}

void RateLimiter::give_back() {
  std::lock_guard lock(m_);
  tokens_ = std::min(tokens_ + 1.0, capacity_);
}

rt::Task<bool> RequestToken::hand_on() {
  if (co_await rt::cancellation_requested()) {
    // The pointer is cleared first, so the same token cannot be returned twice.
    if (auto limiter = std::exchange(limiter_, nullptr)) limiter->give_back();
    co_return false;
  }
  limiter_.reset();
  co_return true;
}

// The end of the last block is kept after it has passed, as the memory for the next penalty.
// Refusals that each come soon after a block ends give 2, 4, 8, 16, 32 and then 60 s; several
// refusals during one block count once.
void RateLimiter::note_rate_limited_at(std::optional<Duration> retry_after, Instant now) {
  std::lock_guard lock(m_);
  if (!blocked_until_) {
    penalty_ = kFirstPenalty;
  } else if (now < *blocked_until_) {
    // A block is running: the penalty stays.
  } else if (now - *blocked_until_ >= kPenaltyMemory) {
    penalty_ = kFirstPenalty;
  } else {
    penalty_ = std::min(penalty_ * 2, kMaxPenalty);
  }
  Duration hint = retry_after ? std::clamp(*retry_after, Duration::zero(), kMaxRetryAfter) : Duration::zero();
  Instant until = add_saturating(now, std::max(penalty_, hint));
  // A block is only ever extended: a later refusal with a shorter hint must not cut it.
  if (!blocked_until_ || until > *blocked_until_) blocked_until_ = until;
}

std::optional<Duration> RateLimiter::remaining_at(Instant now) const {
  std::lock_guard lock(m_);
  if (blocked_until_ && *blocked_until_ >= now) return *blocked_until_ - now;
  return std::nullopt;
}

double RateLimiter::tokens_at(Instant now) {
  std::lock_guard lock(m_);
  refill_locked(now);
  return tokens_;
}

void RateLimiter::clear_backoff() {
  std::lock_guard lock(m_);
  blocked_until_.reset();
  penalty_ = Duration::zero();
}

Duration RateLimiter::penalty() const {
  std::lock_guard lock(m_);
  return penalty_;
}

}  // namespace qx::adapters
