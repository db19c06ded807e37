/*
 * Carries the pages' sync and watchlist calls to the sync service and the watchlist groups, and
 * writes their answers. A publisher builds one message from its arguments and hands it over with
 * the serial of the calling page; it answers null once the message is handed over. The group
 * bodies await one store operation and pass along who made the change, as a page serial and window
 * id. Subscriptions are made under a page serial and an id the page chose, and answer a number
 * that the page may give back when it unsubscribes. Text that must become a symbol is parsed
 * before the service is called, so a refusal leaves nothing half done.
 */
#include "commands/sync_commands.hpp"

#include <string>
#include <vector>

#include "qx/model/drawing.hpp"
#include "qx/model/workspace_records.hpp"
#include "sync/sync_service.hpp"
#include "sync/watchlist_groups.hpp"

namespace qx::app::bodies {

namespace {

// Joins already encoded elements, with a comma before each one but the first: two quotes give
// [a,b], and none gives [].
std::string quotes_json(const std::vector<QuoteSnapshot>& quotes) {
  std::string out = "[";
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    if (i) out += ',';
    out += encode_quote_snapshot_json(quotes[i]);
  }
  out += ']';
  return out;
}

std::string groups_json(const std::vector<WatchlistGroup>& groups) {
  std::string out = "[";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i) out += ',';
    out += encode_watchlist_group_json(groups[i]);
  }
  out += ']';
  return out;
}

// The calling page and the window it named (the empty text when it named none).
sync::ChangeSource watchlist_change_source(const CommandContext& ctx) {
  return {ctx.page_serial(), ctx.opt_arg<std::string>("sourceWindowId").value_or("")};
}

// The caller writes the answer before it knows the outcome; on failure that text is dropped and
// the refusal is sent instead. Bodies with nothing to report pass the JSON text null.
platform::Reply changed(const sync::WatchlistGroups::Done& done, std::string answer) {
  if (!done) return platform::Reply::error(done.error().refusal());
  return platform::Reply::json(std::move(answer));
}

platform::Reply quotes_reply(const tl::expected<std::vector<QuoteSnapshot>, sync::SyncError>& quotes) {
  if (!quotes) return platform::Reply::error(quotes.error().refusal());
  return platform::Reply::json(quotes_json(*quotes));
}

}  // namespace

// ---- the sync bus --------------------------------------------------------------------------

rt::Task<platform::Reply> subscribe_sync_bus(CommandContext& ctx) {
  auto sync = ctx.sync();
  auto id = sync->subscribe_bus(ctx.page_serial(), ctx.arg<std::string>("windowId"), ctx.channel("onEvent"));
  if (!id) co_return platform::Reply::error(id.error().refusal());
  // The id goes out as a bare JSON number, the form in which unsubscribe_sync_bus reads it back as
  // subId.
  co_return platform::Reply::json(std::to_string(*id));
}

platform::Reply unsubscribe_sync_bus(CommandContext& ctx) {
  // A missing subId is handed on as an empty optional rather than as 0, so it cannot be mistaken
  // for a subscription's number. The reply is null whether or not anything was subscribed.
  ctx.sync()->unsubscribe_bus(ctx.page_serial(), ctx.arg<std::string>("windowId"), ctx.opt_arg<std::uint64_t>("subId"));
  return platform::Reply::null();
}

// ---- publishers ------------------------------------------------------------------------------

platform::Reply publish_crosshair_sync(CommandContext& ctx) {
  const auto group = ctx.arg<LinkGroup>("linkGroup");
  // A pane in no link group has nobody to tell, so the call ends as a success before the other
  // arguments are read and nothing reaches the bus.
  if (group == LinkGroup::NONE) return platform::Reply::null();
  CrosshairMoved m;
  m.sourceWindowId = ctx.arg<std::string>("sourceWindowId");
  m.sourcePaneId = ctx.arg<std::string>("sourcePaneId");
  m.linkGroup = group;
  // The time may be absent, and the message then carries an empty optional; visible is a separate,
  // required flag, so a missing time does not by itself mean a hidden crosshair.
  m.utcMs = ctx.opt_arg<std::int64_t>("utcMs");
  m.visible = ctx.arg<bool>("visible");
  ctx.sync()->publish_crosshair(ctx.page_serial(), std::move(m));
  return platform::Reply::null();
}

