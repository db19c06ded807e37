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
  page_of_pane_.try_emplace(key, page);
  panes_of_page_[page].insert(key);
}

bool ChartService::open_session(const std::string& key, std::shared_ptr<ChartSession> session) {
  SessionPtr replaced;
  {
    std::lock_guard lock(holders_mutex_);
    if (!page_of_pane_.contains(key)) return false;
    replaced = sessions_->insert(key, std::move(session));
  }
  // Nobody waits for the replaced session's load any more; it stops where it waits.
  if (replaced) replaced->load_end->end(ChartError::superseded(kLoadSuperseded));
  return true;
}

bool ChartService::own_live_stream(const std::string& key, std::uint64_t id) {
  std::lock_guard lock(holders_mutex_);
  if (!page_of_pane_.contains(key)) return false;
  live_streams_->register_owner(key, id);
  return true;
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
  // No session or owner can be made for the pane any more; what was made before goes.
  live_streams_->close(key);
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
  // As for close_pane: a subscription still connecting for one of the panes finds no
  // owner and discards its stream; a load still running finds no session.
  for (const auto& key : keys) live_streams_->close(key);
  for (const auto& key : keys) sessions_->remove(key);
}

std::set<std::string> ChartService::panes_of_page_for_testing(std::uint64_t page) const {
  std::lock_guard lock(holders_mutex_);
  auto it = panes_of_page_.find(page);
  return it == panes_of_page_.end() ? std::set<std::string>() : it->second;
}

}  // namespace qx::app::charts
