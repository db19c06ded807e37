#include "platform/memory_return.hpp"

#include <malloc.h>

#include <atomic>
#include <mutex>

namespace qx::platform {

namespace {

// Calls not yet served by a round; the caller that finds it at zero does the rounds.
std::atomic<std::size_t> give_back_requests{0};
std::atomic<std::size_t> give_back_rounds{0};

}  // namespace

void keep_large_buffers_apart() {
  static std::once_flag once;
  // A fixed threshold also keeps the allocator from raising it, and the heaps' trim
  // threshold with it, after each large buffer freed.
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeMessage)); });
}

void give_freed_memory_back() {
  if (give_back_requests.fetch_add(1) != 0) return;
  std::size_t served = 1;
  for (;;) {
    ::malloc_trim(0);
    give_back_rounds.fetch_add(1);
    // Requests that came during the round may have freed more after it looked.
    std::size_t expected = served;
    if (give_back_requests.compare_exchange_strong(expected, 0)) return;
    served = expected;
  }
}

std::shared_ptr<const void> give_memory_back_when_gone() {
  return std::shared_ptr<const char>(new char(0), [](const char* c) {
    delete c;
    give_freed_memory_back();
  });
}

std::size_t memory_give_backs_for_testing() { return give_back_rounds.load(); }

}  // namespace qx::platform
