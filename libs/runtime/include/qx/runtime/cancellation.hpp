#pragma once
// Whether the running task was asked to stop, for an operation that answers an error
// value where it was cancelled (the HTTP client does) and whose caller must tell that
// apart from a failure: what it gave up on was given up on purpose.
//
//   auto response = co_await client.send(request);
//   if (co_await rt::cancellation_requested()) ...   // nobody waits for the answer

#include "qx/runtime/task.hpp"

namespace qx::rt {

// True once the task's cancellation slot was signalled (its handle dropped, or it lost
// a race). A task that lets cancellation throw (the default) throws here instead.
Task<bool> cancellation_requested();

}  // namespace qx::rt