platform::Reply publish_viewport_sync(CommandContext& ctx) {
  const auto group = ctx.arg<LinkGroup>("linkGroup");
  if (group == LinkGroup::NONE) return platform::Reply::null();
  ViewportCenterMoved m;
  m.sourceWindowId = ctx.arg<std::string>("sourceWindowId");
  m.sourcePaneId = ctx.arg<std::string>("sourcePaneId");
  m.linkGroup = group;
  // Required, unlike the crosshair's time: a viewport message has no form without a centre.
  m.centerUtcMs = ctx.arg<std::int64_t>("centerUtcMs");
  ctx.sync()->publish_viewport(ctx.page_serial(), std::move(m));
  return platform::Reply::null();
}

platform::Reply publish_link_group_sync(CommandContext& ctx) {
  const auto group = ctx.arg<LinkGroup>("linkGroup");
  // An unlinked pane speaks for nobody: its symbol is not even looked at.
  if (group == LinkGroup::NONE) return platform::Reply::null();
  LinkGroupChanged m;
  // Symbol and timeframe are each optional, so a message may carry one without the other. A symbol
  // that is given but does not parse refuses the whole call before anything is published; an
  // absent one leaves the field as the message was constructed.
  if (auto text = ctx.opt_arg<std::string>("symbolId")) {
    auto symbol = SymbolId::parse(*text);
    if (!symbol) return platform::Reply::error(symbol.error().refusal());
    m.symbolId = std::move(*symbol);
  }
  m.sourceWindowId = ctx.arg<std::string>("sourceWindowId");
  m.sourcePaneId = ctx.arg<std::string>("sourcePaneId");
  m.linkGroup = group;
  m.timeframe = ctx.opt_arg<Timeframe>("timeframe");
  ctx.sync()->publish_link_group(ctx.page_serial(), std::move(m));
  return platform::Reply::null();
}

platform::Reply publish_drawing_preview(CommandContext& ctx) {
  // Read by the dispatcher already; read again here as the record the table and the
  // message keep, from the call's text where it reads there.
  DrawingPreview m;
  m.drawing = ctx.arg<DrawingObject>("drawing");
  m.sourceWindowId = ctx.arg<std::string>("sourceWindowId");
  m.sourcePaneId = ctx.arg<std::string>("sourcePaneId");
  // Copied from the drawing rather than read as an argument of its own, so the message and its
  // drawing cannot name different symbols.
  m.symbolId = m.drawing.symbol_id;
  ctx.sync()->publish_preview(ctx.page_serial(), std::move(m));
  return platform::Reply::null();
}

platform::Reply publish_drawing_preview_cleared(CommandContext& ctx) {
  // Only the drawing's id is sent here, not the drawing, so the symbol has to come as its own text
  // and can fail to parse.
  auto symbol = SymbolId::parse(ctx.arg<std::string>("symbolId"));
  if (!symbol) return platform::Reply::error(symbol.error().refusal());
  DrawingPreviewCleared m;
  m.sourceWindowId = ctx.arg<std::string>("sourceWindowId");
  m.sourcePaneId = ctx.arg<std::string>("sourcePaneId");
  m.symbolId = std::move(*symbol);
  m.drawingId = ctx.arg<std::string>("drawingId");
  ctx.sync()->publish_preview_cleared(ctx.page_serial(), std::move(m));
  return platform::Reply::null();
}

// ---- watchlist groups ------------------------------------------------------------------------

rt::Task<platform::Reply> list_watchlist_groups(CommandContext& ctx) {
  auto groups = ctx.watchlists();
  auto listed = co_await groups->list();
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  co_return platform::Reply::json(groups_json(*listed));
}

rt::Task<platform::Reply> save_watchlist_group(CommandContext& ctx) {
  auto groups = ctx.watchlists();
  auto group = ctx.arg<WatchlistGroup>("group");
  // The answer is the group as read, not as the store trimmed and de-duplicated it.
  auto answer = encode_watchlist_group_json(group);
  // The group is moved from on this line, so the answer has to be written before it.
  auto done = co_await groups->save(std::move(group), watchlist_change_source(ctx));
  co_return changed(done, std::move(answer));
}

