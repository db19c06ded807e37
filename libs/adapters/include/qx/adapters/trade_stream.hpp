#pragma once
// A trade stream: one WebSocket session per symbol set that says the provider's hello
// (authentication, subscription), keeps the connection alive with pings, turns each
// trade message into trade points for a bar feed or into quote snapshots, and
// reconnects with back-off whenever the connection fails, closes or falls silent.
// What differs between providers is only their messages (`TradeProtocol`).
//
//   TradeStreamSetup setup;
//   setup.protocol = {url, hello_frames, parse_message};
//   setup.symbols = {aapl};
//   setup.prices = adapter_prices;              // shared with the adapter's REST quotes
//   auto [tx, rx] = rt::channel<StreamerTick>(kStreamerChannelCapacity);
//   setup.ticks = std::move(tx);                // or setup.quotes = hub_sink
//   StreamHandle h = start_trade_stream(std::move(setup), options, spawn);
//   // dropping `h` ends the session with a Close frame to the server
//
// Failures are never reported: a consumer sees the session's health only in the flow
// of trades. The address may carry the user's key; it never appears in a diagnostic.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/reconnect_backoff.hpp"
#include "qx/adapters/websocket.hpp"
#include "qx/adapters/yahoo_streamer.hpp"
#include "qx/model/json_value.hpp"

namespace qx::adapters {

// One trade as a provider's message parser answers it.
struct StreamTrade {
  std::string code;  // trimmed, ASCII upper case
  double price = 0;
  std::int64_t time = 0;  // Unix ms
  double volume = 0;
  bool operator==(const StreamTrade&) const = default;
};

// A provider's messages.
struct TradeProtocol {
  // The stream address; it may carry a token, so it is never printed.
  std::string url;
  // The text frames sent after each connect, for the subscription's codes in order.
  std::function<std::vector<std::string>(const std::vector<std::string>& codes)> hello;
  // The trades of one text frame already parsed as JSON; anything else answers none.
  std::function<std::vector<StreamTrade>(const json::JsonValue& message)> parse;
};

// Code to price, shared by an adapter, its copies and its streams; each access holds
// the lock for one lookup or one store.
class PriceTable {
 public:
  std::optional<double> get(const std::string& code) const;
  void set(const std::string& code, double price);

 private:
  mutable std::mutex m_;
  std::map<std::string, double> by_code_;
};

// The two tables a trade stream reads (previous closes, written by REST quotes) and
// writes (the latest regular-session price).
struct TradePriceTables {
  std::shared_ptr<PriceTable> prev_close = std::make_shared<PriceTable>();
  std::shared_ptr<PriceTable> regular_price = std::make_shared<PriceTable>();
};

// Not an aggregate: see the compiler note in qx/runtime/task.hpp.
struct TradeStreamOptions {
  TradeStreamOptions();
  WsOptions ws;
  StreamerClock clock;  // waits, silence, quote stamps
  Duration connect_timeout = std::chrono::seconds(10);
  Duration heartbeat = std::chrono::seconds(20);
  std::int64_t silence_limit_s = 54;  // more whole seconds than this without a message
  // 1 s doubling to 30 s; reset only after a connection held 30 s. The jitter is
  // random unless a test puts its own in.
  BackoffPolicy backoff;
};

struct TradeStreamSetup {
  TradeStreamSetup() {}
  TradeProtocol protocol;
  std::vector<SymbolId> symbols;
  TradePriceTables prices;
  // Exactly one of the two: trade points for a bar feed, or quotes for the hub.
  std::optional<rt::ChannelSender<StreamerTick>> ticks;
  std::optional<QuoteSink> quotes;
};

// The US session of a trade at `t` on the New York clock: PRE, REGULAR or POST, every
// other time (nights, weekends) OVERNIGHT. No holiday calendar.
SessionKind us_trade_session(std::int64_t t);

// The quote a trade makes, reading the previous close and (for a regular-session
// trade, after storing it) the regular price of its code.
QuoteSnapshot trade_quote_snapshot(const StreamTrade& trade, const SymbolId& symbol, SessionKind session,
                                   const TradePriceTables& prices, std::int64_t now_ms);

// Spawns the session and answers its handle at once. An empty symbol list starts a
// session that ends at once without connecting.
StreamHandle start_trade_stream(TradeStreamSetup setup, std::shared_ptr<const TradeStreamOptions> options,
                                const StreamerSpawner& spawn);

}  // namespace qx::adapters
