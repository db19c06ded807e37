#include "qx/runtime/spawn.hpp"

#include "qx/runtime/cancellation.hpp"

#include <atomic>
#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

namespace qx::rt {

namespace asio = boost::asio;

namespace detail {
struct TaskControl {
  explicit TaskControl(Executor s) : strand(std::move(s)) {}
  Executor strand;
  asio::cancellation_signal signal;  // used only on `strand`
  std::atomic<bool> done{false};
};
}  // namespace detail

void TaskHandle::cancel() {
  if (!c_) return;
  auto c = std::move(c_);
  if (c->done.load()) return;
  // The signal is not thread-safe: it is emitted on the task's own strand.
  asio::post(c->strand, [c] {
    if (!c->done.load()) c->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::finished() const { return !c_ || c_->done.load(); }

TaskHandle spawn(Executor ex, Task<void> task) {
  Executor strand = asio::make_strand(ex);
  auto c = std::make_shared<detail::TaskControl>(strand);
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(c->signal.slot(), [c](std::exception_ptr) { c->done.store(true); }));
  return TaskHandle(std::move(c));
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<bool> cancellation_requested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace qx::rt
