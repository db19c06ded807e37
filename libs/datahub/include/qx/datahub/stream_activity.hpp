#pragma once
// The life signs of one live upstream stream, and the handle that stops it.
//
//   auto [cancel, stop] = rt::oneshot<std::monostate>();
//   StreamHandle handle = new_stream_handle(std::move(cancel), clock);
//   spawn(stream_task(std::move(stop), handle.activity));   // the task writes it
//   ...
//   handle.activity->is_stale(clock->wall_ms());            // readers poll it
//   // releasing `handle` sends the cancel signal once; the task ends
//
// The stream's one task calls `touch` for every upstream message and `record_data` for
// every arrival of market data. Readers ask whether the stream spoke recently, whether
// its data went stale (four average intervals, at least 90 s and at most 10 min), or
// wait for the next sign of life. Whether its source has failed every attempt for a
// while is the source's record, not the stream's (`ProviderConfig::source_failing`):
// the stream's lost polls count there, with every other request to that source.
//
//   auto wait = activity->wait_for_wakeup();  // 1. create the wait
//   activity->arm_wakeup();                   // 2. arm
//   if (still quiet) co_await std::move(wait);// 3. check again, then wait (with a timer)
//
// One arming yields at most one wake-up. Every field is a lone atomic: no lock and no
// allocation on the stream's hot path.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "qx/datahub/clock.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"

namespace qx {

class StreamActivity {
 public:
  explicit StreamActivity(std::shared_ptr<const HubClock> clock);
  StreamActivity(const StreamActivity&) = delete;
  StreamActivity& operator=(const StreamActivity&) = delete;

  // A message of any kind arrived now.
  void touch();
  // Market data arrived at `t` (Unix ms, the arrival's wall-clock time).
  void record_data(std::int64_t t);

  // Spoke within `window_ms` of `now`; never for a stream that has not spoken.
  bool is_recent(std::int64_t now, std::int64_t window_ms) const;
  // No data for the staleness threshold; never for a stream without data.
  bool is_stale(std::int64_t now) const;
  // max(90000, min(600000, 4 x the average data interval)).
  std::int64_t stale_after_ms() const;
  // (last message, last data), each present once it happened.
  std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> timestamps() const;
  std::int64_t avg_interval_ms() const { return avg_interval_ms_.load(std::memory_order_relaxed); }

  void arm_wakeup();
  // Completes at the first wake-up issued after this call, even if awaited later.
  rt::Task<void> wait_for_wakeup();

 private:
  struct Waker;
  static rt::Task<void> wait_past(std::shared_ptr<Waker> waker, std::uint64_t seen);
  void wake_if_armed();

  std::shared_ptr<const HubClock> clock_;
  std::shared_ptr<Waker> waker_;
  std::atomic<std::int64_t> last_message_ms_{0};
  std::atomic<std::int64_t> last_data_ms_{0};
  std::atomic<std::int64_t> avg_interval_ms_{0};
  std::atomic<bool> wake_armed_{false};
};

// What the views of a feed (a pane's status, a plan feed's status) make of a live
// subscription's `in_sync` flag. Only a feed that has never been in step is waiting for
// its first bars. A feed that has shown bars and then drops out of step (its source fails
// a poll, the stream reconnects, a hole is repaired) keeps saying what it had: its last
// update ages into staleness, and a source that keeps failing is told by the source's
// record (`ProviderConfig::source_failing`), never by going back to "waiting".
//
//   InStepHistory history;
//   const bool shown = history.note(sub->in_sync.borrow());  // in step now or before
class InStepHistory {
 public:
  // Takes the flag as read now; true once the feed has been in step.
  bool note(bool in_sync) {
    if (in_sync) been_in_step_ = true;
    return been_in_step_;
  }

 private:
  bool been_in_step_ = false;
};

using CancelSender = rt::OneshotSender<std::monostate>;
using CancelReceiver = rt::OneshotReceiver<std::monostate>;

// What starting a stream gives its owner. Releasing it fires the cancel signal, once.
struct StreamHandle {
  std::optional<CancelSender> cancel;
  std::shared_ptr<StreamActivity> activity;

  StreamHandle() = default;
  StreamHandle(std::optional<CancelSender> c, std::shared_ptr<StreamActivity> a)
      : cancel(std::move(c)), activity(std::move(a)) {}
  StreamHandle(StreamHandle&&) noexcept = default;
  StreamHandle& operator=(StreamHandle&& o) noexcept;
  ~StreamHandle();
};

// A handle around a fresh, all-zero activity record.
StreamHandle new_stream_handle(CancelSender cancel,
                               std::shared_ptr<const HubClock> clock = system_hub_clock());

// Takes the sender out (when still there) and sends the signal; later calls do nothing.
void fire_cancel_signal(StreamHandle& handle);

}  // namespace qx
