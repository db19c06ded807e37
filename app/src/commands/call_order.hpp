#pragma once
// The order in which a page's calls about one thing take effect.
//
// A page sends its calls in order on one socket, but they do not run in that order: an
// asynchronous command becomes a task of its own at once and a synchronous one waits
// for the shell strand, so two calls sent back to back can take effect either way round.
// For most pairs that does not matter. For calls about one thing it does: a viewport
// overtaken by the unsubscribe sent after it stays watched for nobody, an older viewport
// that lands last leaves the rows the page shows without prices, a load that files its
// session after the pane's close leaves the session behind.
//
// So a command may name the thing it is about (its lane: a pane, a quote watcher, the
// page's bus subscription, one kind of stored record), and the calls of one page in one
// lane start one after another, each once the one sent before it has answered or, for a
// call that says so, has taken its place (a pane's load its generation, a live
// subscription its stream's ownership), from which a later load, close or end of the
// same thing stands over it. Lanes of other things, and other pages, never wait for each
// other, and a long load of a pane holds up nothing: the close or the next load sent after
// it starts as soon as the load has taken its place. What a page sent last about a thing
// is what stands.
//
//   CallOrder order;
//   order.enter({page, "pane", "main:p1"}, [&](CallOrder::Turn turn) {
//     start_the_call(std::move(turn));  // the next call of the lane starts once `turn` goes
//   });

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace qx::app {

// A page's lane: the page (`Page::serial`), the kind of thing and its name.
struct LaneKey {
  std::uint64_t page = 0;
  std::string kind;
  std::string name;
  bool operator<(const LaneKey& o) const {
    return std::tie(page, kind, name) < std::tie(o.page, o.kind, o.name);
  }
};

class CallOrder {
  struct Gate;
  struct Lanes;

 public:
  // A call's place in its lane, held for as long as the call runs. Letting it go (or
  // moving it into nothing) starts the next call of the lane; an empty turn (a call in
  // no lane) starts nothing.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& o) noexcept = default;
    Turn& operator=(Turn&& o) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { end(); }

   private:
    friend class CallOrder;
    Turn(std::shared_ptr<Lanes> lanes, LaneKey key, std::shared_ptr<Gate> gate)
        : lanes_(std::move(lanes)), key_(std::move(key)), gate_(std::move(gate)) {}
    void end();

    std::shared_ptr<Lanes> lanes_;
    LaneKey key_;
    std::shared_ptr<Gate> gate_;
  };

  using Start = std::function<void(Turn)>;

  CallOrder();
  ~CallOrder();
  CallOrder(const CallOrder&) = delete;
  CallOrder& operator=(const CallOrder&) = delete;

  // Runs `start` with the call's turn once every call that entered `key` before it has
  // let its turn go: at once, on this thread, when none is running; else on the thread
  // that lets the last one go. Calls enter in the order the page sent them.
  void enter(LaneKey key, Start start);

  // The calls of the lane that entered and have not let their turn go yet, the running
  // one included; for tests.
  std::size_t in_lane_for_testing(const LaneKey& key) const;
  // The lanes that hold a call; a lane is forgotten with its last call.
  std::size_t lanes_for_testing() const;

 private:
  std::shared_ptr<Lanes> lanes_;
};

}  // namespace qx::app
