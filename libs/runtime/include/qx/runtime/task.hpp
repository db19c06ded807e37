#pragma once
// The one asynchronous operation type of the core: a C++20 coroutine on Asio.
// Kept to the awaitable header alone so that interfaces can name `Task<T>` without
// pulling in sockets, timers or SSL.
//
// A trap of our compiler (GCC 12): inside a coroutine, an aggregate-initialised
// temporary with a non-trivial destructor that sits in a co_await expression is
// destroyed twice, whatever function it is handed to:
//   co_await connect(url, Options{file});   // double free when Options is an aggregate
//   co_await sink.send(BarUpdated{...});    // the same, through the variant it converts to
// Temporaries built by a constructor, and named objects moved in, are handled
// correctly. So option and parameter types that callers brace-initialise get a
// constructor (they stop being aggregates), a coroutine never defaults a class-typed
// argument (an overload takes its place), and a message that is an aggregate is named
// before it is awaited on.

#include <boost/asio/awaitable.hpp>

namespace qx::rt {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace qx::rt
