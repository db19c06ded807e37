/*
 * Declares command bodies that share one shape: each takes the call's context by reference and
 * yields one reply, either directly or through a task that may suspend first. What a body reads
 * from the context, such as the store, is put there by `check_call` according to the needs in the
 * command's spec.
 */
#pragma once
// Command bodies of no particular area; the command table names them in its rows.

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::bodies {

platform::Reply startup_storage_error(CommandContext& ctx);
platform::Reply validate_custom_indicator(CommandContext& ctx);
platform::Reply evaluate_drawing_prices(CommandContext& ctx);
platform::Reply get_app_version(CommandContext& ctx);
platform::Reply plan_sessions(CommandContext& ctx);
platform::Reply get_network_proxy(CommandContext& ctx);
platform::Reply set_network_proxy(CommandContext& ctx);
platform::Reply list_indicators(CommandContext& ctx);
platform::Reply prefer_chart_source(CommandContext& ctx);
platform::Reply forget_saved_endpoint(CommandContext& ctx);
platform::Reply get_core_runtime_stats(CommandContext& ctx);
platform::Reply quote_issues(CommandContext& ctx);
platform::Reply reveal_saved_file(CommandContext& ctx);
// The task refers to the caller's context, not a copy, so that context must outlive every
// suspension until the reply is ready.
rt::Task<platform::Reply> check_for_updates(CommandContext& ctx);
rt::Task<platform::Reply> save_text_download(CommandContext& ctx);
rt::Task<platform::Reply> save_base64_download(CommandContext& ctx);

// Diagnostic commands of the page tests.
platform::Reply test_echo(CommandContext& ctx);
platform::Reply test_binary(CommandContext& ctx);
platform::Reply test_raw(CommandContext& ctx);
platform::Reply test_error(CommandContext& ctx);
platform::Reply test_emit(CommandContext& ctx);
// Unlike the other diagnostic commands, this one must be awaited for its reply.
rt::Task<platform::Reply> test_channel(CommandContext& ctx);

}  // namespace qx::app::bodies
