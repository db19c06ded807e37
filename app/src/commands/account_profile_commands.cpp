// The plan account profile: the account size, currency and largest risk per plan that
// the front end sizes new plans with. One row of the settings table; the core keeps no
// copy. A save stores, announces and answers the profile as normalized.

#include "commands/plan_commands.hpp"
#include "plans/plan_inputs.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

namespace bodies {

rt::Task<platform::Reply> get_plan_account_profile(CommandContext& ctx) {
  auto store = command_monitor(ctx)->store();
  auto job = [store]() -> tl::expected<PlanAccount, PlanError> {
    auto stored = store->get_setting(kAccountProfileKey);
    if (!stored) return tl::unexpected(PlanError::storage(stored.error()));
    return stored_plan_account(*stored);
  };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto read = co_await std::move(pending);
  if (!read) co_return platform::Reply::error(read.error().refusal());
  if (!*read) co_return platform::Reply::error(read->error().refusal());
  co_return platform::Reply::json(json::to_json(**read));
}

rt::Task<platform::Reply> save_plan_account_profile(CommandContext& ctx) {
  auto normalized = normalize_plan_account(ctx.arg<PlanAccount>("profile"));
  if (!normalized) co_return platform::Reply::error(normalized.error().refusal());
  std::string text = json::to_json(*normalized);
  auto store = command_monitor(ctx)->store();
  auto job = [store, text] { return store->set_setting(kAccountProfileKey, text); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto saved = co_await std::move(pending);
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  if (!*saved) co_return platform::Reply::error(saved->error().refusal());
  ctx.app.emit(kAccountProfileChanged, text);
  co_return platform::Reply::json(std::move(text));
}

}  // namespace bodies
}  // namespace qx::app
