#include "commands/call_order.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qx::app {

// One call in its lanes: started once it is first in every one it holds and the calls
// it reads behind have ended.
struct CallOrder::Call {
  std::vector<LaneKey> lanes;  // held; sorted, each once
  Start start;
  bool started = false;         // guarded by State::mutex
  std::size_t reads_ahead = 0;  // calls it reads behind that have not ended; guarded by State::mutex
  // The calls that read behind this one, each with the lane it reads; guarded by State::mutex.
  std::vector<std::pair<std::shared_ptr<Call>, LaneKey>> readers;
};

// A lane that holds a call: first the call holding it, then those waiting in the order
// they entered, and how many calls read behind them. The calls of a lane end in the
// order they entered, so a reader waits for the last of them only.
struct CallOrder::Lane {
  std::deque<std::shared_ptr<Call>> calls;
  std::size_t readers = 0;
};

// Every lane that holds a call. Shared with the turns and the posted starts, which may
// outlive the owner of the CallOrder at exit.
struct CallOrder::State {
  Post post;
  std::size_t most_waiting = kMostWaiting;
  mutable std::mutex mutex;
  bool closed = false;            // guarded by mutex
  std::map<LaneKey, Lane> lanes;  // guarded by mutex; a lane goes with its last call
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
  std::vector<std::pair<std::shared_ptr<Call>, LaneKey>> dropped_readers;
  {
    std::unique_lock whole(state_->starting);
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->lanes);
    // A running call's turn may outlive this: the readers behind it go now all the same.
    for (auto& [key, lane] : dropped)
      for (auto& call : lane.calls) {
        std::move(call->readers.begin(), call->readers.end(), std::back_inserter(dropped_readers));
        call->readers.clear();
      }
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
    if (it == lanes.end() || it->second.calls.empty() || it->second.calls.front() != call) return false;
  }
  return true;
}

template <class LaneMap, class CallPtr>
bool is_ready(const LaneMap& lanes, const CallPtr& call) {
  return call->reads_ahead == 0 && is_first_everywhere(lanes, call);
}

void sort_once(std::vector<LaneKey>& lanes) {
  std::sort(lanes.begin(), lanes.end());
  lanes.erase(std::unique(lanes.begin(), lanes.end()), lanes.end());
}

}  // namespace

void CallOrder::Turn::end() {
  if (!call_) return;
  auto call = std::move(call_);
  auto state = std::move(state_);
  // Let go, when the owner has gone, outside the lock (see ~CallOrder).
  std::vector<std::shared_ptr<Call>> candidates, ready;
  bool closed = false;
  {
    std::lock_guard lock(state->mutex);
    for (auto& [reader, key] : call->readers) {
      if (auto it = state->lanes.find(key); it != state->lanes.end()) --it->second.readers;
      --reader->reads_ahead;
      candidates.push_back(std::move(reader));
    }
    call->readers.clear();
    for (const auto& key : call->lanes) {
      auto it = state->lanes.find(key);
      if (it == state->lanes.end()) continue;
      auto& queue = it->second.calls;
      // A call starts only once it is first in each of its lanes and leaves them when it
      // ends, so it is first wherever it still is.
      if (!queue.empty() && queue.front() == call) queue.pop_front();
      if (queue.empty()) {
        state->lanes.erase(it);
        continue;
      }
      candidates.push_back(queue.front());
    }
    closed = state->closed;
    for (const auto& next : candidates) {
      if (closed || next->started || !is_ready(state->lanes, next)) continue;
      next->started = true;
      ready.push_back(next);
    }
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

bool CallOrder::enter(std::vector<LaneKey> lanes, std::vector<LaneKey> reads, Start start) {
  sort_once(lanes);
  sort_once(reads);
  // A lane held is read as well.
  std::erase_if(reads, [&](const LaneKey& key) { return std::binary_search(lanes.begin(), lanes.end(), key); });
  if (lanes.empty() && reads.empty()) {
    start(Turn());
    return true;
  }
  auto call = std::make_shared<Call>();
  call->lanes = std::move(lanes);
  call->start = std::move(start);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    const auto full = [&](const LaneKey& key) {
      auto it = state_->lanes.find(key);
      return it != state_->lanes.end() && it->second.calls.size() + it->second.readers > state_->most_waiting;
    };
    if (std::any_of(call->lanes.begin(), call->lanes.end(), full) || std::any_of(reads.begin(), reads.end(), full))
      return false;
    for (const auto& key : call->lanes) state_->lanes[key].calls.push_back(call);
    for (auto& key : reads) {
      auto it = state_->lanes.find(key);
      if (it == state_->lanes.end()) continue;  // nothing before it to wait for
      it->second.calls.back()->readers.emplace_back(call, std::move(key));
      ++it->second.readers;
      ++call->reads_ahead;
    }
    if (!is_ready(state_->lanes, call)) return true;
    call->started = true;
  }
  run_start(state_, call);
  return true;
}

std::size_t CallOrder::in_lane_for_testing(const LaneKey& key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->lanes.find(key);
  return it == state_->lanes.end() ? 0 : it->second.calls.size() + it->second.readers;
}

std::size_t CallOrder::lanes_for_testing() const {
  std::lock_guard lock(state_->mutex);
  return state_->lanes.size();
}

}  // namespace qx::app
