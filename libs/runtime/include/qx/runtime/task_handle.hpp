#pragma once
// The owner of a spawned task (see spawn.hpp), kept apart so that interfaces can hold
// one without the executor and thread-pool headers.

#include <memory>
#include <utility>

namespace qx::rt {

namespace detail {
struct TaskControl;
}

// Owns a spawned task: destroying or cancelling the handle cancels the task at its
// current suspension point. `detach` lets the task run on unowned.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskControl> c) : c_(std::move(c)) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&& o) noexcept {
    cancel();
    c_ = std::move(o.c_);
    return *this;
  }
  ~TaskHandle() { cancel(); }

  void cancel();
  void detach() { c_.reset(); }
  bool finished() const;

 private:
  std::shared_ptr<detail::TaskControl> c_;
};

}  // namespace qx::rt
