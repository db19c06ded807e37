#pragma once
// The drawing deletions that also look after the drawings' stored pictures: more than
// one store call each, run as one job on the blocking pool (see platform/jobs.hpp). Each
// store call takes the store's lock for itself alone, so no transaction spans two.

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
// (under the expected revision when given), then collects unreferenced images, whose outcome is dropped. Answers the
// symbol the drawing had (none for an unknown id), or the store's error; a failed deletion collects nothing.
storage::StorageResult<std::optional<SymbolId>> delete_drawing_job(storage::DrawingStore& drawings,
                                                                   storage::DrawingAssetStore& assets,
                                                                   const std::string& drawing_id,
                                                                   std::optional<std::uint64_t> expected_revision);

// Renews the stamp of the images the symbol's drawings show, clears the drawings; only on
// success collects unreferenced images. Answers the
// clearing's own result.
storage::StorageResult<std::uint64_t> clear_symbol_drawings_job(
    storage::DrawingStore& drawings, storage::DrawingAssetStore& assets, const SymbolId& symbol,
    const std::optional<storage::DrawingRevisions>& expected);

}  // namespace qx::app
