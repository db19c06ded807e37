// What a window's chart panes tell the other windows: crosshair, viewport centre, the
// symbol of a link group and unsaved drawing edits. Crosshairs and previews shown
// elsewhere are also recorded per window and pane, so that when the pane or the window
// goes the others can be told to hide them. A table that cannot be trusted is left
// alone; the message still goes out.
#include "qx/model/drawing.hpp"
#include "sync/sync_commands.hpp"

namespace qx::app {

namespace sync {

void release_pane_sync(AppState& state, std::string_view session_key) {
  const auto colon = session_key.find(':');
  const std::string window(session_key.substr(0, colon));
  const std::string pane(colon == std::string_view::npos ? std::string_view() : session_key.substr(colon + 1));

  std::optional<LinkGroup> shown;
  state.crosshair_owners->with([&](auto& table) {
    auto it = table.find(window);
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
    state.sync_bus->publish(std::move(hidden));
  }

  std::vector<std::pair<std::string, SymbolId>> previews;  // (drawing id, symbol)
  state.drawing_previews->with([&](auto& table) {
    auto it = table.find(window);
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
    state.sync_bus->publish(std::move(cleared));
  }
}

}  // namespace sync

namespace bodies {

platform::Reply publish_crosshair_sync(CommandContext& ctx) {
  const auto group = ctx.arg<LinkGroup>("linkGroup");
  if (group == LinkGroup::NONE) return platform::Reply::null();
  CrosshairMoved m;
  m.sourceWindowId = ctx.arg<std::string>("sourceWindowId");
  m.sourcePaneId = ctx.arg<std::string>("sourcePaneId");
  m.linkGroup = group;
  m.utcMs = ctx.opt_arg<std::int64_t>("utcMs");
  m.visible = ctx.arg<bool>("visible");
  ctx.state->crosshair_owners->with([&](auto& table) {
    if (m.visible) {
      table[m.sourceWindowId][m.sourcePaneId] = group;
      return;
    }
    auto it = table.find(m.sourceWindowId);
    if (it == table.end()) return;
    it->second.erase(m.sourcePaneId);
    if (it->second.empty()) table.erase(it);
  });
  m.sentAtMs = now_epoch_ms();
  ctx.state->sync_bus->publish(std::move(m));
  return platform::Reply::null();
}

platform::Reply publish_viewport_sync(CommandContext& ctx) {
  const auto group = ctx.arg<LinkGroup>("linkGroup");
  if (group == LinkGroup::NONE) return platform::Reply::null();
  ViewportCenterMoved m;
  m.sourceWindowId = ctx.arg<std::string>("sourceWindowId");
  m.sourcePaneId = ctx.arg<std::string>("sourcePaneId");
  m.linkGroup = group;
  m.centerUtcMs = ctx.arg<std::int64_t>("centerUtcMs");
  m.sentAtMs = now_epoch_ms();
  ctx.state->sync_bus->publish(std::move(m));
  return platform::Reply::null();
}

platform::Reply publish_link_group_sync(CommandContext& ctx) {
  const auto group = ctx.arg<LinkGroup>("linkGroup");
  // An unlinked pane speaks for nobody: its symbol is not even looked at.
  if (group == LinkGroup::NONE) return platform::Reply::null();
  LinkGroupChanged m;
  if (auto text = ctx.opt_arg<std::string>("symbolId")) {
    auto symbol = SymbolId::parse(*text);
    if (!symbol) return platform::Reply::error(symbol.error().message());
    m.symbolId = std::move(*symbol);
  }
  m.sourceWindowId = ctx.arg<std::string>("sourceWindowId");
  m.sourcePaneId = ctx.arg<std::string>("sourcePaneId");
  m.linkGroup = group;
  m.timeframe = ctx.opt_arg<Timeframe>("timeframe");
  ctx.state->sync_bus->publish(std::move(m));
  return platform::Reply::null();
}

platform::Reply publish_drawing_preview(CommandContext& ctx) {
  // Read by the dispatcher already; read again here as the value the table and the
  // message keep.
  auto drawing = read_drawing_object_value(*ctx.value("drawing"));
  if (!drawing) return platform::Reply::error(drawing.error().text());
  DrawingPreview m;
  m.sourceWindowId = ctx.arg<std::string>("sourceWindowId");
  m.sourcePaneId = ctx.arg<std::string>("sourcePaneId");
  m.symbolId = drawing->symbol_id;
  ctx.state->drawing_previews->with([&](auto& table) {
    table[m.sourceWindowId].insert_or_assign(std::make_pair(m.sourcePaneId, drawing->id), drawing->symbol_id);
  });
  m.drawing = std::move(*drawing);
  m.sentAtMs = now_epoch_ms();
  ctx.state->sync_bus->publish(std::move(m));
  return platform::Reply::null();
}

platform::Reply publish_drawing_preview_cleared(CommandContext& ctx) {
  auto symbol = SymbolId::parse(ctx.arg<std::string>("symbolId"));
  if (!symbol) return platform::Reply::error(symbol.error().message());
  DrawingPreviewCleared m;
  m.sourceWindowId = ctx.arg<std::string>("sourceWindowId");
  m.sourcePaneId = ctx.arg<std::string>("sourcePaneId");
  m.symbolId = std::move(*symbol);
  m.drawingId = ctx.arg<std::string>("drawingId");
  // Whatever symbol the preview was recorded with: the pair names it.
  ctx.state->drawing_previews->with([&](auto& table) {
    auto it = table.find(m.sourceWindowId);
    if (it == table.end()) return;
    it->second.erase(std::make_pair(m.sourcePaneId, m.drawingId));
    if (it->second.empty()) table.erase(it);
  });
  ctx.state->sync_bus->publish(std::move(m));
  return platform::Reply::null();
}

}  // namespace bodies

}  // namespace qx::app
