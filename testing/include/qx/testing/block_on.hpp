#pragma once
// Runs one coroutine to completion on a fresh context, for tests.

#include <exception>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/runtime/task.hpp"

namespace qx::test {

template <class T>
T block_on(rt::Task<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) out.emplace(std::move(v));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

inline void block_on(rt::Task<void> task) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

namespace detail {
// Spawning finishes with one more wait when the task itself never waited, which would
// throw past the completion handler in a task that gave itself up: give it one turn.
inline rt::Task<void> after_one_turn(rt::Task<void> task) {
  co_await boost::asio::post(boost::asio::use_awaitable);
  co_await std::move(task);
}
}  // namespace detail

// Runs the task that `make(caller)` builds to completion on a fresh context and answers
// how it ended (its exception, if any). The task gives itself up where it calls
// `caller.emit(boost::asio::cancellation_type::terminal)`, as a dropped task handle
// does on the task's own thread: for a test that needs the cancellation to land
// between two steps with no wait in between.
template <class Make>
std::exception_ptr block_on_given_up(Make make) {
  boost::asio::io_context io;
  boost::asio::cancellation_signal caller;
  std::exception_ptr ended;
  boost::asio::co_spawn(io, detail::after_one_turn(make(caller)),
                        boost::asio::bind_cancellation_slot(caller.slot(), [&](std::exception_ptr e) { ended = e; }));
  io.run();
  return ended;
}

}  // namespace qx::test
