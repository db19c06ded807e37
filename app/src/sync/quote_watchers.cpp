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

#include "platform/ids.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "sync/sync_service.hpp"

namespace qx::app::sync {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The table and the hub change together, under the table's lock. A table that cannot
// be trusted any more still lets the hub forget the watcher.
void clear_viewport_of(WatcherViewports& viewports, DataHub& hub, const PageKey& watcher) {
  const auto hub_id = SyncService::hub_watcher_id(watcher);
  const bool ok = viewports.with([&](auto& table) {
    table.erase(watcher);
    hub.quotes().remove_watcher(hub_id);
  });
  if (!ok) hub.quotes().remove_watcher(hub_id);
}

// The task holds the hub and the tables weakly: it waits inside the hub's broadcast and
// on a stop signal that the watcher table holds, and strong references back from there
// would keep them all alive for ever.
rt::Task<void> quote_watcher_forwarder(PageKey watcher, rt::BroadcastReceiver<adapters::QuotePtr> rx,
                                       std::weak_ptr<DataHub> weak_hub, platform::Channel channel,
                                       std::weak_ptr<SubscriberTable> weak_watchers,
                                       std::weak_ptr<WatcherViewports> weak_viewports, StopReceiver stop,
                                       std::uint64_t id) {
  const auto hub_id = SyncService::hub_watcher_id(watcher);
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
    if (!quote || !hub->quotes().watcher_wants_symbol(hub_id, quote->symbol)) continue;
    if (!channel.send(encode_quote_snapshot_json(*quote))) {
      refused = true;
      break;
    }
  }
  auto watchers = weak_watchers.lock();
  const bool owned = watchers && watchers->remove_owned(watcher, id);
  // The page that watched is gone and nobody replaced its stream: its viewport would
  // keep the hub streaming for nobody, and every page load brings new watcher ids.
  if (refused && owned) {
    auto hub = weak_hub.lock();
    auto viewports = weak_viewports.lock();
    if (hub && viewports) clear_viewport_of(*viewports, *hub, watcher);
  }
}

}  // namespace

std::string SyncService::hub_watcher_id(const PageKey& watcher) {
  // Unique per page, and still readable in the hub's diagnostics.
  return std::to_string(watcher.page) + "/" + watcher.id;
}

void SyncService::clear_viewport(const PageKey& watcher) { clear_viewport_of(*watcher_viewports_, *hub_, watcher); }

rt::Task<tl::expected<std::vector<QuoteSnapshot>, SyncError>> SyncService::set_viewport(std::uint64_t page,
                                                                                        std::string watcher_id,
                                                                                        std::vector<SymbolId> symbols) {
  using Answer = tl::expected<std::vector<QuoteSnapshot>, SyncError>;
  const auto generation = ids_->take();
  PageKey watcher{page, std::move(watcher_id)};
  std::vector<SymbolId> kept;
  const bool ok = watcher_viewports_->with([&](auto& table) {
    table[watcher] = generation;
    kept = hub_->quotes().set_watchlist_viewport(hub_watcher_id(watcher), std::move(symbols));
  });
  if (!ok) co_return Answer(tl::unexpect, SyncError::internal(std::string(kPoisonedLock)));
  if (kept.empty()) co_return Answer();
  auto job = [hub = hub_, viewports = watcher_viewports_, watcher, generation, kept = std::move(kept)] {
    auto quotes = hub->quotes().cached_quotes(kept);
    // Checked after the quotes were read: a later viewport that took effect meanwhile
    // makes these quotes stale.
    bool current = false;
    viewports->with([&](auto& table) {
      auto it = table.find(watcher);
      current = it != table.end() && it->second == generation;
    });
    if (!current) quotes.clear();
    return quotes;
  };
  auto done = co_await platform::run_job(runtime_.blocking(), std::move(job));
  if (!done) co_return Answer(tl::unexpect, SyncError::internal(done.error().refusal()));
  co_return Answer(std::move(*done));
}

tl::expected<std::uint64_t, SyncError> SyncService::subscribe_quotes(std::uint64_t page, std::string watcher_id,
                                                                     platform::Channel channel) {
  const auto id = ids_->take();
  auto [stop, stopped] = rt::oneshot<bool>();
  PageKey watcher{page, std::move(watcher_id)};
  if (!quote_watchers_->replace(watcher, id, std::move(stop)))
    return tl::unexpected(SyncError::internal(std::string(kPoisonedLock)));
  auto rx = hub_->quotes().subscribe_watchlist_quotes();
  runtime_.spawn_detached(quote_watcher_forwarder(std::move(watcher), std::move(rx), std::weak_ptr<DataHub>(hub_),
                                                  std::move(channel), std::weak_ptr<SubscriberTable>(quote_watchers_),
                                                  std::weak_ptr<WatcherViewports>(watcher_viewports_),
                                                  std::move(stopped), id));
  return id;
}

void SyncService::unsubscribe_quotes(std::uint64_t page, const std::string& watcher_id,
                                     std::optional<std::uint64_t> sub_id) {
  unsubscribe_quotes(PageKey{page, watcher_id}, sub_id);
}

void SyncService::unsubscribe_quotes(const PageKey& watcher, std::optional<std::uint64_t> sub_id) {
  const auto removed = quote_watchers_->remove(watcher, sub_id);
  if (!sub_id || removed.value_or(false)) clear_viewport(watcher);
}

rt::Task<tl::expected<std::vector<QuoteSnapshot>, SyncError>> SyncService::quote_round(std::vector<SymbolId> symbols) {
  using Answer = tl::expected<std::vector<QuoteSnapshot>, SyncError>;
  auto hub = hub_;
  auto round = co_await hub->quotes().quote_round(symbols);
  std::vector<QuoteSnapshot> answer = std::move(round.quotes);
  std::set<SymbolId> quoted;
  for (const auto& q : answer) quoted.insert(q.symbol);
  std::vector<SymbolId> rest;
  for (const auto& s : symbols)
    if (!quoted.count(s)) rest.push_back(s);
  if (!rest.empty()) {
    auto job = [hub, rest = std::move(rest)] { return hub->quotes().cached_quotes(rest); };
    auto done = co_await platform::run_job(runtime_.blocking(), std::move(job));
    if (!done) co_return Answer(tl::unexpect, SyncError::internal(done.error().refusal()));
    answer.insert(answer.end(), std::make_move_iterator(done->begin()), std::make_move_iterator(done->end()));
  }
  // A quote of a symbol whose request failed says so, whether it is the cached one or
  // one made from stored bars that never heard of the failure.
  for (auto& q : answer) {
    auto failed = round.failed.find(q.symbol);
    if (failed != round.failed.end() && !q.facts.error) q.facts.error = failed->second.message();
  }
  // Requests that failed and left no quote to say so are no empty success: the round
  // fails with the first of them, in the order asked.
  if (answer.empty()) {
    for (const auto& s : symbols)
      if (auto failed = round.failed.find(s); failed != round.failed.end())
        co_return Answer(tl::unexpect, SyncError::source(failed->second.refusal()));
  }
  co_return Answer(std::move(answer));
}

}  // namespace qx::app::sync
