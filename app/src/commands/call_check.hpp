#pragma once
// What a call must pass before its command's body runs: the program is not quitting,
// what the command needs exists, and every argument the command reads reads as its
// type. The dispatcher checks each call so, on the thread that will run its body.

#include <optional>

#include "qx/model/refusal.hpp"

namespace qx::app {

class App;
class CommandContext;

// None when the call may run, with what its command needs filled into `ctx`; else why
// it is refused.
std::optional<Refusal> check_call(App& app, CommandContext& ctx);

}  // namespace qx::app
