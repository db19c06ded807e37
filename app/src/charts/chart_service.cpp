#include "charts/chart_service.hpp"

#include "charts/chart_sessions.hpp"
#include "charts/live_chart_stream.hpp"
#include "platform/ids.hpp"

namespace qx::app::charts {

ChartService::ChartService(std::shared_ptr<DataHub> hub, std::shared_ptr<storage::Store> store,
                           std::shared_ptr<platform::IdSource> ids, Spawn spawn)
    : hub_(std::move(hub)),
      store_(std::move(store)),
      ids_(std::move(ids)),
      spawn_(std::move(spawn)),
      sessions_(std::make_shared<ChartSessionRegistry>()),
      live_streams_(std::make_shared<LiveStreamRegistry>()) {
  live_streams_->set_connector(hub_live_connector());
}

ChartService::~ChartService() = default;

std::uint64_t ChartService::take_id() { return ids_->take(); }

std::string ChartService::page_pane_key(std::uint64_t page, std::string_view key) {
  std::string out = std::to_string(page);
  out += '/';
  out += key;
  return out;
}

void ChartService::hold(std::uint64_t page, const std::string& key) {
  std::lock_guard lock(holders_mutex_);
  auto [it, fresh] = page_of_pane_.try_emplace(key, page);
  if (!fresh && it->second != page) {
    if (auto before = panes_of_page_.find(it->second); before != panes_of_page_.end()) {
      before->second.erase(key);
      if (before->second.empty()) panes_of_page_.erase(before);
    }
    it->second = page;
  }
  panes_of_page_[page].insert(key);
}

void ChartService::close_pane(const std::string& key) {
  {
    std::lock_guard lock(holders_mutex_);
    if (auto it = page_of_pane_.find(key); it != page_of_pane_.end()) {
      if (auto panes = panes_of_page_.find(it->second); panes != panes_of_page_.end()) {
        panes->second.erase(key);
        if (panes->second.empty()) panes_of_page_.erase(panes);
      }
      page_of_pane_.erase(it);
    }
  }
  live_streams_->close(key, take_id());
  auto removed = sessions_->remove(key);
  removed.reset();
}

void ChartService::release_page(std::uint64_t page) {
  std::set<std::string> keys;
  {
    std::lock_guard lock(holders_mutex_);
    auto it = panes_of_page_.find(page);
    if (it == panes_of_page_.end()) return;
    keys = std::move(it->second);
    panes_of_page_.erase(it);
    for (const auto& key : keys) page_of_pane_.erase(key);
  }
  // One id nobody holds takes over every live key of the page, so a subscription still
  // connecting for one of them discards its stream.
  const auto fresh = take_id();
  for (const auto& key : keys) live_streams_->close(key, fresh);
  for (const auto& key : keys) sessions_->remove(key);
}

std::set<std::string> ChartService::panes_of_page_for_testing(std::uint64_t page) const {
  std::lock_guard lock(holders_mutex_);
  auto it = panes_of_page_.find(page);
  return it == panes_of_page_.end() ? std::set<std::string>() : it->second;
}

}  // namespace qx::app::charts
