#pragma once
// The delivery commands of the plan service: the test of a push channel, the test
// notification and the main window's pending plan focus.

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::bodies {

platform::Reply take_plan_focus(CommandContext& ctx);
rt::Task<platform::Reply> test_plan_notification(CommandContext& ctx);
rt::Task<platform::Reply> test_notification_channel(CommandContext& ctx);

}  // namespace qx::app::bodies
