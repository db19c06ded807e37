#include "sync/sync_state.hpp"

namespace qx::app::sync {

bool key_of_window(std::string_view key, std::string_view label) {
  if (key.size() == label.size()) return key == label;
  return key.size() > label.size() && key.substr(0, label.size()) == label && key[label.size()] == ':';
}

bool SubscriberTable::replace(const std::string& key, std::uint64_t id, StopSender stop) {
  return with([&](auto& table) {
    auto it = table.find(key);
    if (it == table.end()) {
      table.emplace(key, Subscription(id, std::move(stop)));
      return;
    }
    StopSender old = std::move(it->second.stop);
    it->second.id = id;
    it->second.stop = std::move(stop);
    old.send(true);
  });
}

std::optional<bool> SubscriberTable::remove(std::string_view key, std::optional<std::uint64_t> id) {
  bool removed = false;
  const bool ok = with([&](auto& table) {
    auto it = table.find(key);
    if (it == table.end() || (id && it->second.id != *id)) return;
    StopSender stop = std::move(it->second.stop);
    table.erase(it);
    stop.send(true);
    removed = true;
  });
  if (!ok) return std::nullopt;
  return removed;
}

bool SubscriberTable::remove_owned(std::string_view key, std::uint64_t id) {
  bool removed = false;
  with([&](auto& table) {
    auto it = table.find(key);
    if (it == table.end() || it->second.id != id) return;
    table.erase(it);
    removed = true;
  });
  return removed;
}

std::vector<std::string> SubscriberTable::keys_of_window(std::string_view label) {
  std::vector<std::string> keys;
  with([&](auto& table) {
    for (const auto& [key, sub] : table)
      if (key_of_window(key, label)) keys.push_back(key);
  });
  return keys;
}

std::optional<std::uint64_t> SubscriberTable::id_of(std::string_view key) {
  std::optional<std::uint64_t> id;
  with([&](auto& table) {
    if (auto it = table.find(key); it != table.end()) id = it->second.id;
  });
  return id;
}

}  // namespace qx::app::sync
