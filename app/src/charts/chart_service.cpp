#include "charts/chart_service.hpp"

#include "charts/chart_sessions.hpp"
#include "charts/live_chart_stream.hpp"
#include "platform/ids.hpp"
#include "platform/window_sessions.hpp"

namespace qx::app::charts {

ChartService::ChartService(std::shared_ptr<DataHub> hub, std::shared_ptr<storage::Store> store,
                           std::shared_ptr<platform::IdSource> ids, std::shared_ptr<platform::WindowSessions> windows,
                           Spawn spawn)
    : hub_(std::move(hub)),
      store_(std::move(store)),
      ids_(std::move(ids)),
      windows_(std::move(windows)),
      spawn_(std::move(spawn)),
      sessions_(std::make_shared<ChartSessionRegistry>()),
      live_streams_(std::make_shared<LiveStreamRegistry>()) {
  live_streams_->set_connector(hub_live_connector());
}

ChartService::~ChartService() = default;

std::uint64_t ChartService::take_id() { return ids_->take(); }

void ChartService::close_pane(const std::string& key) {
  live_streams_->close(key, take_id());
  auto removed = sessions_->remove(key);
  removed.reset();
}

void ChartService::release_window(std::string_view label) {
  const std::string window(label);
  // One id nobody holds takes over every live key of the window, so a subscription
  // still connecting for one of them discards its stream.
  const auto fresh = take_id();
  const auto keys = sessions_->keys_of_window(window);
  for (const auto& key : keys) live_streams_->close(key, fresh);
  for (const auto& key : keys) sessions_->remove(key);
}

}  // namespace qx::app::charts
