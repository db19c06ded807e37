// The quote service's construction and the steps a provider change takes through it.
// The quotes themselves live in quote_cache.cpp, watchlist_streams.cpp, quote_facts.cpp
// and quote_round.cpp.

#include "qx/datahub/quotes.hpp"

namespace qx {

QuoteService::QuoteService(ProviderConfig& providers, std::shared_ptr<storage::MarketCache> market_cache,
                           std::shared_ptr<const HubClock> clock, HubTimings timings, Spawner spawn,
                           DailyReferenceLookup daily_reference)
    : providers_(providers),
      market_cache_(std::move(market_cache)),
      clock_(std::move(clock)),
      timings_(timings),
      spawn_(std::move(spawn)),
      daily_reference_(std::move(daily_reference)) {}

QuoteService::~QuoteService() {
  // The quote refresh task holds the service weakly and sleeps on this wake-up; waking
  // it lets it see the service gone and end, instead of staying parked until the
  // process exits.
  if (refresh_wakeup_) refresh_wakeup_->notify_one();
}

// ---- what a provider change forgets ---------------------------------------------------------

std::vector<SymbolId> QuoteService::quoted_symbols() const {
  std::vector<SymbolId> symbols;
  std::lock_guard lock(cache_.m);
  for (const auto& [symbol, _] : cache_.map) symbols.push_back(symbol);
  return symbols;
}

void QuoteService::forget_quotes(const std::vector<SymbolId>& symbols) {
  std::lock_guard lock(cache_.m);
  for (const auto& symbol : symbols) cache_.map.erase(symbol);
}

void QuoteService::forget_route_quotes(const std::vector<RouteKey>& routes) {
  std::lock_guard lock(cache_.m);
  for (auto it = cache_.map.begin(); it != cache_.map.end();) {
    it = route_matches(routes, it->first) ? cache_.map.erase(it) : std::next(it);
  }
}

ProviderQuoteStreams QuoteService::take_quote_streams(const std::string& provider_id) {
  ProviderQuoteStreams taken;
  std::lock_guard lock(quote_streams_mutex_);
  auto it = quote_streams_.find(provider_id);
  if (it != quote_streams_.end()) {
    taken = std::move(it->second);
    quote_streams_.erase(it);
  }
  return taken;
}

void QuoteService::wake_stream_loop() { viewport_changed_.send(std::monostate{}); }

void QuoteService::wake_refresh_loop() { refresh_wakeup_->notify_one(); }

}  // namespace qx
