#include "shell/setup.hpp"

#include <cstdio>

#include "charts/chart_service.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/ids.hpp"
#include "platform/runtime.hpp"
#include "platform/window_sessions.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/runtime/sync.hpp"
#include "shell/adapter_registration.hpp"
#include "sources/sources.hpp"
#include "sync/sync_service.hpp"
#include "sync/watchlist_groups.hpp"

namespace qx::app {

namespace {

void warn(const std::string& text) { std::fprintf(stderr, "[Orvex] WARN: %s\n", text.c_str()); }

// The time limits and the plan feeds' hook are looked up at each use: a test sets its
// own after start-up. A hook set in the plan monitor's place comes first.
sources::SourceWiring source_wiring(App& app) {
  sources::SourceWiring w;
  w.timings = [&app] {
    auto t = app.objects().source_timings.get();
    return t ? *t : SourceTimings{};
  };
  w.plan_feeds = [&app]() -> std::shared_ptr<PlanMonitorHook> {
    if (auto hook = app.objects().plan_monitor_hook.get()) return hook;
    return app.objects().plan_monitor.get();
  };
  w.emit = [&app](std::string_view name, std::string_view payload) { app.emit(name, payload); };
  return w;
}

}  // namespace

tl::expected<std::shared_ptr<storage::Store>, std::string> open_store_in(const std::filesystem::path& dir) {
  return storage::open_store_in(dir);
}

tl::expected<void, std::string> setup_app(App& app) {
  auto& objects = app.objects();
  objects.downloads.set(std::make_shared<DownloadRegistry>());

  const auto& dir = app.options().data_dir;
  if (!dir) {
    warn("storage unavailable: " + app.options().data_dir_error);
    objects.startup.set(std::make_shared<StartupStorageError>(StartupStorageError{app.options().data_dir_error}));
    return {};
  }
  auto store = open_store_in(*dir);
  if (!store) {
    warn("storage unavailable: " + store.error());
    objects.startup.set(std::make_shared<StartupStorageError>(StartupStorageError{store.error()}));
    return {};
  }
  objects.startup.set(std::make_shared<StartupStorageError>());

  // A saved proxy that the transport refuses leaves the program without a proxy.
  if (auto proxy = (*store)->get_setting("network_proxy_url")) {
    if (auto applied = adapters::set_proxy_url(*proxy ? std::optional<std::string_view>(**proxy) : std::nullopt);
        !applied)
      warn("the saved network proxy was refused; running without a proxy");
  }

  // The hub's background tasks run on the application runtime.
  auto hub = build_data_hub(*store, [runtime = &app.runtime()](rt::Task<void> task) {
    return rt::spawn(runtime->executor(), std::move(task));
  });

  // Subscription and live-stream owner ids and chart load generations: one counter.
  auto ids = std::make_shared<platform::IdSource>();
  auto windows = std::make_shared<platform::WindowSessions>();
  auto sync = std::make_shared<sync::SyncService>(hub, ids, app.runtime());
  objects.sync.set(sync);
  objects.watchlists.set(std::make_shared<sync::WatchlistGroups>(*store, sync->shared_bus(), app.runtime()));
  objects.charts.set(std::make_shared<charts::ChartService>(hub, *store, ids, windows));
  objects.sources.set(std::make_shared<sources::SourceService>(hub, *store, app.runtime(), source_wiring(app)));
  objects.drawing_writes.set(std::make_shared<rt::Semaphore>(1));
  objects.window_sessions.set(windows);

  // The plan monitor loads the stored plans and starts their feeds; a store that cannot
  // list them is reported and retried later rather than ending the program.
  start_plan_monitor(app, hub, sync, *store);

  objects.store.set(*store);
  objects.hub.set(hub);
  return {};
}

}  // namespace qx::app
