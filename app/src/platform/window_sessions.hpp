#pragma once
// What each page holds in the runtime beyond the chart panes and sync state that their
// services keep per page themselves, registered under the page's serial (`Page::serial`)
// together with the function that gives it back. When a page goes (its socket closed:
// a tab closed or reloaded, a window destroyed), the shell releases that page, so a page
// that goes never leaves anything behind, and a page that stays keeps everything: tabs
// of one window share their label, so nothing here is filed by label. It also names the
// detached windows.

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

  // Records an entry of `kind` ("chart-session", "sync-bus", …) held by the page
  // `page`; answers the entry's id.
  std::uint64_t add(std::uint64_t page, std::string kind, Release release);
  // The owner ended the entry itself: forget it without running its release.
  bool remove(std::uint64_t id);
  std::size_t count(std::string_view kind) const;
  std::size_t count_for_page(std::uint64_t page) const;
  // Runs and forgets every entry of the page; releases run outside the lock, so one may
  // register or remove entries of its own.
  void release_page(std::uint64_t page);

 private:
  struct Entry {
    std::uint64_t page = 0;
    std::string kind;
    Release release;
  };
  std::atomic<std::uint64_t> next_window_{1};
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;                  // guarded by mutex_
  std::map<std::uint64_t, Entry> entries_;  // guarded by mutex_
};

}  // namespace qx::platform
