// Finnhub's trade WebSocket: the stream address, its messages, and the live bars and
// quotes built on the shared trade-stream task.

#include <cmath>
#include <limits>
#include <map>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "qx/adapters/finnhub/finnhub.hpp"
#include "qx/adapters/transport/streamer_feed.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/json_write.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {
namespace {

using boost::asio::experimental::awaitable_operators::operator||;

// The host of an http(s) address (between "://" and the next '/', '?' or '#').
std::string_view host_of(std::string_view address) {
  // An address without "://" gives an empty host. A port stays part of the result, as only '/',
  // '?' and '#' end it.
  const auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// The preset host, or its "www." form, by the whole host: "finnhub.io.example.net" is
// somebody else's host, and the key must go where the user pointed it.
bool is_preset(std::string_view endpoint, std::string_view preset) {
  // The scheme must match as well, so an http address is not taken for an https preset. The path
  // plays no part in the comparison.
  const auto scheme_end = endpoint.find("://");
  const auto preset_scheme_end = preset.find("://");
  if (scheme_end == std::string_view::npos || preset_scheme_end == std::string_view::npos) return false;
  if (endpoint.substr(0, scheme_end) != preset.substr(0, preset_scheme_end)) return false;
  const std::string_view host = host_of(endpoint);
  const std::string_view preset_host = host_of(preset);
  return host == preset_host || (host.size() == preset_host.size() + 4 && host.starts_with("www.") &&
                                 host.substr(4) == preset_host);
}

// Passes each point from the trade stream on to the bar feed, recording overnight ones with Yahoo
// on the way. It ends when stop fires, when the trade side closes its channel or when the feed no
// longer receives.
rt::Task<void> finnhub_trade_relay(StreamHandle trades, std::shared_ptr<const YahooAdapter> yahoo, SymbolId symbol,
                                   rt::ChannelReceiver<StreamerTick> points, rt::ChannelSender<StreamerTick> feed,
                                   StreamerStopSignal stop) {
  for (;;) {
    auto next = co_await (stop.recv() || points.recv());
    // The variant follows the operand order of the || above, so index 0 is the stop signal and
    // index 1 the point.
    if (next.index() == 0) co_return;
    auto& point = std::get<1>(next);
    if (!point) co_return;
    // Either the session label or the time of the point marks it as overnight. This has to happen
    // before the send, which moves the point away.
    if (point->session == SessionKind::OVERNIGHT || overnight_window_at(point->time))
      yahoo->note_day_value(symbol, point->time, point->price, point->volume);
    if (!co_await feed.send(std::move(*point))) co_return;
  }
  (void)trades;  // held until the relay ends: dropping it ends the trade stream
}

StreamerSpawner spawner_for(const FinnhubConfig& config, const rt::Executor& ex) {
  if (config.spawn) return config.spawn;
  // The lambda holds its own copy of the executor, because the spawner is used by tasks that
  // outlast the caller.
  return [ex](rt::Task<void> task) { return rt::spawn(ex, std::move(task)); };
}

}  // namespace

// The preset host streams from the configured stream_url. A user's own http or https endpoint
// keeps its host and path, changes to ws or wss, and gets "/ws" appended, so that the key goes to
// that same host.
MarketResult<std::string> finnhub_ws_url(const FinnhubAdapter& adapter) {
  auto key = adapter.usable_key();
  if (!key) return tl::unexpected(MarketError::invalid_config(refusals::finnhub_no_key()));
  const std::string& preset = adapter.config().rest_base;
  const std::string endpoint = adapter.rest().base_url().value_or(preset);
  const std::string fallback = adapter.config().stream_url + "?token=" + *key;
  if (is_preset(endpoint, preset)) return fallback;
  if (endpoint.starts_with("https://")) return "wss://" + endpoint.substr(8) + "/ws?token=" + *key;
  if (endpoint.starts_with("http://")) return "ws://" + endpoint.substr(7) + "/ws?token=" + *key;
  return fallback;
}

std::string finnhub_subscribe_frame(std::string_view code) {
  json::JsonObject o;
  o.insert_or_assign("symbol", json::JsonValue(code));
  o.insert_or_assign("type", json::JsonValue("subscribe"));
  std::string out;
  json::write_json_value_text(json::JsonValue(std::move(o)), out);
  return out;
}

// Folds a message into at most one trade per symbol, with volumes summed and the price of the
// latest trade. Prices 100, 101 and 99 at times 5, 7 and 6 with volumes 10, 5 and 1 become price
// 101, time 7, volume 16. Messages of another type give an empty list.
std::vector<StreamTrade> parse_finnhub_ws_message(const json::JsonValue& message) {
  std::vector<StreamTrade> out;
  const json::JsonValue* type = message.get("type");
  const json::JsonValue* data = message.get("data");
  if (!type || !type->is_string() || type->as_string() != "trade" || !data || !data->is_array()) return out;
  // The ordered map makes the result come out sorted by code, not in order of arrival.
  std::map<std::string, StreamTrade> by_code;
  for (const json::JsonValue& e : data->as_array()) {
    const json::JsonValue* s = e.get("s");
    const json::JsonValue* p = e.get("p");
    const json::JsonValue* t = e.get("t");
    if (!s || !s->is_string() || !p || !p->is_number() || !t || !t->is_integer()) continue;
    const double price = p->number_as_f64();
    if (!(price > 0) || !std::isfinite(price)) continue;
    // Zero and negative times are dropped, and the upper limit ensures that the cast to int64_t
    // below keeps the value.
    if (t->kind() != json::JsonKind::Unsigned || t->as_u64() == 0 ||
        t->as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      continue;
    const auto time = static_cast<std::int64_t>(t->as_u64());
    double volume = 0;
    if (const json::JsonValue* v = e.get("v"); v && v->is_number()) {
      volume = v->number_as_f64();
      // A missing or unusable volume counts as 0 and the trade still sets the price.
      if (!(volume > 0) || !std::isfinite(volume)) volume = 0;
    }
    // Trimmed and upper-cased, the same form under which fetch_finnhub_quote stores its prices.
    std::string code = ascii::to_upper(unicode::trim_white_space(s->as_string()));
    // A new entry already holds this trade's volume, so it must skip the addition below or be
    // counted twice.
    auto [it, fresh] = by_code.try_emplace(code, StreamTrade{code, price, time, volume});
    if (fresh) continue;
    it->second.volume += volume;
    // With equal times the entry later in the message wins; an older one adds only its volume.
    if (time >= it->second.time) {
      it->second.price = price;
      it->second.time = time;
    }
  }
  out.reserve(by_code.size());
  for (auto& [code, trade] : by_code) out.push_back(std::move(trade));
  return out;
}

TradeProtocol finnhub_trade_protocol(std::string url) {
  TradeProtocol p;
  p.url = std::move(url);
  // One subscribe frame per symbol, in the order of the codes.
  p.hello = [](const std::vector<std::string>& codes) {
    std::vector<std::string> frames;
    frames.reserve(codes.size());
    for (const auto& code : codes) frames.push_back(finnhub_subscribe_frame(code));
    return frames;
  };
  p.parse = &parse_finnhub_ws_message;
  return p;
}

// With a stream address, trades run through two channels: the trade stream fills the first, the
// relay moves points to the second, and the streamer feed turns those into bars for the sink.
// Without one, the configured poller takes over if there is one.
AsyncMarketResult<StreamHandle> FinnhubAdapter::stream_bars(StreamRequest request, EventSink sink) const {
  auto copy = std::make_shared<const FinnhubAdapter>(*this);
  auto url = finnhub_ws_url(*this);
  if (!url) {
    // The polling path checks the timeframe itself, ahead of the missing-poller error, so an
    // unsupported timeframe is reported as such.
    if (auto refused = check_timeframe(request.timeframe); !refused) co_return tl::unexpected(std::move(refused.error()));
    if (!config_->poll_stream)
      co_return tl::unexpected(MarketError::invalid_config("live bars of US equities are not available"));
    co_return config_->poll_stream(std::move(copy), std::move(request), std::move(sink), kFinnhubPollPeriod);
  }
  const StreamerSpawner spawn = spawner_for(*config_, co_await boost::asio::this_coro::executor);
  auto options = config_->trade_options ? config_->trade_options : std::make_shared<const TradeStreamOptions>();

  auto [point_tx, point_rx] = rt::channel<StreamerTick>(kStreamerChannelCapacity);
  TradeStreamSetup setup;
  setup.protocol = finnhub_trade_protocol(std::move(*url));
  setup.symbols = {request.symbol};
  setup.prices = prices_;
  setup.ticks = std::move(point_tx);
  StreamHandle trades = start_trade_stream(std::move(setup), options, spawn);

  auto [feed_tx, feed_rx] = rt::channel<StreamerTick>(kStreamerChannelCapacity);
  auto [relay_stop, relay_signal] = rt::oneshot<std::monostate>();
  // The relay takes ownership of the trade handle, so the trade stream lives as long as the relay
  // does. Being detached, it can be ended from here only through relay_stop, which the feed
  // receives below.
  spawn(finnhub_trade_relay(std::move(trades), yahoo_, request.symbol, std::move(point_rx), std::move(feed_tx),
                            std::move(relay_signal)))
      .detach();
  StreamerFeedSettings settings(std::string(kFinnhubProviderId), kFinnhubActivePeriod, kFinnhubQuietPeriod);
  // Feed and trade stream must share one clock, or a replaced clock would affect only one of them.
  settings.clock = options->clock;
  // A refused timeframe drops the relay's stop here, which ends the relay and with it
  // the trade stream.
  co_return start_streamer_feed(spawn, std::move(copy), std::move(request), std::move(sink), std::move(feed_rx),
                                std::make_shared<StreamerStop>(std::move(relay_stop)), std::move(settings));
}

QuoteStreamStart FinnhubAdapter::stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const {
  auto url = finnhub_ws_url(*this);
  // This is not a coroutine and has no executor to fall back on as stream_bars does, so without a
  // configured spawner it returns an empty start, as it does without a usable key.
  if (!url || !config_->spawn) return {};
  TradeStreamSetup setup;
  setup.protocol = finnhub_trade_protocol(std::move(*url));
  setup.symbols = std::move(symbols);
  setup.prices = prices_;
  // Setting quotes instead of ticks delivers straight to the sink, with no relay or bar feed
  // between.
  setup.quotes = std::move(sink);
  auto options = config_->trade_options ? config_->trade_options : std::make_shared<const TradeStreamOptions>();
  return QuoteStreamStart{start_trade_stream(std::move(setup), std::move(options), config_->spawn)};
}

}  // namespace qx::adapters
