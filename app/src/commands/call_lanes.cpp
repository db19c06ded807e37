#include "commands/call_lanes.hpp"

#include <functional>
#include <string>

#include "qx/model/command_args.hpp"
#include "qx/model/refusals.hpp"

namespace qx::app {

namespace {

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

}  // namespace

std::optional<CallLanes> lanes_of(const CommandSpec& spec, const platform::IncomingCall& call) {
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

}  // namespace qx::app
