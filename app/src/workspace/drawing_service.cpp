#include "workspace/drawing_service.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/jobs.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/drawing_action.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/unicode_text.hpp"
#include "sync/sync_service.hpp"
#include "workspace/drawing_jobs.hpp"

namespace qx::app::workspace {

namespace {

// Only a service that is going away closes the lock; a change that arrives then is
// refused rather than run unordered.
constexpr const char* kWriteLockClosed = "drawing changes are closed: the application is shutting down";

// Each symbol's announcement of a batch is written while its drawings are stored, into
// the text the bus then shares with every page: what a batch holds is its text and that
// of its announcements, not its records (each several times its text) nor a copy per
// page. Written whether or not a page listens as the batch starts: one that subscribes
// while it is stored hears it all the same, as it would hear a single drawing's change.
struct BatchAnnouncement {
  SymbolId symbol;
  std::string text;
  bool first = true;
  bool writable = true;
};
using BatchAnnouncements = std::vector<BatchAnnouncement>;

// The batch's drawings one at a time, each read from the batch's text into the one record.
class BatchDrawings {
 public:
  explicit BatchDrawings(std::string_view text) : reader_(text) {
    opened_ = reader_.skip_ws() == '[' && reader_.enter();
    if (opened_) reader_.eat();
  }

  // The next drawing; none after the last.
  storage::StorageResult<const DrawingObject*> next() {
    if (!opened_) return tl::unexpected(storage::StorageError::invalid_input("expected a list of drawings"));
    auto more = seq_.has_next(reader_);
    if (!more) return tl::unexpected(storage::StorageError::invalid_input(more.error().text()));
    if (!*more) return nullptr;
    auto d = read_drawing_object_json(reader_);
    if (!d) return tl::unexpected(storage::StorageError::invalid_input(d.error().text()));
    current_ = std::move(*d);
    return &current_;
  }

 private:
  json::TextReader reader_;
  json::SeqAccess seq_;
  bool opened_ = false;
  DrawingObject current_;
};

// Writes each stored drawing into its symbol's announcement, opened by the symbol's first
// drawing; a drawing that cannot be written leaves its symbol's announcement without text.
class AnnouncementWriter {
 public:
  AnnouncementWriter(BatchAnnouncements& out, const std::string& window, std::size_t batch_size)
      : out_(out), window_(window), batch_size_(batch_size) {}

  void add(const DrawingObject& d) {
    auto placed = group_of_.try_emplace(d.symbol_id.to_string(), out_.size());
    if (placed.second) {
      out_.push_back(BatchAnnouncement{d.symbol_id, batch_committed_json_head(window_, d.symbol_id)});
      // Most batches are of one symbol, whose text is about the batch's: taken at once,
      // it is not grown by doubling, which holds the old and the new text together.
      if (out_.size() == 1) out_.back().text.reserve(out_.back().text.size() + batch_size_ + 64);
    }
    BatchAnnouncement& a = out_[placed.first->second];
    if (!a.writable) return;
    if (!check_drawing_writable(d)) {
      a.writable = false;
      a.text = std::string();
      return;
    }
    if (!a.first) a.text += ',';
    a.first = false;
    write_drawing_object_json(d, a.text);
  }

