#pragma once
// The labels of detached chart windows: "qx-win-1", "qx-win-2", … in the order they are
// asked for, never reused in a run (a window that could not be made keeps its number).
// What a window's pages hold is not filed here but by each service under the page that
// holds it: tabs of one window share their label.

#include <atomic>
#include <cstdint>
#include <string>

namespace qx::platform {

class WindowLabels {
 public:
  std::string take() { return "qx-win-" + std::to_string(next_.fetch_add(1)); }

 private:
  std::atomic<std::uint64_t> next_{1};
};

}  // namespace qx::platform
