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
// So a command may name the things it is about (its lanes: a pane, a quote watcher, the
// page's bus subscription, one kind of stored record; a backup holds every kind it reads
// or writes), and the calls of one page in one lane start one after another, each once
// the one sent before it has answered or, for a call that says so, has taken its place
// (a pane's load its generation, a live subscription its stream's ownership), from
// which a later load, close or end of the same thing stands over it. Lanes of other
// things, and other pages, never wait for each other, and a long load of a pane holds
// up nothing: the close or the next load sent after it starts as soon as the load has
// taken its place. What a page sent last about a thing is what stands.
//
// A lane is a queue that posts: the call behind one that ends is handed to `post`, never
// started inside the end of the one before, so a lane of calls that each end at once
// drains one post at a time rather than as one nested recursion. How many calls may
// wait in one lane is bounded; `enter` refuses the excess. A call that holds several
// lanes enters them all at once, so two calls never wait for each other.
//
// A call may also only read a lane: it starts once the calls that entered the lane before
// it to change what the lane names have let their turn go, and readers do not wait for
// one another. A call that holds the lane and entered it after a reader waits for the
// reader as for any call before it: what a reader answers from is what the page's calls
// sent before it left, never a change the page sent after it. So that a long reader (a
// chart load from a slow source) does not hold up the change sent after it for long, a
// reader that has taken what it answers from (the source it asks, the formulas it
// computes with) lets its reading go then; the change may start, and the reader can ask
// whether one may have (`Turn::overtaken`): what it finds changed after that is the page's
// later word, not a change during it. A pane's indicators read the stored formulas so:
// they see a formula the page saved just before, without the panes' indicators waiting
// for one another.
//
//   CallOrder order(post_to_workers);
//   if (!order.enter({{page, "pane", "main:p1"}}, [&](CallOrder::Turn turn) {
//         start_the_call(std::move(turn));  // the next call of the lane starts once `turn` goes
//       }))
//     refuse_the_call();

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qx::app {

// A page's lane: the page (`Page::serial`), the kind of thing and its name.
struct LaneKey {
  std::uint64_t page = 0;
  std::string kind;
  std::string name;
  bool operator<(const LaneKey& o) const {
    return std::tie(page, kind, name) < std::tie(o.page, o.kind, o.name);
  }
  bool operator==(const LaneKey& o) const = default;
};

class CallOrder {
  struct Call;
  struct Lane;
  struct State;

 public:
  // How many calls of one lane may wait behind the one running in it.
  static constexpr std::size_t kMostWaiting = 256;

  // A call's place in its lanes, held for as long as the call runs. Letting it go (or
  // moving it into nothing) hands the next call of each lane to `post`; an empty turn
  // (a call in no lane) hands on nothing.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& o) noexcept = default;
    Turn& operator=(Turn&& o) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { end(); }

    // Lets the calls behind this one in the lanes it holds start, before it has ended:
    // it has taken its place, from which what comes after stands over it.
    void let_holds_go();
    // Lets the calls behind this one in the lanes it reads start, before it has ended:
    // it has taken what it answers from. `kind` names one kind of lane; empty, all.
    void let_reads_go(std::string_view kind = {});
    // Whether a call that entered a lane this one read after it, to change what the lane
    // names, has been let start since this one let its reading go there.
    bool overtaken() const;

   private:
    friend class CallOrder;
    Turn(std::shared_ptr<State> state, std::shared_ptr<Call> call) : state_(std::move(state)), call_(std::move(call)) {}
    void end();

    std::shared_ptr<State> state_;
    std::shared_ptr<Call> call_;
  };

  using Start = std::function<void(Turn)>;
  // Runs a function later, on another stack (a runtime's workers, a test's queue).
  using Post = std::function<void(std::function<void()>)>;

  explicit CallOrder(Post post, std::size_t most_waiting = kMostWaiting);
  // From here on nothing waiting starts: what is queued or posted is let go unrun, and a
  // start running on another thread is waited for, since it runs on what owns this.
  ~CallOrder();
  CallOrder(const CallOrder&) = delete;
  CallOrder& operator=(const CallOrder&) = delete;

  // Runs `start` with the call's turn once every call that entered any of `lanes` before
  // it, and every call that entered one of `reads` before it holding that lane, has let
  // its turn there go: at once, on this thread, when none is in the way; else posted. The
  // calls that enter `lanes` or `reads` after it wait for its turn in `lanes`; those that
  // hold one of `reads` after it wait for its reading there, those that only read it do
  // not. Calls enter in the order the page sent them. False, with `start` not run, when
  // one of the lanes already holds its most waiting calls.
  [[nodiscard]] bool enter(std::vector<LaneKey> lanes, std::vector<LaneKey> reads, Start start);
  [[nodiscard]] bool enter(std::vector<LaneKey> lanes, Start start) {
    return enter(std::move(lanes), {}, std::move(start));
  }

  // The calls that hold the lane, the running one included, and those that read it and
  // have not started yet: what the bound counts; for tests.
  std::size_t in_lane_for_testing(const LaneKey& key) const;
  // Those of them that have not been let start yet; for tests.
  std::size_t waiting_for_testing(const LaneKey& key) const;
  // The lanes that hold a call; a lane is forgotten with its last call.
  std::size_t lanes_for_testing() const;

 private:
  // Runs a call that has become first in all its lanes, unless the owner has gone.
  static void run_start(const std::shared_ptr<State>& state, const std::shared_ptr<Call>& call);

  std::shared_ptr<State> state_;
};

}  // namespace qx::app
