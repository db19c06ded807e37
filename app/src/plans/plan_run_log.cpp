#include "plans/plan_run_log.hpp"

namespace qx::app {

tl::expected<PlanRunLogRows, std::string> plan_run_log_job(storage::Store& store, const std::string& plan_id) {
  auto coverage = store.list_plan_coverage(plan_id);
  if (!coverage) return tl::unexpected(coverage.error().message());
  auto signals = store.list_plan_signals(plan_id, std::nullopt, kRunLogSignalLimit);
  if (!signals) return tl::unexpected(signals.error().message());
  return PlanRunLogRows{std::move(*coverage), std::move(*signals)};
}

}  // namespace qx::app
