/*
 * Declares watchlist group storage as pure virtual calls, so callers can depend on this interface
 * rather than on a concrete store. Groups are addressed by id, and a failure comes back in the
 * returned result or status.
 */
#pragma once
// The store's interface for watchlist groups.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/symbol.hpp"
#include "qx/model/workspace_records.hpp"
#include "qx/storage/error.hpp"

namespace qx::storage {

class WatchlistStore {
 public:
  // Virtual so that deleting an implementation through this interface runs its own destructor.
  virtual ~WatchlistStore() = default;
  // 0
  virtual StorageResult<std::vector<WatchlistGroup>> list_watchlist_groups() = 0;
  // 1
  virtual StorageStatus save_watchlist_group(const WatchlistGroup& group) = 0;
  // 2
  virtual StorageStatus rename_watchlist_group(std::string_view id, std::string_view name) = 0;
  // 3
  virtual StorageStatus delete_watchlist_group(std::string_view id) = 0;
  // 4: group ids in the new order.
  virtual StorageStatus reorder_watchlist_groups(std::span<const std::string> ids) = 0;
  // 5
  virtual StorageStatus set_watchlist_group_symbols(std::string_view id, std::span<const SymbolId> symbols) = 0;
};

}  // namespace qx::storage
