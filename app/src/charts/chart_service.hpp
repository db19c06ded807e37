#pragma once
// The charts of every pane: their sessions (bars, meta, indicator state) and live
// subscriptions, and what loading them needs: the data hub, the store (custom
// indicators, the market cache) and the id counter that orders loads. Built once by
// set-up; the chart commands run on it.
//
//   auto charts = std::make_shared<ChartService>(hub, store, ids, windows, spawn);
//   auto gen = reset_chart_session(*charts, "w1:p1");    // a new load starts
//   charts->release_window("w1");                         // the window went

#include <cstdint>
#include <functional>
#include <memory>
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
class WindowSessions;
}  // namespace qx::platform

namespace qx::app::charts {

class ChartSessionRegistry;
class LiveStreamRegistry;

// Starts a task of its own on the application runtime (live forwarders, refreshes).
using Spawn = std::function<void(rt::Task<void>)>;

class ChartService {
 public:
  // Live streams connect through the hub's own live streams.
  ChartService(std::shared_ptr<DataHub> hub, std::shared_ptr<storage::Store> store,
               std::shared_ptr<platform::IdSource> ids, std::shared_ptr<platform::WindowSessions> windows,
               Spawn spawn);
  ~ChartService();
  ChartService(const ChartService&) = delete;
  ChartService& operator=(const ChartService&) = delete;

  const std::shared_ptr<DataHub>& hub() const { return hub_; }
  const std::shared_ptr<storage::Store>& store() const { return store_; }
  const std::shared_ptr<ChartSessionRegistry>& sessions() const { return sessions_; }
  const std::shared_ptr<LiveStreamRegistry>& live_streams() const { return live_streams_; }
  // What each window holds; a pane's session is registered there when its window first
  // loads, so a window that goes takes its panes' sessions and streams with it.
  const std::shared_ptr<platform::WindowSessions>& windows() const { return windows_; }

  const Spawn& spawn() const { return spawn_; }

  // Load generations and live-stream owners share the pages' one id counter.
  std::uint64_t take_id();

  // Closes the pane's live stream and drops its session: loads still in flight for it
  // fail with "chart session closed".
  void close_pane(const std::string& key);
  // The same for every pane of the window `label`.
  void release_window(std::string_view label);

 private:
  std::shared_ptr<DataHub> hub_;
  std::shared_ptr<storage::Store> store_;
  std::shared_ptr<platform::IdSource> ids_;
  std::shared_ptr<platform::WindowSessions> windows_;
  Spawn spawn_;
  std::shared_ptr<ChartSessionRegistry> sessions_;
  std::shared_ptr<LiveStreamRegistry> live_streams_;
};

}  // namespace qx::app::charts
