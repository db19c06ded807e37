#include "commands/dispatcher.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/context.hpp"
#include "plans/plan_focus.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/runtime.hpp"
#include "qx/model/command_args.hpp"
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

// The largest argument the dispatcher makes a value tree of, to word why it is refused.
constexpr std::size_t kLargestArgumentTree = 64 * 1024;

// The names a lane key keeps are the page's own; a longer name stands as the hash of the
// name (never of its text: one name however escaped is one lane), so a lane never holds a
// second copy of a large argument. Two long names that share a hash share a lane, which
// only orders their calls.
constexpr std::size_t kLongestLaneName = 64;

// The name of the thing a call is about, read as its command reads it: null stands for
// absent, as the command takes an optional argument given as null. None when the call
// names it in no way its command reads; the arguments' check then refuses the call
// before it does anything.
std::optional<std::string> lane_name(const InOrder& order, const platform::IncomingCall& call) {
  if (order.by.empty()) return std::string();
  std::optional<std::string> given;
  bool absent = false;
  // Told from the text where the arguments stayed text: a name of the wrong kind goes on
  // to the arguments' check, which words it without a value tree of it.
  if (auto text = call.payload.argument_text(order.by)) {
    if (*text == "null") absent = true;
    // A text longer than any name the arguments' check lets through could be written is
    // refused there, before the call does anything, and no copy of it is made here.
    else if (text->size() > 6 * kLongestName + 2 || !(given = read_whole_text<std::string>(*text)))
      return std::nullopt;
  } else if (const json::JsonValue* v = call.payload.argument(order.by)) {
    if (v->is_null()) absent = true;
    else if (!v->is_string()) return std::nullopt;
    else given = v->as_string();
  } else {
    absent = true;
  }
  if (absent) {
    if (order.absent.empty()) return std::nullopt;
    return std::string(order.absent);
  }
  return given;
}

// The lanes a call holds and those it reads.
struct CallLanes {
  std::vector<LaneKey> holds;
  std::vector<LaneKey> reads;
};

// The lanes of a call whose command names them, when the call names its thing readably.
std::optional<CallLanes> lane_of(const CommandSpec& spec, const platform::IncomingCall& call) {
  if (!spec.order || call.unreadable_args || call.payload.is_raw()) return std::nullopt;
  const InOrder& order = *spec.order;
  const auto page = call.page->serial();
  CallLanes lanes;
  if (!order.kind.empty()) {
    auto name = lane_name(order, call);
    if (!name) return std::nullopt;
    if (name->size() > kLongestLaneName) *name = "#" + std::to_string(std::hash<std::string>{}(*name));
    lanes.holds.push_back(LaneKey{page, std::string(order.kind), std::move(*name)});
    for (auto kind : order.with) lanes.holds.push_back(LaneKey{page, std::string(kind), std::string()});
  }
  for (auto kind : order.reads) lanes.reads.push_back(LaneKey{page, std::string(kind), std::string()});
  return lanes;
}

Refusal lane_full(const CommandSpec& spec) {
  const auto kind = spec.order->kind.empty() ? spec.order->reads.front() : spec.order->kind;
  return refusals::lane_full(std::string(spec.name), std::to_string(CallOrder::kMostWaiting), std::string(kind));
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

std::optional<Refusal> Dispatcher::prepare(CommandContext& ctx) const {
  const auto& spec = ctx.spec;
  // Once the program quits, no call is read: the quit waits for none. A long argument
  // whose check is under way then is left unread.
  if (app_.quitting()) return refusals::program_quitting(std::string(spec.name));
  json::StopReading stop_reading(&app_.quitting_flag());
  auto& objects = app_.objects();
  for (Needs n : spec.needs) {
    bool present = false;
    switch (n) {
      case Needs::Database:
        present = objects.hub.get() != nullptr && (ctx.store = objects.store.get()) != nullptr;
        break;
      case Needs::StartupReport: present = (ctx.startup = objects.startup.get()) != nullptr; break;
      case Needs::Store: present = (ctx.store = objects.store.get()) != nullptr; break;
      case Needs::Downloads: present = (ctx.registry = objects.downloads.get()) != nullptr; break;
      // Started with the database; without one no plan command can run.
      case Needs::PlanMonitor: present = objects.plan_monitor.get() != nullptr; break;
      // Set by the plan signal delivery; the body takes it from there.
      case Needs::PlanFocus: present = objects.plan_focus.get() != nullptr; break;
    }
    if (!present) return missing_object(need_name(n), spec.name);
  }
  // Whichever arguments the command reads, none included: it would run on less than
  // the page sent.
  if (const auto& bad = ctx.call.unreadable_args) {
    if (bad->key.empty()) return refusals::invalid_call_args(std::string(spec.name), bad->reason);
    return invalid_args(bad->key, spec.name, bad->reason);
  }
  const auto& payload = ctx.call.payload;
  {
    // One walk finds them all, however many arguments the page sent beside them.
    std::vector<std::string_view> keys;
    keys.reserve(spec.args.size());
    for (const auto& a : spec.args) keys.push_back(a.key);
    payload.locate(keys);
  }
  for (const auto& a : spec.args) {
    if (payload.is_raw()) return ArgumentError::bytes_payload(spec.name, a.key).as_invalid_args(spec.name, a.key).why;
    // Read from the call's text, as it stayed. What the text readers refuse is looked at
    // as a value while it is small, so that the value readers word the reasons. A larger
    // one is told from the text alone, so that no value tree many times its size is
    // made of whatever a page sends.
    auto text = payload.argument_text(a.key);
    if (text) {
      if (a.optional && *text == "null") continue;
      if (a.type->reads_text) {
        if (a.type->reads_text(*text)) continue;
        // A key repeated inside the argument: the later value counts at every size, as
        // it does in the value, and the command reads the text without the earlier ones.
        if (payload.drop_earlier_repeats(a.key)) {
          text = payload.argument_text(a.key);
          if (a.type->reads_text(*text)) continue;
        }
      }
      if (text->size() > kLargestArgumentTree) {
        if (auto why = a.type->text_reason ? a.type->text_reason(*text) : std::nullopt)
          return invalid_args(a.key, spec.name, *why);
        continue;
      }
    }
    // Absent, small or given as a value (the tests' calls).
    const json::JsonValue* v = payload.argument(a.key);
    if (!v) {
      if (a.optional) continue;
      return ArgumentError::missing_key(spec.name, a.key).as_invalid_args(spec.name, a.key).why;
    }
    if (v->is_null() && a.optional) continue;
    if (auto why = a.type->check(*v)) return invalid_args(a.key, spec.name, *why);
  }
  return std::nullopt;
}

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
  auto lanes = spec ? lane_of(*spec, call) : std::nullopt;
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
