#include "commands/dispatcher.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/call_check.hpp"
#include "commands/call_lanes.hpp"
#include "commands/context.hpp"
#include "platform/runtime.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::app {

namespace {

// A page whose socket closed while its call ran was given back what it held before the
// call took what it holds now (a subscription, a viewport, a chart pane): that goes too.
void give_back_if_gone(App& app, const platform::Page& page) {
  if (!page.is_open()) app.release_page(page.serial());
}

// A body that threw: its exception's words, which are not ours.
Refusal command_failed(std::string_view command, const std::string& what) {
  return refusals::command_failed(std::string(command), what);
}

// An asynchronous command: reads its arguments and runs inside its own task. The spec
// is a pointer into a static table; the call is owned by the task.
// The turn goes with the context, once the call has answered and given back what a gone
// page's call took, unless the body let the next call in sooner.
rt::Task<void> run_async_command(Dispatcher* dispatcher, App* app, const CommandSpec* spec,
                                 platform::IncomingCall call, CallOrder::Turn turn) {
  dispatcher->run_body_hook(call);
  CommandContext ctx(*app, *spec, std::move(call));
  ctx.turn = std::move(turn);
  const auto id = ctx.call.id;
  platform::Reply reply;
  if (auto failure = dispatcher->prepare(ctx)) {
    reply = platform::Reply::error(*failure);
  } else if (!spec->body.async) {
    reply = platform::Reply::error(not_available(spec->name));
  } else {
    std::optional<std::string> crashed;
    try {
      reply = co_await spec->body.async(ctx);
    } catch (const std::exception& e) {
      crashed = e.what();
    }
    if (crashed) {
      std::fprintf(stderr, "[Orvex] ERROR: command %.*s failed unexpectedly\n", static_cast<int>(spec->name.size()),
                   spec->name.data());
      reply = platform::Reply::error(command_failed(spec->name, *crashed));
    }
  }
  ctx.call.page->reply(id, std::move(reply));
  for (auto& fn : ctx.after_reply) fn();
  give_back_if_gone(*app, *ctx.call.page);
}

Refusal unanswered_full(std::string_view cmd, bool of_all_pages) {
  if (of_all_pages)
    return refusals::too_many_unanswered_in_all(unicode::excerpt(cmd),
                                                std::to_string(Dispatcher::kMostUnansweredInAll));
  return refusals::too_many_unanswered(unicode::excerpt(cmd), std::to_string(Dispatcher::kMostUnanswered));
}

}  // namespace

// Pages' calls not yet answered, by page serial; a page is named here only while it has
// some, so this holds no more than the pages that are waiting.
struct Dispatcher::PageCalls {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::size_t> by_page;  // guarded by mutex
  std::size_t in_all = 0;                                   // guarded by mutex

  // A place for one more call of `page`, given back with the last copy of what this
  // returns; none when the page has the most already (`of_all_pages` false), or has used
  // its own share while all pages together have the most (true).
  static std::shared_ptr<const void> take(const std::shared_ptr<PageCalls>& calls, std::uint64_t page,
                                          bool& of_all_pages) {
    {
      std::lock_guard lock(calls->mutex);
      auto at = calls->by_page.find(page);
      const std::size_t mine = at == calls->by_page.end() ? 0 : at->second;
      of_all_pages = false;
      if (mine >= kMostUnanswered) return nullptr;
      of_all_pages = true;
      if (mine >= kReservedUnanswered && calls->in_all >= kMostUnansweredInAll) return nullptr;
      ++calls->by_page[page];
      ++calls->in_all;
    }
    return std::shared_ptr<const void>(calls.get(), [calls, page](const void*) {
      std::lock_guard lock(calls->mutex);
      --calls->in_all;
      auto at = calls->by_page.find(page);
      if (at != calls->by_page.end() && --at->second == 0) calls->by_page.erase(at);
    });
  }
};

Refusal not_available(std::string_view command) { return refusals::command_not_available(std::string(command)); }

Refusal missing_object(std::string_view param, std::string_view command) {
  return refusals::command_without_database(std::string(command), std::string(param));
}

