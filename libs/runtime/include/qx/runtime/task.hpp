#pragma once
// The one asynchronous operation type of the core: a C++20 coroutine on Asio.
// Kept to the awaitable header alone so that interfaces can name `Task<T>` without
// pulling in sockets, timers or SSL.

#include <boost/asio/awaitable.hpp>

namespace qx::rt {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace qx::rt
