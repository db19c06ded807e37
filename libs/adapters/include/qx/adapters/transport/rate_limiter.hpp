#pragma once
// The per-provider token bucket. Lower request classes leave a reserve that only
// higher classes may spend, and a refusal by the service blocks every class for a
// penalty that doubles with repeated refusals (or for the service's own hint).
//
// Every operation has a form that takes the current instant, so the arithmetic can be
// driven by a test clock; the plain forms read the steady clock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "qx/runtime/task.hpp"

namespace qx::adapters {

// The class of an upstream request. Carried explicitly from the caller down to the
// request (never kept in global state); a request made without one runs at High.
enum class RequestPriority : std::uint8_t { Low = 0, Normal = 1, High = 2 };

// Any byte other than 1 and 2 is Low.
RequestPriority request_priority_from_byte(std::uint8_t b);

// Tokens a class leaves in the bucket: Low min(cap*0.35, 5), Normal min(cap*0.15, 2),
// High 0; then at most cap - 1 so that a full bucket serves every class.
double priority_reserve(RequestPriority p, double capacity);

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;
using Duration = std::chrono::nanoseconds;

// The longest wait a service's "retry-after" may impose; a larger hint is cut to it
// so that one bad header cannot silence a provider for days.
inline constexpr Duration kMaxRetryAfter = std::chrono::hours(1);

class RateLimiter {
 public:
  // Capacity at least 1 and refill at least 0.1 per second (NaN counts as those);
  // the bucket starts full and unblocked.
  static std::shared_ptr<RateLimiter> create(double capacity, double refill_per_second);
  RateLimiter(double capacity, double refill_per_second, Instant now = SteadyClock::now());

  double capacity() const { return capacity_; }
  double refill_per_second() const { return refill_; }

  // Waits until one token was taken for the class. Never fails; cancellable.
  rt::Task<void> acquire(RequestPriority priority);

  // One pass of `acquire` at `now`: takes a token and answers nullopt, or answers
  // how long to sleep before trying again (the block's end, or the time until the
  // missing tokens are due, at least 10 ms).
  std::optional<Duration> try_acquire_at(RequestPriority priority, Instant now);

  // Gives back a token whose request never went out (see `RequestToken`). Never above
  // the capacity.
  void give_back();

  // Registers one refusal. `retry_after` is the service's hint, capped at
  // kMaxRetryAfter.
  void note_rate_limited(std::optional<Duration> retry_after) { note_rate_limited_at(retry_after, SteadyClock::now()); }
  void note_rate_limited_at(std::optional<Duration> retry_after, Instant now);

  // Time until the back-off block ends; none when not blocked (zero exactly at the end).
  std::optional<Duration> remaining() const { return remaining_at(SteadyClock::now()); }
  std::optional<Duration> remaining_at(Instant now) const;

  // Tokens in the bucket after refilling to `now` (for diagnostics and tests).
  double tokens_at(Instant now);
  Duration penalty() const;
  // Ends the back-off: no block, and the next refusal starts again at the first penalty.
  void clear_backoff();

 private:
  void refill_locked(Instant now);

  const double capacity_;
  const double refill_;
  mutable std::mutex m_;
  double tokens_;
  Instant last_refill_;
  // The back-off record.
  std::optional<Instant> blocked_until_;
  Duration penalty_{0};
};

// The token of one request between taking it and handing the request on. A request
// dropped in between cost the provider nothing, so its token goes back to the requests
// somebody still waits for. Once handed on, the request counts at the provider whether
// or not anybody waits for its answer, and so does its token: giving that one back
// would let the program send more than the bucket allows.
//
//   co_await limiter->acquire(priority);
//   RequestToken token(limiter);
//   if (!co_await token.hand_on()) co_return cancelled;   // the token is back
//   co_await send(request);                               // no wait in between
class RequestToken {
 public:
  // No limiter: there is nothing to give back, but `hand_on` still tells a request its
  // caller gave up on.
  explicit RequestToken(std::shared_ptr<RateLimiter> limiter) : limiter_(std::move(limiter)) {}
  RequestToken(const RequestToken&) = delete;
  RequestToken& operator=(const RequestToken&) = delete;
  ~RequestToken() {
    if (limiter_) limiter_->give_back();
  }

  // True, with the token spent for good, when the request may go out now; false, with
  // the token back, when its caller already gave up on it (a task that lets
  // cancellation throw throws instead, and the token goes back as it unwinds).
  rt::Task<bool> hand_on();

 private:
  std::shared_ptr<RateLimiter> limiter_;
};

}  // namespace qx::adapters
