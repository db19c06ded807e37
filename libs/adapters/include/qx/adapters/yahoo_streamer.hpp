#pragma once
// The Yahoo quote streamer: one WebSocket session per symbol set that subscribes,
// keeps the connection alive with pings, turns each push into a `QuoteSnapshot` and
// reconnects with back-off when the connection fails or falls silent.
//
//   auto [tx, rx] = rt::channel<QuoteSnapshot>(256);
//   StreamerStop stop = start_yahoo_quote_stream(symbols, std::move(tx), options, spawn);
//   while (auto q = co_await rx.recv()) ...;   // snapshots until the session ends
//   // dropping `stop` (or sending on it) ends the session with a Close to the server
//
// `start_streamer_ticks` is the same session for one symbol whose quotes feed the live
// bar builder as `StreamerTick`s. Failures are never reported: a caller sees a
// session's health only in the flow of quotes. Every wait runs through the options'
// clock, so tests drive heartbeats and back-off with a manual one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/websocket.hpp"
#include "qx/adapters/yahoo_streamer_decode.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"
#include "qx/runtime/task_handle.hpp"

namespace qx::adapters {

// One price of a live stream. The quote streamer's ticks carry no volume.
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

// The clocks a streamer task waits on; empty members use the real ones.
struct StreamerClock {
  StreamerClock() {}
  std::function<rt::Task<void>(Duration)> sleep;  // heartbeats, back-off, poll periods
  std::function<std::int64_t()> mono_ms;          // silence and connection age
  std::function<std::int64_t()> wall_ms;          // quote stamps and poll ends (Unix ms)
  // Extra time added to each back-off wait so that many clients do not return at
  // once; empty: a random share of up to a quarter of the wait.
  std::function<Duration(Duration)> jitter;

  rt::Task<void> wait(Duration d) const;
  std::int64_t mono_now() const;
  std::int64_t wall_now() const;
};

inline constexpr std::size_t kStreamerChannelCapacity = 128;
inline constexpr std::size_t kStreamerQuoteCapacity = 256;

// Not an aggregate: see the compiler note in qx/runtime/task.hpp.
struct StreamerOptions {
  StreamerOptions() {}
  explicit StreamerOptions(std::string url) : url(std::move(url)) {}

  std::string url = "wss://streamer.finance.yahoo.com";
  WsOptions ws;
  StreamerClock clock;
  Duration connect_timeout = std::chrono::seconds(10);
  Duration heartbeat = std::chrono::seconds(20);
  std::int64_t silence_limit_s = 54;  // more whole seconds than this without a message
  Duration first_backoff = std::chrono::seconds(1);
  Duration max_backoff = std::chrono::seconds(30);
  // A connection must stay up this long before the back-off starts again from the
  // first step; a server that accepts and drops every connection is not hammered.
  Duration stable_after = std::chrono::seconds(30);
};

// Upper-case code (trimmed, ASCII letters upper-cased) to the instrument; a later
// instrument with the same code replaces an earlier one.
void collect_uppercase_codes(const std::vector<SymbolId>& symbols, std::map<std::string, SymbolId>& codes);

// {"subscribe":["AAPL","MSFT"]} for the codes in order.
std::string streamer_subscription(const std::vector<std::string>& codes);

// A decoded push as the quote of the instrument subscribed for its code; none for a
// price that is not finite and positive.
std::optional<QuoteSnapshot> quote_snapshot_from_streamer(const StreamerQuote& quote, const SymbolId& symbol,
                                                          std::int64_t now_ms);

// One session for all `symbols`, sending snapshots into `sink` (waiting while it is
// full). Ends when the stop goes, when the sink's receiver is gone (after a Close), or
// at once for an empty list.
StreamerStop start_yahoo_quote_stream(const std::vector<SymbolId>& symbols, rt::ChannelSender<QuoteSnapshot> sink,
                                      std::shared_ptr<const StreamerOptions> options, const StreamerSpawner& spawn);

struct StreamerTicks {
  rt::ChannelReceiver<StreamerTick> ticks;
  StreamerStop stop;
};
// One session for one symbol, its snapshots forwarded as ticks (stamped with the
// forwarder's time when the push had none; REGULAR when the session is unknown).
StreamerTicks start_streamer_ticks(SymbolId symbol, std::shared_ptr<const StreamerOptions> options,
                                   const StreamerSpawner& spawn);

}  // namespace qx::adapters
