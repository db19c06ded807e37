/*
 * Lets a caller list, save, activate and delete workspace layouts without depending on Store,
 * which implements these calls.
 */
#pragma once
// The store's interface for workspace layouts.

#include <string_view>
#include <vector>

#include "qx/model/workspace_records.hpp"
#include "qx/storage/error.hpp"

namespace qx::storage {

// Saving takes a whole record; activating and deleting take only its id.
class LayoutStore {
 public:
  // Virtual so that deleting through a LayoutStore pointer runs Store's own destructor.
  virtual ~LayoutStore() = default;
  // 0
  virtual StorageResult<std::vector<WorkspaceLayoutRecord>> list_workspace_layouts() = 0;
  // 1
  virtual StorageStatus save_workspace_layout(const WorkspaceLayoutRecord& layout) = 0;
  // 2
  virtual StorageStatus set_active_workspace_layout(std::string_view id) = 0;
  // 3
  virtual StorageStatus delete_workspace_layout(std::string_view id) = 0;
};

}  // namespace qx::storage
