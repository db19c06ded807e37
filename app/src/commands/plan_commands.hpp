#pragma once
// The commands of the plan service. Those that go through the plan monitor's store
// (trade plans, their signals and run logs, push channels, the account profile and the
// journal) each do their storage work in one blocking job and await it; a command that
// changes stored data announces it after the write and before its answer. The delivery
// commands test a push channel or the notification and take the main window's pending
// plan focus.

#include <memory>
#include <string_view>

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app {

inline constexpr std::string_view kPlansChanged = "plans-changed";
inline constexpr std::string_view kJournalChanged = "journal-changed";
inline constexpr std::string_view kAccountProfileChanged = "account-profile-changed";

class PlanMonitor;
// The monitor the dispatcher found registered before the command ran.
std::shared_ptr<PlanMonitor> command_monitor(CommandContext& ctx);

namespace bodies {

rt::Task<platform::Reply> list_trade_plans(CommandContext& ctx);
rt::Task<platform::Reply> save_trade_plan(CommandContext& ctx);
rt::Task<platform::Reply> delete_trade_plan(CommandContext& ctx);
rt::Task<platform::Reply> list_plan_signals(CommandContext& ctx);
rt::Task<platform::Reply> plan_run_log(CommandContext& ctx);
rt::Task<platform::Reply> list_notification_channels(CommandContext& ctx);
rt::Task<platform::Reply> save_notification_channel(CommandContext& ctx);
rt::Task<platform::Reply> delete_notification_channel(CommandContext& ctx);
rt::Task<platform::Reply> get_plan_account_profile(CommandContext& ctx);
rt::Task<platform::Reply> save_plan_account_profile(CommandContext& ctx);
rt::Task<platform::Reply> list_journal_entries(CommandContext& ctx);
rt::Task<platform::Reply> upsert_journal_entry(CommandContext& ctx);
rt::Task<platform::Reply> delete_journal_entry(CommandContext& ctx);
// The workspace backup import: the records are written, then the monitor reloads.
rt::Task<platform::Reply> import_workspace_backup(CommandContext& ctx);

platform::Reply take_plan_focus(CommandContext& ctx);
rt::Task<platform::Reply> test_plan_notification(CommandContext& ctx);
rt::Task<platform::Reply> test_notification_channel(CommandContext& ctx);

}  // namespace bodies

}  // namespace qx::app
