#include "commands/call_order.hpp"

#include <utility>

namespace qx::app {

// Opens once the call that holds it has let its turn go; then starts the call waiting
// behind it, if one is.
struct CallOrder::Gate {
  std::mutex mutex;
  bool open = false;                 // guarded by mutex
  std::function<void()> then;        // guarded by mutex
};

// Every lane that holds a call: the gate of the call that entered last, and how many
// calls hold a turn in it (so that the lane goes with its last call). Shared with the
// turns, which may outlive the dispatcher at exit.
struct CallOrder::Lanes {
  struct Lane {
    std::shared_ptr<Gate> last;
    std::size_t calls = 0;
  };
  mutable std::mutex mutex;
  std::map<LaneKey, Lane> lanes;  // guarded by mutex
};

CallOrder::CallOrder() : lanes_(std::make_shared<Lanes>()) {}
CallOrder::~CallOrder() = default;

CallOrder::Turn& CallOrder::Turn::operator=(Turn&& o) noexcept {
  if (this != &o) {
    end();
    lanes_ = std::move(o.lanes_);
    key_ = std::move(o.key_);
    gate_ = std::move(o.gate_);
  }
  return *this;
}

void CallOrder::Turn::end() {
  if (!gate_) return;
  auto gate = std::move(gate_);
  auto lanes = std::move(lanes_);
  {
    std::lock_guard lock(lanes->mutex);
    // A call starts only after the one before it ended, so turns end in the order they
    // were entered: the last one out leaves the lane empty.
    if (auto it = lanes->lanes.find(key_); it != lanes->lanes.end() && --it->second.calls == 0) lanes->lanes.erase(it);
  }
  std::function<void()> next;
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    next = std::move(gate->then);
  }
  if (next) next();
}

void CallOrder::enter(LaneKey key, Start start) {
  auto gate = std::make_shared<Gate>();
  std::shared_ptr<Gate> before;
  {
    std::lock_guard lock(lanes_->mutex);
    auto& lane = lanes_->lanes[key];
    before = std::exchange(lane.last, gate);
    ++lane.calls;
  }
  Turn turn(lanes_, std::move(key), std::move(gate));
  if (before) {
    std::unique_lock lock(before->mutex);
    if (!before->open) {
      // std::function wants a copyable target; the turn rides along shared.
      auto held = std::make_shared<Turn>(std::move(turn));
      before->then = [start = std::move(start), held] { start(std::move(*held)); };
      return;
    }
  }
  start(std::move(turn));
}

std::size_t CallOrder::in_lane_for_testing(const LaneKey& key) const {
  std::lock_guard lock(lanes_->mutex);
  auto it = lanes_->lanes.find(key);
  return it == lanes_->lanes.end() ? 0 : it->second.calls;
}

std::size_t CallOrder::lanes_for_testing() const {
  std::lock_guard lock(lanes_->mutex);
  return lanes_->lanes.size();
}

}  // namespace qx::app
