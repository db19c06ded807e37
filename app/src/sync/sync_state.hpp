#pragma once
// The per-window tables that keep the windows in step, each behind its own mutex, and
// the sync bus itself. The sync service holds one of each, shared, so that a forwarding
// task can outlive the command that started it.
//
//   auto id = ids.take();
//   auto [stop, stopped] = rt::oneshot<bool>();
//   quote_watchers.replace("qx-win-1", id, std::move(stop));   // fires the old stop
//   ... later, from the task that carries `id`:
//   quote_watchers.remove_owned("qx-win-1", id);
//
// A table whose holder left by an exception while changing it is poisoned: it is not
// trusted again, and every later use reports that instead of reading it.

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "qx/runtime/sync.hpp"

namespace qx::app::sync {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class LockedTable {
 public:
  // Runs `f` with the table under its lock; false (and `f` not run) when poisoned. An
  // exception leaving `f` poisons the table and goes on to the caller.
  template <class F>
  bool with(F&& f) {
    std::lock_guard lock(m_);
    if (poisoned_) return false;
    const int pending = std::uncaught_exceptions();
    struct Mark {
      bool& poisoned;
      int pending;
      ~Mark() {
        if (std::uncaught_exceptions() > pending) poisoned = true;
      }
    } mark{poisoned_, pending};
    f(value_);
    return true;
  }

 private:
  std::mutex m_;
  T value_{};
  bool poisoned_ = false;
};

// The stop signal of one subscription: firing it, or dropping the sending end, ends
// the subscription's task at its next wait.
using StopSender = rt::OneshotSender<bool>;
using StopReceiver = rt::OneshotReceiver<bool>;

struct Subscription {
  Subscription(std::uint64_t id, StopSender stop) : id(id), stop(std::move(stop)) {}
  std::uint64_t id;
  StopSender stop;
};

// Key (a window id or a watcher id) -> its one current subscription.
class SubscriberTable : public LockedTable<std::map<std::string, Subscription, std::less<>>> {
 public:
  // Inserts key -> (id, stop), firing the stop of the entry it replaces. False when
  // poisoned (nothing changed).
  bool replace(const std::string& key, std::uint64_t id, StopSender stop);
  // Without `id` removes the key's entry; with one only an entry holding that id. A
  // removed entry's stop is fired. True when an entry was removed; nullopt when
  // poisoned.
  std::optional<bool> remove(std::string_view key, std::optional<std::uint64_t> id);
  // The exit step of a task: removes the key's entry only while it still holds `id`.
  // True when removed.
  bool remove_owned(std::string_view key, std::uint64_t id);
  // The keys that equal `label` or begin with `label` followed by ":"; empty when
  // poisoned.
  std::vector<std::string> keys_of_window(std::string_view label);
  // The id of the key's entry (none without one or when poisoned).
  std::optional<std::uint64_t> id_of(std::string_view key);
};

// Window id -> (pane id -> the link group whose other windows mirror its crosshair).
class CrosshairOwners : public LockedTable<std::map<std::string, std::map<std::string, LinkGroup>, std::less<>>> {};

// Window id -> ((pane id, drawing id) -> the drawing's symbol): unsaved previews that
// other windows are showing.
class DrawingPreviews
    : public LockedTable<
          std::map<std::string, std::map<std::pair<std::string, std::string>, SymbolId>, std::less<>>> {};

// Watcher id -> the generation of its viewport now in force.
class WatcherViewports : public LockedTable<std::map<std::string, std::uint64_t, std::less<>>> {};

// The broadcast between windows: 2048 messages deep, never waiting for a reader; a
// reader that falls further behind loses its oldest messages and reads on.
class SyncBus {
 public:
  static constexpr std::size_t kCapacity = 2048;
  SyncBus() : tx_(kCapacity) {}

  // Dropped when nobody listens; never fails and never waits.
  void publish(SyncMessage message) { tx_.send(std::move(message)); }
  // Sees only what is published from now on.
  rt::BroadcastReceiver<SyncMessage> subscribe() const { return tx_.subscribe(); }
  std::size_t receiver_count() const { return tx_.receiver_count(); }

  // The symbol whose stored drawings just changed, for the plan feeds that read lines
  // of them. Like `publish`, dropped when nobody listens; a receiver that falls more
  // than kSymbolCapacity behind is told it lagged and rebuilds as for its own symbol.
  static constexpr std::size_t kSymbolCapacity = 32;
  void publish_symbol(SymbolId symbol) { symbols_.send(std::move(symbol)); }
  rt::BroadcastReceiver<SymbolId> subscribe_symbols() const { return symbols_.subscribe(); }

 private:
  rt::BroadcastSender<SyncMessage> tx_;
  rt::BroadcastSender<SymbolId> symbols_{kSymbolCapacity};
};

// True when `key` is the window's own label or one of its "label:…" keys; bytes are
// compared exactly, so "qx-win-10:left" is not a key of "qx-win-1".
bool key_of_window(std::string_view key, std::string_view label);

}  // namespace qx::app::sync
