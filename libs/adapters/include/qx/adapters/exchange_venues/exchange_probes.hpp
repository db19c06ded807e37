#pragma once
// Health probes of the exchanges' public WebSocket endpoints: one fresh connection
// (two for OKX, whose candles and tickers live on different paths), one ping, the
// matching reply, the round trip. Binance endpoints get a Ping control frame and must
// echo its payload in a Pong; OKX and Bitget get the text "ping" and must answer the
// text "pong". The probe has no time limit of its own: a caller that needs one drops
// the unfinished probe, which releases its connections without a Close frame.
//
//   auto rtt = co_await probe_exchange_ws(stream_venue_for(ExchangeVenue::OkxSwap), ctx);
//
// Every failure is MarketError::Network: "WebSocket: <error>", "WebSocket closed before
// pong" or "WebSocket ended before pong".

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "qx/adapters/exchange_venues/exchange_streams.hpp"

namespace qx::adapters {

// The payload of the control-frame probe.
inline constexpr std::string_view kHealthPingPayload = "orvex-health";

// One probe of `url`; the venue only picks the style (text for OKX and Bitget).
AsyncMarketResult<Duration> probe_stream_endpoint(StreamVenue venue, std::string url, WsOptions options);

// Both probes at once on the awaiting task: both round trips, or the first failure,
// the other probe dropped unfinished.
rt::Task<MarketResult<std::pair<Duration, Duration>>> join_health_pings(AsyncMarketResult<Duration> first,
                                                                     AsyncMarketResult<Duration> second);

// The venue's probe on its public endpoints (or those of `ctx`, when it names some);
// OKX answers the slower of its two endpoints.
AsyncMarketResult<Duration> probe_exchange_ws(StreamVenue venue, std::shared_ptr<const ExchangeStreamContext> ctx);

}  // namespace qx::adapters
