/*
 * Keeps the quotes of the symbols that watchers have on screen coming in, by provider stream and
 * by polling. Viewport and subscriber changes are recorded first and then signalled to two
 * background tasks: select_loop matches the providers' streams to the union of viewports, and
 * refresh_task runs quote rounds over the same union. Each stream chunk has a stream_task that
 * checks incoming quotes, merges them into the shared cache and broadcasts those accepted.
 * Viewports, streams and cache have a mutex each, taken one after another here and not nested.
 * Without a broadcast subscriber no streams are kept and no rounds are started.
 */
#include "qx/datahub/watchlist_streams.hpp"

#include <algorithm>
#include <cmath>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qx/datahub/quote_facts.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/datahub/quotes.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {
using namespace boost::asio::experimental::awaitable_operators;
}  // namespace

// Dropping a provider's entry is what stops its streams, so the place where an entry is destroyed
// decides when they stop.
ProviderQuoteStreams::~ProviderQuoteStreams() {
  for (auto& h : handles) h.cancel();
}

// Keeps the first kViewportLimit distinct symbols in the caller's order. Duplicates do not use up
// the limit: A, B, A, C becomes A, B, C. The linear search stays cheap because the kept list is
// bounded.
std::vector<SymbolId> viewport_symbols(std::vector<SymbolId> symbols) {
  std::vector<SymbolId> kept;
  for (auto& s : symbols) {
    if (kept.size() >= kViewportLimit) break;
    if (std::find(kept.begin(), kept.end(), s) != kept.end()) continue;
    kept.push_back(std::move(s));
  }
  return kept;
}

// Takes the order from the codes instead of the viewport map's iteration order, for the list
// comparison in rebalance_watchlist_streams.
void sort_by_code(std::vector<SymbolId>& symbols) {
  std::sort(symbols.begin(), symbols.end(), [](const SymbolId& a, const SymbolId& b) { return a.code < b.code; });
}

// The service's long-lived watchlist tasks; they hold it (and so its hub) only weakly
// between passes.
struct WatchlistTasks {
  static rt::Task<void> select_loop(std::weak_ptr<QuoteService> weak, rt::WatchReceiver<std::monostate> changes,
                                    HubTimings timings);
  static rt::Task<void> refresh_task(std::weak_ptr<QuoteService> weak, std::shared_ptr<rt::Notify> wakeup,
                                     HubTimings timings);
  static rt::Task<void> stream_task(std::weak_ptr<QuoteService> weak, rt::BroadcastReceiver<adapters::QuotePtr> sink,
                                    std::shared_ptr<const MarketAdapter> adapter,
                                    std::shared_ptr<LastStreamed> last_streamed);
  // Sets `stop` when the whole stream has become obsolete; a quote that is merely unusable is
  // dropped with `stop` left as it was.
  static void handle_streamed_quote(QuoteService& quotes, const MarketAdapter& adapter, LastStreamed& last_streamed,
                                    QuoteSnapshot q, bool& stop);
};

// ---- viewports -------------------------------------------------------------------------------

namespace {

// Reads the map without locking, so the caller must hold viewports_mutex_.
std::unordered_set<SymbolId> union_of(const std::unordered_map<std::string, std::vector<SymbolId>>& viewports) {
  std::unordered_set<SymbolId> out;
  for (const auto& [_, symbols] : viewports) out.insert(symbols.begin(), symbols.end());
  return out;
}

}  // namespace

// Compares the union taken before a viewport edit with the one after it, so it must run once
// viewports_ has been changed. Symbols that left are stamped with the current time; symbols that
// returned are handed back with their stamp. One that left at 1000 and returns at 61000 yields
// {symbol, 1000}; one seen for the first time has no stamp and is not returned.
std::vector<std::pair<SymbolId, std::int64_t>> QuoteService::note_watched_change(
    const std::unordered_set<SymbolId>& before) {
  // Called with the viewports' lock held.
  const auto after = union_of(viewports_);
  const std::int64_t now = clock_->wall_ms();
  std::vector<std::pair<SymbolId, std::int64_t>> back;
  for (const auto& s : before) {
    if (after.contains(s)) continue;
    // A table that only grows with every symbol ever scrolled past is cut short; the few
    // rows put back after that are answered as they stand.
    if (unwatched_since_.size() >= kQuoteCacheBound) unwatched_since_.clear();
    unwatched_since_[s] = now;
  }
  for (const auto& s : after) {
    if (before.contains(s)) continue;
    auto it = unwatched_since_.find(s);
    if (it == unwatched_since_.end()) continue;
    back.emplace_back(s, it->second);
    // Keeps the table to symbols that no viewport shows at present.
    unwatched_since_.erase(it);
  }
  return back;
}

