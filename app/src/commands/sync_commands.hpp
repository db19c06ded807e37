#pragma once
// The commands that keep the windows in step (the sync bus and its publishers) and
// serve the watchlist panel (groups and quote streams): each reads its arguments, calls
// the sync service or the watchlist groups, and writes the answer.

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> subscribe_sync_bus(CommandContext& ctx);
platform::Reply unsubscribe_sync_bus(CommandContext& ctx);

platform::Reply publish_crosshair_sync(CommandContext& ctx);
platform::Reply publish_viewport_sync(CommandContext& ctx);
platform::Reply publish_link_group_sync(CommandContext& ctx);
platform::Reply publish_drawing_preview(CommandContext& ctx);
platform::Reply publish_drawing_preview_cleared(CommandContext& ctx);

rt::Task<platform::Reply> list_watchlist_groups(CommandContext& ctx);
rt::Task<platform::Reply> save_watchlist_group(CommandContext& ctx);
rt::Task<platform::Reply> rename_watchlist_group(CommandContext& ctx);
rt::Task<platform::Reply> delete_watchlist_group(CommandContext& ctx);
rt::Task<platform::Reply> reorder_watchlist_groups(CommandContext& ctx);
rt::Task<platform::Reply> set_watchlist_group_symbols(CommandContext& ctx);

rt::Task<platform::Reply> set_watchlist_viewport(CommandContext& ctx);
rt::Task<platform::Reply> subscribe_watchlist_quotes(CommandContext& ctx);
platform::Reply unsubscribe_watchlist_quotes(CommandContext& ctx);
rt::Task<platform::Reply> fetch_quote_round(CommandContext& ctx);

}  // namespace qx::app::bodies
