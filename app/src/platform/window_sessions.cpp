#include "platform/window_sessions.hpp"

#include <vector>

namespace qx::platform {

std::uint64_t WindowSessions::add(std::string label, std::string kind, Release release) {
  std::lock_guard lock(mutex_);
  const auto id = next_++;
  entries_.emplace(id, Entry{std::move(label), std::move(kind), std::move(release)});
  return id;
}

bool WindowSessions::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return entries_.erase(id) > 0;
}

std::size_t WindowSessions::count(std::string_view kind) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, e] : entries_) n += e.kind == kind;
  return n;
}

std::size_t WindowSessions::count_for(std::string_view label) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, e] : entries_) n += e.label == label;
  return n;
}

void WindowSessions::release(std::string_view label) {
  std::vector<Release> releases;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.label == label) {
        releases.push_back(std::move(it->second.release));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : releases)
    if (r) r();
}

}  // namespace qx::platform