// Takes the cache lock itself, once the viewports' lock has been released. With `since` at 8000, a
// quote received at 5000 is marked if the absence was long enough, while one received at 9000 was
// refreshed in the meantime and keeps its source.
void QuoteService::mark_unrefreshed_quotes(const std::vector<std::pair<SymbolId, std::int64_t>>& back) {
  if (back.empty()) return;
  const std::int64_t now = clock_->wall_ms();
  std::lock_guard lock(cache_.m);
  for (const auto& [symbol, since] : back) {
    auto it = cache_.map.find(symbol);
    if (it == cache_.map.end()) continue;
    QuoteSnapshot& q = it->second;
    // Nothing refreshed it while nobody watched it, and it was gone long enough for its
    // price to have moved on: its quote stands in until the source speaks, as one built
    // from stored bars does, and is no longer passed off as live.
    if (q.receivedAt <= since && math::sat_sub(now, since) >= kUnwatchedQuoteLiveMs) q.source = QuoteSource::Cache;
  }
}

// Replaces the watcher's whole viewport and returns the list as trimmed, which may be shorter than
// the one asked for. An empty list removes the watcher.
std::vector<SymbolId> QuoteService::set_watchlist_viewport(std::string watcher_id, std::vector<SymbolId> symbols) {
  auto kept = viewport_symbols(std::move(symbols));
  std::vector<std::pair<SymbolId, std::int64_t>> back;
  {
    std::lock_guard lock(viewports_mutex_);
    // Must be taken before the edit, otherwise no symbol would appear to have left or returned.
    const auto before = union_of(viewports_);
    if (kept.empty()) {
      viewports_.erase(watcher_id);
    } else {
      viewports_[watcher_id] = kept;
    }
    back = note_watched_change(before);
  }
  mark_unrefreshed_quotes(back);
  if (!kept.empty()) {
    ensure_watchlist_started();
    refresh_wakeup_->notify_one();
  }
  // Sent for an emptied viewport too, so that select_loop can drop streams for symbols nobody
  // shows any more.
  viewport_changed_.send(std::monostate{});
  return kept;
}

rt::BroadcastReceiver<adapters::QuotePtr> QuoteService::subscribe_watchlist_quotes() {
  ensure_watchlist_started();
  refresh_wakeup_->notify_one();
  // The receiver must exist before the change is signalled: rebalance_watchlist_streams makes no
  // groups while the receiver count is zero.
  auto rx = watchlist_quotes_.subscribe();
  viewport_changed_.send(std::monostate{});
  return rx;
}

// A removal can only shrink the union, so no symbol can return and the list from
// note_watched_change is ignored. An unknown id changes no viewport but still sends both signals.
void QuoteService::remove_watcher(std::string_view watcher_id) {
  {
    std::lock_guard lock(viewports_mutex_);
    const auto before = union_of(viewports_);
    viewports_.erase(std::string(watcher_id));
    (void)note_watched_change(before);
  }
  refresh_wakeup_->notify_one();
  viewport_changed_.send(std::monostate{});
}

bool QuoteService::watcher_wants_symbol(std::string_view watcher_id, const SymbolId& symbol) const {
  std::lock_guard lock(viewports_mutex_);
  auto it = viewports_.find(std::string(watcher_id));
  if (it == viewports_.end()) return false;
  return std::find(it->second.begin(), it->second.end(), symbol) != it->second.end();
}

// Gives each symbol once, in the order first met; the order of watchers follows the hash map and
// is not fixed. It locks viewports_mutex_, so it must not be called with that mutex held.
std::vector<SymbolId> QuoteService::watchlist_symbol_union() const {
  std::vector<SymbolId> out;
  std::unordered_set<SymbolId> seen;
  std::lock_guard lock(viewports_mutex_);
  for (const auto& [_, symbols] : viewports_) {
    for (const auto& s : symbols) {
      if (seen.insert(s).second) out.push_back(s);
    }
  }
  return out;
}

std::size_t QuoteService::active_watchlist_symbols() const { return watchlist_symbol_union().size(); }

// Counts stream handles, one per chunk of symbols, not the symbols themselves.
std::size_t QuoteService::watchlist_stream_count(std::string_view provider_id) const {
  std::lock_guard lock(quote_streams_mutex_);
  auto it = quote_streams_.find(std::string(provider_id));
  return it == quote_streams_.end() ? 0 : it->second.handles.size();
}

void QuoteService::ensure_watchlist_started() {
  if (watchlist_started_.load()) return;
  // Without a runtime nothing can run; a later call on a service that has one starts them.
  if (!spawn_) return;
  bool expected = false;
  // Of several callers that got past the first check, one wins the exchange and starts the tasks,
  // so there is a single pair per service.
  if (!watchlist_started_.compare_exchange_strong(expected, true)) return;
  std::weak_ptr<QuoteService> weak = self_;
  spawn_(WatchlistTasks::select_loop(weak, viewport_changed_.subscribe(), timings_)).detach();
  spawn_(WatchlistTasks::refresh_task(weak, refresh_wakeup_, timings_)).detach();
}

