#include "charts/live_chart_stream.hpp"

namespace qx::app::charts {

// Every operation moves the released handle out of the map and lets it go after the
// lock is dropped: releasing a stream may run its owner's cancel work.

void LiveStreamRegistry::register_owner(const std::string& key, std::uint64_t id) {
  std::shared_ptr<void> released;
  {
    std::lock_guard lock(mutex_);
    owners_[key] = id;
    if (auto it = streams_.find(key); it != streams_.end()) {
      released = std::move(it->second.handle);
      streams_.erase(it);
    }
    ++subscription_counts_[key];
  }
}

bool LiveStreamRegistry::store(const std::string& key, std::uint64_t id, std::shared_ptr<void> handle) {
  std::shared_ptr<void> released;
  {
    std::lock_guard lock(mutex_);
    auto it = owners_.find(key);
    if (it == owners_.end() || it->second != id) {
      released = std::move(handle);
      return false;
    }
    auto& slot = streams_[key];
    released = std::move(slot.handle);
    slot.handle = std::move(handle);
    slot.id = id;
  }
  return true;
}

void LiveStreamRegistry::forwarder_ended(const std::string& key, std::uint64_t id) {
  std::shared_ptr<void> released;
  std::lock_guard lock(mutex_);
  if (auto it = streams_.find(key); it != streams_.end() && it->second.id == id) {
    released = std::move(it->second.handle);
    streams_.erase(it);
    // The stream that ended on its own was the key's last: its ownership goes with it.
    if (auto o = owners_.find(key); o != owners_.end() && o->second == id) {
      owners_.erase(o);
      subscription_counts_.erase(key);
    }
  }
}

void LiveStreamRegistry::unsubscribe(const std::string& key, std::optional<std::uint64_t> id) {
  std::shared_ptr<void> released;
  std::lock_guard lock(mutex_);
  auto it = owners_.find(key);
  if (id && (it == owners_.end() || it->second != *id)) return;
  if (it != owners_.end()) owners_.erase(it);
  subscription_counts_.erase(key);
  if (auto s = streams_.find(key); s != streams_.end()) {
    released = std::move(s->second.handle);
    streams_.erase(s);
  }
}

void LiveStreamRegistry::close(const std::string& key) {
  std::shared_ptr<void> released;
  std::lock_guard lock(mutex_);
  // A closed key keeps no entry at all: a subscription still connecting for it finds no
  // owner (which is not its id) and discards its stream, and a pane that is opened and
  // closed all day leaves nothing behind.
  owners_.erase(key);
  subscription_counts_.erase(key);
  if (auto s = streams_.find(key); s != streams_.end()) {
    released = std::move(s->second.handle);
    streams_.erase(s);
  }
}

void LiveStreamRegistry::set_connector(LiveConnector c) {
  std::lock_guard lock(mutex_);
  connector_ = std::move(c);
}

LiveConnector LiveStreamRegistry::connector() const {
  std::lock_guard lock(mutex_);
  return connector_;
}

std::optional<std::uint64_t> LiveStreamRegistry::owner(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = owners_.find(key);
  if (it == owners_.end()) return std::nullopt;
  return it->second;
}

bool LiveStreamRegistry::has_stream(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return streams_.count(key) > 0;
}

std::size_t LiveStreamRegistry::stream_count() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace qx::app::charts
