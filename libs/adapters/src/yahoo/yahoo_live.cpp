/*
 * Connects the streaming session to the consumers of live bars and quotes through relay tasks. For
 * bars, ticks pass from the session through one channel to the relay and through a second to the
 * feed; quotes go from the session's channel straight to the sink. A relay owns its session's
 * handle, so the end of the relay also stops the session. Both relays record overnight prices in
 * the adapter on the way, using a copy of it that shares the learned maps. Away from the public
 * endpoint, bars come from the configured polling stream, if there is one, and quotes are not
 * streamed.
 */
#include "qx/adapters/yahoo/yahoo_live.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/model/refusals.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;

// Passes the session's ticks to the feed, noting overnight prices on the way. Ends at
// its stop, when the session ends, or when the feed no longer reads.
rt::Task<void> yahoo_tick_relay(StreamHandle session, std::shared_ptr<const YahooAdapter> adapter, SymbolId symbol,
                                rt::ChannelReceiver<StreamerTick> ticks, rt::ChannelSender<StreamerTick> feed,
                                StreamerStopSignal stop) {
  for (;;) {
    // Waits for whichever comes first and cancels the other wait. The index follows the operand
    // order, so 0 is the stop and 1 a tick.
    auto next = co_await (stop.recv() || ticks.recv());
    if (next.index() == 0) co_return;
    auto& tick = std::get<1>(next);
    if (!tick) co_return;
    // Either sign is enough: the tick's own session label or a time inside the overnight window.
    // The note must come before the send, which moves the tick away.
    if (tick->session == SessionKind::OVERNIGHT || overnight_window_at(tick->time))
      adapter->note_day_value(symbol, tick->time, tick->price, tick->volume);
    if (!co_await feed.send(std::move(*tick))) co_return;
  }
  (void)session;  // held until the relay ends: dropping it stops the session
}

rt::Task<void> yahoo_quote_relay(StreamHandle session, rt::ChannelReceiver<QuoteSnapshot> snapshots,
                                 std::shared_ptr<const YahooAdapter> adapter, QuoteSink sink) {
  while (auto q = co_await snapshots.recv()) {
    // A quote without a timestamp cannot be placed in a day and is not noted, but it is still
    // passed on. The volume is given as 0.
    if (q->facts.session == SessionKind::OVERNIGHT && q->ts) adapter->note_day_value(q->symbol, *q->ts, q->last, 0);
    // A send that reports zero ends the relay, and with it the session it holds.
    if (sink.send(std::make_shared<const QuoteSnapshot>(std::move(*q))) == 0) co_return;
  }
  (void)session;
}

}  // namespace

std::shared_ptr<const TradeStreamOptions> yahoo_streamer_options(const YahooConfig& config) {
  if (config.streamer_options) return config.streamer_options;
  return std::make_shared<const TradeStreamOptions>();
}

AsyncMarketResult<StreamHandle> YahooAdapter::stream_bars(StreamRequest request, EventSink sink) const {
  // The relay and the feed run on after this call has returned, so they share ownership of a copy
  // instead of pointing at this adapter.
  auto copy = std::make_shared<const YahooAdapter>(*this);  // shares every learned map
  if (!uses_public_endpoint()) {
    if (!config_->poll_stream)
      co_return tl::unexpected(MarketError::invalid_config(refusals::live_bars_unavailable("US equities")));
    co_return config_->poll_stream(std::move(copy), std::move(request), std::move(sink), kYahooPollStreamInterval);
  }
  StreamerSpawner spawn = config_->spawn;
  // Without a configured spawner, tasks run on the executor of the awaiting coroutine.
  if (!spawn) {
    auto ex = co_await boost::asio::this_coro::executor;
    spawn = [ex](rt::Task<void> task) { return rt::spawn(ex, std::move(task)); };
  }
  auto options = yahoo_streamer_options(*config_);
  auto [ticks_tx, ticks_rx] = rt::channel<StreamerTick>(kStreamerChannelCapacity);
  TradeStreamSetup setup;
  setup.protocol = yahoo_streamer_protocol(config_->streamer);
  setup.symbols = {request.symbol};
  setup.ticks = std::move(ticks_tx);
  StreamHandle session = start_trade_stream(std::move(setup), options, spawn);
  auto [feed_tx, feed_rx] = rt::channel<StreamerTick>(kStreamerChannelCapacity);
  // The feed receives the sending half and the relay the waiting half, so the feed's end can reach
  // the relay, which is detached and has no handle of its own.
  auto [relay_stop, relay_signal] = rt::oneshot<std::monostate>();
  spawn(yahoo_tick_relay(std::move(session), copy, request.symbol, std::move(ticks_rx), std::move(feed_tx),
                         std::move(relay_signal)))
      .detach();
  StreamerFeedSettings settings(std::string(kYahooProviderId), kYahooStreamActivePeriod, kYahooStreamQuietPeriod);
  // The feed uses the clock from the same options as the session, so the two measure time alike.
  settings.clock = options->clock;
  // A refused timeframe drops the relay's stop here, which ends the relay and the session.
  co_return start_streamer_feed(spawn, std::move(copy), std::move(request), std::move(sink), std::move(feed_rx),
                                std::make_shared<StreamerStop>(std::move(relay_stop)), std::move(settings));
}

// Starts the session and a relay, and returns the relay's task as the handle; the session lives
// inside that task. This is no coroutine and has no executor to fall back on, so unlike
// stream_bars it gives an empty start when no spawner is configured.
QuoteStreamStart YahooAdapter::stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const {
  // Elsewhere than the public endpoint there is no streamer; the sink goes with this frame.
  if (!uses_public_endpoint() || !config_->spawn) return {};
  auto [tx, rx] = rt::channel<QuoteSnapshot>(kStreamerQuoteCapacity);
  TradeStreamSetup setup;
  setup.protocol = yahoo_streamer_protocol(config_->streamer);
  setup.symbols = std::move(symbols);
  setup.quote_channel = std::move(tx);
  StreamHandle session = start_trade_stream(std::move(setup), yahoo_streamer_options(*config_), config_->spawn);
  auto copy = std::make_shared<const YahooAdapter>(*this);
  auto task = config_->spawn(yahoo_quote_relay(std::move(session), std::move(rx), std::move(copy), std::move(sink)));
  return QuoteStreamStart{StreamHandle(std::move(task))};
}

}  // namespace qx::adapters
