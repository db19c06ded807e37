#pragma once
// A trade stream: one WebSocket session per symbol set that says the provider's hello
// (authentication, subscription), keeps the connection alive with pings, turns what
// each message carries into trade points for a bar feed or into quote snapshots, and
// reconnects with back-off whenever the connection fails, closes or falls silent.
// What differs between providers is only their messages (`TradeProtocol`): most send
// JSON trades (`parse`); the Yahoo quote streamer sends base64 quotes (`reply`).
//
//   TradeStreamSetup setup;
//   setup.protocol = {url, hello_frames, parse_message};
//   setup.symbols = {aapl};
//   setup.prices = adapter_prices;              // shared with the adapter's REST quotes
//   auto [tx, rx] = rt::channel<StreamerTick>(kStreamerChannelCapacity);
//   setup.ticks = std::move(tx);                // or setup.quotes / setup.quote_channel
//   StreamHandle h = start_trade_stream(std::move(setup), options, spawn);
//   // dropping `h` ends the session with a Close frame to the server
//
// Failures are never reported: a consumer sees the session's health only in the flow
// of trades. The address may carry the user's key; it never appears in a diagnostic.
// Every wait runs through the options' clock, so tests drive heartbeats and back-off
// with a manual one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/reconnect_backoff.hpp"
#include "qx/adapters/transport/websocket.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/json_value.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"
#include "qx/runtime/task_handle.hpp"

namespace qx::adapters {

// One price of a live stream, as a bar feed takes it. The Yahoo streamer's carry no
// volume.
struct StreamerTick {
  double price = 0;
  std::int64_t time = 0;  // Unix ms
  double volume = 0;
  SessionKind session = SessionKind::REGULAR;
};

// Starts a task detached from the caller (the application's runtime).
using StreamerSpawner = std::function<rt::TaskHandle(rt::Task<void>)>;
// Sending on it, or dropping it, stops the task that holds the receiving side.
using StreamerStop = rt::OneshotSender<std::monostate>;
using StreamerStopSignal = rt::OneshotReceiver<std::monostate>;

// The clocks a stream task waits on; empty members use the real ones.
struct StreamerClock {
  StreamerClock() {}
  std::function<rt::Task<void>(Duration)> sleep;  // heartbeats, back-off, poll periods
  std::function<std::int64_t()> mono_ms;          // silence and connection age
  std::function<std::int64_t()> wall_ms;          // quote stamps and poll ends (Unix ms)

  rt::Task<void> wait(Duration d) const;
  std::int64_t mono_now() const;
  std::int64_t wall_now() const;
};

inline constexpr std::size_t kStreamerChannelCapacity = 128;
inline constexpr std::size_t kStreamerQuoteCapacity = 256;

// Upper-case code (trimmed, ASCII letters upper-cased) to the instrument; a later
// instrument with the same code replaces an earlier one.
void collect_uppercase_codes(const std::vector<SymbolId>& symbols, std::map<std::string, SymbolId>& codes);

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
  // For a provider whose frames are not JSON and carry whole quotes (their own day
  // change included): the quote of one text frame for the instrument subscribed under
  // its code, or none. Used instead of `parse` when set.
  std::function<std::optional<QuoteSnapshot>(std::string_view text, const std::map<std::string, SymbolId>& codes,
                                             std::int64_t now_ms)>
      reply;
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
  // Exactly one of the three: trade points for a bar feed, quotes for the hub, or
  // quotes for a relay of the adapter's own (a full channel holds the socket's reading;
  // nothing is dropped for lack of room).
  std::optional<rt::ChannelSender<StreamerTick>> ticks;
  std::optional<QuoteSink> quotes;
  std::optional<rt::ChannelSender<QuoteSnapshot>> quote_channel;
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
