#pragma once
// What each window holds in the runtime — chart sessions, live streams, its sync-bus
// subscription, quote watchers, crosshair and preview entries — registered under the
// window's label together with the function that gives it back. When a window is
// destroyed, `release_window_sessions` runs every release of that label, so a window
// that goes never leaves streams or sessions behind.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qx::app {

struct AppState;

class WindowSessions {
 public:
  using Release = std::function<void()>;

  // Records an entry of `kind` ("chart-session", "sync-bus", …) held by `label`;
  // answers the entry's id.
  std::uint64_t add(std::string label, std::string kind, Release release);
  // The owner ended the entry itself: forget it without running its release.
  bool remove(std::uint64_t id);
  std::size_t count(std::string_view kind) const;
  std::size_t count_for(std::string_view label) const;
  // Runs and forgets every entry of `label`; releases run outside the lock, so one may
  // register or remove entries of its own.
  void release(std::string_view label);

 private:
  struct Entry {
    std::string label;
    std::string kind;
    Release release;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

// Drops everything the window `label` held.
void release_window_sessions(AppState& state, std::string_view label);

}  // namespace qx::app
