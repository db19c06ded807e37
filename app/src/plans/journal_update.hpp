#pragma once
// The trade journal kept up to date by the plan signals themselves: an entry opens a
// journal entry, a scale-in or an exit adds an automatic leg to the plan's newest open
// entry, and an exit may close it with its outcome. Each delivered signal is applied
// once; there is no batch rebuild. Blocking: runs on the blocking pool.
//
// Reads and write-back of one entry are separate store calls, so the updates of one
// plan must run one at a time in delivery order; `JournalQueue` does that.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qx/model/journal.hpp"
#include "qx/model/plan_run.hpp"

namespace qx::storage {
class Store;
}

namespace qx::app {

// Applies one signal to the journal. Never fails: a storage error is dropped, and the
// caller announces "journal-changed" in any case.
void update_journal_for_signal(storage::Store& store, const HistoryItem& record);

// Recomputes entryPrice, exitPrice, realizedPnl, accountReturnPct and rMultiple from the
// entry's legs (skipped legs ignored); figures without exits keep their stored values.
void recompute_journal_metrics(JournalEntryRecord& entry);

// Half away from zero, to `decimals` places (0.125 -> 0.13, -0.125 -> -0.13).
double round_half_away(double value, int decimals);

// Work keyed by plan: the jobs of one key run one after another in submission order,
// jobs of different keys side by side. Nothing waits: the first job of an idle key
// posts a drainer, which runs until that key's queue is empty.
class JournalQueue : public std::enable_shared_from_this<JournalQueue> {
 public:
  using Post = std::function<void(std::function<void()>)>;
  explicit JournalQueue(Post post) : post_(std::move(post)) {}

  void submit(const std::string& key, std::function<void()> job);

 private:
  void drain(const std::string& key);

  Post post_;
  std::mutex mutex_;
  // The front job of a key is the one running; guarded by mutex_.
  std::map<std::string, std::deque<std::function<void()>>> queues_;
};

}  // namespace qx::app
