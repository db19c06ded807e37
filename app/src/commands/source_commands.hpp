#pragma once
// The data-source commands: symbol search, the checks of one instrument, the provider
// settings, market API detection and the local bridge's studies.

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> list_symbols(CommandContext& ctx);
rt::Task<platform::Reply> search_local_symbols(CommandContext& ctx);
rt::Task<platform::Reply> verify_symbol_source(CommandContext& ctx);
rt::Task<platform::Reply> bridge_listing(CommandContext& ctx);
rt::Task<platform::Reply> list_provider_statuses(CommandContext& ctx);
rt::Task<platform::Reply> update_provider_config(CommandContext& ctx);
rt::Task<platform::Reply> add_market_api(CommandContext& ctx);
rt::Task<platform::Reply> fetch_bridge_studies(CommandContext& ctx);

}  // namespace qx::app::bodies
