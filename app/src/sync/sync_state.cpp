/*
 * Keeps one current subscription per key, with every lookup and change made under the table's
 * lock. The id tells a late caller whether the entry is still the one it means to end.
 */
#include "sync/sync_state.hpp"

namespace qx::app::sync {

bool SubscriberTable::replace(const PageKey& key, std::uint64_t id, StopSender stop) {
  return with([&](auto& table) {
    auto it = table.find(key);
    if (it == table.end()) {
      table.emplace(key, Subscription(id, std::move(stop)));
      return;
    }
    StopSender old = std::move(it->second.stop);
    it->second.id = id;
    it->second.stop = std::move(stop);
    // When 8 replaces 7, the task of 7 later calls remove_owned with 7, finds 8 and leaves the new
    // entry alone.
    old.send(true);
  });
}

std::optional<bool> SubscriberTable::remove(const PageKey& key, std::optional<std::uint64_t> id) {
  bool removed = false;
  const bool ok = with([&](auto& table) {
    auto it = table.find(key);
    if (it == table.end() || (id && it->second.id != *id)) return;
    // Moved out first, since erasing destroys the entry and the sender in it.
    StopSender stop = std::move(it->second.stop);
    table.erase(it);
    stop.send(true);
    removed = true;
  });
  if (!ok) return std::nullopt;
  return removed;
}

bool SubscriberTable::remove_owned(const PageKey& key, std::uint64_t id) {
  bool removed = false;
  with([&](auto& table) {
    auto it = table.find(key);
    if (it == table.end() || it->second.id != id) return;
    table.erase(it);
    removed = true;
  });
  return removed;
}

// Copies the keys so that the caller can remove entries afterwards; remove takes the same
// non-recursive mutex.
std::vector<PageKey> SubscriberTable::keys_of_page(std::uint64_t page) {
  std::vector<PageKey> keys;
  with([&](auto& table) {
    auto [from, to] = page_range(table, page);
    for (auto it = from; it != to; ++it) keys.push_back(it->first);
  });
  return keys;
}

std::optional<std::uint64_t> SubscriberTable::id_of(const PageKey& key) {
  std::optional<std::uint64_t> id;
  with([&](auto& table) {
    if (auto it = table.find(key); it != table.end()) id = it->second.id;
  });
  return id;
}

}  // namespace qx::app::sync