 private:
  BatchAnnouncements& out_;
  const std::string& window_;
  std::size_t batch_size_;
  std::unordered_map<std::string, std::size_t> group_of_;
};

// Together the announcements are one change: stamped alike, and each text let go once
// the bus holds it.
void publish_batch(sync::SyncService& sync, const sync::ChangeSource& source, BatchAnnouncements& announcements) {
  const std::int64_t sent_at = now_epoch_ms();
  for (auto& a : announcements) {
    sync.bus().publish_symbol(a.symbol);
    std::shared_ptr<const std::string> text;
    if (a.writable) {
      a.text += batch_committed_json_tail(sent_at);
      if (unicode::is_well_formed_utf8(a.text)) text = std::make_shared<const std::string>(std::move(a.text));
    }
    a.text = std::string();
    sync.bus().publish_text(source.page, source.window, std::move(text));
  }
}

}  // namespace

DrawingService::DrawingService(std::shared_ptr<storage::Store> store, std::shared_ptr<sync::SyncService> sync,
                               rt::BlockingPool& pool)
    : store_(std::move(store)), sync_(std::move(sync)), pool_(pool) {}

void DrawingService::announce(const sync::ChangeSource& source, SymbolId symbol, DrawingAction action,
                              std::int64_t sent_at_ms) {
  // Plan feeds re-read the symbol's drawings: a plan must not keep using a line the user moved.
  sync_->bus().publish_symbol(symbol);
  DrawingCommitted m;
  m.sourceWindowId = source.window;
  m.symbolId = std::move(symbol);
  m.action = std::move(action);
  m.sentAtMs = sent_at_ms;
  sync_->bus().publish(source.page, std::move(m));  // nobody listening is no failure
}

rt::Task<DrawingResult<std::string>> DrawingService::list_json(SymbolId symbol) {
  auto job = [store = store_, symbol = std::move(symbol)]() -> storage::StorageResult<std::string> {
    // Each drawing's text on its own, at its size, then the list's in one piece.
    std::vector<std::string> texts;
    auto listed = store->each_drawing(symbol, [&](DrawingObject&& d, std::size_t stored_size) {
      auto& text = texts.emplace_back();
      text.reserve(stored_size);
      write_drawing_object_json(d, text);
    });
    if (!listed) return tl::unexpected(std::move(listed.error()));
    return json::join_json_array(texts);
  };
  auto listed = co_await platform::run_job(pool_, std::move(job));
  if (!listed) co_return tl::unexpected(DrawingError::job(listed.error().refusal()));
  if (!*listed) co_return tl::unexpected(DrawingError::storage(listed->error()));
  co_return std::move(**listed);
}

rt::Task<DrawingResult<std::string>> DrawingService::upsert(std::shared_ptr<DrawingObject> drawing,
                                                            std::optional<std::uint64_t> expected_revision,
                                                            bool restore, sync::ChangeSource source,
                                                            std::size_t text_size) {
  auto permit = co_await write_lock_.acquire();
  if (!permit) co_return tl::unexpected(DrawingError::closed(kWriteLockClosed));
  auto job = [store = store_, drawing, expected_revision, restore, text_size] {
    return store->upsert_drawing_lent(*drawing, expected_revision, restore, text_size);
  };
  auto saved = co_await platform::run_job(pool_, std::move(job));
  if (!saved) co_return tl::unexpected(DrawingError::job(saved.error().refusal()));
  if (!*saved) co_return tl::unexpected(DrawingError::storage(saved->error()));

  // The drawing as submitted: the store changes nothing the window sent. Its payload is
  // no shorter, so the text takes its room at once rather than by doubling.
  std::string text;
  text.reserve(**saved);
  write_drawing_object_json(*drawing, text);
  const bool writable = check_drawing_writable(*drawing) && unicode::is_well_formed_utf8(text);
  SymbolId symbol = drawing->symbol_id;
  sync_->forget_saved_previews(source.page, source.window, drawing->id);
  drawing.reset();

  // Plan feeds re-read the symbol's drawings: a plan must not keep using a line the user moved.
  sync_->bus().publish_symbol(symbol);
  // Written for the pages that listen, from the drawing's text rather than its record, and
  // shared by every page that hears it.
  if (sync_->bus().receiver_count() > 0) {
    std::shared_ptr<const std::string> announced;
    if (writable) {
      std::string a = upsert_committed_json_head(source.window, symbol);
      a.reserve(a.size() + text.size() + 64);
      a += text;
      a += upsert_committed_json_tail(now_epoch_ms());
      announced = std::make_shared<const std::string>(std::move(a));
    }
    sync_->bus().publish_text(source.page, source.window, std::move(announced));
  }
  permit->release();
  co_return text;
}

rt::Task<DrawingResult<std::uint64_t>> DrawingService::upsert_batch(BatchText batch, sync::ChangeSource source) {
  auto permit = co_await write_lock_.acquire();
  if (!permit) co_return tl::unexpected(DrawingError::closed(kWriteLockClosed));
  auto announcements = std::make_shared<BatchAnnouncements>();
  auto job = [store = store_, batch, announcements, window = source.window] {
    BatchDrawings drawings(batch.text);
    AnnouncementWriter writer(*announcements, window, batch.text.size());
    return store->upsert_drawings_one_by_one([&] { return drawings.next(); },
                                             [&](const DrawingObject& d) { writer.add(d); });
  };
  auto saved = co_await platform::run_job(pool_, std::move(job));
  if (!saved) co_return tl::unexpected(DrawingError::job(saved.error().refusal()));
  if (!*saved) co_return tl::unexpected(DrawingError::storage(saved->error()));
  const std::uint64_t count = **saved;
  publish_batch(*sync_, source, *announcements);
  permit->release();
  co_return count;
}

rt::Task<DrawingResult<void>> DrawingService::reorder(std::string symbol_id, std::vector<std::string> ordered_ids,
                                                      sync::ChangeSource source) {
  auto permit = co_await write_lock_.acquire();
  if (!permit) co_return tl::unexpected(DrawingError::closed(kWriteLockClosed));
  auto symbol = SymbolId::parse(symbol_id);
  if (!symbol) co_return tl::unexpected(DrawingError::invalid_input(symbol.error().refusal()));
  auto job = [store = store_, symbol = *symbol, ordered_ids] { return store->reorder_drawings(symbol, ordered_ids); };
  auto done = co_await platform::run_job(pool_, std::move(job));
  if (!done) co_return tl::unexpected(DrawingError::job(done.error().refusal()));
  if (!*done) co_return tl::unexpected(DrawingError::storage(done->error()));

  // The ids as submitted, those that changed nothing included: the windows apply the
  // same rule to their own copies.
  announce(source, std::move(*symbol), DrawingReorder{std::move(ordered_ids)}, now_epoch_ms());
  permit->release();
  co_return DrawingResult<void>{};
}

rt::Task<DrawingResult<void>> DrawingService::remove(std::string drawing_id, std::optional<std::string> symbol_id,
                                                     std::optional<std::uint64_t> expected_revision,
                                                     sync::ChangeSource source) {
  auto permit = co_await write_lock_.acquire();
  if (!permit) co_return tl::unexpected(DrawingError::closed(kWriteLockClosed));
  // The id is the job's while it runs, not a copy of it: a stored id may be of any length.
  auto id = std::make_shared<std::string>(std::move(drawing_id));
  auto job = [store = store_, id, expected_revision] { return delete_drawing_job(*store, *store, *id, expected_revision); };
  auto deleted = co_await platform::run_job(pool_, std::move(job));
  if (!deleted) co_return tl::unexpected(DrawingError::job(deleted.error().refusal()));
  if (!*deleted) co_return tl::unexpected(DrawingError::storage(deleted->error()));

  // A caller's symbol that does not read is no reason to fail a delete that succeeded.
  std::optional<SymbolId> symbol = std::move(**deleted);
  if (!symbol && symbol_id) {
    if (auto parsed = SymbolId::parse(*symbol_id)) symbol = std::move(*parsed);
  }
  if (symbol) announce(source, std::move(*symbol), DrawingDelete{std::move(*id), expected_revision}, now_epoch_ms());
  permit->release();
  co_return DrawingResult<void>{};
}

rt::Task<DrawingResult<std::uint64_t>> DrawingService::clear(
    std::string symbol_id, std::optional<storage::DrawingRevisions> expected_revisions, sync::ChangeSource source) {
  auto permit = co_await write_lock_.acquire();
  if (!permit) co_return tl::unexpected(DrawingError::closed(kWriteLockClosed));
  auto symbol = SymbolId::parse(symbol_id);
  if (!symbol) co_return tl::unexpected(DrawingError::invalid_input(symbol.error().refusal()));
  auto job = [store = store_, symbol = *symbol, expected_revisions] {
    return clear_symbol_drawings_job(*store, *store, symbol, expected_revisions);
  };
  auto cleared = co_await platform::run_job(pool_, std::move(job));
  if (!cleared) co_return tl::unexpected(DrawingError::job(cleared.error().refusal()));
  if (!*cleared) co_return tl::unexpected(DrawingError::storage(cleared->error()));
  const std::uint64_t count = **cleared;

  DrawingClearSymbol action;
  if (expected_revisions) action.revisions = DrawingRevisionMap(expected_revisions->begin(), expected_revisions->end());
  // So that every window empties its copy of the symbol's drawings as well.
  announce(source, std::move(*symbol), std::move(action), now_epoch_ms());
  permit->release();
  co_return count;
}

}  // namespace qx::app::workspace
