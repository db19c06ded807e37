/*
 * Collects a plan's coverage and signals through two store reads in a fixed order; a failed
 * coverage read returns before the signals are queried.
 */
#include "plans/plan_run_log.hpp"

namespace qx::app {

storage::StorageResult<PlanRunLogRows> plan_run_log_job(storage::Store& store, const std::string& plan_id) {
  auto coverage = store.list_plan_coverage(plan_id);
  if (!coverage) return tl::unexpected(std::move(coverage.error()));
  auto signals = store.list_plan_signals(plan_id, std::nullopt, kRunLogSignalLimit);
  if (!signals) return tl::unexpected(std::move(signals.error()));
  return PlanRunLogRows{std::move(*coverage), std::move(*signals)};
}

}  // namespace qx::app
