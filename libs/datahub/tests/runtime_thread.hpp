#pragma once
// The hub tests' names for the shared test runtime (qx/testing/runtime_thread.hpp).

#include "qx/testing/runtime_thread.hpp"

namespace qx::hubtest {

using test::eventually;
using test::RuntimeThread;

}  // namespace qx::hubtest
