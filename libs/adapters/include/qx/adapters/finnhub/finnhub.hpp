#pragma once
// The US-equities adapter over Finnhub (provider "us-finnhub"), with the user's own
// key: search hits, candles and quotes from Finnhub's REST service, live bars and
// quotes from its trade WebSocket. A complete Yahoo adapter rides inside it and
// answers everything Finnhub cannot give without a key or does not give at all:
// sessions, the next bar's open, daily bars, corporate actions, and history whenever
// Finnhub has no usable candles.
//
//   auto registered = FinnhubAdapter::create(config);          // no key: Yahoo's data
//   auto keyed = registered->with_settings("  key  ", std::nullopt);
//   // -> REST on the preset base with "X-Finnhub-Token: key", trades streamed
//
// The key never leaves the request header and the stream address: no error text,
// status or diagnostic carries it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/bridge/bridge.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/market_http.hpp"
#include "qx/adapters/transport/trade_stream.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"

namespace qx::adapters {

inline constexpr std::string_view kFinnhubProviderId = "us-finnhub";
inline constexpr std::string_view kFinnhubDisplayName = "Finnhub · Real-Time US WebSocket";
inline constexpr std::string_view kFinnhubRestBase = "https://finnhub.io";
inline constexpr std::string_view kFinnhubStreamUrl = "wss://ws.finnhub.io";
inline constexpr double kFinnhubRateCapacity = 15;
inline constexpr double kFinnhubRatePerSecond = 1;
inline constexpr std::uint64_t kFinnhubMaxBars = 5000;
inline constexpr std::size_t kFinnhubQuoteChunk = 4;
inline constexpr Duration kFinnhubPollPeriod = std::chrono::seconds(4);
inline constexpr Duration kFinnhubActivePeriod = std::chrono::seconds(5);
inline constexpr Duration kFinnhubQuietPeriod = std::chrono::seconds(20);

// The outside services and clocks. Tests put loopback servers here.
struct FinnhubConfig {
  std::string rest_base = std::string(kFinnhubRestBase);  // the preset endpoint
  std::string stream_url = std::string(kFinnhubStreamUrl);
  YahooConfig yahoo;                                       // the inner Yahoo adapter's
  std::int64_t (*now_ms)() = &now_epoch_ms;                // candle windows, quote stamps
  // Live bars without a key come from this polling driver; trade streams, relays and
  // feeds run on `spawn` (without it, on the caller's runtime; quotes not streamed).
  StreamDriver poll_stream;
  std::function<rt::TaskHandle(rt::Task<void>)> spawn;
  std::shared_ptr<const TradeStreamOptions> trade_options;  // the defaults when empty
};

class FinnhubAdapter final : public MarketAdapter,
                             public HistorySource,
                             public CorporateActionSource,
                             public DailyReferenceSource,
                             public QuoteFeed,
                             public LiveBarSource,
                             public WebSocketProbe,
                             public SymbolDirectory,
                             public TradingSessions {
 public:
  // The registry's instance: no base address and no key; Finnhub requests fail until
  // the hub applies settings.
  static std::shared_ptr<FinnhubAdapter> create(FinnhubConfig config = {});

  std::string_view id() const override { return kFinnhubProviderId; }
  ProviderDescriptor descriptor() const override;
  std::string_view upstream_key() const override { return kFinnhubProviderId; }
  std::string_view source_key() const override { return rest_.source_key(); }

  // Capabilities.
  const HistorySource* history() const override { return this; }
  const CorporateActionSource* corporate_actions() const override { return this; }
  const DailyReferenceSource* daily_reference() const override { return this; }
  const QuoteFeed* quotes() const override { return this; }
  const LiveBarSource* live_bars() const override { return this; }
  const WebSocketProbe* websocket_probe() const override { return this; }
  const SymbolDirectory* directory() const override { return this; }
  const TradingSessions* sessions() const override { return this; }


  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                         RequestPriority p) const override;
  AsyncMarketResult<Duration> probe_websocket() const override;
  AsyncMarketResult<Duration> probe_rest(RequestPriority p) const override;

  std::shared_ptr<RateLimiter> rate_limiter() const override { return rest_.limiter(); }
  std::optional<Duration> rate_limit_wait() const override { return rest_.limiter()->remaining(); }

