#pragma once
// The lanes a call takes its turn in (see call_order.hpp): the thing its command names,
// read from the call as the command reads it, and the kinds the call holds or reads
// beside it.

#include <optional>
#include <vector>

#include "commands/call_order.hpp"
#include "commands/command_table.hpp"
#include "platform/bridge.hpp"

namespace qx::app {

// The lanes a call holds and those it reads.
struct CallLanes {
  std::vector<LaneKey> holds;
  std::vector<LaneKey> reads;
};

// The lanes of a call whose command names them, when the call names its thing readably;
// none when the call takes no turn (its command names no thing, or the call names it in
// no way its command reads, which the arguments' check then refuses).
std::optional<CallLanes> lanes_of(const CommandSpec& spec, const platform::IncomingCall& call);

// The answer of a call whose lane has the most calls waiting already.
Refusal lane_full(const CommandSpec& spec);

}  // namespace qx::app
