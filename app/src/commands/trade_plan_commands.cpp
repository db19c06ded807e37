// Trade plans as the front end reads, saves and removes them. The list joins every
// stored plan with what its feed shows and with the drawings it references that are
// gone; a save or a delete brings the feeds in step before it announces the change, so
// a window that lists again on "plans-changed" sees the feeds of the new plan set.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/plan_commands.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/model/plan_run.hpp"
#include "qx/rules/condition_eval.hpp"
#include "qx/rules/plan_validation.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

namespace {

constexpr std::string_view kReviewPriceBasis = "REVIEW_PRICE_BASIS";
constexpr std::string_view kUnsupportedReference = "UNSUPPORTED_REFERENCE";

using SnapshotsResult = tl::expected<std::vector<PlanSnapshot>, PlanError>;

// Runs inside one blocking job: the monitor is asked under its own locks, one plan at a
// time, and never while the store is busy for this call.
SnapshotsResult list_snapshots(PlanMonitor& monitor) {
  auto& store = *monitor.store();
  auto rows = store.load_trade_plans();
  if (!rows) return tl::unexpected(PlanError::storage(rows.error()));
  std::map<SymbolId, std::set<std::string>> drawings_by_symbol;
  std::vector<PlanSnapshot> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    PlanSnapshot snap;
    if (row.review_price_basis)
      snap.feedStatus = std::string(kReviewPriceBasis);
    else if (!rules::units_consistent(row.plan))
      snap.feedStatus = std::string(kUnsupportedReference);
    else if (row.plan.enabled && row.state.stage != PlanStage::COMPLETED)
      snap.feedStatus = monitor.feed_status(row.plan.scope);

    // Sorted so that the answer does not change from call to call.
    std::vector<std::string> referenced;
    for (const auto& ref : rules::references(row.plan))
      if (ref.is_drawing()) referenced.push_back(ref.drawing_id());
    std::sort(referenced.begin(), referenced.end());
    referenced.erase(std::unique(referenced.begin(), referenced.end()), referenced.end());
    if (!referenced.empty()) {
      auto known = drawings_by_symbol.find(row.plan.scope.symbol);
      if (known == drawings_by_symbol.end()) {
        auto drawings = store.list_drawings(row.plan.scope.symbol);
        if (!drawings) return tl::unexpected(PlanError::storage(drawings.error()));
        std::set<std::string> ids;
        for (const auto& d : *drawings) ids.insert(d.id);
        known = drawings_by_symbol.emplace(row.plan.scope.symbol, std::move(ids)).first;
      }
      for (auto& id : referenced)
        if (known->second.count(id) == 0) snap.missingDrawings.push_back(std::move(id));
    }

    auto [transport, market] = monitor.feed_snapshot(row.plan.scope);
    snap.transportMs = transport;
    snap.marketMs = market;
    snap.plan = std::move(row.plan);
    snap.state = std::move(row.state);
    snap.revision = row.revision;
    snap.evaluatedMs = row.evaluated_ms;
    out.push_back(std::move(snap));
  }
  return out;
}

}  // namespace

std::shared_ptr<PlanMonitor> command_monitor(CommandContext& ctx) {
  auto monitor = ctx.app.objects().plan_monitor.get();
  // The dispatcher checked it before the body ran, and nothing unregisters it.
  if (!monitor) std::abort();
  return monitor;
}

namespace bodies {

rt::Task<platform::Reply> list_trade_plans(CommandContext& ctx) {
  auto monitor = command_monitor(ctx);
  auto job = [monitor] { return list_snapshots(*monitor); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto listed = co_await std::move(pending);
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  if (!*listed) co_return platform::Reply::error(listed->error().refusal());
  co_return platform::Reply::json(json::to_json(**listed));
}

rt::Task<platform::Reply> save_trade_plan(CommandContext& ctx) {
  auto plan = ctx.arg<TradePlan>("plan");
  const auto expected = ctx.opt_arg<std::int64_t>("expectedRevision");
  const bool restart = ctx.arg<bool>("restart");
  auto monitor = command_monitor(ctx);
  auto store = monitor->store();
  auto job = [store, plan = std::move(plan), expected, restart] {
    return store->save_trade_plan(plan, expected, restart);
  };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto saved = co_await std::move(pending);
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  if (!*saved) co_return platform::Reply::error(saved->error().refusal());
  const std::int64_t revision = **saved;
  // The plan stays stored when the feeds cannot follow; the caller learns why, and no
  // window is told of a change the monitor has not taken up.
  auto refresh = refresh_plan_monitor(monitor);
  auto refreshed = co_await std::move(refresh);
  if (!refreshed) co_return platform::Reply::error(refreshed.error().refusal());
  ctx.app.emit(kPlansChanged, "null");
  co_return platform::Reply::json(std::to_string(revision));
}

rt::Task<platform::Reply> delete_trade_plan(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  const auto revision = ctx.arg<std::int64_t>("revision");
  auto monitor = command_monitor(ctx);
  auto store = monitor->store();
  auto job = [store, id = std::move(id), revision] { return store->delete_trade_plan(id, revision); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto deleted = co_await std::move(pending);
  if (!deleted) co_return platform::Reply::error(deleted.error().refusal());
  if (!*deleted) co_return platform::Reply::error(deleted->error().refusal());
  auto refresh = refresh_plan_monitor(monitor);
  auto refreshed = co_await std::move(refresh);
  if (!refreshed) co_return platform::Reply::error(refreshed.error().refusal());
  ctx.app.emit(kPlansChanged, "null");
  co_return platform::Reply::null();
}

}  // namespace bodies
}  // namespace qx::app
