// Live quotes for the watchlist panel and the panes' last-price displays. Each display
// is a watcher: it tells the hub which symbols it shows (its viewport) and holds one
// quote stream. All watchers share the hub's one quote broadcast; each stream's task
// forwards only the symbols of its watcher's viewport at that moment.
//
// Two tables tie watchers to the core: quote_watchers (watcher -> its current stream and
// the stream's stop signal) and watcher_viewports (watcher -> the generation of the
// viewport in force). A viewport answer whose generation was overtaken answers nothing,
// so the panel never paints the quotes of rows it no longer shows.
#include <set>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qx/datahub/hub.hpp"
#include "qx/model/chart_answer.hpp"
#include "shell/jobs.hpp"
#include "shell/runtime.hpp"
#include "sync/sync_commands.hpp"

namespace qx::app {

namespace sync {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The table and the hub change together, under the table's lock. A table that cannot
// be trusted any more still lets the hub forget the watcher.
void clear_viewport(WatcherViewports& viewports, DataHub& hub, const std::string& watcher_id) {
  const bool ok = viewports.with([&](auto& table) {
    table.erase(watcher_id);
    hub.remove_watcher(watcher_id);
  });
  if (!ok) hub.remove_watcher(watcher_id);
}

std::string quotes_json(const std::vector<QuoteSnapshot>& quotes) {
  std::string out = "[";
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    if (i) out += ',';
    out += encode_quote_snapshot_json(quotes[i]);
  }
  out += ']';
  return out;
}

// The task holds the hub and the tables weakly: it waits inside the hub's broadcast and
// on a stop signal that the watcher table holds, and strong references back from there
// would keep them all alive for ever.
rt::Task<void> quote_watcher_forwarder(std::string watcher_id, rt::BroadcastReceiver<adapters::QuotePtr> rx,
                                       std::weak_ptr<DataHub> weak_hub, platform::Channel channel,
                                       std::weak_ptr<SubscriberTable> weak_watchers,
                                       std::weak_ptr<WatcherViewports> weak_viewports, StopReceiver stop,
                                       std::uint64_t id) {
  bool refused = false;
  for (;;) {
    auto next = co_await (stop.recv() || rx.recv());
    if (next.index() == 0) break;
    auto& got = std::get<1>(next);
    if (!got) {
      // Missed quotes are gone; the next one held is as good.
      if (got.error().kind == rt::RecvError::Kind::Lagged) continue;
      break;
    }
    const adapters::QuotePtr& quote = *got;
    auto hub = weak_hub.lock();
    if (!hub) break;
    if (!quote || !hub->watcher_wants_symbol(watcher_id, quote->symbol)) continue;
    if (!channel.send(encode_quote_snapshot_json(*quote))) {
      refused = true;
      break;
    }
  }
  auto watchers = weak_watchers.lock();
  const bool owned = watchers && watchers->remove_owned(watcher_id, id);
  // The page that watched is gone and nobody replaced its stream: its viewport would
  // keep the hub streaming for nobody, and every page load brings new watcher ids.
  if (refused && owned) {
    auto hub = weak_hub.lock();
    auto viewports = weak_viewports.lock();
    if (hub && viewports) clear_viewport(*viewports, *hub, watcher_id);
  }
}

}  // namespace

tl::expected<std::pair<std::uint64_t, StopReceiver>, std::string> register_quote_watcher(AppState& state,
                                                                                         const std::string& watcher_id) {
  const auto id = state.take_id();
  auto [stop, stopped] = rt::oneshot<bool>();
  if (!state.quote_watchers->replace(watcher_id, id, std::move(stop))) return tl::unexpected(std::string(kPoisonedLock));
  return std::pair<std::uint64_t, StopReceiver>(id, std::move(stopped));
}

void remove_quote_watcher(AppState& state, const std::string& watcher_id, std::optional<std::uint64_t> sub_id) {
  const auto removed = state.quote_watchers->remove(watcher_id, sub_id);
  // Without an id the watcher goes whatever it held; with one, only the named stream
  // may take the viewport with it.
  if (!sub_id || removed.value_or(false)) clear_watcher_viewport(state, watcher_id);
}

