#pragma once
// A plan's run log read as one blocking job: its newest coverage rows, then its newest
// signals. The two reads are separate store calls, so no transaction spans them.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "qx/storage/store.hpp"

namespace qx::app {

// Its newest coverage rows, then its newest 100 signals. Either read failing fails the
// whole job with the store's error.
struct PlanRunLogRows {
  std::vector<PlanCoverageEntry> coverage;
  std::vector<storage::PlanSignalRecord> signals;
};
inline constexpr std::uint64_t kRunLogSignalLimit = 100;
storage::StorageResult<PlanRunLogRows> plan_run_log_job(storage::Store& store, const std::string& plan_id);

}  // namespace qx::app
