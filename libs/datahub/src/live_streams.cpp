/*
 * Keeps the table of open live streams behind one mutex and hands out a connect semaphore per key.
 * Counting and dropping take the mutex for their whole walk.
 */
#include "qx/datahub/live_streams.hpp"

namespace qx {

std::size_t LiveConnectKeyHash::operator()(const LiveConnectKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.source_key);
  h = hash_combine(h, std::hash<SymbolId>{}(k.symbol));
  return hash_combine(h, std::hash<Timeframe>{}(k.timeframe));
}

std::size_t LiveStreamTable::active_count() const {
  std::lock_guard lock(m_);
  return streams_.size();
}

std::map<std::string, std::uint64_t> LiveStreamTable::count_by_provider() const {
  std::map<std::string, std::uint64_t> counts;
  std::lock_guard lock(m_);
  // A provider's count starts at zero on first sight, so one without streams is absent from the
  // map.
  for (const auto& [key, _] : streams_) ++counts[key.provider_id];
  return counts;
}

void LiveStreamTable::drop_if(const std::function<bool(const LiveConnectKey&)>& matches) {
  // Locals die in reverse order, so declaring this before the lock lets the mutex go first.
  std::vector<std::shared_ptr<LiveStreamEntry>> dropped;  // released after the lock
  std::lock_guard lock(m_);
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (matches(it->first)) {
      dropped.push_back(std::move(it->second));
      it = streams_.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<rt::Semaphore> LiveStreamTable::connect_lock(const LiveConnectKey& key) {
  return connect_locks_.get_or_insert(key, [] { return std::make_shared<rt::Semaphore>(1); });
}

}  // namespace qx
