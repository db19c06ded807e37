#pragma once
// What the program's parts share, each under its own name: set-up and the shell set
// them, commands and services read them. A slot keeps the first object set in it, so a
// stand-in a test sets before start-up wins over the program's own; reads and writes may
// come from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

namespace qx {
class DataHub;
class IndicatorTemplates;
}
namespace qx::storage {
class Store;
}
namespace qx::platform {
class Notifier;
class PageNotifier;
class UrlOpener;
class WindowHost;
class WindowLabels;
}  // namespace qx::platform
namespace qx::app::charts {
class ChartService;
}
namespace qx::app::sources {
class SourceService;
}
namespace qx::app::sync {
class SyncService;
class WatchlistGroups;
}  // namespace qx::app::sync
namespace qx::app::workspace {
class DrawingService;
}

namespace qx::app {

class PlanMonitor;
class PlanMonitorHook;
struct PendingPlanFocus;
class SignalDelivery;
struct PushOptions;
struct ReleaseSource;
struct RevealTools;
struct SourceTimings;

// The start-up storage outcome: no text when the database opened, else the reason.
struct StartupStorageError {
  std::optional<std::string> reason;
};

// Files saved for the user since start-up: the only ones that may be revealed.
struct DownloadRegistry {
  std::mutex mutex;
  std::unordered_set<std::string> paths;  // guarded by mutex
};

template <class T>
class Shared {
 public:
  // True when `obj` was taken; false when the slot already held one (which stays).
  bool set(std::shared_ptr<T> obj) {
    std::lock_guard lock(mutex_);
    if (obj_) return false;
    obj_ = std::move(obj);
    return true;
  }

  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return obj_;
  }

  // A copy of the object, or `fallback` while the slot is empty (settings that tests
  // replace and the program leaves at their defaults).
  T value_or(T fallback) const {
    std::lock_guard lock(mutex_);
    return obj_ ? *obj_ : std::move(fallback);
  }

  // Lets the object go, outside the lock: its destructor may wake tasks that read slots.
  void reset() {
    std::shared_ptr<T> gone;
    std::lock_guard lock(mutex_);
    gone.swap(obj_);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> obj_;
};

struct AppObjects {
  // Set-up: the database and the services built on it. A program whose database did
  // not open has the start-up report and the download registry only; set-up sets the
  // hub last, so a hub means the rest is there.
  Shared<StartupStorageError> startup;
  Shared<DownloadRegistry> downloads;
  Shared<storage::Store> store;
  // Every built-in market adapter behind one hub; also held by background tasks.
  Shared<DataHub> hub;
  Shared<charts::ChartService> charts;
  Shared<sources::SourceService> sources;
  // The windows kept in step, and the watchlist panel's groups.
  Shared<sync::SyncService> sync;
  Shared<sync::WatchlistGroups> watchlists;
  // The chart drawings and the order of their changes; the indicator templates.
  Shared<workspace::DrawingService> drawings;
  Shared<IndicatorTemplates> indicator_templates;
  // The labels of detached windows.
  Shared<platform::WindowLabels> window_labels;

  // The plans: the monitor, the hook the source settings reset the plan feeds through
  // (a test's counting hook comes first), the signal delivery with the record a click
  // asked "main" to show, and the push options (a test's stand-in servers).
  Shared<PlanMonitor> plan_monitor;
  Shared<PlanMonitorHook> plan_monitor_hook;
  Shared<SignalDelivery> signal_delivery;
  Shared<PendingPlanFocus> plan_focus;
  Shared<PushOptions> push_options;

  // The platform the shell started on.
  Shared<platform::Notifier> notifier;
  Shared<platform::PageNotifier> page_notifier;
  Shared<platform::WindowHost> window_host;
  Shared<platform::UrlOpener> url_opener;

  // Stand-ins and time limits the tests set; without them the defaults hold.
  Shared<ReleaseSource> release_source;
  Shared<RevealTools> reveal_tools;
  Shared<SourceTimings> source_timings;

  // Lets every object go, the services before what they were built on.
  void clear() {
    source_timings.reset();
    reveal_tools.reset();
    release_source.reset();
    url_opener.reset();
    window_host.reset();
    page_notifier.reset();
    notifier.reset();
    push_options.reset();
    plan_focus.reset();
    signal_delivery.reset();
    plan_monitor_hook.reset();
    plan_monitor.reset();
    window_labels.reset();
    indicator_templates.reset();
    drawings.reset();
    watchlists.reset();
    sync.reset();
    sources.reset();
    charts.reset();
    hub.reset();
    store.reset();
    downloads.reset();
    startup.reset();
  }
};

}  // namespace qx::app
