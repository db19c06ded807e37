#pragma once
// The store's interface for drawing templates and drawing images.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/symbol.hpp"
#include "qx/model/workspace_records.hpp"
#include "qx/storage/error.hpp"

namespace qx::storage {

struct DrawingImage {
  std::string mime_type;
  std::vector<std::uint8_t> data;
  bool operator==(const DrawingImage&) const = default;
};

class DrawingAssetStore {
 public:
  virtual ~DrawingAssetStore() = default;
  // 0: by kind, then name.
  virtual StorageResult<std::vector<DrawingTemplateRecord>> list_drawing_templates() = 0;
  // 1
  virtual StorageStatus save_drawing_template(std::string_view kind, std::string_view name,
                                              std::string_view payload_json) = 0;
  // 2
  virtual StorageStatus delete_drawing_template(std::string_view kind, std::string_view name) = 0;
  // 3
  virtual StorageStatus save_drawing_image(std::string_view asset_key, std::string_view mime_type,
                                           std::span<const std::uint8_t> data) = 0;
  // 4
  virtual StorageResult<std::optional<DrawingImage>> load_drawing_image(std::string_view asset_key) = 0;
  // 5: deletes images no drawing names and not saved within `min_age_ms`; the number deleted.
  virtual StorageResult<std::uint64_t> collect_drawing_images(std::int64_t min_age_ms) = 0;
  // 6, 7: stamps the current time on the images that the drawing with this id, or every
  // drawing of the symbol, shows; the number stamped. Called just before those drawings
  // are deleted, so that their images keep the clean-up's full grace from the deletion
  // on and an undo finds them still there.
  virtual StorageResult<std::uint64_t> renew_drawing_images(std::string_view drawing_id) = 0;
  virtual StorageResult<std::uint64_t> renew_symbol_drawing_images(const SymbolId& symbol) = 0;
};

}  // namespace qx::storage
