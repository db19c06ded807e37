#pragma once
// The command dispatcher: matches a call's name byte for byte against the command
// table, checks that what the command needs exists, reads its keyed arguments,
// and runs it: synchronous commands on the calling thread before returning,
// asynchronous ones as a task on the runtime. Every known call is answered once.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/app.hpp"
#include "commands/call_order.hpp"
#include "commands/command_table.hpp"
#include "platform/bridge.hpp"
#include "platform/command_handler.hpp"

namespace qx::app {

class CommandContext;

// "command {} is not available yet": the answer of a command whose body belongs to a
// part of the program that is not built yet.
Refusal not_available(std::string_view command);
// The answer of a call refused because what its command needs does not exist (the
// database did not open at start-up).
Refusal missing_object(std::string_view param, std::string_view command);

class Dispatcher : public platform::CommandHandler {
 public:
  explicit Dispatcher(App& app);

  const CommandSpec* find(std::string_view name) const;

  // False for an unknown name; the call is then released unanswered. `turn` is the
  // call's place in its lane, held until the call has answered.
  bool dispatch_command(platform::IncomingCall call, CallOrder::Turn turn);
  bool dispatch_command(platform::IncomingCall call) { return dispatch_command(std::move(call), {}); }
  // dispatch_command, answering an unknown name with "Command {} not found".
  void handle(platform::IncomingCall call, CallOrder::Turn turn);
  void handle(platform::IncomingCall call) { handle(std::move(call), {}); }

  // A call as it arrives from a page, in the order the page sent it. A call about a thing
  // its command names (a pane, a quote watcher, …) starts once the page's calls about
  // that thing sent before it have answered. Once set-up has finished, an asynchronous
  // command then becomes a task at once, so a chart's bars never wait behind the
  // synchronous calls queued before them; everything else is handed to `post_shell` (the
  // shell strand) in arrival order.
  void route(platform::IncomingCall call, const platform::PostToShell& post_shell) override;
  // Set-up has finished: asynchronous commands may start on arrival from now on.
  void set_ready() override { ready_.store(true); }

  // Checks what the command needs and reads its arguments into `ctx`: none, or why not.
  std::optional<Refusal> prepare(CommandContext& ctx) const;

  const CallOrder& call_order() const { return order_; }

  // What one page may have sent and not yet had answered: past it, a call is answered at
  // once with a refusal, so that one page cannot take every descriptor, socket or byte
  // the program has. Far above what the screens keep in flight.
  static constexpr std::size_t kMostUnanswered = 1024;
  // What every page may leave unanswered whatever the other pages do: its own share,
  // which no other page can take, and still far above what the screens keep in flight.
  static constexpr std::size_t kReservedUnanswered = kMostUnanswered / 4;
  // Past its own share, a page's call is taken only while all pages together leave fewer
  // than this unanswered: pages come and go without a bound of their own, and every call
  // waiting holds its memory. Eight pages' worth, far above what many tabs at once keep
  // in flight; a few pages at their bound leave every other page its share.
  static constexpr std::size_t kMostUnansweredInAll = 8 * kMostUnanswered;
  struct PageCalls;

  // Runs at the start of every call's body, on the thread that runs it, before its
  // arguments are checked: a test holds one call there to force an order.
  using BodyHook = std::function<void(const platform::IncomingCall&)>;
  void set_body_hook_for_testing(BodyHook hook);
  void run_body_hook(const platform::IncomingCall& call) const;

 private:
  void start(const CommandSpec* spec, platform::IncomingCall call, CallOrder::Turn turn,
             const platform::PostToShell& post_shell);

  App& app_;
  bool test_hooks_;
  std::atomic<bool> ready_{false};
  mutable std::mutex hook_mutex_;
  std::shared_ptr<const BodyHook> body_hook_;  // guarded by hook_mutex_
  CallOrder order_;
  std::shared_ptr<PageCalls> page_calls_;
};

}  // namespace qx::app
