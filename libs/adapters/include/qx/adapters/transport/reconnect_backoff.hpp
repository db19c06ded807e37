#pragma once
// The wait before each reconnection of a long-lived stream, shared by every stream
// that reconnects on its own (exchange streams, the quote streamer, trade streams).
//
//   ReconnectBackoff backoff(policy);
//   backoff.connected(now);             // a connection is up (subscribed)
//   co_await sleep(backoff.next(now, false));
//
// The wait doubles up to a cap. It goes back to the first step only after a
// connection stayed up for a while, so a server that accepts and drops every
// connection (or closes on a bad token) cannot be hit every second; a rate-limit
// answer waits at least a floor; and every wait gets up to a quarter more at random
// so that many streams cut at once do not return in step.

#include <chrono>
#include <functional>
#include <optional>

#include "qx/adapters/transport/rate_limiter.hpp"

namespace qx::adapters {

struct BackoffPolicy {
  BackoffPolicy() {}
  Duration initial = std::chrono::milliseconds(500);
  Duration cap = std::chrono::seconds(30);
  // A connection that stayed up this long resets the wait to `initial`.
  Duration stable_after = std::chrono::seconds(30);
  // The least wait after the venue said "too many requests".
  Duration rate_limit_floor = std::chrono::seconds(5);
  // Extra wait added to a step; none adds nothing (tests). `random_jitter` is the default.
  std::function<Duration(Duration step)> jitter;
};

// Up to a quarter of the step, uniformly at random.
Duration random_jitter(Duration step);
// The policy used outside tests: the defaults above with random jitter.
BackoffPolicy default_backoff_policy();

class ReconnectBackoff {
 public:
  explicit ReconnectBackoff(BackoffPolicy policy);
  // A connection is up (subscribed) from `at`.
  void connected(Instant at);
  // The connection (or the attempt) ended at `now`: the wait before the next attempt.
  Duration next(Instant now, bool rate_limited);
  // The step the next wait starts from (without jitter).
  Duration step() const { return step_; }

 private:
  BackoffPolicy policy_;
  Duration step_;
  std::optional<Instant> connected_at_;
};

}  // namespace qx::adapters
