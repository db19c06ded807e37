#pragma once
// Quotes: the latest quote of every symbol anything asked about (quote_cache.hpp), the
// watchlist viewports and the upstream quote streams that serve them
// (watchlist_streams.hpp), the rounds that ask providers for quotes and complete their
// facts (quote_facts.hpp), and the broadcast on which every stored change goes out.
//
//   QuoteService& quotes = hub->quotes();
//   quotes.set_watchlist_viewport("panel-1", symbols);    // at most 60 distinct kept
//   auto rx = quotes.subscribe_watchlist_quotes();        // starts the loops once
//   auto fresh = co_await quotes.quote_round(symbols);    // never fails
//
// The data hub owns one and builds it with what the two share: the provider
// configuration, the market cache, the clock and timings, the spawner, and the hub's
// daily references (the one thing of the history side quotes read). Background tasks
// hold the service through `attach`'s handle, which shares its owner's life: they end
// when the hub goes and keep it alive only while they act, never while they wait.
//
// Lock order: the provider configuration's locks before this service's; the quote
// streams' lock before a stream's own record. The viewports' lock is never held with
// the cache's or the streams'. No lock is held across a wait.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/market_error.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/datahub/quote_cache.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/datahub/watchlist_streams.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/symbol.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"
#include "qx/runtime/task_handle.hpp"
#include "qx/storage/market_cache.hpp"

namespace qx::math {
class DailyReference;
}

namespace qx {

inline constexpr std::size_t kWatchlistQuotesCapacity = 2048;

// A row put back on a watchlist within this long of leaving it keeps its quote as live:
// a few rounds of the background refresh, no more.
inline constexpr std::int64_t kUnwatchedQuoteLiveMs = 10'000;

// Why a quote round asked a source for a symbol and got no quote while its source was
// being changed: the request was dropped, or not made.
inline constexpr std::string_view kSourceChangedDuringRound = "Source changed during quote round";

// What a quote round, or one provider's batch of it, answered.
struct QuoteRound {
  // Every quote stored, or merged with a change, in processing order.
  std::vector<QuoteSnapshot> quotes;
  // Symbols whose request failed, or was not made (the provider backing off, its
  // source changed while the round ran), with why. The cached quote of each such
  // symbol carries the same text in its `error` fact.
  std::map<SymbolId, MarketError> failed;
};

class QuoteService {
 public:
  using Spawner = std::function<rt::TaskHandle(rt::Task<void>)>;
  // The source and symbol's daily reference; none when the adapter does not adjust
  // through one or nothing is cached.
  using DailyReferenceLookup = std::function<MarketResult<std::shared_ptr<const math::DailyReference>>(
      const MarketAdapter& adapter, const SymbolId& symbol)>;

  // Without a spawner no background task ever starts.
  QuoteService(ProviderConfig& providers, std::shared_ptr<storage::MarketCache> market_cache,
               std::shared_ptr<const HubClock> clock, HubTimings timings, Spawner spawn,
               DailyReferenceLookup daily_reference);
  // Wakes the refresh task, which then finds its owner gone and ends.
  ~QuoteService();
  QuoteService(const QuoteService&) = delete;
  QuoteService& operator=(const QuoteService&) = delete;

  // Called once by the owner, right after it is built: a handle to this service that
  // shares the owner's life (an aliasing pointer). Background tasks and rounds hold it.
  void attach(std::weak_ptr<QuoteService> self) { self_ = std::move(self); }

