#pragma once
// Chart drawings: reading a symbol's stored drawings, and the five changes a window can
// make to them. Every accepted change is announced to the other pages on the sync bus
// (the other tabs of the same window too) so they update without reading the database
// again.
//
// The changes run one at a time under the service's write lock, held from before the
// store call until the announcement is out: the order of announcements on the bus is
// then the order of the commits, and a window that applies them in arrival order ends
// with what the database holds. Waiting for the lock parks the task, not a worker
// thread, and the permit is a guard, so every way out of a change (an error, a dropped
// task) gives it back. A failed change announces nothing.
//
//   workspace::DrawingService drawings(store, sync, runtime.blocking());
//   auto saved = co_await drawings.upsert(drawing, expected, false, {page.serial(), "qx-win-1"});

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/drawing.hpp"
#include "qx/model/drawing_action.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"
#include "qx/storage/store.hpp"
#include "sync/sync_state.hpp"
#include "workspace/drawing_error.hpp"

namespace qx::rt {
class BlockingPool;
}
namespace qx::app::sync {
class SyncService;
}

namespace qx::app::workspace {

template <class T>
using DrawingResult = tl::expected<T, DrawingError>;

class DrawingService {
 public:
  DrawingService(std::shared_ptr<storage::Store> store, std::shared_ptr<sync::SyncService> sync,
                 rt::BlockingPool& pool);

  // The symbol's drawings as the compact text of their list, written one record at a
  // time as they are read: a symbol of large drawings is held as its text, not as records.
  rt::Task<DrawingResult<std::string>> list_json(SymbolId symbol);

  // `source` is the page and window the change came from: every other page hears of it
  // (the source page too when it named no window); a saved drawing's unsaved previews
  // of that page and window are dropped. Answers the drawing's compact text. The record
  // is the caller's no more: it goes once that text is written, so that what a large
  // drawing holds after its save is its text and its announcement's. `text_size`: of the
  // text the drawing came in (0: unknown), the room its payload takes at once.
  rt::Task<DrawingResult<std::string>> upsert(std::shared_ptr<DrawingObject> drawing,
                                              std::optional<std::uint64_t> expected_revision, bool restore,
                                              sync::ChangeSource source, std::size_t text_size = 0);
  // One announcement per symbol, each with its own drawings in submission order, all
  // stamped alike. Answers how many were stored. The batch is the text of a list of
  // drawings that reads (`owner` keeps it alive): it is read, stored and announced one
  // drawing at a time, so that no more than one of its records is held at once.
  struct BatchText {
    std::string_view text;
    std::shared_ptr<const void> owner;
  };
  rt::Task<DrawingResult<std::uint64_t>> upsert_batch(BatchText batch, sync::ChangeSource source);
  rt::Task<DrawingResult<void>> reorder(std::string symbol_id, std::vector<std::string> ordered_ids,
                                        sync::ChangeSource source);
  // The stored drawing's symbol is announced; the caller's `symbol_id` only stands in
  // for a drawing the store did not know.
  rt::Task<DrawingResult<void>> remove(std::string drawing_id, std::optional<std::string> symbol_id,
                                       std::optional<std::uint64_t> expected_revision, sync::ChangeSource source);
  // Announced even when nothing was deleted; answers how many were.
  rt::Task<DrawingResult<std::uint64_t>> clear(std::string symbol_id,
                                               std::optional<storage::DrawingRevisions> expected_revisions,
                                               sync::ChangeSource source);

  // Held by every change; a test holds it to queue changes behind it.
  rt::Semaphore& write_lock() { return write_lock_; }

 private:
  void announce(const sync::ChangeSource& source, SymbolId symbol, DrawingAction action, std::int64_t sent_at_ms);

  std::shared_ptr<storage::Store> store_;
  std::shared_ptr<sync::SyncService> sync_;
  rt::BlockingPool& pool_;
  rt::Semaphore write_lock_{1};
};

}  // namespace qx::app::workspace