// ---- reconciling -----------------------------------------------------------------------------

void QuoteService::rebalance_watchlist_streams() {
  // One registry snapshot serves the whole pass, so routing and the later lookup by id see the
  // same adapters.
  auto registry = providers_.registry();
  std::unordered_map<std::string, std::vector<SymbolId>> groups;
  // With no receivers the groups stay empty, and the sweep below then stops every provider's
  // streams.
  if (watchlist_quotes_.receiver_count() > 0) {
    for (auto& symbol : watchlist_symbol_union()) {
      auto adapter = registry->resolve_route_adapter(symbol);
      if (!adapter) continue;
      // Symbols skipped here get no stream but remain in the union that refresh_task polls.
      if (!providers_.provider_enabled((*adapter)->id()) || !(*adapter)->descriptor().supports_websocket) continue;
      groups[std::string((*adapter)->id())].push_back(std::move(symbol));
    }
  }
  std::vector<ProviderQuoteStreams> stopped;  // dropped after the lock
  // Must stay declared after `stopped`: locals are destroyed in reverse order, so the mutex is
  // released before the removed streams are cancelled.
  std::lock_guard lock(quote_streams_mutex_);
  for (auto it = quote_streams_.begin(); it != quote_streams_.end();) {
    if (groups.find(it->first) == groups.end()) {
      stopped.push_back(std::move(it->second));
      it = quote_streams_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [id, symbols] : groups) {
    auto adapter = registry->adapter_by_id(id);
    if (!adapter) continue;
    sort_by_code(symbols);
    auto existing = quote_streams_.find(id);
    // An unchanged group keeps its running streams. The adapter is compared by address, so a
    // replaced adapter under the same id restarts them even with identical symbols.
    if (existing != quote_streams_.end() && existing->second.symbols == symbols &&
        existing->second.adapter.get() == adapter->get()) {
      continue;
    }
    if (existing != quote_streams_.end()) {
      // The old streams stop before new ones start.
      ProviderQuoteStreams old = std::move(existing->second);
      quote_streams_.erase(existing);
    }
    ProviderQuoteStreams fresh;
    fresh.adapter = *adapter;
    // Shared by the tasks of all chunks of this provider, and started empty whenever the group is
    // rebuilt.
    fresh.last_streamed = std::make_shared<LastStreamed>();
    // Cuts the list into consecutive half-open ranges. If the chunk size were 100, 250 symbols
    // would give 0 to 100, 100 to 200 and 200 to 250.
    for (std::size_t start = 0; start < symbols.size(); start += kQuoteStreamChunk) {
      const std::size_t end = std::min(symbols.size(), start + kQuoteStreamChunk);
      std::vector<SymbolId> chunk(symbols.begin() + static_cast<std::ptrdiff_t>(start),
                                  symbols.begin() + static_cast<std::ptrdiff_t>(end));
      adapters::QuoteSink sink(kQuoteSinkCapacity);
      // Subscribe before the sink is moved into the stream; afterwards it is no longer ours, and
      // early quotes could be missed.
      auto rx = sink.subscribe();
      auto started = adapters::stream_quotes(**adapter, std::move(chunk), std::move(sink));
      // Chunks already started are kept. The entry is still stored below with the full list, so a
      // later pass with the same symbols and adapter leaves it alone.
      if (!started.handle) break;
      fresh.handles.push_back(std::move(*started.handle));
      if (spawn_) {
        spawn_(WatchlistTasks::stream_task(self_, std::move(rx), *adapter, fresh.last_streamed)).detach();
      }
    }
    fresh.symbols = symbols;
    quote_streams_.emplace(id, std::move(fresh));
  }
}

// ---- tasks --------------------------------------------------------------------------------------

rt::Task<void> WatchlistTasks::select_loop(std::weak_ptr<QuoteService> weak, rt::WatchReceiver<std::monostate> changes,
                                           HubTimings timings) {
  for (;;) {
    // Settle: act once a burst of changes has been quiet for the settling time.
    for (;;) {
      // Index 0 is a change and index 1 the timer. Each change starts the wait again, so a burst
      // leads to one rebalance.
      auto settled = co_await (changes.changed() || rt::sleep_for(timings.watchlist_settle));
      if (settled.index() == 1) break;
      if (!std::get<0>(settled)) co_return;  // the service is gone
    }
    {
      // The strong reference lives only in this block, so the waits do not keep the service alive.
      auto quotes = weak.lock();
      if (!quotes) co_return;
      quotes->rebalance_watchlist_streams();
    }
    // The timer forces a pass even without a viewport change, which picks up providers enabled,
    // disabled or replaced meanwhile.
    auto next = co_await (changes.changed() || rt::sleep_for(timings.watchlist_pass));
    if (next.index() == 0 && !std::get<0>(next)) co_return;
  }
}

rt::Task<void> WatchlistTasks::refresh_task(std::weak_ptr<QuoteService> weak, std::shared_ptr<rt::Notify> wakeup,
                                            HubTimings timings) {
  for (;;) {
    bool active = false;
    {
      auto quotes = weak.lock();
      if (!quotes) co_return;
      // Polling needs both a symbol on screen and somebody listening; otherwise the task sleeps
      // and checks again.
      active = !quotes->watchlist_symbol_union().empty() && quotes->watchlist_subscribers() > 0;
    }
    if (!active) {
      co_await (wakeup->notified() || rt::sleep_for(timings.quote_refresh_idle));
      continue;
    }
    // Settle: a burst of wake-ups is acted on once it has been quiet.
    for (;;) {
      auto settled = co_await (wakeup->notified() || rt::sleep_for(timings.watchlist_settle));
      if (settled.index() == 1) break;
    }
    {
      // Held across the whole round, so the service cannot be destroyed under it. The union is
      // read afresh because it may have changed while settling.
      auto quotes = weak.lock();
      if (!quotes) co_return;
      (void)co_await quotes->quote_round(quotes->watchlist_symbol_union());
    }
    // A wake-up cuts the rest short, but the next round still goes through the activity check and
    // the settling wait.
    co_await (wakeup->notified() || rt::sleep_for(timings.quote_refresh_rest));
  }
}

rt::Task<void> WatchlistTasks::stream_task(std::weak_ptr<QuoteService> weak,
                                           rt::BroadcastReceiver<adapters::QuotePtr> sink,
                                           std::shared_ptr<const MarketAdapter> adapter,
                                           std::shared_ptr<LastStreamed> last_streamed) {
  for (;;) {
    auto next = co_await sink.recv();
    if (!next) {
      if (next.error().kind == rt::RecvError::Kind::Closed) co_return;
      continue;  // lagged: go on with the oldest kept quote
    }
    if (!*next) continue;
    // Locked per quote, so a quiet stream does not keep the service alive.
    auto quotes = weak.lock();
    if (!quotes) co_return;
    bool stop = false;
    handle_streamed_quote(*quotes, *adapter, *last_streamed, **next, stop);
    if (stop) co_return;
  }
}

// Takes the quote by value because it fills in facts before storing it, and the received one sits
// behind a shared pointer.
void WatchlistTasks::handle_streamed_quote(QuoteService& quotes, const MarketAdapter& adapter,
                                           LastStreamed& last_streamed, QuoteSnapshot q, bool& stop) {
  q.facts.provider = std::string(adapter.id());
  auto registry = quotes.providers_.registry();
  auto current = registry->adapter_by_id(adapter.id());
  // The id may now belong to another adapter instance, so the address is compared as well; a
  // stream of a replaced or disabled provider ends its task here.
  if (!current || current->get() != &adapter || !quotes.providers_.provider_enabled(adapter.id())) {
    stop = true;
    return;
  }
  auto watched = quotes.watched_symbols();
  if (watched.find(q.symbol) == watched.end()) return;
  // Price must be finite and above zero. Change and volume may be absent, but a bad value in
  // either rejects the whole quote; a volume of 0 passes.
  if (!std::isfinite(q.last) || !(q.last > 0)) return;
  if (q.changePct && !std::isfinite(*q.changePct)) return;
  if (q.volume && (!std::isfinite(*q.volume) || *q.volume < 0)) return;
  {
    // Noted before the cache comparison, so a quote the cache turns down still counts as streamed.
    std::lock_guard lock(last_streamed.m);
    last_streamed.at[q.symbol] = quotes.clock_->steady();
  }
  quotes.quote_facts_for(adapter, q);
  {
    // The early returns below leave the cache as it was and also skip the success record and the
    // broadcast.
    std::lock_guard lock(quotes.cache_.m);
    auto it = quotes.cache_.map.find(q.symbol);
    if (it != quotes.cache_.map.end()) {
      if (!quote_snapshot_supersedes(&it->second, q, quotes.clock_->wall_ms())) return;
      if (prefer_cached_extended_quote(q, it->second)) return;
      // Needs the old quote, so it must come before the assignment that overwrites it.
      carry_quote_day_base(q, it->second);
      it->second = q;
    } else {
      prune_quote_cache(quotes.cache_.map, watched);
      quotes.cache_.map.emplace(q.symbol, q);
    }
  }
  // Reached only for a quote that was stored, and with the cache lock released, so receivers are
  // not served under it.
  quotes.providers_.record_success(adapter.source_key());
  quotes.broadcast_quote(q);
}

}  // namespace qx
