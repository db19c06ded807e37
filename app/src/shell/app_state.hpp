#pragma once
// The application state that most commands receive as `state`: the data hub, the
// store's interfaces, the id counters and the locks that commands share. Built once at set-up, after the
// database opened; never rebuilt.

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ids.hpp"
#include "qx/runtime/task.hpp"
#include "qx/runtime/task_handle.hpp"
#include "qx/storage/store.hpp"
#include "shell/window_sessions.hpp"

namespace qx {
class DataHub;
}
namespace qx::rt {
class Semaphore;
}

namespace qx::app::charts {
class ChartSessionRegistry;
class LiveStreamRegistry;
}

namespace qx::app::sync {
class SyncService;
class WatchlistGroups;
}  // namespace qx::app::sync

namespace qx::app {

struct AppState {
  // Every built-in market adapter behind one hub; also held by background tasks.
  std::shared_ptr<DataHub> hub;
  std::shared_ptr<storage::MarketCache> market_cache;
  std::shared_ptr<storage::DrawingStore> drawing_store;
  std::shared_ptr<storage::DrawingAssetStore> drawing_asset_store;
  std::shared_ptr<storage::WatchlistStore> watchlist_store;
  std::shared_ptr<storage::LayoutStore> layout_store;
  // Lets the indicator catalog and computation read stored custom indicators.
  std::shared_ptr<storage::Store> store;
  // Drawing writes run one at a time; a waiting writer does not block a worker.
  std::shared_ptr<rt::Semaphore> drawing_write_lock;

  // The chart state of every pane, by session key, and the panes' live subscriptions.
  std::shared_ptr<charts::ChartSessionRegistry> chart_sessions;
  std::shared_ptr<charts::LiveStreamRegistry> live_streams;

  // The windows kept in step and the watchlist panel's groups; built by set-up, which
  // has the runtime they run on.
  std::shared_ptr<sync::SyncService> sync;
  std::shared_ptr<sync::WatchlistGroups> watchlist_groups;

  // Subscription and live-stream owner ids (and chart load generations): the first is 1.
  std::shared_ptr<platform::IdSource> ids = std::make_shared<platform::IdSource>();
  // Detached chart windows are "qx-win-1", "qx-win-2", …
  std::atomic<std::uint64_t> next_window_number{1};

  // What each window holds, given back when the window is destroyed.
  std::shared_ptr<WindowSessions> window_sessions = std::make_shared<WindowSessions>();
  // The plan monitor's count of active plans (enabled, not finished), read without a
  // lock when "main" is closed; negative while no plan monitor runs.
  std::atomic<std::int64_t> active_plans{-1};
  std::optional<std::size_t> active_plan_count() const {
    const auto n = active_plans.load();
    return n < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(n));
  }

  // `spawn` starts the hub's background tasks (watchlist loops, connection checks, live
  // streams) on the application runtime; without one the hub starts none.
  static std::shared_ptr<AppState> create(std::shared_ptr<storage::Store> store,
                                          std::function<rt::TaskHandle(rt::Task<void>)> spawn = {});

  std::uint64_t take_id() { return ids->take(); }
  std::string take_window_label() { return "qx-win-" + std::to_string(next_window_number.fetch_add(1)); }
};

}  // namespace qx::app
