#pragma once
// The command dispatcher: matches a call's name byte for byte against the command
// table, checks that what the command needs exists, reads its keyed arguments,
// and runs it: synchronous commands on the calling thread before returning,
// asynchronous ones as a task on the runtime. Every known call is answered once.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "commands/app.hpp"
#include "commands/command_table.hpp"
#include "platform/bridge.hpp"
#include "platform/command_handler.hpp"

namespace qx::app {

class CommandContext;

// "command {} is not available yet": the answer of a command whose body belongs to a
// part of the program that is not built yet.
std::string not_available_text(std::string_view command);
// The answer of a call refused because what its command needs does not exist (the
// database did not open at start-up).
std::string missing_object_text(std::string_view param, std::string_view command);

class Dispatcher : public platform::CommandHandler {
 public:
  explicit Dispatcher(App& app);

  const CommandSpec* find(std::string_view name) const;

  // False for an unknown name; the call is then released unanswered.
  bool dispatch_command(platform::IncomingCall call);
  // dispatch_command, answering an unknown name with "Command {} not found".
  void handle(platform::IncomingCall call);

  // A call as it arrives from a page. Once set-up has finished, an asynchronous command
  // becomes a task at once, so a chart's bars never wait behind the synchronous calls
  // queued before them; everything else is handed to `post_shell` (the shell strand) in
  // arrival order.
  void route(platform::IncomingCall call, const platform::PostToShell& post_shell) override;
  // Set-up has finished: asynchronous commands may start on arrival from now on.
  void set_ready() override { ready_.store(true); }

  // Checks what the command needs and reads its arguments into `ctx`: none, or the
  // error text.
  std::optional<std::string> prepare(CommandContext& ctx) const;

 private:
  App& app_;
  bool test_hooks_;
  std::atomic<bool> ready_{false};
};

}  // namespace qx::app
