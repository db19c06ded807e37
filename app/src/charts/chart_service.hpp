#pragma once
// The charts of every pane: their sessions (bars, meta, indicator state) and live
// subscriptions, and what loading them needs: the data hub, the store (custom
// indicators, the market cache) and the id counter that orders loads. Built once by
// set-up; the chart commands run on it.
//
//   auto charts = std::make_shared<ChartService>(hub, store, ids, spawn);
//   charts->hold(page.serial(), key);                     // the page's pane
//   auto gen = reset_chart_session(*charts, key);        // a new load starts
//   charts->release_page(page.serial());                  // the page went
//
// Nothing a page held outlives it, whatever the order of its loads, its closes and its
// going: a session or live stream is made for a pane only while a page holds the pane,
// checked under the lock that closing the pane and releasing the page take. A load or
// subscription takes hold of its pane as it starts; a close lets go, and the page's calls
// about one pane run one after another in the order it sent them (the dispatcher's
// lanes), so the only call that can take hold of a closed pane is one the page sent after
// the close. A page released before a call of its took its pane is released again once
// that call has answered (the dispatcher gives back what a closed page's call took).
// A load whose session is replaced (the pane's next load) or dropped (its close, its
// page's release) is ended through the session's `LoadEnd`: it stops where it waits and
// answers at once, so nothing of a pane the user left keeps the source busy.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "qx/runtime/task.hpp"

namespace qx {
class DataHub;
}
namespace qx::storage {
class Store;
}
namespace qx::platform {
class IdSource;
}  // namespace qx::platform

namespace qx::app::charts {

struct ChartSession;
class ChartSessionRegistry;
class LiveStreamRegistry;

// Starts a task of its own on the application runtime (live forwarders, refreshes).
using Spawn = std::function<void(rt::Task<void>)>;

// Told once a call has taken its place in its pane: a load its generation, a live
// subscription its stream's ownership, an indicator computation its generation. What
// the page sends after it about the pane may start from then on, without waiting for its
// answer: the place taken makes a later load, close or end of the pane stand over it.
using Placed = std::function<void()>;

// How a load orders itself against the page's changes of the sources' settings. It starts
// after the changes the page sent before it; it tells `taken` once it has taken the source
// it answers from, and a change the page sent after it may start from then on.
// `overtaken` answers whether one has been let start: a source the load then finds
// changed is the page's later word, and the load answers from the source it took rather
// than failing for it.
struct SourceTurn {
  Placed taken;
  std::function<bool()> overtaken;

  void take() const {
    if (taken) taken();
  }
  bool was_overtaken() const { return overtaken && overtaken(); }
};

class ChartService {
 public:
  // Live streams connect through the hub's own live streams.
  ChartService(std::shared_ptr<DataHub> hub, std::shared_ptr<storage::Store> store,
               std::shared_ptr<platform::IdSource> ids, Spawn spawn);
  ~ChartService();
  ChartService(const ChartService&) = delete;
  ChartService& operator=(const ChartService&) = delete;

  const std::shared_ptr<DataHub>& hub() const { return hub_; }
  const std::shared_ptr<storage::Store>& store() const { return store_; }
  const std::shared_ptr<ChartSessionRegistry>& sessions() const { return sessions_; }
  const std::shared_ptr<LiveStreamRegistry>& live_streams() const { return live_streams_; }
  const Spawn& spawn() const { return spawn_; }

  // Load generations and live-stream owners share the pages' one id counter.
  std::uint64_t take_id();

  // The key under which a page's pane is kept: the page (`Page::serial`) and the key it
  // gave. Browser tabs of one window share its label and make the same pane keys (a
  // compare overlay's is its pane's and its symbol), so one tab's load must not
  // supersede another's, nor its end take another's charts along.
  static std::string page_pane_key(std::uint64_t page, std::string_view key);
  // The page holds the pane `key` (a page pane key: it begins with the page's serial, so
  // no other page can hold it), its session and its live stream, from now on.
  void hold(std::uint64_t page, const std::string& key);
  // Puts `session` under the pane, replacing its previous one, while a page holds the
  // pane; false, and nothing stored, once the pane was closed or its page released.
  bool open_session(const std::string& key, std::shared_ptr<ChartSession> session);
  // Makes `id` the owner of the pane's live key on the same terms.
  bool own_live_stream(const std::string& key, std::uint64_t id);
  // Closes the pane's live stream, drops its session and lets go of the pane: from then
  // on no session or live stream is made for it until a call takes hold of it again
  // (`hold`), and work still in flight for it fails with "chart session closed".
  void close_pane(const std::string& key);
  // close_pane for every pane the page holds.
  void release_page(std::uint64_t page);
  // The panes the page holds (tests).
  std::set<std::string> panes_of_page_for_testing(std::uint64_t page) const;

 private:
  std::shared_ptr<DataHub> hub_;
  std::shared_ptr<storage::Store> store_;
  std::shared_ptr<platform::IdSource> ids_;
  Spawn spawn_;
  std::shared_ptr<ChartSessionRegistry> sessions_;
  std::shared_ptr<LiveStreamRegistry> live_streams_;
  // Taken before the registries' own locks, never while one of them is held.
  mutable std::mutex holders_mutex_;
  std::map<std::uint64_t, std::set<std::string>> panes_of_page_;  // guarded by holders_mutex_
  std::map<std::string, std::uint64_t> page_of_pane_;             // guarded by holders_mutex_
};

}  // namespace qx::app::charts
