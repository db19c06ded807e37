#include "commands/call_order.hpp"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qx::app {

// A lane that holds a call: its calls in the order they entered, each holding the lane
// or only reading it. A call waits for every call ahead of it that holds the lane, and a
// call that holds it waits for the readers ahead of it too; readers do not wait for one
// another.
struct CallOrder::Lane {
  struct Entry {
    std::shared_ptr<Call> call;
    bool reads = false;
    // A reader that has let its reading go and not ended: it holds up nothing, and stays
    // to be told when a call that holds the lane starts behind it.
    bool released = false;
  };
  std::list<Entry> entries;
  // What the bound counts: the calls that hold the lane, and the readers that wait to
  // start. A reader that has started holds up no reader after it, so however many read
  // at once (a page's panes loading), they are not counted against those that wait.
  std::size_t holders = 0;
  std::size_t waiting_readers = 0;
};

// One call in its lanes; its members are guarded by State::mutex.
struct CallOrder::Call {
  struct Place {
    LaneKey key;
    std::list<Lane::Entry>::iterator at;
    bool reads = false;
    bool in_lane = true;
  };
  std::vector<Place> places;
  Start start;
  bool started = false;
  std::size_t ahead = 0;  // the entries ahead of it in its lanes that it waits for
  bool overtaken = false;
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

  // Under mutex. The call has nothing ahead of it to wait for: it is started, and the
  // readers that let their reading go ahead of it in a lane it holds learn that a call
  // sent after them may now change what they read.
  void start_locked(Call& call) {
    call.started = true;
    for (const auto& place : call.places) {
      auto& lane = lanes.find(place.key)->second;
      if (place.reads) {
        --lane.waiting_readers;
        continue;
      }
      auto& entries = lane.entries;
      // Whatever is still ahead of it holds up nothing: a reader that let its reading go.
      for (auto it = entries.begin(); it != place.at; ++it) it->call->overtaken = true;
    }
  }

  // Under mutex. Takes the call out of one of its lanes, or, for a reader's `keep`, keeps
  // it there released; the calls behind it that waited for nothing else become `ready`.
  void leave_locked(Call::Place& place, bool keep, std::vector<std::shared_ptr<Call>>& ready) {
    auto lane_at = lanes.find(place.key);
    auto& lane = lane_at->second;
    auto& entry = *place.at;
    if (!entry.reads) --lane.holders;
    if (!entry.released) {
      for (auto it = std::next(place.at); it != lane.entries.end(); ++it) {
        if (it->released || (entry.reads && it->reads)) continue;
        if (--it->call->ahead == 0) ready.push_back(it->call);
      }
    }
    if (keep) {
      entry.released = true;
      return;
    }
    lane.entries.erase(place.at);
    place.in_lane = false;
    if (lane.entries.empty()) lanes.erase(lane_at);
  }

  // Takes `call` out of (or, `keep`, releases it in) the lanes `which` picks, and starts
  // what that lets start: posted, never run here, since the end of one call is often
  // inside the start of the one before it and a lane of calls that end at once would
  // otherwise nest without bound.
  template <class Which>
  static void leave(const std::shared_ptr<State>& state, Call& call, bool keep, Which which) {
    std::vector<std::shared_ptr<Call>> ready;
    {
      std::lock_guard lock(state->mutex);
      // The owner has gone: its lanes went with it, and what waited there goes unrun.
      if (state->closed) return;
      for (auto& place : call.places)
        if (place.in_lane && !(keep && place.at->released) && which(place)) state->leave_locked(place, keep, ready);
      for (const auto& next : ready) state->start_locked(*next);
    }
    for (auto& next : ready) state->post([state, next] { run_start(state, next); });
  }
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

void CallOrder::Turn::end() {
  if (!call_) return;
  auto call = std::move(call_);
  auto state = std::move(state_);
  State::leave(state, *call, false, [](const Call::Place&) { return true; });
}

void CallOrder::Turn::let_holds_go() {
  if (!call_) return;
  State::leave(state_, *call_, false, [](const Call::Place& p) { return !p.reads; });
}

void CallOrder::Turn::let_reads_go(std::string_view kind) {
  if (!call_) return;
  State::leave(state_, *call_, true, [kind](const Call::Place& p) { return p.reads && (kind.empty() || p.key.kind == kind); });
}

bool CallOrder::Turn::overtaken() const {
  if (!call_) return false;
  std::lock_guard lock(state_->mutex);
  return call_->overtaken;
}

namespace {

void sort_once(std::vector<LaneKey>& lanes) {
  std::sort(lanes.begin(), lanes.end());
  lanes.erase(std::unique(lanes.begin(), lanes.end()), lanes.end());
}

}  // namespace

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
  call->start = std::move(start);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    const auto full = [&](const LaneKey& key) {
      auto it = state_->lanes.find(key);
      return it != state_->lanes.end() && it->second.holders + it->second.waiting_readers > state_->most_waiting;
    };
    if (std::any_of(lanes.begin(), lanes.end(), full) || std::any_of(reads.begin(), reads.end(), full)) return false;
    const auto join = [&](LaneKey key, bool reads_it) {
      auto& lane = state_->lanes[key];
      for (const auto& e : lane.entries)
        if (!e.released && (!reads_it || !e.reads)) ++call->ahead;
      lane.entries.push_back({call, reads_it, false});
      ++(reads_it ? lane.waiting_readers : lane.holders);
      call->places.push_back({std::move(key), std::prev(lane.entries.end()), reads_it, true});
    };
    call->places.reserve(lanes.size() + reads.size());
    for (auto& key : lanes) join(std::move(key), false);
    for (auto& key : reads) join(std::move(key), true);
    if (call->ahead > 0) return true;
    state_->start_locked(*call);
  }
  run_start(state_, call);
  return true;
}

std::size_t CallOrder::in_lane_for_testing(const LaneKey& key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->lanes.find(key);
  return it == state_->lanes.end() ? 0 : it->second.holders + it->second.waiting_readers;
}

std::size_t CallOrder::waiting_for_testing(const LaneKey& key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->lanes.find(key);
  if (it == state_->lanes.end()) return 0;
  return static_cast<std::size_t>(std::count_if(it->second.entries.begin(), it->second.entries.end(),
                                                [](const Lane::Entry& e) { return !e.call->started; }));
}

std::size_t CallOrder::lanes_for_testing() const {
  std::lock_guard lock(state_->mutex);
  return state_->lanes.size();
}

}  // namespace qx::app
