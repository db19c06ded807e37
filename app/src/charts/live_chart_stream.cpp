#include "charts/live_chart_stream.hpp"

#include "commands/dispatcher.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> subscribe_live_chart_stream(CommandContext& ctx) {
  co_return platform::Reply::error(not_available_text(ctx.spec.name));
}

rt::Task<platform::Reply> subscribe_live_bars(CommandContext& ctx) {
  co_return platform::Reply::error(not_available_text(ctx.spec.name));
}

}  // namespace qx::app::bodies
