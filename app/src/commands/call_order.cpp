#include "commands/call_order.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qx::app {

// One call in its lanes: started once it is first in every one of them.
struct CallOrder::Call {
  std::vector<LaneKey> lanes;  // sorted, each once
  Start start;
  bool started = false;  // guarded by State::mutex
};

// Every lane that holds a call, first the call holding it, then those waiting in the
// order they entered. Shared with the turns and the posted starts, which may outlive
// the owner of the CallOrder at exit.
struct CallOrder::State {
  Post post;
  std::size_t most_waiting = kMostWaiting;
  mutable std::mutex mutex;
  bool closed = false;                                          // guarded by mutex
  std::map<LaneKey, std::deque<std::shared_ptr<Call>>> lanes;  // guarded by mutex
  // Held shared while a start runs; the owner's end takes it whole, so no start runs on
  // what is gone.
  std::shared_mutex starting;
};

CallOrder::CallOrder(Post post, std::size_t most_waiting) : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->most_waiting = most_waiting;
}

CallOrder::~CallOrder() {
  decltype(State::lanes) dropped;
  {
    std::unique_lock whole(state_->starting);
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->lanes);
  }
  // The waiting calls go unrun, here, outside the locks: what they hold may take locks of
  // its own on the way out.
}

CallOrder::Turn& CallOrder::Turn::operator=(Turn&& o) noexcept {
  if (this != &o) {
    end();
    state_ = std::move(o.state_);
    call_ = std::move(o.call_);
  }
  return *this;
}

namespace {

template <class LaneMap, class CallPtr>
bool is_first_everywhere(const LaneMap& lanes, const CallPtr& call) {
  for (const auto& key : call->lanes) {
    auto it = lanes.find(key);
    if (it == lanes.end() || it->second.empty() || it->second.front() != call) return false;
  }
  return true;
}

}  // namespace

void CallOrder::Turn::end() {
  if (!call_) return;
  auto call = std::move(call_);
  auto state = std::move(state_);
  std::vector<std::shared_ptr<Call>> ready;
  {
    std::lock_guard lock(state->mutex);
    for (const auto& key : call->lanes) {
      auto it = state->lanes.find(key);
      if (it == state->lanes.end()) continue;
      auto& queue = it->second;
      // A call starts only once it is first in each of its lanes and leaves them when it
      // ends, so it is first wherever it still is.
      if (!queue.empty() && queue.front() == call) queue.pop_front();
      if (queue.empty()) {
        state->lanes.erase(it);
        continue;
      }
      const auto& next = queue.front();
      if (!next->started && is_first_everywhere(state->lanes, next)) {
        next->started = true;
        ready.push_back(next);
      }
    }
    if (state->closed) ready.clear();
  }
  // Posted, never run here: the end of one call is often inside the start of the one
  // before it, and a lane of calls that end at once would otherwise nest without bound.
  for (auto& next : ready) state->post([state, next] { run_start(state, next); });
}

void CallOrder::run_start(const std::shared_ptr<State>& state, const std::shared_ptr<Call>& call) {
  Start start;
  std::shared_lock alive(state->starting);
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) return;
    start = std::move(call->start);
  }
  start(Turn(state, call));
}

bool CallOrder::enter(std::vector<LaneKey> lanes, Start start) {
  std::sort(lanes.begin(), lanes.end());
  lanes.erase(std::unique(lanes.begin(), lanes.end()), lanes.end());
  if (lanes.empty()) {
    start(Turn());
    return true;
  }
  auto call = std::make_shared<Call>();
  call->lanes = std::move(lanes);
  call->start = std::move(start);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    for (const auto& key : call->lanes)
      if (auto it = state_->lanes.find(key); it != state_->lanes.end() && it->second.size() > state_->most_waiting)
        return false;
    for (const auto& key : call->lanes) state_->lanes[key].push_back(call);
    if (!is_first_everywhere(state_->lanes, call)) return true;
    call->started = true;
  }
  run_start(state_, call);
  return true;
}

std::size_t CallOrder::in_lane_for_testing(const LaneKey& key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->lanes.find(key);
  return it == state_->lanes.end() ? 0 : it->second.size();
}

std::size_t CallOrder::lanes_for_testing() const {
  std::lock_guard lock(state_->mutex);
  return state_->lanes.size();
}

}  // namespace qx::app
