#pragma once
// Giving the memory of large messages back to the system. The allocator keeps what a
// freed buffer or value tree took, for its own reuse: the many small blocks of a parsed
// call stay in its heaps, and once a large buffer was freed it serves buffers up to that
// size from its heaps too, instead of from mappings of their own, and lets the free end
// of a heap grow as large before it shrinks it. So after a few large messages an idle
// program would keep hundreds of MB that it no longer uses.

#include <cstddef>
#include <memory>

namespace qx::platform {

// Messages from this size on give memory back once they are done with.
inline constexpr std::size_t kLargeMessage = 1u << 20;

// Buffers of a large message's size get mappings of their own, which go back whole when
// they are freed, and the heaps give back their free end as it grows, however large the
// buffers freed before. Once for the process; later calls do nothing.
void keep_large_buffers_apart();

// Gives what the allocator holds free back to the system, now, on this thread. A call
// that comes while another thread does it leaves it to that thread, which goes round
// once more: what was freed meanwhile goes back too.
void give_freed_memory_back();

// A token whose last copy gives freed memory back when it goes: it travels with what a
// large message became, so that this happens once that is gone as well.
std::shared_ptr<const void> give_memory_back_when_gone();

// How many rounds of giving back have run in this process (for tests).
std::size_t memory_give_backs_for_testing();

}  // namespace qx::platform
