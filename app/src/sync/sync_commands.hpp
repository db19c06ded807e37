#pragma once
// The commands that keep the windows in step (the sync bus, its publishers, detached
// windows) and serve the watchlist panel (groups and quote streams), and the pieces of
// them that the window clean-up and the chart-session close share. The table attaches
// the bodies by name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/model/symbol.hpp"
#include "qx/runtime/task.hpp"
#include "sync/sync_state.hpp"

namespace qx::app::sync {

// ---- sync bus ----------------------------------------------------------------------------
// The table step of subscribe_sync_bus: a fresh id under the window, replacing (and
// stopping) the window's previous subscription.
tl::expected<std::pair<std::uint64_t, StopReceiver>, std::string> register_sync_bus_subscriber(
    AppState& state, const std::string& window_id);

// ---- publishers ---------------------------------------------------------------------------
// A chart pane closes (session key "window:pane"): the windows mirroring its crosshair
// hide it, and its unsaved drawing previews are withdrawn.
void release_pane_sync(AppState& state, std::string_view session_key);

// ---- quote watchers -------------------------------------------------------------------------
tl::expected<std::pair<std::uint64_t, StopReceiver>, std::string> register_quote_watcher(AppState& state,
                                                                                         const std::string& watcher_id);
void remove_quote_watcher(AppState& state, const std::string& watcher_id, std::optional<std::uint64_t> sub_id);
// (viewport generation, the symbols the hub kept), or the poisoned-lock text.
tl::expected<std::pair<std::uint64_t, std::vector<SymbolId>>, std::string> set_watcher_viewport(
    AppState& state, const std::string& watcher_id, std::vector<SymbolId> symbols);
void clear_watcher_viewport(AppState& state, const std::string& watcher_id);

// ---- windows ----------------------------------------------------------------------------------
// The page a detached window opens, relative to the embedded front end
// ("index.html?windowId=…"), and its title.
struct DetachedPage {
  std::string title;
  std::string address;
};
struct DetachedOptions {
  std::optional<std::string> adjustment;  // "NONE", "QFQ", "HFQ"
  std::optional<std::string> scale;       // "LINEAR", "LOG", "PERCENTAGE"
  std::optional<bool> regular_hours;
  std::optional<std::string> magnet;      // any text; normalised
  std::optional<std::string> pane_state;  // the pane's studies and looks, as the page wrote them
};
// The longest pane state a window address carries: far above any real pane's studies.
inline constexpr std::size_t kMaxDetachedPaneState = 32 * 1024;
DetachedPage detached_page(const std::string& label, const SymbolId& symbol, std::string_view timeframe,
                           std::string_view link_group, const DetachedOptions& options);
// "OFF" or "STRONG" when the trimmed, upper-cased text is one of them; else "WEAK".
std::string normalise_magnet(std::optional<std::string_view> magnet);

// The sync part of the window clean-up: the window's quote viewport and watchers, its
// sync-bus subscription, and the crosshairs and previews it showed the others.
void release_window_sync(AppState& state, std::string_view label);

}  // namespace qx::app::sync

namespace qx::app::bodies {

rt::Task<platform::Reply> subscribe_sync_bus(CommandContext& ctx);
platform::Reply unsubscribe_sync_bus(CommandContext& ctx);

platform::Reply publish_crosshair_sync(CommandContext& ctx);
platform::Reply publish_viewport_sync(CommandContext& ctx);
platform::Reply publish_link_group_sync(CommandContext& ctx);
platform::Reply publish_drawing_preview(CommandContext& ctx);
platform::Reply publish_drawing_preview_cleared(CommandContext& ctx);

rt::Task<platform::Reply> list_watchlist_groups(CommandContext& ctx);
rt::Task<platform::Reply> save_watchlist_group(CommandContext& ctx);
rt::Task<platform::Reply> rename_watchlist_group(CommandContext& ctx);
rt::Task<platform::Reply> delete_watchlist_group(CommandContext& ctx);
rt::Task<platform::Reply> reorder_watchlist_groups(CommandContext& ctx);
rt::Task<platform::Reply> set_watchlist_group_symbols(CommandContext& ctx);

rt::Task<platform::Reply> set_watchlist_viewport(CommandContext& ctx);
rt::Task<platform::Reply> subscribe_watchlist_quotes(CommandContext& ctx);
platform::Reply unsubscribe_watchlist_quotes(CommandContext& ctx);
rt::Task<platform::Reply> fetch_quote_round(CommandContext& ctx);

}  // namespace qx::app::bodies
