#pragma once
// Blocking jobs of asynchronous commands that make more than one store call. Each runs
// on the blocking pool (see jobs.hpp); each store call takes the store's lock for
// itself alone, so no transaction spans two of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "qx/storage/store.hpp"

namespace qx::app {

// Stored drawing images that no drawing refers to are collected once they are this old,
// so an image uploaded for a drawing that is not stored yet survives.
inline constexpr std::int64_t kDrawingImageCollectAgeMs = 600000;

// Looks up the drawing's symbol, renews the stamp of the images it shows, deletes it
// (under the expected revision when given), then collects unreferenced images, whose outcome is dropped. Answers the symbol the
// drawing had (none for an unknown id), or the failure's text; a failed deletion
// collects nothing.
tl::expected<std::optional<SymbolId>, std::string> delete_drawing_job(storage::DrawingStore& drawings,
                                                                      storage::DrawingAssetStore& assets,
                                                                      const std::string& drawing_id,
                                                                      std::optional<std::uint64_t> expected_revision);

// Renews the stamp of the images the symbol's drawings show, clears the drawings; only on
// success collects unreferenced images. Answers the
// clearing's own result.
storage::StorageResult<std::uint64_t> clear_symbol_drawings_job(
    storage::DrawingStore& drawings, storage::DrawingAssetStore& assets, const SymbolId& symbol,
    const std::optional<storage::DrawingRevisions>& expected);

// A plan's run log: its newest coverage rows, then its newest 100 signals. Either read
// failing fails the whole job with that text.
struct PlanRunLogRows {
  std::vector<PlanCoverageEntry> coverage;
  std::vector<storage::PlanSignalRecord> signals;
};
inline constexpr std::uint64_t kRunLogSignalLimit = 100;
tl::expected<PlanRunLogRows, std::string> plan_run_log_job(storage::Store& store, const std::string& plan_id);

}  // namespace qx::app