  // ---- the cache (quote_cache.cpp) ------------------------------------------------------
  QuoteCache& cache() { return cache_; }
  // The provider's watchlist stream delivered the symbol less than 15 s ago.
  bool quote_streamed_recently(std::string_view provider_id, const SymbolId& symbol) const;
  // The cached quote of each symbol, or one built from its stored daily bars (`source`
  // cache: a stand-in that any quote of the source replaces); never asks upstream.
  std::vector<QuoteSnapshot> cached_quotes(const std::vector<SymbolId>& symbols);
  // symbol -> its quote problem ("DISABLED", a routing error, or, while its source counts
  // as failing (`source_failing`), the source's last error).
  std::map<SymbolId, std::string> quote_issues(const std::vector<SymbolId>& symbols) const;
  // The newest bar of a live stream as a quote: stored and broadcast unless older.
  void ingest_live_quote(const SymbolId& symbol, const Bar& bar, std::string_view provider_id);
  // Whether the symbol's market is shut now by the calendar of the provider's adapter
  // (the market clocks once the provider is gone): what every quote made from a stream
  // says of it, as the quote refresh does (market_closed_at).
  bool market_closed_now(std::string_view provider_id, const SymbolId& symbol) const;
  // Sends a stored quote change to the watchlist subscribers.
  void broadcast_quote(const QuoteSnapshot& quote);
  // Stores the quote and sends it to the subscribers unless the cached quote of its
  // symbol supersedes it (judged at its `receivedAt`); false when the cached one won. A
  // quote that replaces the cached one keeps the day's base the cached one knew
  // (carry_quote_day_base). A new symbol first prunes a full cache of the symbols nobody
  // watches.
  bool store_if_newer(const QuoteSnapshot& quote);

  // ---- watchlist streams (watchlist_streams.cpp) ----------------------------------------
  // Records the watcher's visible symbols; answers the kept ones (at most 60 distinct).
  std::vector<SymbolId> set_watchlist_viewport(std::string watcher_id, std::vector<SymbolId> symbols);
  void remove_watcher(std::string_view watcher_id);
  bool watcher_wants_symbol(std::string_view watcher_id, const SymbolId& symbol) const;
  std::size_t active_watchlist_symbols() const;
  std::size_t watchlist_stream_count(std::string_view provider_id) const;
  // The distinct symbols over all viewports.
  std::vector<SymbolId> watchlist_symbol_union() const;
  // Starts the select loop and the background quote refresh once (needs a spawner).
  void ensure_watchlist_started();
  // One reconciliation of the running quote streams with the viewports.
  void rebalance_watchlist_streams();
  // Starts the watchlist loops when needed and subscribes to every stored quote change.
  rt::BroadcastReceiver<adapters::QuotePtr> subscribe_watchlist_quotes();
  std::size_t watchlist_subscribers() const { return watchlist_quotes_.receiver_count(); }

  // ---- quote facts and rounds (quote_facts.cpp, quote_round.cpp) ------------------------
  // Completes the regular, day and extended bases of a US quote from the daily reference.
  void quote_facts_for(const MarketAdapter& adapter, QuoteSnapshot& quote);
  // One provider's batch: quotes in chunks of 20, completed, merged, broadcast.
  rt::Task<QuoteRound> refresh_quote_facts(std::string provider_id, ConstAdapterPtr adapter,
                                           std::vector<SymbolId> symbols);
  // Fills a crypto quote's UTC-day base from the cache, the stored daily bar or the
  // provider.
  rt::Task<void> ensure_crypto_day_base(ConstAdapterPtr adapter, QuoteSnapshot& quote);
  // One refresh of the symbols' quotes. It never fails as a whole: what failed is told
  // per symbol. A symbol without an enabled source is in neither list.
  rt::Task<QuoteRound> quote_round(std::vector<SymbolId> symbols);

  // ---- what a provider change forgets (quotes.cpp) --------------------------------------
  // The hub calls these inside a change, after the configuration switched.
  std::vector<SymbolId> quoted_symbols() const;
  void forget_quotes(const std::vector<SymbolId>& symbols);
  void forget_route_quotes(const std::vector<RouteKey>& routes);
  // Takes the provider's quote streams out of the table; they stop when the caller
  // drops the record, after its own locks.
  [[nodiscard]] ProviderQuoteStreams take_quote_streams(const std::string& provider_id);
  // The select loop reconciles the streams soon; the refresh task runs a round soon.
  void wake_stream_loop();
  void wake_refresh_loop();

