#pragma once
// Connection checks: one per upstream service (adapters with equal upstream keys share
// it), started when the provider list is asked for, at most three probes in flight
// across the hub. A check publishes its progress and its result as a
// `ConnectionHealth`; the provider statuses read it.
//
//   hub->connection_statuses();                                  // starts the checks that are due
//   auto health = hub->connection_checks().health_snapshot();    // upstream key -> health
//   hub->reset_connection_checks();                              // after a proxy change
//
// A check is due when none is held for the key, or its result is 30 s old (the old
// result stays on view while the new check runs), or 42 s old (the new check starts
// over from `checking`). A running check is never started twice.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/model/provider_status.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"
#include "qx/runtime/task_handle.hpp"

namespace qx {

using ConnectionHealth = ConnectionStatus;

// A result younger than this is kept; older, a new check runs behind it.
inline constexpr std::chrono::seconds kConnectionRecheckAge{30};
// A result this old is no longer shown while the next check runs.
inline constexpr std::chrono::seconds kConnectionStaleAge{42};

// One check's shared record: its progress while it runs, its result afterwards.
class ConnectionCheck {
 public:
  explicit ConnectionCheck(ConnectionHealth start) : health_(std::move(start)) {}
  ConnectionHealth health() const;
  // Absent while the check runs.
  std::optional<adapters::Instant> finished_at() const;
  void set_progress(ConnectionHealth health);
  void finish(ConnectionHealth health, adapters::Instant at);

 private:
  mutable std::mutex m_;
  ConnectionHealth health_;
  std::optional<adapters::Instant> finished_at_;
};

// A held check and the task that runs it; dropping the slot aborts the task.
struct ConnectionSlot {
  std::shared_ptr<ConnectionCheck> check;
  rt::TaskHandle task;
};

// The waits of a check; tests shorten them.
struct ConnectionTimings {
  std::chrono::milliseconds rest_limit{12000};
  std::chrono::milliseconds websocket_limit{10000};
  std::chrono::milliseconds retry_pause{1000};
};

// The check itself: REST (a time-out is retried once after a pause), then, for a
// provider that streams, WebSocket the same way. Each probe holds one of `permits`
// while it runs; its time limit starts once it has the permit.
rt::Task<void> connection_task(std::shared_ptr<const adapters::MarketAdapter> adapter,
                               std::shared_ptr<rt::Semaphore> permits, std::shared_ptr<ConnectionCheck> check,
                               bool show_progress, ConnectionTimings timings, std::shared_ptr<const HubClock> clock);

// What a start of the check shows: `checking`, or the last result kept on view.
// None when the held check needs no new run. `age` is the held result's age (absent
// while it runs); `held` whether any check is held.
std::optional<ConnectionHealth> connection_start_state(bool held, const std::optional<ConnectionHealth>& health,
                                                       std::optional<std::chrono::nanoseconds> age);

// Probes in flight across the hub at most.
inline constexpr std::size_t kConnectionProbePermits = 3;

// The held checks, one per upstream key.
class ConnectionChecks {
 public:
  // Without a spawner no check ever starts.
  ConnectionChecks(std::function<rt::TaskHandle(rt::Task<void>)> spawn, ConnectionTimings timings,
                   std::shared_ptr<const HubClock> clock);

  // Starts the checks of these adapters that are due; never waits for one.
  void start_due(const std::vector<std::shared_ptr<adapters::MarketAdapter>>& adapters);
  // Drops every check, aborting the running ones.
  void clear();
  // Drops one upstream's check (its provider changed).
  void drop(const std::string& upstream_key);
  // upstream key -> health of the held check.
  std::map<std::string, ConnectionHealth> health_snapshot() const;
  rt::Semaphore& permits() { return *permits_; }

 private:
  std::function<rt::TaskHandle(rt::Task<void>)> spawn_;
  ConnectionTimings timings_;
  std::shared_ptr<const HubClock> clock_;
  std::shared_ptr<rt::Semaphore> permits_ = std::make_shared<rt::Semaphore>(kConnectionProbePermits);
  mutable std::mutex m_;
  std::unordered_map<std::string, ConnectionSlot> checks_;  // guarded by m_
};

}  // namespace qx
