#pragma once
// The per-window tables that keep the windows in step, each behind its own mutex, and
// the sync bus itself. The sync service holds one of each, shared, so that a forwarding
// task can outlive the command that started it.
//
//   auto id = ids.take();
//   auto [stop, stopped] = rt::oneshot<bool>();
//   PageKey key{page.serial(), "qx-win-1"};
//   quote_watchers.replace(key, id, std::move(stop));   // fires the old stop
//   ... later, from the task that carries `id`:
//   quote_watchers.remove_owned(key, id);
//
// Every entry is filed under the page that made it as well as under the id the page
// gave: browser tabs of one window share their label, and the ids pages derive from it,
// so one tab must neither take over nor end what another holds.
//
// A table whose holder left by an exception while changing it is poisoned: it is not
// trusted again, and every later use reports that instead of reading it.

#include <compare>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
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

// A page's own name for something it holds: its window id, a watcher id. `page` is the
// page's serial (`Page::serial`).
struct PageKey {
  std::uint64_t page = 0;
  std::string id;
  auto operator<=>(const PageKey&) const = default;
};

struct Subscription {
  Subscription(std::uint64_t id, StopSender stop) : id(id), stop(std::move(stop)) {}
  std::uint64_t id;
  StopSender stop;
};

// Key (a page's window id or watcher id) -> its one current subscription.
class SubscriberTable : public LockedTable<std::map<PageKey, Subscription>> {
 public:
  // Inserts key -> (id, stop), firing the stop of the entry it replaces. False when
  // poisoned (nothing changed).
  bool replace(const PageKey& key, std::uint64_t id, StopSender stop);
  // Without `id` removes the key's entry; with one only an entry holding that id. A
  // removed entry's stop is fired. True when an entry was removed; nullopt when
  // poisoned.
  std::optional<bool> remove(const PageKey& key, std::optional<std::uint64_t> id);
  // The exit step of a task: removes the key's entry only while it still holds `id`.
  // True when removed.
  bool remove_owned(const PageKey& key, std::uint64_t id);
  // The keys of the page; empty when poisoned.
  std::vector<PageKey> keys_of_page(std::uint64_t page);
  // The id of the key's entry (none without one or when poisoned).
  std::optional<std::uint64_t> id_of(const PageKey& key);
};

// The entries of `page` in a table keyed by PageKey, in key order.
template <class Map>
auto page_range(Map& table, std::uint64_t page) {
  auto from = table.lower_bound(PageKey{page, {}});
  auto to = from;
  while (to != table.end() && to->first.page == page) ++to;
  return std::make_pair(from, to);
}

// A page's window id -> (pane id -> the link group whose other windows mirror its
// crosshair).
class CrosshairOwners : public LockedTable<std::map<PageKey, std::map<std::string, LinkGroup>>> {};

// A page's window id -> ((pane id, drawing id) -> the drawing's symbol): unsaved previews
// that other windows are showing.
class DrawingPreviews
    : public LockedTable<std::map<PageKey, std::map<std::pair<std::string, std::string>, SymbolId>>> {};

// A page's watcher id -> the generation of its viewport now in force.
class WatcherViewports : public LockedTable<std::map<PageKey, std::uint64_t>> {};

// The serial of no page (serials start at 1): a message published with it reaches
// every page.
inline constexpr std::uint64_t kNoPage = 0;

// A message on the bus with the page that published it. The message names only a
// window, which browser tabs share, so the page is what keeps a tab from hearing its
// own echo while it hears the other tabs of its window. It travels as its text, written
// once when it is published and shared by every page that hears it and by the ring that
// keeps it: a record (a batch's drawings) costs several times its text, and a copy of it
// for each page many times that.
struct PublishedSync {
  std::uint64_t page = kNoPage;
  std::string source;                       // the window that published it
  std::shared_ptr<const std::string> text;  // none when it cannot be written (see encode_sync_message_json_checked)
};

// Where a change came from: the page that asked, and the window id it gave (the empty
// text when it gave none; then every page hears of the change, the asking one too).
struct ChangeSource {
  std::uint64_t page = kNoPage;
  std::string window;
};

// The broadcast between windows: 2048 messages deep, never waiting for a reader; a
// reader that falls further behind loses its oldest messages and reads on.
class SyncBus {
 public:
  static constexpr std::size_t kCapacity = 2048;
  SyncBus() : tx_(kCapacity) {}

  // `page` published it (kNoPage for none). Dropped when nobody listens; never fails
  // and never waits.
  void publish(std::uint64_t page, const SyncMessage& message) {
    if (tx_.receiver_count() == 0) return;  // written for nobody
    auto text = encode_sync_message_json_checked(message);
    tx_.send(PublishedSync{page, sync_message_source(message),
                           text ? std::make_shared<const std::string>(std::move(*text)) : nullptr});
  }
  // A message already written (none: it could not be, and the pages that would hear it
  // stop hearing the bus, as for a message that does not write), from window `source`.
  void publish_text(std::uint64_t page, std::string source, std::shared_ptr<const std::string> text) {
    tx_.send(PublishedSync{page, std::move(source), std::move(text)});
  }
  // Sees only what is published from now on.
  rt::BroadcastReceiver<PublishedSync> subscribe() const { return tx_.subscribe(); }
  std::size_t receiver_count() const { return tx_.receiver_count(); }

  // The symbol whose stored drawings just changed, for the plan feeds that read lines
  // of them. Like `publish`, dropped when nobody listens; a receiver that falls more
  // than kSymbolCapacity behind is told it lagged and rebuilds as for its own symbol.
  static constexpr std::size_t kSymbolCapacity = 32;
  void publish_symbol(SymbolId symbol) { symbols_.send(std::move(symbol)); }
  rt::BroadcastReceiver<SymbolId> subscribe_symbols() const { return symbols_.subscribe(); }

 private:
  rt::BroadcastSender<PublishedSync> tx_;
  rt::BroadcastSender<SymbolId> symbols_{kSymbolCapacity};
};

}  // namespace qx::app::sync
