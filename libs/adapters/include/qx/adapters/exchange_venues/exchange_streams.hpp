#pragma once
// Live exchange streams over WebSocket: one detached task per stream that connects to
// the venue's public endpoint, subscribes, keeps the connection alive, forwards what
// the pushes become, and reconnects with back-off when the connection breaks.
//
//   auto ctx = std::make_shared<ExchangeStreamContext>();
//   ctx->spawn = runtime_spawner;
//   StreamHandle h = start_candle_stream(ctx, StreamVenue{StreamVenue::Kind::Okx, ""},
//                                        symbol, Timeframe::H2, std::move(sink));
//   // dropping `h` (or the sink's reader) ends the task; it never restarts
//
// A candle stream sends StreamInterrupted each time its connection is lost or cannot
// be made. A stream ends for good when the handshake is refused with 401, 403 or 451,
// when a single-instrument subscription is rejected for any reason but a rate limit,
// or when its sink's reader is gone.
//
// Reconnecting: the wait starts at 0.5 s and doubles up to 30 s. It goes back to
// 0.5 s only after a connection stayed up for 30 s, so a server that accepts and drops
// every connection cannot be reconnected to twice a second; after a rate-limit
// rejection the wait is at least 5 s; and every wait gets up to a quarter more at
// random so that many streams cut at once do not return in step.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qx/adapters/exchange_venues/exchange_stream_messages.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/reconnect_backoff.hpp"
#include "qx/adapters/transport/websocket.hpp"
#include "qx/runtime/task_handle.hpp"

namespace qx::adapters {

// ---- streams ----------------------------------------------------------------------------

struct StreamTimings {
  StreamTimings() {}
  Duration connect_timeout = std::chrono::seconds(10);
  Duration keepalive = std::chrono::seconds(20);
  // A connection with no frame for this long at a keep-alive tick is dropped.
  Duration stale_after = std::chrono::seconds(55);
  // How often the task looks whether the sink's reader is still there.
  Duration reader_check = std::chrono::milliseconds(250);
  BackoffPolicy backoff = default_backoff_policy();
};

// What every exchange stream of the process shares.
struct ExchangeStreamContext {
  ExchangeStreamContext() {}
  // Starts a task on the runtime; without it no WebSocket stream can start and the
  // adapters poll instead.
  std::function<rt::TaskHandle(rt::Task<void>)> spawn;
  // The endpoint of a venue's stream; the public ones (`stream_endpoint`) when empty.
  // Tests put loopback servers here.
  std::function<std::string(const StreamVenue&, StreamKind)> endpoint;
  WsOptions ws_options;
  StreamTimings timings;
  // Called on every frame received (activity of the stream), when set.
  std::function<void()> on_frame;

  std::string endpoint_for(const StreamVenue& venue, StreamKind kind) const;
};

// Starts the venue's candle stream of one symbol and timeframe into `sink`.
StreamHandle start_candle_stream(std::shared_ptr<const ExchangeStreamContext> ctx, StreamVenue venue, SymbolId symbol,
                                 Timeframe timeframe, EventSink sink);
// Starts the venue's ticker stream of all `symbols` (one subscription) into `sink`.
StreamHandle start_ticker_stream(std::shared_ptr<const ExchangeStreamContext> ctx, StreamVenue venue,
                                 std::vector<SymbolId> symbols, QuoteSink sink);

// The starters in the shape the Binance spot adapter takes (`BinanceServices`).
std::function<StreamHandle(StreamRequest, EventSink)> binance_candle_starter(
    std::shared_ptr<const ExchangeStreamContext> ctx);
std::function<StreamHandle(std::vector<SymbolId>, QuoteSink)> binance_ticker_starter(
    std::shared_ptr<const ExchangeStreamContext> ctx);

}  // namespace qx::adapters
