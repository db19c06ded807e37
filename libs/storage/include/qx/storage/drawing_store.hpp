#pragma once
// The store's interface for chart drawings.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/drawing.hpp"
#include "qx/model/symbol.hpp"
#include "qx/storage/error.hpp"

namespace qx::storage {

// Drawing id -> the revision the caller last saw.
using DrawingRevisions = std::map<std::string, std::uint64_t>;

class DrawingStore {
 public:
  virtual ~DrawingStore() = default;
  // 0: the readable drawings of the symbol in stacking order.
  virtual StorageResult<std::vector<DrawingObject>> list_drawings(const SymbolId& symbol) = 0;
  // 1
  virtual StorageStatus upsert_drawing(const DrawingObject& drawing) = 0;
  // 2
  virtual StorageStatus upsert_drawing_checked(const DrawingObject& drawing,
                                               std::optional<std::uint64_t> expected_revision, bool restore) = 0;
  // 3: all or nothing; the count is the list's length.
  virtual StorageResult<std::uint64_t> upsert_drawings(std::span<const DrawingObject> drawings) = 0;
  // 4
  virtual StorageStatus reorder_drawings(const SymbolId& symbol, std::span<const std::string> ordered_ids) = 0;
  // 5
  virtual StorageStatus delete_drawing(std::string_view id, std::optional<std::uint64_t> expected_revision) = 0;
  // 6: the number deleted.
  virtual StorageResult<std::uint64_t> clear_symbol_drawings(const SymbolId& symbol,
                                                             const std::optional<DrawingRevisions>& expected) = 0;
  // 7
  virtual StorageResult<std::optional<SymbolId>> drawing_symbol(std::string_view id) = 0;
};

}  // namespace qx::storage
