#include "shell/app_state.hpp"

#include "charts/chart_sessions.hpp"
#include "charts/live_chart_stream.hpp"

#include "qx/datahub/hub.hpp"
#include "qx/runtime/sync.hpp"
#include "shell/adapter_registration.hpp"

namespace qx::app {

std::shared_ptr<AppState> AppState::create(std::shared_ptr<storage::Store> store,
                                           std::function<rt::TaskHandle(rt::Task<void>)> spawn) {
  auto s = std::make_shared<AppState>();
  // Every interface is a view of the one store, sharing its ownership.
  s->market_cache = store;
  s->drawing_store = store;
  s->drawing_asset_store = store;
  s->watchlist_store = store;
  s->layout_store = store;
  s->store = std::move(store);
  s->drawing_write_lock = std::make_shared<rt::Semaphore>(1);
  s->chart_sessions = std::make_shared<charts::ChartSessionRegistry>();
  s->live_streams = std::make_shared<charts::LiveStreamRegistry>();
  s->live_streams->set_connector(charts::hub_live_connector());
  // The registry is complete before the hub takes it over; building the hub starts no
  // task.
  SourceRegistry registry;
  register_builtin_adapters(registry, default_adapter_factory(spawn));
  HubEnvironment env;
  env.spawn = std::move(spawn);
  s->hub = DataHub::create(std::move(registry), s->market_cache, std::move(env));
  return s;
}

}  // namespace qx::app
