// Alpaca live bars and quotes: without a key pair bars are polled; with one, the shared
// trade-stream task speaks Alpaca's messages and feeds the bar feed or the hub's quotes.

#include <boost/asio/this_coro.hpp>

#include "qx/adapters/alpaca/alpaca.hpp"
#include "qx/adapters/transport/streamer_feed.hpp"
#include "qx/model/refusals.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {
namespace {

std::shared_ptr<const TradeStreamOptions> trade_options(const AlpacaConfig& config) {
  return config.trade_options ? config.trade_options : std::make_shared<const TradeStreamOptions>();
}

}  // namespace

AsyncMarketResult<StreamHandle> AlpacaAdapter::stream_bars(StreamRequest request, EventSink sink) const {
  // Refused before anything starts, with or without keys.
  if (auto ok = check_timeframe(request.timeframe); !ok) co_return tl::unexpected(std::move(ok.error()));
  auto copy = std::make_shared<const AlpacaAdapter>(*this);  // shares limiter, client and price tables
  auto keys = credentials();
  if (!keys) {
    if (!config_->poll_stream)
      co_return tl::unexpected(MarketError::invalid_config(refusals::live_bars_unavailable("US equities over Alpaca")));
    co_return config_->poll_stream(std::move(copy), std::move(request), std::move(sink), kAlpacaPollInterval);
  }
  StreamerSpawner spawn = config_->spawn;
  if (!spawn) {
    auto ex = co_await boost::asio::this_coro::executor;
    spawn = [ex](rt::Task<void> task) { return rt::spawn(ex, std::move(task)); };
  }
  auto options = trade_options(*config_);
  // No relay: the trades go straight into the feed, which holds the stream's handle.
  auto [tick_tx, tick_rx] = rt::channel<StreamerTick>(kStreamerChannelCapacity);
  TradeStreamSetup setup;
  setup.symbols = {request.symbol};
  setup.protocol =
      alpaca_trade_protocol(alpaca_ws_url(*this), std::move(keys->first), std::move(keys->second), setup.symbols);
  setup.prices = prices_;
  setup.ticks = std::move(tick_tx);
  StreamHandle trades = start_trade_stream(std::move(setup), options, spawn);
  StreamerFeedSettings settings(std::string(kAlpacaProviderId), kAlpacaStreamActivePeriod, kAlpacaStreamQuietPeriod);
  settings.clock = options->clock;
  co_return start_streamer_feed(spawn, std::move(copy), std::move(request), std::move(sink), std::move(tick_rx),
                                std::make_shared<StreamHandle>(std::move(trades)), std::move(settings));
}

QuoteStreamStart AlpacaAdapter::stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const {
  auto keys = credentials();
  if (!keys || !config_->spawn) return {};  // the sink goes with this frame
  TradeStreamSetup setup;
  setup.protocol = alpaca_trade_protocol(alpaca_ws_url(*this), std::move(keys->first), std::move(keys->second), symbols);
  setup.symbols = std::move(symbols);
  setup.prices = prices_;
  setup.quotes = std::move(sink);
  return QuoteStreamStart{start_trade_stream(std::move(setup), trade_options(*config_), config_->spawn)};
}

}  // namespace qx::adapters
