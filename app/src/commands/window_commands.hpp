#pragma once
// The window commands and the shell's URL opener; the command table names them in its rows.

#include <vector>

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/runtime/task.hpp"

namespace qx::platform {
class WindowHost;
}

namespace qx::app::bodies {

platform::Reply list_open_windows(CommandContext& ctx);
platform::Reply focus_window(CommandContext& ctx);
platform::Reply set_window_title(CommandContext& ctx);
platform::Reply close_detached_window(CommandContext& ctx);
rt::Task<platform::Reply> open_detached_window(CommandContext& ctx);
platform::Reply open_url(CommandContext& ctx);

// The host's windows as the front end lists them: "main" first, then by label in byte
// order; a title the host cannot report is the label.
std::vector<WindowInfo> open_windows(platform::WindowHost* host);

}  // namespace qx::app::bodies
