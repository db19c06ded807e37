#include "workspace/drawing_jobs.hpp"

namespace qx::app {

storage::StorageResult<std::optional<SymbolId>> delete_drawing_job(storage::DrawingStore& drawings,
                                                                   storage::DrawingAssetStore& assets,
                                                                   const std::string& drawing_id,
                                                                   std::optional<std::uint64_t> expected_revision) {
  auto symbol = drawings.drawing_symbol(drawing_id);
  if (!symbol) return tl::unexpected(std::move(symbol.error()));
  // The drawing's picture must outlive the delete by the whole grace, or an undo right
  // after it would bring the drawing back without its picture. A renewal that fails
  // costs only that grace, so it does not stop the delete.
  (void)assets.renew_drawing_images(drawing_id);
  if (auto st = drawings.delete_drawing(drawing_id, expected_revision); !st)
    return tl::unexpected(std::move(st.error()));
  (void)assets.collect_drawing_images(kDrawingImageCollectAgeMs);
  return std::move(*symbol);
}

storage::StorageResult<std::uint64_t> clear_symbol_drawings_job(
    storage::DrawingStore& drawings, storage::DrawingAssetStore& assets, const SymbolId& symbol,
    const std::optional<storage::DrawingRevisions>& expected) {
  // As for a single delete: the cleared drawings' pictures wait out the grace from now.
  (void)assets.renew_symbol_drawing_images(symbol);
  auto cleared = drawings.clear_symbol_drawings(symbol, expected);
  if (cleared) (void)assets.collect_drawing_images(kDrawingImageCollectAgeMs);
  return cleared;
}

}  // namespace qx::app
