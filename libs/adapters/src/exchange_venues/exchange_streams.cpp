/*
 * Runs the live market streams as coroutines that connect, subscribe, forward what they read and
 * reconnect after a pause. The start functions prepare the address and subscribe text, then spawn
 * a task in which market_loop races watch_reader. market_loop calls run_connection once per
 * connection and decides from its Outcome whether to try again. CandleSide and TickerSide offer
 * the same operations, so one loop serves both. The task owns its side through a shared_ptr, since
 * the loop and the watcher only hold references to it.
 */
#include "qx/adapters/exchange_venues/exchange_streams.hpp"

#include <cstdio>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// ---- the loop -------------------------------------------------------------------------------

std::string ExchangeStreamContext::endpoint_for(const StreamVenue& venue, StreamKind kind) const {
  // A configured endpoint function replaces the venue's own address for both stream kinds.
  return endpoint ? endpoint(venue, kind) : stream_endpoint(venue, kind);
}

namespace {

// Structured diagnostics of the streams: nothing reads them, so only the warnings
// reach stderr; the routine reconnect noise stays quiet.
void warn(std::string_view message, const StreamVenue& venue, std::string_view field, std::string_view value) {
  std::string line = "[Orvex] WARN: " + std::string(message) + " feed=" + venue.debug();
  if (!field.empty()) line += " " + std::string(field) + "=" + std::string(value);
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

// What differs between the two kinds of stream.
struct CandleSide {
  CandleTracker tracker;
  EventSink sink;

  void reset() { tracker.reset(); }
  std::vector<StreamEvent> handle(const json::JsonValue& push) { return tracker.handle(push); }
  rt::Task<bool> forward(StreamEvent e) { co_return co_await sink.send(std::move(e)); }
  // Tells the reader about the gap through the same sink as the bars.
  rt::Task<bool> interrupted() {
    StreamEvent e{StreamInterrupted{}};
    co_return co_await sink.send(std::move(e));
  }
  bool reader_gone() const { return sink.receiver_gone(); }
};

struct TickerSide {
  StreamVenue venue;
  std::string channel;
  SymbolCodeMap symbols;
  QuoteSink sink;

  void reset() {}
  std::vector<QuoteSnapshot> handle(const json::JsonValue& push) {
    return handle_ticker_push(venue, channel, push, symbols, now_epoch_ms());
  }
  rt::Task<bool> forward(QuoteSnapshot q) {
    auto shared = std::make_shared<const QuoteSnapshot>(std::move(q));
    // A send that reports zero receivers gives false, which makes run_connection end the stream.
    co_return sink.send(std::move(shared)) > 0;
  }
  // Quotes carry no interruption marker; true lets market_loop go on to reconnect.
  rt::Task<bool> interrupted() { co_return true; }
  bool reader_gone() const { return sink.receiver_count() == 0; }
};

// Ended stops the loop for good. The other two lead to a reconnect, with RateLimited passed on to
// the backoff.
enum class Outcome : std::uint8_t { Interrupted, RateLimited, Ended };

struct LoopSetup {
  std::shared_ptr<const ExchangeStreamContext> ctx;
  StreamVenue venue;
  std::string url;
  std::string subscribe;
  bool multi = false;
};

rt::Task<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// One connection from connect to its end.
template <class Side>
rt::Task<Outcome> run_connection(const LoopSetup& s, Side& side, ReconnectBackoff& backoff) {
  const StreamTimings& t = s.ctx->timings;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer limit(ex, t.connect_timeout);
  // Index 0 is the finished connect, index 1 the timer; the operator cancels whichever loses.
  auto opened = co_await (connect_websocket_via_proxy(s.url, s.ctx->ws_options) || limit.async_wait(asio::use_awaitable));
  if (opened.index() == 1) co_return Outcome::Interrupted;  // handshake timed out
  auto& connection = std::get<0>(opened);
  if (!connection) {
    const std::uint16_t status = connection.error().http_status;
    // These refusals are treated as lasting, so the loop stops. Other failures return Interrupted
    // and are tried again.
    if (status == 401 || status == 403 || status == 451) {
      warn("Market stream access denied", s.venue, "status", std::to_string(status));
      co_return Outcome::Ended;
    }
    co_return Outcome::Interrupted;
  }
  WsConnection ws = std::move(*connection);
  // Resets the side before the subscription goes out, so no push of the new connection meets state
  // from the old one.
  side.reset();
  if (!co_await ws.write_text(s.subscribe)) co_return Outcome::Interrupted;

  Instant last_seen = SteadyClock::now();
  backoff.connected(last_seen);
  // An absolute time that moves only when a tick fires. With a keepalive of 20 s, frames arriving
  // each second restart the race but leave the tick due at 20 s; a delay counted anew after each
  // frame would never run out.
  Instant next_tick = last_seen + t.keepalive;
  asio::steady_timer tick(ex);
  for (;;) {
    tick.expires_at(next_tick);
    auto got = co_await (ws.read_frame() || tick.async_wait(asio::use_awaitable));
    if (co_await cancelled()) co_return Outcome::Ended;
    if (got.index() == 1) {
      next_tick += t.keepalive;
      // The frames read renew last_seen, pongs included, so a quiet instrument stays connected as
      // long as the venue answers.
      if (SteadyClock::now() - last_seen >= t.stale_after) co_return Outcome::Interrupted;
      tl::expected<void, WsError> sent;
      if (s.venue.is_binance()) {
        sent = co_await ws.send_ping(std::string());
      } else {
        // OKX and Bitget expect the keepalive as a text message. Their "pong" reply is text too
        // and is dropped further down before JSON parsing.
        sent = co_await ws.write_text("ping");
      }
      if (!sent) co_return Outcome::Interrupted;
      continue;
    }
    auto& frame = std::get<0>(got);
    last_seen = SteadyClock::now();
    if (!frame || !*frame) co_return Outcome::Interrupted;  // read error or end of stream
    if (s.ctx->on_frame) s.ctx->on_frame();
    const WsFrame& f = **frame;
    // Pings are answered by the WebSocket layer as they are read; pongs and binary
    // frames carry nothing for a market stream.
    if (f.kind == WsFrameKind::Close) co_return Outcome::Interrupted;
    if (f.kind != WsFrameKind::Text || f.data == "pong") continue;
    auto push = json::parse_json(f.data);
    if (!push) continue;
    if (auto error = stream_error_reply(s.venue, *push)) {
      warn("Market stream subscription rejected", s.venue, "code", error->code.value_or("none"));
      // Tested before multi, so a throttled subscription backs off even when it covers many
      // instruments.
      if (error->rate_limited()) co_return Outcome::RateLimited;
      if (s.multi) continue;  // one refused instrument of many; the others still stream
      co_return Outcome::Ended;
    }
    if (!push_matches_venue(s.venue, *push)) continue;
    for (auto& record : side.handle(*push))
      if (!co_await side.forward(std::move(record))) co_return Outcome::Ended;
  }
}

template <class Side>
rt::Task<void> market_loop(LoopSetup s, Side& side) {
  // Lives across connections, so the delay can take earlier attempts into account.
  ReconnectBackoff backoff(s.ctx->timings.backoff);
  for (;;) {
    const Outcome outcome = co_await run_connection(s, side, backoff);
    if (outcome == Outcome::Ended || co_await cancelled()) co_return;
    // Sent before the pause, so the reader learns of the gap at once and not after the delay.
    if (!co_await side.interrupted()) co_return;
    co_await rt::sleep_for(backoff.next(SteadyClock::now(), outcome == Outcome::RateLimited));
  }
}

// Ends when nobody reads the stream any more.
template <class Side>
rt::Task<void> watch_reader(const Side& side, Duration every) {
  // Checks at intervals because a failed forward reveals a departed reader only when a push
  // arrives, which may take long on a quiet market.
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  while (!side.reader_gone()) {
    timer.expires_after(every);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// The task: the loop races the reader's departure; the handle's cancel ends both.
rt::Task<void> market_candle_stream_task(LoopSetup s, std::shared_ptr<CandleSide> side) {
  // Read before s is moved into market_loop, since s.ctx is empty afterwards.
  const Duration every = s.ctx->timings.reader_check;
  co_await (market_loop(std::move(s), *side) || watch_reader(*side, every));
}

rt::Task<void> market_stream_task(LoopSetup s, std::shared_ptr<TickerSide> side) {
  const Duration every = s.ctx->timings.reader_check;
  co_await (market_loop(std::move(s), *side) || watch_reader(*side, every));
}

}  // namespace

StreamHandle start_candle_stream(std::shared_ptr<const ExchangeStreamContext> ctx, StreamVenue venue, SymbolId symbol,
                                 Timeframe timeframe, EventSink sink) {
  if (!ctx || !ctx->spawn) return StreamHandle();  // the sink goes with this frame
  const std::string channel = stream_channel_name(venue, timeframe);
  // The symbol is copied here, and the venue is read for the url and message, before both are
  // moved into the tracker below.
  const SymbolId one[] = {symbol};
  LoopSetup s;
  s.url = ctx->endpoint_for(venue, StreamKind::Candle);
  s.subscribe = json::to_json_text(build_subscribe_message(venue, one, channel));
  s.multi = false;  // a candle stream subscribes exactly one instrument
  s.venue = venue;
  s.ctx = ctx;
  auto side = std::make_shared<CandleSide>(CandleSide{CandleTracker(std::move(venue), std::move(symbol), timeframe, channel),
                                                      std::move(sink)});
  return StreamHandle(ctx->spawn(market_candle_stream_task(std::move(s), std::move(side))));
}

StreamHandle start_ticker_stream(std::shared_ptr<const ExchangeStreamContext> ctx, StreamVenue venue,
                                 std::vector<SymbolId> symbols, QuoteSink sink) {
  if (!ctx || !ctx->spawn) return StreamHandle();
  const std::string channel = stream_channel_name(venue, std::nullopt);
  const json::JsonValue message = build_subscribe_message(venue, symbols, channel);
  LoopSetup s;
  s.url = ctx->endpoint_for(venue, StreamKind::Ticker);
  s.subscribe = json::to_json_text(message);
  // Taken from the finished message: with one entry a refusal ends the stream, with two or more
  // the rest keep running.
  s.multi = is_multi_instrument(message);
  s.venue = venue;
  s.ctx = ctx;
  auto side = std::make_shared<TickerSide>(TickerSide{std::move(venue), channel, {}, std::move(sink)});
  // Filled before the spawn, because each ticker push looks up its code in this table and unknown
  // codes are dropped.
  collect_symbol_pairs(symbols, side->symbols);
  return StreamHandle(ctx->spawn(market_stream_task(std::move(s), std::move(side))));
}

std::function<StreamHandle(StreamRequest, EventSink)> binance_candle_starter(
    std::shared_ptr<const ExchangeStreamContext> ctx) {
  // The lambda shares ownership of ctx, so the starter can be called after its creator has let go
  // of it.
  return [ctx](StreamRequest request, EventSink sink) {
    return start_candle_stream(ctx, StreamVenue{StreamVenue::Kind::BinanceSpot, ""}, std::move(request.symbol),
                               request.timeframe, std::move(sink));
  };
}

std::function<StreamHandle(std::vector<SymbolId>, QuoteSink)> binance_ticker_starter(
    std::shared_ptr<const ExchangeStreamContext> ctx) {
  return [ctx](std::vector<SymbolId> symbols, QuoteSink sink) {
    return start_ticker_stream(ctx, StreamVenue{StreamVenue::Kind::BinanceSpot, ""}, std::move(symbols),
                               std::move(sink));
  };
}

}  // namespace qx::adapters
