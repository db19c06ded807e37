#pragma once
// The Yahoo quote streamer as one more protocol of the shared trade-stream task
// (trade_stream.hpp): after each connect it subscribes every code in one JSON frame,
// and each push, base64 text carrying a protocol-buffer quote, becomes a
// `QuoteSnapshot` of the instrument subscribed under its code.
//
//   TradeStreamSetup setup;
//   setup.protocol = yahoo_streamer_protocol(config.streamer);
//   setup.symbols = symbols;
//   setup.quote_channel = std::move(tx);        // or ticks for a bar feed
//   StreamHandle h = start_trade_stream(std::move(setup), options, spawn);
//
// As ticks a push gives its price at its own time (the session's time when it has
// none), volume 0, and its session (REGULAR when it does not say).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/transport/trade_stream.hpp"
#include "qx/adapters/yahoo/yahoo_streamer_decode.hpp"

namespace qx::adapters {

// {"subscribe":["AAPL","MSFT"]} for the codes in order.
std::string streamer_subscription(const std::vector<std::string>& codes);

// A decoded push as the quote of the instrument subscribed for its code; none for a
// price that is not finite and positive.
std::optional<QuoteSnapshot> quote_snapshot_from_streamer(const StreamerQuote& quote, const SymbolId& symbol,
                                                          std::int64_t now_ms);

// The streamer's messages at `url` (a wss address without path or query).
TradeProtocol yahoo_streamer_protocol(std::string url);

}  // namespace qx::adapters
