#pragma once
// The two clocks of the data hub and the lengths of its waits, handed in at
// construction so that a test can stop time, step it, and shorten every wait.
//
// Wall time (Unix ms) stamps what the user reads: provider activity, stream activity,
// quote times, session questions about "now". Monotonic time drives token buckets and
// back-off, which must not jump with the wall clock.

#include <chrono>
#include <cstdint>
#include <memory>

#include "qx/adapters/transport/rate_limiter.hpp"

namespace qx {

class HubClock {
 public:
  virtual ~HubClock() = default;
  // Unix milliseconds; 0 when the clock reads before 1970.
  virtual std::int64_t wall_ms() const = 0;
  virtual adapters::Instant steady() const = 0;
};

// The system's clocks; one shared instance.
std::shared_ptr<const HubClock> system_hub_clock();

// How long the hub's own tasks wait. Production values by default.
struct HubTimings {
  // Settling after a viewport change before the watchlist loop acts.
  std::chrono::milliseconds watchlist_settle{120};
  // The watchlist loop passes at least this often.
  std::chrono::milliseconds watchlist_pass{5000};
  // A quote that a live stream delivered this recently is not asked for again.
  std::chrono::milliseconds quote_stream_recent{15000};
  // The background quote refresh rests this long between passes while anybody
  // watches, and checks this often while nobody does.
  std::chrono::milliseconds quote_refresh_rest{2000};
  std::chrono::milliseconds quote_refresh_idle{5000};
};

}  // namespace qx
