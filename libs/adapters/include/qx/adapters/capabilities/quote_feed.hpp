#pragma once
// Quotes of a provider: asked for by request, and streamed where the provider can.

#include <cstddef>
#include <vector>

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

// The answer of a source asked in batches, whose quotes all came in replies that read:
// a symbol missing from them is one the source does not serve.
inline MarketResult<QuoteAnswer> batch_quote_answer(MarketResult<std::vector<QuotePtr>> quotes) {
  if (!quotes) return tl::unexpected(std::move(quotes.error()));
  return QuoteAnswer{std::move(*quotes), {}, true};
}

class QuoteFeed {
 public:
  virtual ~QuoteFeed() = default;
  virtual AsyncMarketResult<QuoteAnswer> fetch_quotes(std::vector<SymbolId> symbols,
                                                      RequestPriority p = RequestPriority::High) const = 0;
  // The most symbols one upstream request of fetch_quotes asks for; 0 for as many as it
  // is given. A source asked one symbol at a time answers 1: its quotes are then stored
  // as each comes, rather than once every other symbol of a batch has been asked too.
  virtual std::size_t symbols_per_request() const { return 0; }
  // Default: not streamed; the sink is released, so its receivers see the close.
  virtual QuoteStreamStart stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const { return {}; }
};

}  // namespace qx::adapters