rt::Task<platform::Reply> rename_watchlist_group(CommandContext& ctx) {
  auto groups = ctx.watchlists();
  auto done = co_await groups->rename(ctx.arg<std::string>("groupId"), ctx.arg<std::string>("name"),
                                      watchlist_change_source(ctx));
  // The page gets no group back, only null or the refusal.
  co_return changed(done, "null");
}

rt::Task<platform::Reply> delete_watchlist_group(CommandContext& ctx) {
  auto groups = ctx.watchlists();
  auto done = co_await groups->remove(ctx.arg<std::string>("groupId"), watchlist_change_source(ctx));
  co_return changed(done, "null");
}

rt::Task<platform::Reply> reorder_watchlist_groups(CommandContext& ctx) {
  auto groups = ctx.watchlists();
  // The ids are handed on in the order the page sent them; that order is the request itself, so it
  // must not be sorted or otherwise rearranged on the way.
  auto done = co_await groups->reorder(ctx.arg<std::vector<std::string>>("orderedIds"),
                                       watchlist_change_source(ctx));
  co_return changed(done, "null");
}

// All or nothing: if the second of three texts does not parse, the call is refused, the symbol
// already parsed is dropped and set_symbols is not called, so the group keeps its symbols. Order
// and duplicates pass through as sent, and an empty list goes on as an empty list.
rt::Task<platform::Reply> set_watchlist_group_symbols(CommandContext& ctx) {
  std::vector<SymbolId> symbols;
  for (const auto& text : ctx.arg<std::vector<std::string>>("symbols")) {
    auto s = SymbolId::parse(text);
    if (!s) co_return platform::Reply::error(s.error().refusal());
    symbols.push_back(std::move(*s));
  }
  auto groups = ctx.watchlists();
  auto done = co_await groups->set_symbols(ctx.arg<std::string>("groupId"), std::move(symbols),
                                           watchlist_change_source(ctx));
  co_return changed(done, "null");
}

// ---- quote watchers --------------------------------------------------------------------------

rt::Task<platform::Reply> set_watchlist_viewport(CommandContext& ctx) {
  auto sync = ctx.sync();
  std::vector<SymbolId> symbols;
  // Rows whose text is not a symbol simply have no quote.
  for (const auto& text : ctx.arg<std::vector<std::string>>("symbolIds"))
    if (auto s = SymbolId::parse(text)) symbols.push_back(std::move(*s));
  // The service does not learn of skipped rows: with three texts of which the second is
  // unreadable, it gets two symbols. Positions in the answer therefore need not match positions in
  // symbolIds.
  co_return quotes_reply(co_await sync->set_viewport(ctx.page_serial(), ctx.arg<std::string>("watcherId"), std::move(symbols)));
}

rt::Task<platform::Reply> subscribe_watchlist_quotes(CommandContext& ctx) {
  auto sync = ctx.sync();
  // The watcher id is the one set_watchlist_viewport takes, so a page must use the same text in
  // both calls for them to mean the same watcher.
  auto id = sync->subscribe_quotes(ctx.page_serial(), ctx.arg<std::string>("watcherId"), ctx.channel("onQuote"));
  if (!id) co_return platform::Reply::error(id.error().refusal());
  co_return platform::Reply::json(std::to_string(*id));
}

platform::Reply unsubscribe_watchlist_quotes(CommandContext& ctx) {
  ctx.sync()->unsubscribe_quotes(ctx.page_serial(), ctx.arg<std::string>("watcherId"),
                                 ctx.opt_arg<std::uint64_t>("subId"));
  return platform::Reply::null();
}

rt::Task<platform::Reply> fetch_quote_round(CommandContext& ctx) {
  auto sync = ctx.sync();
  // Takes neither page serial nor watcher id, so the round is tied to no subscription. The symbols
  // are read as SymbolId by the argument itself, so this body has no step that skips unreadable
  // rows as set_watchlist_viewport does.
  co_return quotes_reply(co_await sync->quote_round(ctx.arg<std::vector<SymbolId>>("symbols")));
}

}  // namespace qx::app::bodies
