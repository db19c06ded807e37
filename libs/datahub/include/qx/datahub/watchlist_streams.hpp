#pragma once
// Watchlist quote streams: each watchlist panel (a watcher) reports the symbols it
// shows, and while anybody subscribes the quote service (quotes.hpp) keeps, per
// provider, upstream quote streams of up to 40 symbols for the union of all viewports.
//
//   QuoteService& quotes = hub->quotes();
//   quotes.set_watchlist_viewport("panel-1", symbols);   // at most 60 distinct kept
//   auto rx = quotes.subscribe_watchlist_quotes();       // starts the loops once
//   ... keep a quote when quotes.watcher_wants_symbol("panel-1", quote->symbol)
//
// A select loop reconciles the running streams with the viewports 120 ms after the
// last change and at least every 5 s; one task per stream checks, completes, caches and
// broadcasts each quote.

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

inline constexpr std::size_t kViewportLimit = 60;
inline constexpr std::size_t kQuoteStreamChunk = 40;
inline constexpr std::size_t kQuoteSinkCapacity = 256;

// When each symbol's last accepted streamed quote arrived (monotonic).
struct LastStreamed {
  std::mutex m;
  std::unordered_map<SymbolId, adapters::Instant> at;
};

// One provider's running quote streams.
struct ProviderQuoteStreams {
  std::vector<SymbolId> symbols;  // sorted by code
  std::vector<adapters::StreamHandle> handles;
  std::shared_ptr<const adapters::MarketAdapter> adapter;
  std::shared_ptr<LastStreamed> last_streamed;

  ProviderQuoteStreams() = default;
  ProviderQuoteStreams(ProviderQuoteStreams&&) = default;
  ProviderQuoteStreams& operator=(ProviderQuoteStreams&&) = default;
  // Dropping the record stops its streams.
  ~ProviderQuoteStreams();
};

// The first 60 distinct symbols of the list, in order.
std::vector<SymbolId> viewport_symbols(std::vector<SymbolId> symbols);

// Sorted by code alone, byte-wise (a prefix first).
void sort_by_code(std::vector<SymbolId>& symbols);

}  // namespace qx
