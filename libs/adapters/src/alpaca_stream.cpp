// Alpaca live bars and quotes.

#include "qx/adapters/alpaca.hpp"

namespace qx::adapters {

// The timeframe is checked first, so an unsupported one is reported as such even where polling is
// absent too.
AsyncHubResult<StreamHandle> AlpacaAdapter::stream_bars(StreamRequest request, EventSink sink) const {
  if (auto ok = check_timeframe(request.timeframe); !ok) co_return tl::unexpected(std::move(ok.error()));
  // The poller gets an owned copy and needs nothing from this object later.
  auto copy = std::make_shared<const AlpacaAdapter>(*this);  // shares limiter, client and price maps
  if (!config_->poll_stream)
    co_return tl::unexpected(HubError::invalid_config("live bars of US equities over Alpaca are not available"));
  co_return config_->poll_stream(std::move(copy), std::move(request), std::move(sink), kAlpacaPollInterval);
}

// Ignores both arguments; no quote reaches the sink.
QuoteStreamStart AlpacaAdapter::stream_quotes(std::vector<SymbolId>, QuoteSink) const { return {}; }

}  // namespace qx::adapters
