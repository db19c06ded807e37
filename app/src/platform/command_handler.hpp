#pragma once
// Where the platform hands the calls of its pages. The platform knows no command: the
// shell gives the bridge server and the window hosts a handler, and the handler answers
// every call it takes once, through the call's page.

#include <functional>

#include "platform/bridge.hpp"

namespace qx::platform {

// Runs work on the thread that serves window events (the GTK main loop in window mode,
// the shell strand in browser mode), one at a time, in the order posted.
using PostToShell = std::function<void(std::function<void()>)>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // A call as it arrives from a page. Work that must keep the arrival order goes
  // through `post_shell`.
  virtual void route(IncomingCall call, const PostToShell& post_shell) = 0;
  // Set-up has finished: calls may start on arrival from now on.
  virtual void set_ready() = 0;
};

}  // namespace qx::platform
