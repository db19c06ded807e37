#pragma once
// Health checks of the US-equities adapter, each yielding a round trip: a five-day
// daily chart of AAPL over REST, and an opening handshake with the quote streamer.
// The streamer is Yahoo's own, so a user's address or key has no WebSocket check.

#include "qx/adapters/market_adapter.hpp"

namespace qx::adapters {

class YahooAdapter;

inline constexpr std::string_view kNoYahooChartData = "No Yahoo chart data";

AsyncMarketResult<Duration> probe_yahoo_rest(const YahooAdapter& adapter, RequestPriority priority);
AsyncMarketResult<Duration> probe_yahoo_ws(const YahooAdapter& adapter);

}  // namespace qx::adapters