Dispatcher::Dispatcher(App& app)
    : app_(app),
      test_hooks_(app.options().test_hooks),
      order_([&app](std::function<void()> fn) { app.runtime().post(std::move(fn)); }),
      page_calls_(std::make_shared<PageCalls>()) {}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  for (const auto& c : command_table())
    if (c.name == name) return &c;
  for (const auto& c : shell_command_table())
    if (c.name == name) return &c;
  if (test_hooks_)
    for (const auto& c : test_hook_table())
      if (c.name == name) return &c;
  return nullptr;
}

std::optional<Refusal> Dispatcher::prepare(CommandContext& ctx) const { return check_call(app_, ctx); }

bool Dispatcher::dispatch_command(platform::IncomingCall call, CallOrder::Turn turn) {
  const CommandSpec* spec = find(call.cmd);
  if (!spec) return false;
  if (spec->mode == Mode::Async) {
    app_.runtime().spawn_detached(run_async_command(this, &app_, spec, std::move(call), std::move(turn)));
    return true;
  }
  run_body_hook(call);
  CommandContext ctx(app_, *spec, std::move(call));
  platform::Reply reply;
  if (auto failure = prepare(ctx)) {
    reply = platform::Reply::error(*failure);
  } else if (!spec->body.sync) {
    reply = platform::Reply::error(not_available(spec->name));
  } else {
    try {
      reply = spec->body.sync(ctx);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[Orvex] ERROR: command %.*s failed unexpectedly\n", static_cast<int>(spec->name.size()),
                   spec->name.data());
      reply = platform::Reply::error(command_failed(spec->name, e.what()));
    }
  }
  ctx.call.page->reply(ctx.call.id, std::move(reply));
  give_back_if_gone(app_, *ctx.call.page);
  return true;
}

void Dispatcher::set_body_hook_for_testing(BodyHook hook) {
  std::lock_guard lock(hook_mutex_);
  body_hook_ = hook ? std::make_shared<const BodyHook>(std::move(hook)) : nullptr;
}

void Dispatcher::run_body_hook(const platform::IncomingCall& call) const {
  std::shared_ptr<const BodyHook> hook;
  {
    std::lock_guard lock(hook_mutex_);
    hook = body_hook_;
  }
  if (hook) (*hook)(call);
}

void Dispatcher::route(platform::IncomingCall call, const platform::PostToShell& post_shell) {
  bool of_all_pages = false;
  call.unanswered = PageCalls::take(page_calls_, call.page->serial(), of_all_pages);
  if (!call.unanswered) {
    call.page->reply(call.id, platform::Reply::error(unanswered_full(call.cmd, of_all_pages)));
    return;
  }
  const CommandSpec* spec = find(call.cmd);
  auto lanes = spec ? lanes_of(*spec, call) : std::nullopt;
  if (!lanes) {
    start(spec, std::move(call), {}, post_shell);
    return;
  }
  // The call may start later, on a worker: it takes its own copy of the way to the shell.
  auto waiting = std::make_shared<platform::IncomingCall>(std::move(call));
  const bool entered =
      order_.enter(std::move(lanes->holds), std::move(lanes->reads),
                   [this, spec, waiting, post_shell = platform::PostToShell(post_shell)](CallOrder::Turn turn) {
                     start(spec, std::move(*waiting), std::move(turn), post_shell);
                   });
  if (!entered) waiting->page->reply(waiting->id, platform::Reply::error(lane_full(*spec)));
}

void Dispatcher::start(const CommandSpec* spec, platform::IncomingCall call, CallOrder::Turn turn,
                       const platform::PostToShell& post_shell) {
  if (ready_.load() && spec && spec->mode == Mode::Async) {
    app_.runtime().spawn_detached(run_async_command(this, &app_, spec, std::move(call), std::move(turn)));
    return;
  }
  struct Posted {
    platform::IncomingCall call;
    CallOrder::Turn turn;
  };
  auto posted = std::make_shared<Posted>(Posted{std::move(call), std::move(turn)});
  post_shell([this, posted] { handle(std::move(posted->call), std::move(posted->turn)); });
}

void Dispatcher::handle(platform::IncomingCall call, CallOrder::Turn turn) {
  auto page = call.page;
  const auto id = call.id;
  std::string name = call.cmd;
  if (!dispatch_command(std::move(call), std::move(turn)))
    page->reply(id, platform::Reply::error(refusals::command_not_found(unicode::excerpt(name))));
}

}  // namespace qx::app
