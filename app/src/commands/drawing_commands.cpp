// Chart drawings: reading a symbol's stored drawings, and the five changes a window can
// make to them. Every accepted change is announced to the other windows on the sync bus
// so they update without reading the database again.
//
// The changes run one at a time under the application's drawing write lock, held from
// before the store call until the announcement is out: the order of announcements on
// the bus is then the order of the commits, and a window that applies them in arrival
// order ends with what the database holds. Waiting for the lock parks the task, not a
// worker thread, and the permit is a guard, so every way out of a command (an error, a
// dropped task) gives it back. A failed change announces nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/workspace_commands.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/drawing_action.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "qx/runtime/sync.hpp"
#include "sync/sync_service.hpp"
#include "workspace/drawing_jobs.hpp"

namespace qx::app::bodies {

namespace {

// Only an application that is shutting down closes the lock; a change that arrives then
// is refused rather than run unordered.
constexpr const char* kWriteLockClosed = "drawing changes are closed: the application is shutting down";

// Absent or null: the empty text, which every subscribed window receives.
std::string source_window(const CommandContext& ctx) { return ctx.opt_arg<std::string>("sourceWindowId").value_or(""); }

// The drawings as the dispatcher already read them once; read again as values.
std::vector<DrawingObject> drawings_arg(const CommandContext& ctx, std::string_view key) {
  std::vector<DrawingObject> out;
  const json::JsonValue* v = ctx.value(key);
  if (!v || !v->is_array()) return out;
  out.reserve(v->as_array().size());
  for (const auto& e : v->as_array())
    if (auto d = read_drawing_object_value(e)) out.push_back(std::move(*d));
  return out;
}

// What a drawing change works with: the store's two views, the write lock and the bus.
struct DrawingWork {
  std::shared_ptr<storage::DrawingStore> drawing_store;
  std::shared_ptr<storage::DrawingAssetStore> drawing_asset_store;
  std::shared_ptr<rt::Semaphore> drawing_write_lock;
  std::shared_ptr<sync::SyncService> sync;
};

DrawingWork drawing_work(const CommandContext& ctx) {
  return {ctx.store, ctx.store, ctx.app.objects().drawing_writes.get(), ctx.sync()};
}

void announce(const DrawingWork& work, const std::string& source, SymbolId symbol, DrawingAction action,
              std::int64_t sent_at_ms) {
  // Plan feeds re-read the symbol's drawings: a plan must not keep using a line the user moved.
  work.sync->bus().publish_symbol(symbol);
  DrawingCommitted m;
  m.sourceWindowId = source;
  m.symbolId = std::move(symbol);
  m.action = std::move(action);
  m.sentAtMs = sent_at_ms;
  work.sync->bus().publish(std::move(m));  // nobody listening is no failure
}

}  // namespace

rt::Task<platform::Reply> list_drawings(CommandContext& ctx) {
  auto symbol = SymbolId::parse(ctx.arg<std::string>("symbolId"));
  if (!symbol) co_return platform::Reply::error(symbol.error().message());
  std::shared_ptr<storage::DrawingStore> store = ctx.store;
  auto job = [store, symbol = *symbol] { return store->list_drawings(symbol); };
  auto listed = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!listed) co_return platform::Reply::error(listed.error());
  if (!*listed) co_return platform::Reply::error(listed->error().message());
  std::string out = "[";
  bool first = true;
  for (const auto& d : **listed) {
    if (!first) out += ',';
    first = false;
    write_drawing_object_json(d, out);
  }
  out += ']';
  co_return platform::Reply::json(std::move(out));
}

rt::Task<platform::Reply> upsert_drawing(CommandContext& ctx) {
  auto read = read_drawing_object_value(*ctx.value("drawing"));
  if (!read) co_return platform::Reply::error(read.error().text());
  const DrawingObject drawing = std::move(*read);
  const auto expected = ctx.opt_arg<std::uint64_t>("expectedRevision");
  const bool restore = ctx.opt_arg<bool>("restore").value_or(false);
  const std::string source = source_window(ctx);
  const DrawingWork work = drawing_work(ctx);

  auto permit = co_await work.drawing_write_lock->acquire();
  if (!permit) co_return platform::Reply::error(kWriteLockClosed);
  auto job = [store = work.drawing_store, drawing, expected, restore] {
    return store->upsert_drawing_checked(drawing, expected, restore);
  };
  auto saved = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!saved) co_return platform::Reply::error(saved.error());
  if (!*saved) co_return platform::Reply::error(saved->error().message());

  work.sync->forget_saved_previews(source, drawing.id);
  announce(work, source, drawing.symbol_id, DrawingUpsert{drawing}, now_epoch_ms());
  permit->release();
  // The drawing as submitted: the store changes nothing the window sent.
  co_return platform::Reply::json(encode_drawing_object_json(drawing));
}

