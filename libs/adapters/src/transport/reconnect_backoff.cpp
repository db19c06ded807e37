#include "qx/adapters/transport/reconnect_backoff.hpp"

#include <algorithm>
#include <random>

namespace qx::adapters {

Duration random_jitter(Duration step) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const auto quarter = step.count() / 4;
  if (quarter <= 0) return Duration::zero();
  std::uniform_int_distribution<Duration::rep> pick(0, quarter);
  return Duration(pick(rng));
}

BackoffPolicy default_backoff_policy() {
  BackoffPolicy p;
  p.jitter = &random_jitter;
  return p;
}

ReconnectBackoff::ReconnectBackoff(BackoffPolicy policy) : policy_(std::move(policy)), step_(policy_.initial) {}

void ReconnectBackoff::connected(Instant at) { connected_at_ = at; }

Duration ReconnectBackoff::next(Instant now, bool rate_limited) {
  // Only a connection that held resets the wait: one that the server drops right
  // after the subscription must not turn into a reconnect at the first step again.
  if (connected_at_ && now - *connected_at_ >= policy_.stable_after) step_ = policy_.initial;
  connected_at_.reset();
  Duration base = step_;
  if (rate_limited) base = std::max(base, policy_.rate_limit_floor);
  base = std::min(base, policy_.cap);
  step_ = std::min(base * 2, policy_.cap);
  const Duration extra = policy_.jitter ? policy_.jitter(base) : Duration::zero();
  return base + extra;
}

}  // namespace qx::adapters
