#include "commands/call_check.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "plans/plan_focus.hpp"
#include "plans/plan_monitor.hpp"
#include "qx/model/command_args.hpp"
#include "qx/model/refusals.hpp"

namespace qx::app {

namespace {

// The largest argument made a value tree of, to word why it is refused.
constexpr std::size_t kLargestArgumentTree = 64 * 1024;

// Whether what the command needs exists, taken into `ctx` where the body reads it from
// there.
bool take_need(Needs n, AppObjects& objects, CommandContext& ctx) {
  switch (n) {
    case Needs::Database: return objects.hub.get() != nullptr && (ctx.store = objects.store.get()) != nullptr;
    case Needs::StartupReport: return (ctx.startup = objects.startup.get()) != nullptr;
    case Needs::Store: return (ctx.store = objects.store.get()) != nullptr;
    case Needs::Downloads: return (ctx.registry = objects.downloads.get()) != nullptr;
    // Started with the database; without one no plan command can run.
    case Needs::PlanMonitor: return objects.plan_monitor.get() != nullptr;
    // Set by the plan signal delivery; the body takes it from there.
    case Needs::PlanFocus: return objects.plan_focus.get() != nullptr;
  }
  return false;
}

std::optional<Refusal> take_needs(AppObjects& objects, CommandContext& ctx) {
  for (Needs n : ctx.spec.needs)
    if (!take_need(n, objects, ctx)) return missing_object(need_name(n), ctx.spec.name);
  return std::nullopt;
}

// Whichever arguments the command reads, none included: it would run on less than
// the page sent.
std::optional<Refusal> unreadable_refusal(const CommandSpec& spec, const platform::IncomingCall& call) {
  const auto& bad = call.unreadable_args;
  if (!bad) return std::nullopt;
  if (bad->key.empty()) return refusals::invalid_call_args(std::string(spec.name), bad->reason);
  return invalid_args(bad->key, spec.name, bad->reason);
}

// Whether the type reads the argument straight from its text. A key repeated inside the
// argument: the later value counts at every size, as it does in the value, and the
// command reads the text without the earlier ones, which `text` is then left holding.
bool reads_from_text(const ArgSpec& a, const CommandPayload& payload, std::optional<std::string_view>& text) {
  if (!a.type->reads_text) return false;
  if (a.type->reads_text(*text)) return true;
  if (!payload.drop_earlier_repeats(a.key)) return false;
  text = payload.argument_text(a.key);
  return a.type->reads_text(*text);
}

// Why the argument does not read as its type; none when it does, or when it is absent
// and optional.
std::optional<Refusal> check_argument(const CommandSpec& spec, const CommandPayload& payload, const ArgSpec& a) {
  if (payload.is_raw()) return ArgumentError::bytes_payload(spec.name, a.key).as_invalid_args(spec.name, a.key).why;
  // Read from the call's text, as it stayed. What the text readers refuse is looked at
  // as a value while it is small, so that the value readers word the reasons. A larger
  // one is told from the text alone, so that no value tree many times its size is
  // made of whatever a page sends.
  if (auto text = payload.argument_text(a.key)) {
    if (a.optional && *text == "null") return std::nullopt;
    if (reads_from_text(a, payload, text)) return std::nullopt;
    if (text->size() > kLargestArgumentTree) {
      if (auto why = a.type->text_reason ? a.type->text_reason(*text) : std::nullopt)
        return invalid_args(a.key, spec.name, *why);
      return std::nullopt;
    }
  }
  // Absent, small or given as a value (the tests' calls).
  const json::JsonValue* v = payload.argument(a.key);
  if (!v) {
    if (a.optional) return std::nullopt;
    return ArgumentError::missing_key(spec.name, a.key).as_invalid_args(spec.name, a.key).why;
  }
  if (v->is_null() && a.optional) return std::nullopt;
  if (auto why = a.type->check(*v)) return invalid_args(a.key, spec.name, *why);
  return std::nullopt;
}

std::optional<Refusal> check_call_arguments(const CommandSpec& spec, const platform::IncomingCall& call) {
  if (auto why = unreadable_refusal(spec, call)) return why;
  const auto& payload = call.payload;
  {
    // One walk finds them all, however many arguments the page sent beside them.
    std::vector<std::string_view> keys;
    keys.reserve(spec.args.size());
    for (const auto& a : spec.args) keys.push_back(a.key);
    payload.locate(keys);
  }
  for (const auto& a : spec.args)
    if (auto why = check_argument(spec, payload, a)) return why;
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> check_call(App& app, CommandContext& ctx) {
  // Once the program quits, no call is read: the quit waits for none. A long argument
  // whose check is under way then is left unread.
  if (app.quitting()) return refusals::program_quitting(std::string(ctx.spec.name));
  json::StopReading stop_reading(&app.quitting_flag());
  if (auto missing = take_needs(app.objects(), ctx)) return missing;
  return check_call_arguments(ctx.spec, ctx.call);
}

}  // namespace qx::app
