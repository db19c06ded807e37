#pragma once
// What each window holds in the runtime — chart sessions, live streams, its sync-bus
// subscription, quote watchers, crosshair and preview entries — registered under the
// window's label together with the function that gives it back. When a window is
// destroyed, the shell releases that label, so a window that goes never leaves streams
// or sessions behind. It also names the detached windows.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qx::platform {

class WindowSessions {
 public:
  // Detached chart windows are "qx-win-1", "qx-win-2", …
  std::string take_window_label() { return "qx-win-" + std::to_string(next_window_.fetch_add(1)); }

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
  std::atomic<std::uint64_t> next_window_{1};
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace qx::platform
