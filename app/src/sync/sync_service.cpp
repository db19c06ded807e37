// The sync bus's subscriptions and what the pages publish on it. Each subscription is
// one table entry and one forwarding task per page: the task carries every message
// another page published to the page's channel as JSON; it ends on its stop signal,
// a closed bus, a message it cannot encode or a channel the page no longer takes, and
// then gives up its entry only while the entry is still its own, since a newer
// subscription of the same page may have taken it.
//
// Crosshairs and previews shown elsewhere are recorded per page, window and pane, so
// that when the pane or the page goes the others can be told to hide them. A table that
// cannot be trusted is left alone; the message still goes out.
#include "sync/sync_service.hpp"

#include <map>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/ids.hpp"
#include "platform/runtime.hpp"
#include "qx/model/drawing.hpp"

namespace qx::app::sync {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The table is held weakly: it holds this task's stop signal, and a strong reference
// back would keep both alive once the application lets go of them.
rt::Task<void> sync_bus_forwarder(PageKey key, std::uint64_t id, rt::BroadcastReceiver<PublishedSync> rx,
                                  platform::Channel channel, std::weak_ptr<SubscriberTable> weak_subscribers,
                                  StopReceiver stop) {
  for (;;) {
    auto next = co_await (stop.recv() || rx.recv());
    if (next.index() == 0) break;
    auto& got = std::get<1>(next);
    if (!got) {
      // A lagging reader has skipped to the oldest message still held; read on.
      if (got.error().kind == rt::RecvError::Kind::Lagged) continue;
      break;
    }
    // A page does not hear its own echo: what it published under its window id. Every
    // other page hears it, the other tabs of its window included, and a change that
    // named no window reaches its maker too.
    if (got->page == key.page && got->source == key.id) continue;
    if (!got->text || !channel.send_shared(got->text)) break;
  }
  if (auto subscribers = weak_subscribers.lock()) subscribers->remove_owned(key, id);
}

// What one page shows the others is filed under the page and its window id, and the tabs
// of a window share the id: the page that shows a thing last takes it over from every
// other page of its window that recorded it (the entries `shown` picks), so that page's
// going does not hide what this one shows. An entry left empty goes.
template <class Table, class Shown>
void take_over(Table& table, std::uint64_t page, const std::string& window, Shown shown) {
  for (auto it = table.begin(); it != table.end();) {
    if (it->first.page != page && it->first.id == window) {
      std::erase_if(it->second, shown);
      if (it->second.empty()) {
        it = table.erase(it);
        continue;
      }
    }
    ++it;
  }
}

}  // namespace

SyncService::SyncService(std::shared_ptr<DataHub> hub, std::shared_ptr<platform::IdSource> ids,
                         platform::Runtime& runtime)
    : hub_(std::move(hub)), ids_(std::move(ids)), runtime_(runtime) {}

tl::expected<std::uint64_t, SyncError> SyncService::subscribe_bus(std::uint64_t page, std::string window_id,
                                                                  platform::Channel channel) {
  const auto id = ids_->take();
  auto [stop, stopped] = rt::oneshot<bool>();
  PageKey key{page, std::move(window_id)};
  if (!bus_subscribers_->replace(key, id, std::move(stop)))
    return tl::unexpected(SyncError::internal(std::string(kPoisonedLock)));
  // Opened after the entry is in place: the window hears only what comes from now on.
  auto rx = bus_->subscribe();
  runtime_.spawn_detached(sync_bus_forwarder(std::move(key), id, std::move(rx), std::move(channel),
                                             std::weak_ptr<SubscriberTable>(bus_subscribers_), std::move(stopped)));
  return id;
}

void SyncService::unsubscribe_bus(std::uint64_t page, const std::string& window_id,
                                  std::optional<std::uint64_t> sub_id) {
  (void)bus_subscribers_->remove(PageKey{page, window_id}, sub_id);
}

void SyncService::publish_crosshair(std::uint64_t page, CrosshairMoved m) {
  crosshair_owners_->with([&](auto& table) {
    PageKey key{page, m.sourceWindowId};
    if (m.visible) {
      // A crosshair is known by its window, pane and link group.
      take_over(table, page, m.sourceWindowId,
                [&](const auto& pane) { return pane.first == m.sourcePaneId && pane.second == m.linkGroup; });
      table[std::move(key)][m.sourcePaneId] = m.linkGroup;
      return;
    }
    auto it = table.find(key);
    if (it == table.end()) return;
    it->second.erase(m.sourcePaneId);
    if (it->second.empty()) table.erase(it);
  });
  m.sentAtMs = now_epoch_ms();
  bus_->publish(page, std::move(m));
}

void SyncService::publish_viewport(std::uint64_t page, ViewportCenterMoved m) {
  m.sentAtMs = now_epoch_ms();
  bus_->publish(page, std::move(m));
}

void SyncService::publish_link_group(std::uint64_t page, LinkGroupChanged m) { bus_->publish(page, std::move(m)); }

