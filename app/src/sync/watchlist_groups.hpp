#pragma once
// The watchlist panel's groups: listed (a store without any gets the three default
// groups again), saved, renamed, deleted, reordered and refilled. Every store call runs
// on the blocking pool; a change that the store accepted is announced on the sync bus so
// that the other pages list again. A refused or failed change announces nothing, and
// answers the store's text (or the job's, when the job itself failed).

#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/workspace_records.hpp"
#include "qx/runtime/task.hpp"
#include "qx/storage/store.hpp"
#include "sync/sync_error.hpp"
#include "sync/sync_state.hpp"

namespace qx::platform {
class Runtime;
}

namespace qx::app::sync {

class WatchlistGroups {
 public:
  using Listed = tl::expected<std::vector<WatchlistGroup>, SyncError>;
  using Done = tl::expected<void, SyncError>;

  // `runtime` runs the store calls and outlives the groups.
  WatchlistGroups(std::shared_ptr<storage::WatchlistStore> store, std::shared_ptr<SyncBus> bus,
                  platform::Runtime& runtime);

  rt::Task<Listed> list();
  // `source` is the page and window that made the change: the announcement names the
  // window (the empty text when none, heard by every page) and reaches every page but
  // the source, the other tabs of its window included.
  rt::Task<Done> save(WatchlistGroup group, ChangeSource source);
  rt::Task<Done> rename(std::string id, std::string name, ChangeSource source);
  rt::Task<Done> remove(std::string id, ChangeSource source);
  rt::Task<Done> reorder(std::vector<std::string> ordered_ids, ChangeSource source);
  rt::Task<Done> set_symbols(std::string id, std::vector<SymbolId> symbols, ChangeSource source);

 private:
  std::shared_ptr<storage::WatchlistStore> store_;
  std::shared_ptr<SyncBus> bus_;
  platform::Runtime& runtime_;
};

}  // namespace qx::app::sync
