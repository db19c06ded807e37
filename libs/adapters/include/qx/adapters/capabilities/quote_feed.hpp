#pragma once
// Quotes of a provider: asked for by request, and streamed where the provider can.

#include <vector>

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

class QuoteFeed {
 public:
  virtual ~QuoteFeed() = default;
  virtual AsyncMarketResult<std::vector<QuotePtr>> fetch_quotes(std::vector<SymbolId> symbols,
                                                             RequestPriority p = RequestPriority::High) const = 0;
  // Default: not streamed; the sink is released, so its receivers see the close.
  virtual QuoteStreamStart stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const { return {}; }
};

}  // namespace qx::adapters