  // The stored endpoint (else the preset base) and key go to the Finnhub context only;
  // the inner Yahoo adapter and both price tables are shared with the new instance.
  MarketResult<std::shared_ptr<MarketAdapter>> with_settings(std::optional<std::string_view> api_key,
                                                          std::optional<std::string_view> endpoint) const override;

  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request, RequestPriority p) const override;
  AsyncMarketResult<BarPage> fetch_bar_page(HistoryRequest request, RequestPriority p) const override;
  std::uint64_t max_bars_per_request(const Timeframe&) const override { return kFinnhubMaxBars; }
  MarketResult<void> check_timeframe(const Timeframe& tf) const override;
  // "start" for a daily-or-longer frame at or before the first daily bar Yahoo holds.
  std::optional<std::string_view> history_edge_notice(const SymbolId& symbol, const Timeframe& tf,
                                                      std::int64_t time) const override;

  std::shared_ptr<const std::vector<Bar>> daily_bars_for(const SymbolId& symbol) const override {
    return yahoo_->daily_bars_for(symbol);
  }
  AsyncMarketResult<std::vector<CorporateAction>> fetch_corporate_actions(SymbolId symbol,
                                                                       RequestPriority p) const override;

  std::optional<std::int64_t> next_bar_open(const SymbolId& symbol, const Timeframe& tf,
                                            std::int64_t t) const override {
    return yahoo_->next_bar_open(symbol, tf, t);
  }
  bool has_session_calendar() const override { return yahoo_->has_session_calendar(); }
  std::optional<std::vector<SessionSpan>> session_calendar(const SymbolId& symbol, std::int64_t from,
                                                           std::int64_t to) const override {
    return yahoo_->session_calendar(symbol, from, to);
  }
  SessionKind session_kind_at(const SymbolId& symbol, std::int64_t t) const override {
    return yahoo_->session_kind_at(symbol, t);
  }
  bool supports_extended_hours() const override { return true; }

  AsyncMarketResult<QuoteAnswer> fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const override;
  AsyncMarketResult<StreamHandle> stream_bars(StreamRequest request, EventSink sink) const override;
  QuoteStreamStart stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const override;

  // ---- the adapter's own parts ------------------------------------------------------

  // A key that is present and not blank once trimmed.
  std::optional<std::string> usable_key() const;
  const MarketHttp& rest() const { return rest_; }
  const std::shared_ptr<const YahooAdapter>& yahoo() const { return yahoo_; }
  const FinnhubConfig& config() const { return *config_; }
  std::span<const SymbolInfo> default_symbols() const { return default_symbols_; }
  const TradePriceTables& prices() const { return prices_; }

  FinnhubAdapter(MarketHttp rest, std::shared_ptr<const YahooAdapter> yahoo, std::shared_ptr<const FinnhubConfig> config,
                 std::vector<SymbolInfo> default_symbols, TradePriceTables prices);

 private:
  MarketHttp rest_;
  std::shared_ptr<const YahooAdapter> yahoo_;
  std::shared_ptr<const FinnhubConfig> config_;
  std::vector<SymbolInfo> default_symbols_;
  TradePriceTables prices_;
};

// GET of `path` on the Finnhub context with "X-Finnhub-Token" carrying the trimmed key
// (never an Authorization header); InvalidConfig with `refusals::finnhub_no_key` without a
// usable key.
tl::expected<PreparedRequest, MarketError> finnhub_get(const MarketHttp& http, std::string_view path);

// The trade-stream address with "?token=" and the trimmed key: the default stream
// address for the preset host (or its "www." form) and for endpoints of no http(s)
// scheme, else "wss://<rest>/ws" or "ws://<rest>/ws" after the endpoint's scheme.
MarketResult<std::string> finnhub_ws_url(const FinnhubAdapter& adapter);

// One subscription frame: {"symbol":"AAPL","type":"subscribe"}.
std::string finnhub_subscribe_frame(std::string_view code);
// The trades of one "trade" message, one per code: the latest price (the last of
// equal times) with the message's total volume for that code.
std::vector<StreamTrade> parse_finnhub_ws_message(const json::JsonValue& message);
// Finnhub's messages for the shared trade-stream task.
TradeProtocol finnhub_trade_protocol(std::string url);

// The quote of one symbol (none when its price is not positive and finite), noting its
// previous close and price in the adapter's tables.
AsyncMarketResult<std::optional<QuoteSnapshot>> fetch_finnhub_quote(const FinnhubAdapter& adapter, SymbolId symbol,
                                                                 RequestPriority p);

// The candle window in Unix seconds for a request at `now_s`.
struct FinnhubWindow {
  std::int64_t from = 0;
  std::int64_t to = 0;
};
FinnhubWindow finnhub_candle_window(const HistoryRequest& request, std::int64_t now_s);
// Finnhub's resolution for a timeframe and whether its bars must be folded into it;
// none for timeframes counted in seconds.
struct FinnhubResolution {
  std::string code;
  bool aggregate = false;
};
std::optional<FinnhubResolution> finnhub_resolution(const Timeframe& tf);

}  // namespace qx::adapters
