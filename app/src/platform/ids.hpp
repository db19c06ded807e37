#pragma once
// The one counter behind every id the pages hold: subscription ids, live-stream owners
// and chart load generations. One counter rather than one per kind, so that an id a page
// kept from one subscription never names another's.

#include <atomic>
#include <cstdint>

namespace qx::platform {

class IdSource {
 public:
  // The first id is 1.
  std::uint64_t take() { return next_.fetch_add(1); }

 private:
  std::atomic<std::uint64_t> next_{1};
};

}  // namespace qx::platform
