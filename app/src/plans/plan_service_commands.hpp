#pragma once
// The commands of the plan service that go through the plan monitor's store: trade
// plans, their signals and run logs, push channels, the account profile and the
// journal. Each does its storage work in one blocking job and awaits it; a command that
// changes stored data announces it after the write and before its answer.

#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/model/plan.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app {

inline constexpr std::string_view kPlansChanged = "plans-changed";
inline constexpr std::string_view kJournalChanged = "journal-changed";
inline constexpr std::string_view kAccountProfileChanged = "account-profile-changed";
inline constexpr std::string_view kAccountProfileKey = "plan_account_profile_v1";
inline constexpr std::string_view kEquityNotPositive = "Account equity must be a positive number";

// Equity 10000, "USD", 2 %.
PlanAccount default_plan_account();
// The profile as it is stored: equity to cents, the currency trimmed and upper-cased
// ("USD" when blank), a risk outside (0, 100] replaced by 2. Refuses an equity that is
// not positive, before or after rounding.
tl::expected<PlanAccount, std::string> normalize_plan_account(const PlanAccount& profile);
// A stored profile text as `get` answers it: the default when it does not read or its
// equity is not positive.
PlanAccount stored_plan_account(const std::optional<std::string>& text);

// The chart picture of a journal entry: none, or a base64 PNG, JPEG or WebP data URL
// of at most 8 MiB. The reason when it is neither.
std::optional<std::string> journal_picture_problem(const std::optional<std::string>& data_url);
inline constexpr std::size_t kMaxJournalPictureBytes = 8u << 20;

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
}  // namespace bodies

}  // namespace qx::app
