/*
 * Keeps a mutex-guarded table of release functions by id, each tied to a page serial; an entry
 * leaves unrun through remove, or is run by release_page.
 */
#include "platform/window_sessions.hpp"

#include <vector>

namespace qx::platform {

std::uint64_t WindowSessions::add(std::uint64_t page, std::string kind, Release release) {
  std::lock_guard lock(mutex_);
  const auto id = next_++;
  entries_.emplace(id, Entry{page, std::move(kind), std::move(release)});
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

std::size_t WindowSessions::count_for_page(std::uint64_t page) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, e] : entries_) n += e.page == page;
  return n;
}

void WindowSessions::release_page(std::uint64_t page) {
  std::vector<Release> releases;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.page == page) {
        // Moved out first, since erasing destroys the entry.
        releases.push_back(std::move(it->second.release));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The mutex is not recursive, so a release calling add or remove under it would deadlock. These
  // entries are already gone: remove answers false for their ids.
  for (auto& r : releases)
    if (r) r();
}

}  // namespace qx::platform
