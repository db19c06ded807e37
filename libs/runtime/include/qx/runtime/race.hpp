#pragma once
// Races two tasks: the first to finish wins and the other is cancelled at its current
// wait. Which branch is started (and so polled) first is chosen at random on every
// call, so that a branch that is always ready cannot starve the other.
//
//   auto r = co_await race_random(interval.tick(), plans.changed());
//   if (r.index() == 1 && !std::get<1>(r)) co_return;   // the channel closed
//
// A `void` branch reports `std::monostate`. Includes Asio's awaitable operators; keep
// it out of widely included headers.

#include <cstdint>
#include <random>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qx/runtime/task.hpp"

namespace qx::rt {

namespace detail {
template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

inline bool coin_flip() {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return (gen() & 1u) != 0;
}
}  // namespace detail

template <class A, class B>
Task<std::variant<detail::RaceValue<A>, detail::RaceValue<B>>> race_random(Task<A> a, Task<B> b) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Out = std::variant<detail::RaceValue<A>, detail::RaceValue<B>>;
  if (detail::coin_flip()) {
    auto r = co_await (std::move(a) || std::move(b));
    if (r.index() == 0) co_return Out(std::in_place_index<0>, std::move(std::get<0>(r)));
    co_return Out(std::in_place_index<1>, std::move(std::get<1>(r)));
  }
  auto r = co_await (std::move(b) || std::move(a));
  if (r.index() == 0) co_return Out(std::in_place_index<1>, std::move(std::get<0>(r)));
  co_return Out(std::in_place_index<0>, std::move(std::get<1>(r)));
}

}  // namespace qx::rt
