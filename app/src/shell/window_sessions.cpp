/*
 * Keeps a mutex-guarded table of release functions by window label, and runs the teardown of a
 * window. That teardown goes from live streams to chart sessions, then the table's own entries,
 * then the sync service, skipping whichever of these the state lacks.
 */
#include "shell/window_sessions.hpp"

#include <vector>

#include "charts/chart_sessions.hpp"
#include "charts/live_chart_stream.hpp"
#include "shell/app_state.hpp"
#include "sync/sync_service.hpp"

namespace qx::app {

std::uint64_t WindowSessions::add(std::string label, std::string kind, Release release) {
  std::lock_guard lock(mutex_);
  // Ids only grow, so a stale one passed to remove cannot hit a newer entry.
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
        // Moved out and erased under one lock, so a second call for the label cannot run it again;
        // the map's id order makes releases run in the order they were added.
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

void release_window_sessions(AppState& state, std::string_view label) {
  const std::string window(label);
  // One id nobody holds takes over every live key of the window, so a subscription
  // still connecting for one of them discards its stream.
  const auto fresh = state.take_id();
  if (state.chart_sessions) {
    // Taken once, before any session is removed, so both loops work on the same keys.
    const auto keys = state.chart_sessions->keys_of_window(window);
    if (state.live_streams)
      for (const auto& key : keys) state.live_streams->close(key, fresh);
    for (const auto& key : keys) state.chart_sessions->remove(key);
  }
  if (state.window_sessions) state.window_sessions->release(label);
  if (state.sync) state.sync->release_window(label);
}

}  // namespace qx::app