 private:
  friend struct WatchlistTasks;
  std::unordered_set<SymbolId> watched_symbols() const;
  // With the viewports' lock held, after a change of them: notes when each symbol that no
  // viewport wants any more left, and answers the symbols that came back, with when they
  // had left (watchlist_streams.cpp).
  std::vector<std::pair<SymbolId, std::int64_t>> note_watched_change(const std::unordered_set<SymbolId>& before);
  // A quote of a symbol that came back after a while, not refreshed since it left, stands
  // in as one built from stored bars (watchlist_streams.cpp).
  void mark_unrefreshed_quotes(const std::vector<std::pair<SymbolId, std::int64_t>>& back);
  // Of the stored bars that may stand as the symbol's price from the cache (final, observed
  // after their period ended, or only just observed: not `stored_bar_outdated`), the one
  // whose price is the most recent, with the time its price holds to (quote_cache.cpp).
  struct StoredPrice {
    Bar bar;
    Timeframe timeframe;
    std::int64_t as_of = 0;
  };
  std::optional<StoredPrice> newest_stored_price(const std::string& source_key, const SymbolId& symbol) const;
  // The steps of `cached_quotes` (quote_cache.cpp): the symbols' cached quotes into `hits`,
  // answering the routed symbols none is cached for with their adapters; a stand-in quote
  // built from the newest stored price, with the day's change when the store holds the
  // day before it; and the stand-in kept unless the symbol's route changed meanwhile,
  // answered as the cache then holds the symbol's quote (one that came meanwhile wins).
  std::vector<std::pair<SymbolId, AdapterPtr>> take_cached_quotes(const std::vector<SymbolId>& symbols,
                                                                  std::vector<QuoteSnapshot>& hits);
  std::optional<QuoteSnapshot> stored_stand_in(const MarketAdapter& adapter, const std::string& source_key,
                                               const SymbolId& symbol);
  std::optional<double> stored_previous_close(const MarketAdapter& adapter, const std::string& source_key,
                                              const SymbolId& symbol, const StoredPrice& seed);
  std::optional<QuoteSnapshot> keep_stand_in(const MarketAdapter& adapter, const std::string& source_key,
                                             QuoteSnapshot stand_in);
  void store_refreshed_quote(QuoteSnapshot quote, std::vector<QuoteSnapshot>& answer);
  // Sets the error fact of the symbols' cached quotes and sends them out (quote_facts.cpp).
  void mark_quote_errors(const std::vector<SymbolId>& symbols, const MarketError& error);
  // A quote round's steps for a symbol its watchlist stream delivered lately
  // (quote_round.cpp): the cached quote, none when the provider must be asked; then,
  // its facts completed, the quote merged into the cache and answered, true when the
  // provider must still be asked; none when the source changed meanwhile.
  std::optional<QuoteSnapshot> recently_streamed_quote(std::string_view provider_id, const SymbolId& symbol) const;
  std::optional<bool> merge_streamed_quote(const std::string& provider_id, const AdapterPtr& adapter,
                                           const SymbolId& symbol, const QuoteSnapshot& completed,
                                           std::vector<QuoteSnapshot>& answer);
  // Puts first, keeping their order, the symbols of a batch whose cached quote cannot
  // show a day's change: none cached, or one without a day base (quote_round.cpp).
  void ask_unquoted_first(std::vector<SymbolId>& batch) const;

  ProviderConfig& providers_;
  std::shared_ptr<storage::MarketCache> market_cache_;
  std::shared_ptr<const HubClock> clock_;
  HubTimings timings_;
  Spawner spawn_;
  DailyReferenceLookup daily_reference_;
  std::weak_ptr<QuoteService> self_;

  mutable QuoteCache cache_;
  rt::BroadcastSender<adapters::QuotePtr> watchlist_quotes_{kWatchlistQuotesCapacity};
  // Shared with the refresh task, which must not keep the owner alive while it waits.
  std::shared_ptr<rt::Notify> refresh_wakeup_ = std::make_shared<rt::Notify>();
  rt::WatchSender<std::monostate> viewport_changed_{std::monostate{}};
  mutable std::mutex viewports_mutex_;
  std::unordered_map<std::string, std::vector<SymbolId>> viewports_;  // guarded by viewports_mutex_
  // Symbols no viewport wants, since when (Unix ms); guarded by viewports_mutex_.
  std::unordered_map<SymbolId, std::int64_t> unwatched_since_;
  std::atomic<bool> watchlist_started_{false};
  mutable std::mutex quote_streams_mutex_;
  std::unordered_map<std::string, ProviderQuoteStreams> quote_streams_;  // guarded by quote_streams_mutex_
};

}  // namespace qx
