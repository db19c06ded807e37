#pragma once
// The windows kept in step: the sync bus between them, each window's subscription to
// it, the crosshairs and unsaved drawing previews each window shows the others, and the
// quote watchers of the watchlist panel and the panes' price displays. One per program,
// built by the shell; the forwarding tasks hold its tables weakly, so a task never keeps
// the service alive.
//
//   auto id = sync.subscribe_bus(page, "qx-win-1", channel);  // hears the other pages
//   sync.publish_crosshair(page, moved);                       // tells them
//   sync.release_page(page);                                   // the page went
//
// `page` is the calling page's serial (`Page::serial`): what a page holds is filed under
// it as well as under the id the page gave, since browser tabs of one window share
// their label and the ids they derive from it. The messages themselves carry the ids
// the pages gave; the bus carries the publishing page beside them, so that a page
// hears every other page, the other tabs of its window included, but not itself.
//
// A table that cannot be trusted any more (see sync_state.hpp) answers kPoisonedLock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/bridge.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/runtime/task.hpp"
#include "sync/sync_error.hpp"
#include "sync/sync_state.hpp"

namespace qx {
class DataHub;
}
namespace qx::platform {
class IdSource;
class Runtime;
}  // namespace qx::platform

namespace qx::app::sync {

class SyncService {
 public:
  // `hub` answers the quote watchers; `runtime` runs the forwarding tasks and the quote
  // cache reads, and outlives the service.
  SyncService(std::shared_ptr<DataHub> hub, std::shared_ptr<platform::IdSource> ids, platform::Runtime& runtime);

  // The bus, for the services that announce on it (drawings, watchlist groups, plans).
  SyncBus& bus() const { return *bus_; }
  const std::shared_ptr<SyncBus>& shared_bus() const { return bus_; }

  // ---- the sync bus ----------------------------------------------------------------------
  // A fresh subscription of the page's window, replacing (and stopping) the page's
  // previous one; the page hears what other pages publish from now on. Answers the
  // subscription id.
  tl::expected<std::uint64_t, SyncError> subscribe_bus(std::uint64_t page, std::string window_id,
                                                       platform::Channel channel);
  // Without `sub_id` the page's subscription ends; with one only that subscription.
  void unsubscribe_bus(std::uint64_t page, const std::string& window_id, std::optional<std::uint64_t> sub_id);

  // ---- publishers -------------------------------------------------------------------------
  // `page` publishes; it does not hear its message, every other page does. The crosshair
  // and preview publishers record what the other pages now show before they publish, so
  // that a pane or page that goes can take it back. What the pages cannot tell apart
  // (a crosshair of the same window, pane and group; a preview of the same drawing from
  // the same window) is taken over by the page that shows it last, so that another tab's
  // going never hides it.
  void publish_crosshair(std::uint64_t page, CrosshairMoved moved);
  void publish_viewport(std::uint64_t page, ViewportCenterMoved moved);
  void publish_link_group(std::uint64_t page, LinkGroupChanged changed);
  void publish_preview(std::uint64_t page, DrawingPreview preview);
  void publish_preview_cleared(std::uint64_t page, DrawingPreviewCleared cleared);
  // The page saved the drawing its panes previewed: those previews are settled. Other
  // pages' previews of the same id are theirs to withdraw.
  void forget_saved_previews(std::uint64_t page, const std::string& window_id, const std::string& drawing_id);

  // ---- clean-up ---------------------------------------------------------------------------
  // A chart pane of the page closes (session key "window:pane"): the pages mirroring
  // its crosshair hide it, and its unsaved drawing previews are withdrawn.
  void release_pane(std::uint64_t page, std::string_view session_key);
  // A page went (its tab or window closed, or it reloaded): its quote viewports and
  // watchers, its bus subscription, and the crosshairs and previews it showed the
  // others. Other pages of the same window keep theirs, and what they show stays shown.
  void release_page(std::uint64_t page);

  // ---- quote watchers ---------------------------------------------------------------------
  // The page's watcher now shows `symbols`: answers the cached quotes of those the hub
  // kept, none when a later viewport took effect meanwhile.
  rt::Task<tl::expected<std::vector<QuoteSnapshot>, SyncError>> set_viewport(std::uint64_t page,
                                                                             std::string watcher_id,
                                                                             std::vector<SymbolId> symbols);
  // The watcher's one quote stream, replacing its previous one. Answers the stream's id.
  tl::expected<std::uint64_t, SyncError> subscribe_quotes(std::uint64_t page, std::string watcher_id,
                                                          platform::Channel channel);
  // Without `sub_id` the watcher goes whatever it held; with one, only the named stream
  // may take the viewport with it.
  void unsubscribe_quotes(std::uint64_t page, const std::string& watcher_id, std::optional<std::uint64_t> sub_id);
  // One round of quotes for `symbols`; those the round missed come from the cache.
  rt::Task<tl::expected<std::vector<QuoteSnapshot>, SyncError>> quote_round(std::vector<SymbolId> symbols);

  // The name under which the hub keeps the viewport of a page's watcher.
  static std::string hub_watcher_id(const PageKey& watcher);

  // The tables, for the tests that look inside them.
  SubscriberTable& bus_subscribers() const { return *bus_subscribers_; }
  CrosshairOwners& crosshair_owners() const { return *crosshair_owners_; }
  DrawingPreviews& drawing_previews() const { return *drawing_previews_; }
  SubscriberTable& quote_watchers() const { return *quote_watchers_; }

 private:
  void clear_viewport(const PageKey& watcher);
  void unsubscribe_quotes(const PageKey& watcher, std::optional<std::uint64_t> sub_id);

  std::shared_ptr<DataHub> hub_;
  std::shared_ptr<platform::IdSource> ids_;
  platform::Runtime& runtime_;
  std::shared_ptr<SyncBus> bus_ = std::make_shared<SyncBus>();
  // A page's window id -> the page's one bus subscription.
  std::shared_ptr<SubscriberTable> bus_subscribers_ = std::make_shared<SubscriberTable>();
  std::shared_ptr<CrosshairOwners> crosshair_owners_ = std::make_shared<CrosshairOwners>();
  std::shared_ptr<DrawingPreviews> drawing_previews_ = std::make_shared<DrawingPreviews>();
  // A page's watcher id -> its one quote stream, and the generation of its viewport in
  // force.
  std::shared_ptr<SubscriberTable> quote_watchers_ = std::make_shared<SubscriberTable>();
  std::shared_ptr<WatcherViewports> watcher_viewports_ = std::make_shared<WatcherViewports>();
};

}  // namespace qx::app::sync
