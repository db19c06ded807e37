#pragma once
// Waiting in tests for what other threads do: poll the condition until it holds.
//
//   ASSERT_TRUE(eventually([&] { return server.open_pages() == 0; }));
//
// The bound only keeps a broken build from hanging the suite. A test never depends on
// it, so it lies far beyond any wait of a loaded machine (sanitizers, every core busy).

#include <chrono>
#include <thread>

namespace qx::test {

inline constexpr std::chrono::minutes kHangGuard{2};

template <class F>
bool eventually(F condition, std::chrono::milliseconds bound = kHangGuard) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

}  // namespace qx::test