tl::expected<std::pair<std::uint64_t, std::vector<SymbolId>>, std::string> set_watcher_viewport(
    AppState& state, const std::string& watcher_id, std::vector<SymbolId> symbols) {
  const auto generation = state.take_id();
  std::vector<SymbolId> kept;
  const bool ok = state.watcher_viewports->with([&](auto& table) {
    table[watcher_id] = generation;
    kept = state.hub->set_watchlist_viewport(watcher_id, std::move(symbols));
  });
  if (!ok) return tl::unexpected(std::string(kPoisonedLock));
  return std::make_pair(generation, std::move(kept));
}

void clear_watcher_viewport(AppState& state, const std::string& watcher_id) {
  clear_viewport(*state.watcher_viewports, *state.hub, watcher_id);
}

}  // namespace sync

namespace bodies {

rt::Task<platform::Reply> set_watchlist_viewport(CommandContext& ctx) {
  auto state = ctx.state;
  std::string watcher_id = ctx.arg<std::string>("watcherId");
  std::vector<SymbolId> symbols;
  // Rows whose text is not a symbol simply have no quote.
  for (const auto& text : ctx.arg<std::vector<std::string>>("symbolIds"))
    if (auto s = SymbolId::parse(text)) symbols.push_back(std::move(*s));
  auto set = sync::set_watcher_viewport(*state, watcher_id, std::move(symbols));
  if (!set) co_return platform::Reply::error(set.error());
  if (set->second.empty()) co_return platform::Reply::json("[]");
  auto job = [state, watcher_id, generation = set->first, kept = std::move(set->second)] {
    auto quotes = state->hub->cached_quotes(kept);
    // Checked after the quotes were read: a later viewport that took effect meanwhile
    // makes these quotes stale.
    bool current = false;
    state->watcher_viewports->with([&](auto& table) {
      auto it = table.find(watcher_id);
      current = it != table.end() && it->second == generation;
    });
    if (!current) quotes.clear();
    return quotes;
  };
  auto done = co_await run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!done) co_return platform::Reply::error(done.error());
  co_return platform::Reply::json(sync::quotes_json(*done));
}

rt::Task<platform::Reply> subscribe_watchlist_quotes(CommandContext& ctx) {
  auto state = ctx.state;
  std::string watcher_id = ctx.arg<std::string>("watcherId");
  platform::Channel channel = ctx.channel("onQuote");
  auto registered = sync::register_quote_watcher(*state, watcher_id);
  if (!registered) co_return platform::Reply::error(registered.error());
  const auto id = registered->first;
  auto rx = state->hub->subscribe_watchlist_quotes();
  ctx.app.runtime().spawn_detached(sync::quote_watcher_forwarder(std::move(watcher_id), std::move(rx),
                                                                 std::weak_ptr<DataHub>(state->hub),
                                                                 channel,
                                                                 std::weak_ptr<sync::SubscriberTable>(state->quote_watchers),
                                                                 std::weak_ptr<sync::WatcherViewports>(state->watcher_viewports),
                                                                 std::move(registered->second), id));
  co_return platform::Reply::json(std::to_string(id));
}

platform::Reply unsubscribe_watchlist_quotes(CommandContext& ctx) {
  sync::remove_quote_watcher(*ctx.state, ctx.arg<std::string>("watcherId"), ctx.opt_arg<std::uint64_t>("subId"));
  return platform::Reply::null();
}

rt::Task<platform::Reply> fetch_quote_round(CommandContext& ctx) {
  auto hub = ctx.state->hub;
  auto symbols = ctx.arg<std::vector<SymbolId>>("symbols");
  auto round = co_await hub->quote_round(symbols);
  std::set<SymbolId> quoted;
  for (const auto& q : round) quoted.insert(q.symbol);
  std::vector<SymbolId> rest;
  for (const auto& s : symbols)
    if (!quoted.count(s)) rest.push_back(s);
  if (rest.empty()) co_return platform::Reply::json(sync::quotes_json(round));
  auto job = [hub, rest = std::move(rest)] { return hub->cached_quotes(rest); };
  auto done = co_await run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!done) co_return platform::Reply::error(done.error());
  round.insert(round.end(), std::make_move_iterator(done->begin()), std::make_move_iterator(done->end()));
  co_return platform::Reply::json(sync::quotes_json(round));
}

}  // namespace bodies

}  // namespace qx::app
