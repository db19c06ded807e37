#include "qx/datahub/connection.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "qx/datahub/hub.hpp"
#include "qx/model/gcc_false_positive.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using adapters::Duration;

std::uint64_t whole_ms(Duration d) {
  if (d <= Duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool timed_out(const MarketResult<Duration>& r) {
  return !r && r.error().kind == adapters::MarketErrorKind::RequestTimedOut;
}

// One probe under a permit; the time limit starts once the permit is held. (No
// closure parameter: our compiler destroys closure-typed coroutine arguments twice.)
rt::Task<MarketResult<Duration>> probe_with_permit(rt::Semaphore& permits, const adapters::MarketAdapter& adapter,
                                                   bool websocket, std::chrono::milliseconds limit) {
  auto permit = co_await permits.acquire();
  // The permits are never closed.
  if (!permit) co_return tl::unexpected(MarketError::request_timed_out());
  auto probe = websocket ? adapters::probe_websocket(adapter) : adapter.probe_rest(adapters::RequestPriority::High);
  auto raced = co_await (std::move(probe) || rt::sleep_for(limit));
  if (raced.index() == 1) co_return tl::unexpected(MarketError::request_timed_out());
  co_return std::move(std::get<0>(raced));
}

}  // namespace

ConnectionHealth ConnectionCheck::health() const {
  std::lock_guard lock(m_);
  return health_;
}

std::optional<adapters::Instant> ConnectionCheck::finished_at() const {
  std::lock_guard lock(m_);
  return finished_at_;
}

void ConnectionCheck::set_progress(ConnectionHealth health) {
  std::lock_guard lock(m_);
  health_ = std::move(health);
}

void ConnectionCheck::finish(ConnectionHealth health, adapters::Instant at) {
  std::lock_guard lock(m_);
  health_ = std::move(health);
  finished_at_ = at;
}

std::optional<ConnectionHealth> connection_start_state(bool held, const std::optional<ConnectionHealth>& health,
                                                       std::optional<std::chrono::nanoseconds> age) {
  if (!held) return ConnectionHealth{ConnectionStatus::Checking{}};
  if (!age) return std::nullopt;  // still running
  if (*age < kConnectionRecheckAge) return std::nullopt;
  if (*age < kConnectionStaleAge && health) return health;
  return ConnectionHealth{ConnectionStatus::Checking{}};
}

rt::Task<void> connection_task(std::shared_ptr<const adapters::MarketAdapter> adapter,
                               std::shared_ptr<rt::Semaphore> permits, std::shared_ptr<ConnectionCheck> check,
                               bool show_progress, ConnectionTimings timings, std::shared_ptr<const HubClock> clock) {
  using S = ConnectionStatus;
  auto r = co_await probe_with_permit(*permits, *adapter, false, timings.rest_limit);
  if (timed_out(r)) {
    check->set_progress(ConnectionHealth{S::Retrying{}});
    co_await rt::sleep_for(timings.retry_pause);
    r = co_await probe_with_permit(*permits, *adapter, false, timings.rest_limit);
    if (timed_out(r)) {
      check->finish(ConnectionHealth{S::TimedOut{}}, clock->steady());
      co_return;
    }
  }
  if (!r) {
    check->finish(ConnectionHealth{S::Disconnected{r.error().message()}}, clock->steady());
    co_return;
  }
  const std::uint64_t rest_ms = whole_ms(*r);
  if (!adapter->descriptor().supports_websocket) {
    check->finish(ConnectionHealth{S::Healthy{rest_ms}}, clock->steady());
    co_return;
  }
  if (show_progress) check->set_progress(ConnectionHealth{S::CheckingStream{rest_ms}});
  auto w = co_await probe_with_permit(*permits, *adapter, true, timings.websocket_limit);
  if (timed_out(w)) {
    check->set_progress(ConnectionHealth{S::CheckingStream{rest_ms}});
    co_await rt::sleep_for(timings.retry_pause);
    w = co_await probe_with_permit(*permits, *adapter, true, timings.websocket_limit);
    if (timed_out(w)) {
      check->finish(ConnectionHealth{S::StreamUnavailable{rest_ms, std::nullopt}}, clock->steady());
      co_return;
    }
  }
  if (!w) {
    check->finish(ConnectionHealth{S::StreamUnavailable{rest_ms, w.error().message()}}, clock->steady());
    co_return;
  }
  check->finish(ConnectionHealth{S::Healthy{std::max(rest_ms, whole_ms(*w))}}, clock->steady());
}

// ---- the held checks ------------------------------------------------------------------------

ConnectionChecks::ConnectionChecks(std::function<rt::TaskHandle(rt::Task<void>)> spawn, ConnectionTimings timings,
                                   std::shared_ptr<const HubClock> clock)
    : spawn_(std::move(spawn)), timings_(timings), clock_(std::move(clock)) {}

void ConnectionChecks::start_due(const std::vector<std::shared_ptr<adapters::MarketAdapter>>& adapters) {
  if (!spawn_) return;
  std::vector<rt::TaskHandle> replaced;  // aborted after the lock
  std::lock_guard lock(m_);
  const auto now = clock_->steady();
  for (const auto& adapter : adapters) {
    std::string key(adapter->upstream_key());
    auto it = checks_.find(key);
    std::optional<ConnectionHealth> start;
    if (it == checks_.end()) {
      start = connection_start_state(false, std::nullopt, std::nullopt);
    } else {
      auto finished = it->second.check->finished_at();
      std::optional<std::chrono::nanoseconds> age;
      if (finished) age = now > *finished ? now - *finished : std::chrono::nanoseconds::zero();
      start = connection_start_state(true, it->second.check->health(), age);
    }
    if (!start) continue;
    const bool show_progress = std::holds_alternative<ConnectionStatus::Checking>(start->state);
    // GCC 12: moving the engaged state seems to read an unset member of one alternative.
    QX_GCC_FALSE_POSITIVE_BEGIN("-Wmaybe-uninitialized")
    auto check = std::make_shared<ConnectionCheck>(std::move(*start));
    QX_GCC_FALSE_POSITIVE_END
    ConnectionSlot slot;
    slot.check = check;
    slot.task = spawn_(connection_task(adapter, permits_, check, show_progress, timings_, clock_));
    if (it != checks_.end()) {
      replaced.push_back(std::move(it->second.task));
      it->second = std::move(slot);
    } else {
      checks_.emplace(std::move(key), std::move(slot));
    }
  }
}

void ConnectionChecks::clear() {
  std::unordered_map<std::string, ConnectionSlot> dropped;  // aborted after the lock
  std::lock_guard lock(m_);
  dropped.swap(checks_);
}

void ConnectionChecks::drop(const std::string& upstream_key) {
  ConnectionSlot dropped;  // aborted after the lock
  std::lock_guard lock(m_);
  auto it = checks_.find(upstream_key);
  if (it != checks_.end()) {
    dropped = std::move(it->second);
    checks_.erase(it);
  }
}

std::map<std::string, ConnectionHealth> ConnectionChecks::health_snapshot() const {
  std::map<std::string, ConnectionHealth> out;
  std::lock_guard lock(m_);
  for (const auto& [key, slot] : checks_) out[key] = slot.check->health();
  return out;
}

// ---- the hub's side ------------------------------------------------------------------------

void DataHub::connection_statuses() {
  std::vector<AdapterPtr> adapters =
      providers_.read_registry([](const SourceRegistry& r) { return r.enabled_adapters(); });
  // Only providers whose settings say switched on are checked.
  std::erase_if(adapters, [&](const AdapterPtr& a) { return !provider_enabled(a->id()); });
  connection_checks_.start_due(adapters);
}

void DataHub::reset_connection_checks() {
  connection_checks_.clear();
  connection_statuses();
}

}  // namespace qx
