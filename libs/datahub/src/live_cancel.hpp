#pragma once
// Racing one piece of a live task's work against its cancel signal. Private to the
// live-stream sources (it pulls in Asio's operator header).

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qx/datahub/stream_activity.hpp"
#include "qx/runtime/task.hpp"

namespace qx::live {

// None when the cancel signal fired (or its sender went) first; the work is then
// abandoned wherever it waited.
template <class T>
rt::Task<std::optional<T>> race_cancel(CancelReceiver& cancel, rt::Task<T> work) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto raced = co_await (cancel.recv() || std::move(work));
  if (raced.index() == 0) co_return std::nullopt;
  co_return std::optional<T>(std::move(std::get<1>(raced)));
}

// False when cancelled.
inline rt::Task<bool> race_cancel_void(CancelReceiver& cancel, rt::Task<void> work) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto raced = co_await (cancel.recv() || std::move(work));
  co_return raced.index() == 1;
}

}  // namespace qx::live