rt::Task<platform::Reply> upsert_drawings_batch(CommandContext& ctx) {
  const std::vector<DrawingObject> drawings = drawings_arg(ctx, "drawings");
  const std::string source = source_window(ctx);
  const DrawingWork work = drawing_work(ctx);

  auto permit = co_await work.drawing_write_lock->acquire();
  if (!permit) co_return platform::Reply::error(kWriteLockClosed);
  auto job = [store = work.drawing_store, drawings] { return store->upsert_drawings(drawings); };
  auto saved = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!saved) co_return platform::Reply::error(saved.error());
  if (!*saved) co_return platform::Reply::error(saved->error().message());
  const std::uint64_t count = **saved;

  // One announcement per symbol, each with its own drawings in submission order, all
  // stamped alike: together they are one change.
  if (!drawings.empty()) {
    std::unordered_map<std::string, std::size_t> group_of;
    std::vector<std::pair<SymbolId, DrawingBatchUpsert>> groups;
    for (const auto& d : drawings) {
      auto placed = group_of.try_emplace(d.symbol_id.to_string(), groups.size());
      if (placed.second) groups.emplace_back(d.symbol_id, DrawingBatchUpsert{});
      groups[placed.first->second].second.drawings.push_back(d);
    }
    const std::int64_t sent_at = now_epoch_ms();
    for (auto& group : groups) announce(work, source, std::move(group.first), std::move(group.second), sent_at);
  }
  permit->release();
  co_return platform::Reply::json(std::to_string(count));
}

rt::Task<platform::Reply> reorder_drawings(CommandContext& ctx) {
  const std::string symbol_text = ctx.arg<std::string>("symbolId");
  std::vector<std::string> ordered = ctx.arg<std::vector<std::string>>("orderedIds");
  const std::string source = source_window(ctx);
  const DrawingWork work = drawing_work(ctx);

  auto permit = co_await work.drawing_write_lock->acquire();
  if (!permit) co_return platform::Reply::error(kWriteLockClosed);
  auto symbol = SymbolId::parse(symbol_text);
  if (!symbol) co_return platform::Reply::error(symbol.error().message());
  auto job = [store = work.drawing_store, symbol = *symbol, ordered] {
    return store->reorder_drawings(symbol, ordered);
  };
  auto done = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!done) co_return platform::Reply::error(done.error());
  if (!*done) co_return platform::Reply::error(done->error().message());

  // The ids as submitted, those that changed nothing included: the windows apply the
  // same rule to their own copies.
  announce(work, source, std::move(*symbol), DrawingReorder{std::move(ordered)}, now_epoch_ms());
  permit->release();
  co_return platform::Reply::null();
}

rt::Task<platform::Reply> delete_drawing(CommandContext& ctx) {
  const std::string drawing_id = ctx.arg<std::string>("drawingId");
  const auto symbol_text = ctx.opt_arg<std::string>("symbolId");
  const auto expected = ctx.opt_arg<std::uint64_t>("expectedRevision");
  const std::string source = source_window(ctx);
  const DrawingWork work = drawing_work(ctx);

  auto permit = co_await work.drawing_write_lock->acquire();
  if (!permit) co_return platform::Reply::error(kWriteLockClosed);
  auto job = [drawings = work.drawing_store, assets = work.drawing_asset_store, drawing_id, expected] {
    return delete_drawing_job(*drawings, *assets, drawing_id, expected);
  };
  auto deleted = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!deleted) co_return platform::Reply::error(deleted.error());
  if (!*deleted) co_return platform::Reply::error(deleted->error());

  // The symbol the drawing was stored under is the one the windows show it in; the
  // caller's symbol only stands in for a drawing the store did not know. A caller's
  // symbol that does not read is no reason to fail a delete that succeeded.
  std::optional<SymbolId> symbol = std::move(**deleted);
  if (!symbol && symbol_text) {
    if (auto parsed = SymbolId::parse(*symbol_text)) symbol = std::move(*parsed);
  }
  if (symbol) announce(work, source, std::move(*symbol), DrawingDelete{drawing_id, expected}, now_epoch_ms());
  permit->release();
  co_return platform::Reply::null();
}

rt::Task<platform::Reply> clear_symbol_drawings(CommandContext& ctx) {
  const std::string symbol_text = ctx.arg<std::string>("symbolId");
  const auto expected = ctx.opt_arg<storage::DrawingRevisions>("expectedRevisions");
  const std::string source = source_window(ctx);
  const DrawingWork work = drawing_work(ctx);

  auto permit = co_await work.drawing_write_lock->acquire();
  if (!permit) co_return platform::Reply::error(kWriteLockClosed);
  auto symbol = SymbolId::parse(symbol_text);
  if (!symbol) co_return platform::Reply::error(symbol.error().message());
  auto job = [drawings = work.drawing_store, assets = work.drawing_asset_store, symbol = *symbol, expected] {
    return clear_symbol_drawings_job(*drawings, *assets, symbol, expected);
  };
  auto cleared = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!cleared) co_return platform::Reply::error(cleared.error());
  if (!*cleared) co_return platform::Reply::error(cleared->error().message());
  const std::uint64_t count = **cleared;

  DrawingClearSymbol action;
  if (expected) action.revisions = DrawingRevisionMap(expected->begin(), expected->end());
  // Announced even when nothing was deleted, so that every window empties its copy of
  // the symbol's drawings as well.
  announce(work, source, std::move(*symbol), std::move(action), now_epoch_ms());
  permit->release();
  co_return platform::Reply::json(std::to_string(count));
}

}  // namespace qx::app::bodies
