// What the monitor stored for the plans: every plan's signals paged newest first for
// the side panel's history, and one plan's recent signals with its coverage rows for
// the run log. Read only.

#include "commands/plan_commands.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/model/plan_run.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

namespace {
constexpr std::uint64_t kSignalsPerPage = 100;
constexpr std::uint64_t kRunLogSignals = 100;
}  // namespace

namespace bodies {

rt::Task<platform::Reply> list_plan_signals(CommandContext& ctx) {
  const auto before = ctx.opt_arg<std::int64_t>("before");
  auto store = command_monitor(ctx)->store();
  auto job = [store, before] { return store->list_all_plan_signals(before, kSignalsPerPage); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto listed = co_await std::move(pending);
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  if (!*listed) co_return platform::Reply::error(listed->error().refusal());
  co_return platform::Reply::json(json::to_json(**listed));
}

rt::Task<platform::Reply> plan_run_log(CommandContext& ctx) {
  // A stored id may be of any length: once read, the call's text of it goes.
  auto id = ctx.arg<std::string>("id");
  ctx.drop_arguments();
  auto store = command_monitor(ctx)->store();
  auto job = [store, id = std::move(id)]() -> tl::expected<PlanRunLog, PlanError> {
    PlanRunLog log;
    auto coverage = store->list_plan_coverage(id);
    if (!coverage) return tl::unexpected(PlanError::storage(coverage.error()));
    auto signals = store->list_plan_signals(id, std::nullopt, kRunLogSignals);
    if (!signals) return tl::unexpected(PlanError::storage(signals.error()));
    log.coverage = std::move(*coverage);
    log.signals = std::move(*signals);
    return log;
  };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto read = co_await std::move(pending);
  if (!read) co_return platform::Reply::error(read.error().refusal());
  if (!*read) co_return platform::Reply::error(read->error().refusal());
  co_return platform::Reply::json(json::write_plan_run_log_json(**read));
}

}  // namespace bodies
}  // namespace qx::app