void SyncService::publish_preview(std::uint64_t page, DrawingPreview m) {
  drawing_previews_->with([&](auto& table) {
    // A preview is known by its window and drawing alone; other windows keep their own
    // previews of it, each settled by its own save.
    take_over(table, page, m.sourceWindowId, [&](const auto& entry) {
      return entry.first.second == m.drawing.id && entry.second == m.drawing.symbol_id;
    });
    table[PageKey{page, m.sourceWindowId}].insert_or_assign(std::make_pair(m.sourcePaneId, m.drawing.id),
                                                            m.drawing.symbol_id);
  });
  m.sentAtMs = now_epoch_ms();
  bus_->publish(page, std::move(m));
}

void SyncService::publish_preview_cleared(std::uint64_t page, DrawingPreviewCleared m) {
  // Whatever symbol the preview was recorded with: the pair names it.
  drawing_previews_->with([&](auto& table) {
    auto it = table.find(PageKey{page, m.sourceWindowId});
    if (it == table.end()) return;
    it->second.erase(std::make_pair(m.sourcePaneId, m.drawingId));
    if (it->second.empty()) table.erase(it);
  });
  bus_->publish(page, std::move(m));
}

void SyncService::forget_saved_previews(std::uint64_t page, const std::string& window_id,
                                        const std::string& drawing_id) {
  drawing_previews_->with([&](auto& table) {
    auto it = table.find(PageKey{page, window_id});
    if (it == table.end()) return;
    // The window's entry stays even when this empties it.
    std::erase_if(it->second, [&](const auto& entry) { return entry.first.second == drawing_id; });
  });
}

void SyncService::release_pane(std::uint64_t page, std::string_view session_key) {
  const auto colon = session_key.find(':');
  const std::string window(session_key.substr(0, colon));
  const std::string pane(colon == std::string_view::npos ? std::string_view() : session_key.substr(colon + 1));
  const PageKey key{page, window};

  std::optional<LinkGroup> shown;
  crosshair_owners_->with([&](auto& table) {
    auto it = table.find(key);
    if (it == table.end()) return;
    if (auto p = it->second.find(pane); p != it->second.end()) {
      shown = p->second;
      it->second.erase(p);
    }
    if (it->second.empty()) table.erase(it);
  });
  if (shown) {
    CrosshairMoved hidden;
    hidden.sourceWindowId = window;
    hidden.sourcePaneId = pane;
    hidden.linkGroup = *shown;
    hidden.visible = false;
    hidden.sentAtMs = now_epoch_ms();
    bus_->publish(page, std::move(hidden));
  }

  std::vector<std::pair<std::string, SymbolId>> previews;  // (drawing id, symbol)
  drawing_previews_->with([&](auto& table) {
    auto it = table.find(key);
    if (it == table.end()) return;
    for (auto p = it->second.begin(); p != it->second.end();) {
      if (p->first.first == pane) {
        previews.emplace_back(p->first.second, p->second);
        p = it->second.erase(p);
      } else {
        ++p;
      }
    }
    if (it->second.empty()) table.erase(it);
  });
  for (auto& [drawing_id, symbol] : previews) {
    DrawingPreviewCleared cleared;
    cleared.sourceWindowId = window;
    cleared.sourcePaneId = pane;
    cleared.symbolId = std::move(symbol);
    cleared.drawingId = std::move(drawing_id);
    bus_->publish(page, std::move(cleared));
  }
}

void SyncService::release_page(std::uint64_t page) {
  std::vector<PageKey> viewports;
  watcher_viewports_->with([&](auto& table) {
    auto [from, to] = page_range(table, page);
    for (auto it = from; it != to; ++it) viewports.push_back(it->first);
  });
  for (const auto& watcher : viewports) clear_viewport(watcher);
  for (const auto& watcher : quote_watchers_->keys_of_page(page)) unsubscribe_quotes(watcher, std::nullopt);
  for (const auto& window : bus_subscribers_->keys_of_page(page)) (void)bus_subscribers_->remove(window, std::nullopt);

  crosshair_owners_->with([&](auto& table) {
    auto [from, to] = page_range(table, page);
    if (from == to) return;
    // One reading of the clock for every pane: they all went at the same moment.
    const auto now = now_epoch_ms();
    for (auto it = from; it != to; ++it)
      for (const auto& [pane, group] : it->second) {
        CrosshairMoved hidden;
        hidden.sourceWindowId = it->first.id;
        hidden.sourcePaneId = pane;
        hidden.linkGroup = group;
        hidden.visible = false;
        hidden.sentAtMs = now;
        bus_->publish(page, std::move(hidden));
      }
    table.erase(from, to);
  });

  drawing_previews_->with([&](auto& table) {
    auto [from, to] = page_range(table, page);
    for (auto it = from; it != to; ++it)
      for (const auto& [key, symbol] : it->second) {
        DrawingPreviewCleared cleared;
        cleared.sourceWindowId = it->first.id;
        cleared.sourcePaneId = key.first;
        cleared.symbolId = symbol;
        cleared.drawingId = key.second;
        bus_->publish(page, std::move(cleared));
      }
    table.erase(from, to);
  });
}

}  // namespace qx::app::sync
