#pragma once
// The chart commands: a pane's bars (first load, earlier pages, plan charts, the cache
// alone) and the meta its last load stored, its indicators, its live streams, the
// adjustment scale its drawings use, and its snapshot and release. Each reads its
// arguments and calls the chart service.

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> fetch_bars_binary(CommandContext& ctx);
rt::Task<platform::Reply> fetch_plan_chart_bars(CommandContext& ctx);
rt::Task<platform::Reply> fetch_bars_adjusted_cached(CommandContext& ctx);
rt::Task<platform::Reply> fetch_earlier_chart_page(CommandContext& ctx);
rt::Task<platform::Reply> fetch_earlier_bars_binary(CommandContext& ctx);
rt::Task<platform::Reply> compute_chart_indicators(CommandContext& ctx);
platform::Reply indicator_warmup_bars(CommandContext& ctx);
rt::Task<platform::Reply> subscribe_live_chart_stream(CommandContext& ctx);
rt::Task<platform::Reply> subscribe_live_bars(CommandContext& ctx);
platform::Reply unsubscribe_live_bars(CommandContext& ctx);
rt::Task<platform::Reply> get_adjustment_scale(CommandContext& ctx);
platform::Reply fetch_last_bar_meta(CommandContext& ctx);
platform::Reply snapshot_session_bars(CommandContext& ctx);
platform::Reply close_chart_session(CommandContext& ctx);

}  // namespace qx::app::bodies
