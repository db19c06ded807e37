#include "shell/setup.hpp"

#include <cstdio>
#include <cstdlib>

#include "charts/chart_service.hpp"
#include "plans/plan_market_loop.hpp"
#include "plans/plan_monitor.hpp"
#include "plans/signal_delivery.hpp"
#include "platform/ids.hpp"
#include "platform/runtime.hpp"
#include "platform/window_labels.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/indicator_templates.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/runtime/sync.hpp"
#include "shell/adapter_registration.hpp"
#include "sources/sources.hpp"
#include "sync/sync_service.hpp"
#include "sync/watchlist_groups.hpp"
#include "workspace/drawing_service.hpp"

namespace qx::app {

namespace {

void warn(const std::string& text) { std::fprintf(stderr, "[Orvex] WARN: %s\n", text.c_str()); }

// The time limits and the plan feeds' hook are looked up at each use: a test sets its
// own after start-up. A hook set in the plan monitor's place comes first.
sources::SourceWiring source_wiring(App& app) {
  sources::SourceWiring w;
  w.timings = [&app] { return app.objects().source_timings.value_or(SourceTimings{}); };
  w.plan_feeds = [&app]() -> std::shared_ptr<PlanMonitorHook> {
    if (auto hook = app.objects().plan_monitor_hook.get()) return hook;
    return app.objects().plan_monitor.get();
  };
  w.emit = [&app](std::string_view name, std::string_view payload) { app.emit(name, payload); };
  return w;
}

// The notifier, window host and push options are looked up at each use: the shell sets
// the first two around set-up, a test may set all three afterwards.
SignalDeliveryWiring signal_wiring(App& app) {
  SignalDeliveryWiring w;
  w.runtime = &app.runtime();
  w.emit = [&app](std::string_view name, std::string_view payload, bool main_only) {
    app.emit(name, payload, main_only);
  };
  w.notifier = [&app] { return app.objects().notifier.get(); };
  w.window_host = [&app] { return app.objects().window_host.get(); };
  w.push_options = [&app] { return app.objects().push_options.value_or(PushOptions()); };
  return w;
}

// Builds the plan monitor over the hub and the store, with its signals delivered to the
// pages, the desktop, the journal and the push channels; loads the plans and starts
// their feeds. A store that cannot list them must not take the rest of the program
// down: the monitor starts without feeds, and the next save or reconciliation loads
// them again.
void start_plan_monitor(App& app, const std::shared_ptr<DataHub>& hub, const std::shared_ptr<sync::SyncService>& sync,
                        const std::shared_ptr<storage::Store>& store) {
  auto delivery = std::make_shared<SignalDelivery>(store, signal_wiring(app));
  delivery->listen_for_clicks();
  app.objects().signal_delivery.set(delivery);
  app.objects().plan_focus.set(delivery->focus());

  PlanMonitorParts parts;
  parts.store = store;
  parts.hub = hub;
  parts.sync_bus = std::static_pointer_cast<void>(sync->shared_bus());
  parts.sessions = hub_session_view(hub);
  parts.signal_sink = [delivery](HistoryItem item) { delivery->deliver(std::move(item)); };
  parts.history_recovered = [delivery](std::vector<HistoryItem> items) {
    delivery->history_recovered(std::move(items));
  };
  parts.executor = app.runtime().executor();
  parts.pool = &app.runtime().blocking();
  parts.clock = rt::system_clock();
  parts.market_loop = plan_market_loop();
  auto monitor = PlanMonitor::create(std::move(parts));
  if (auto loaded = reload_plan_monitor(*monitor); !loaded) {
    std::fprintf(stderr, "[Orvex] plan reconciliation: %s\n", loaded.error().message().c_str());
    app.note("trade plans could not be loaded at start: " + loaded.error().message());
  }
  // The settings commands reach it as the plan feeds' hook.
  app.objects().plan_monitor.set(monitor);
}

}  // namespace

tl::expected<std::shared_ptr<storage::Store>, platform::StartError> open_store_in(const std::filesystem::path& dir) {
  auto store = storage::open_store_in(dir);
  if (!store) return tl::unexpected(platform::StartError::store(store.error().message()));
  return std::move(*store);
}

tl::expected<void, platform::StartError> setup_app(App& app) {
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
    warn("storage unavailable: " + store.error().message());
    objects.startup.set(std::make_shared<StartupStorageError>(StartupStorageError{store.error().message()}));
    return {};
  }
  objects.startup.set(std::make_shared<StartupStorageError>());

  // A saved proxy that the transport refuses leaves the program without a proxy.
  if (auto proxy = (*store)->get_setting("network_proxy_url")) {
    if (auto applied = adapters::set_proxy_url(*proxy ? std::optional<std::string_view>(**proxy) : std::nullopt);
        !applied)
      warn("the saved network proxy was refused; running without a proxy");
  }

  // The hub's background tasks run on the application runtime, its store work on a pool
  // of the runtime's own: the hub's tasks hold the hub, so a pool the hub owned would go
  // on after the runtime's context, which its jobs complete onto, had gone. Two threads,
  // apart from the runtime's other blocking work.
  auto hub = build_data_hub(
      *store,
      [runtime = &app.runtime()](rt::Task<void> task) { return rt::spawn(runtime->executor(), std::move(task)); },
      &app.runtime().add_pool(2));

  // Subscription and live-stream owner ids and chart load generations: one counter.
  auto ids = std::make_shared<platform::IdSource>();
  auto sync = std::make_shared<sync::SyncService>(hub, ids, app.runtime());
  objects.sync.set(sync);
  objects.watchlists.set(std::make_shared<sync::WatchlistGroups>(*store, sync->shared_bus(), app.runtime()));
  objects.charts.set(std::make_shared<charts::ChartService>(
      hub, *store, ids,
      [runtime = &app.runtime()](rt::Task<void> task) { runtime->spawn_detached(std::move(task)); }));
  objects.sources.set(std::make_shared<sources::SourceService>(hub, *store, app.runtime(), source_wiring(app)));
  objects.drawings.set(std::make_shared<workspace::DrawingService>(*store, sync, app.runtime().blocking()));
  objects.indicator_templates.set(std::make_shared<IndicatorTemplates>(*store, hub->clock_ptr()));
  objects.window_labels.set(std::make_shared<platform::WindowLabels>());

  // The plan monitor loads the stored plans and starts their feeds; a store that cannot
  // list them is reported and retried later rather than ending the program.
  start_plan_monitor(app, hub, sync, *store);

  objects.store.set(*store);
  objects.hub.set(hub);
  return {};
}

DataDirResolution resolve_data_dir() {
  constexpr const char* kIdentifier = "com.orvex.terminal";
  if (const char* dir = std::getenv("ORVEX_DATA_DIR"); dir && *dir) return {std::filesystem::path(dir), {}};
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/')
    return {std::filesystem::path(xdg) / kIdentifier, {}};
  if (const char* home = std::getenv("HOME"); home && *home)
    return {std::filesystem::path(home) / ".local" / "share" / kIdentifier, {}};
  return {std::nullopt, "the application data folder cannot be resolved: neither XDG_DATA_HOME nor HOME is set"};
}

}  // namespace qx::app
