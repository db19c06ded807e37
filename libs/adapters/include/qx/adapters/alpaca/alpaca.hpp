#pragma once
// The Alpaca adapter (provider "us-alpaca"): US equities from Alpaca's market-data
// service on its IEX feed, with the key pair the user enters in Data Sources.
//
//   auto registered = AlpacaAdapter::create();                  // no address, no key
//   auto working = registered->with_settings("PKID:SECRET", std::nullopt);
//   // -> the public data service; every request carries the two key headers
//
// The credential text is kept exactly as stored and split again by every operation
// that needs it (`parse_alpaca_credentials`), so one rule decides everywhere whether a
// key pair is present. Bars, snapshots and the latest-trade probe are REST requests;
// search answers from the default US list without a request. Live bars and quotes come
// from the IEX trade WebSocket, which is authenticated with a first message rather than
// the address, so the address never carries a secret.
//
// The public addresses, the wall clock and the waits of the live tasks are parameters so
// that tests can stand loopback servers and fixed clocks in for the services.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/adapters/alpaca/alpaca_credentials.hpp"
#include "qx/adapters/bridge/bridge.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/market_http.hpp"
#include "qx/adapters/transport/trade_stream.hpp"
#include "qx/model/json_value.hpp"

namespace qx::adapters {

inline constexpr std::string_view kAlpacaProviderId = "us-alpaca";
inline constexpr std::string_view kAlpacaDisplayName = "Alpaca · Real-Time US WebSocket (IEX)";
inline constexpr std::string_view kAlpacaRestBase = "https://data.alpaca.markets";
inline constexpr std::string_view kAlpacaStreamUrl = "wss://stream.data.alpaca.markets/v2/iex";
inline constexpr double kAlpacaRateCapacity = 20;
inline constexpr double kAlpacaRatePerSecond = 3;
inline constexpr std::uint64_t kAlpacaMaxBars = 5000;
inline constexpr std::uint64_t kAlpacaMaxAggregatedBars = 10000;
inline constexpr std::size_t kAlpacaSnapshotChunk = 40;
inline constexpr std::string_view kAlpacaBadTrade = "Invalid Alpaca trade response";
// Live bars without a key pair: the hub's polling driver.
inline constexpr Duration kAlpacaPollInterval = std::chrono::seconds(3);
// Live bars from trades: history reconciliation in and out of the trading sessions.
inline constexpr Duration kAlpacaStreamActivePeriod = std::chrono::seconds(4);
inline constexpr Duration kAlpacaStreamQuietPeriod = std::chrono::seconds(20);
// The authentication probe reads at most this many frames, each awaited this long.
inline constexpr int kAlpacaProbeFrames = 4;
inline constexpr Duration kAlpacaProbeReadWait = std::chrono::seconds(5);
// A rejection quotes at most this many characters of the service's frame.
inline constexpr std::size_t kAlpacaRejectionQuote = 200;

// The outside services and clocks an adapter works with.
struct AlpacaConfig {
  AlpacaConfig() {}

  std::string rest_base = std::string(kAlpacaRestBase);    // the preset endpoint
  std::string stream_url = std::string(kAlpacaStreamUrl);  // the default IEX trade stream
  std::function<std::int64_t()> now_ms = &now_epoch_ms;    // request windows, quote stamps
  // Live bars without a key pair come from this polling driver; trade streams and bar
  // feeds run on `spawn` (without it, on the caller's runtime; quotes not streamed).
  StreamDriver poll_stream;
  StreamerSpawner spawn;
  // The trade stream's connection, clocks and back-off (the defaults when empty); its
  // WebSocket options serve the authentication probe too.
  std::shared_ptr<const TradeStreamOptions> trade_options;
  Duration probe_read_wait = kAlpacaProbeReadWait;
};

class AlpacaAdapter final : public MarketAdapter,
                            public HistorySource,
                            public QuoteFeed,
                            public LiveBarSource,
                            public WebSocketProbe,
                            public SymbolDirectory,
                            public TradingSessions {
 public:
  // The registry's instance: no base address and no credentials.
  static std::shared_ptr<AlpacaAdapter> create(AlpacaConfig config = {});

  std::string_view id() const override { return kAlpacaProviderId; }
  ProviderDescriptor descriptor() const override;
  std::string_view upstream_key() const override { return kAlpacaProviderId; }
  std::string_view source_key() const override { return rest_api_.source_key(); }

  // Capabilities.
  const HistorySource* history() const override { return this; }
  const QuoteFeed* quotes() const override { return this; }
  const LiveBarSource* live_bars() const override { return this; }
  const WebSocketProbe* websocket_probe() const override { return this; }
  const SymbolDirectory* directory() const override { return this; }
  const TradingSessions* sessions() const override { return this; }


  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                         RequestPriority p) const override;
  AsyncMarketResult<Duration> probe_websocket() const override;
  AsyncMarketResult<Duration> probe_rest(RequestPriority p) const override;

  std::shared_ptr<RateLimiter> rate_limiter() const override { return rest_api_.limiter(); }
  std::optional<Duration> rate_limit_wait() const override { return rest_api_.limiter()->remaining(); }

  // The stored endpoint, else the public data service; shares limiter, client and both
  // price maps with this instance.
  MarketResult<std::shared_ptr<MarketAdapter>> with_settings(std::optional<std::string_view> api_key,
                                                          std::optional<std::string_view> endpoint) const override;

  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request, RequestPriority p) const override;
  AsyncMarketResult<BarPage> fetch_bar_page(HistoryRequest request, RequestPriority p) const override;
  std::uint64_t max_bars_per_request(const Timeframe&) const override { return kAlpacaMaxBars; }
  // Refuses 1s and custom seconds.
  MarketResult<void> check_timeframe(const Timeframe& tf) const override;
  bool supports_extended_hours() const override { return true; }

  AsyncMarketResult<QuoteAnswer> fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const override;
  AsyncMarketResult<StreamHandle> stream_bars(StreamRequest request, EventSink sink) const override;
  QuoteStreamStart stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const override;

  // ---- the adapter's own parts ---------------------------------------------------------

  const MarketHttp& rest_api() const { return rest_api_; }
  const AlpacaConfig& config() const { return *config_; }
  std::int64_t now_ms() const { return config_->now_ms(); }
  std::span<const SymbolInfo> default_symbols() const { return default_symbols_; }
  // Request code -> the last previous daily close, and -> the last regular-session price;
  // shared by every copy and every trade stream of the adapter.
  const TradePriceTables& prices() const { return prices_; }
  const std::shared_ptr<PriceTable>& prev_close_by_code() const { return prices_.prev_close; }
  const std::shared_ptr<PriceTable>& regular_price_by_code() const { return prices_.regular_price; }
  // The key pair of the stored credential text, if it holds one.
  std::optional<std::pair<std::string, std::string>> credentials() const;

  AlpacaAdapter(MarketHttp rest_api, std::shared_ptr<const AlpacaConfig> config,
                std::vector<SymbolInfo> default_symbols, TradePriceTables prices);

 private:
  MarketHttp rest_api_;
  std::shared_ptr<const AlpacaConfig> config_;
  std::vector<SymbolInfo> default_symbols_;
  TradePriceTables prices_;
};

// GET base address + path with "APCA-API-KEY-ID" and "APCA-API-SECRET-KEY"; InvalidConfig
// with refusals::alpaca_no_credentials when the context's key text holds no pair.
MarketResult<PreparedRequest> alpaca_auth_headers(const MarketHttp& http, std::string_view path);

// A symbol's code trimmed with ASCII letters upper-cased: what requests send and what
// keys the price maps.
std::string alpaca_request_code(std::string_view code);

// ---- times ---------------------------------------------------------------------------

// Unix ms of an RFC 3339 date-time with any offset ("2024-01-02T14:30:00.123456Z",
// "...-05:00"); digits below the millisecond are dropped. None when it does not parse.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);
// "2024-01-02T14:30:00Z" (whole seconds); none outside the years 0000 to 9999.
std::optional<std::string> format_rfc3339_utc(std::int64_t ms);

// ---- bars ----------------------------------------------------------------------------

struct AlpacaTimeframe {
  std::string_view code;  // "1Min", "5Min", ..., "1Month"
  bool aggregate = false; // fetched bars are folded into the requested timeframe
  bool operator==(const AlpacaTimeframe&) const = default;
};

// UnsupportedTimeframe("us-alpaca", tf) for 1s and custom seconds.
MarketResult<AlpacaTimeframe> alpaca_timeframe(const Timeframe& tf);
// The bars asked of the service for a bar limit: 1..5000, or 50..10000 (4 x N) when folding.
std::uint64_t alpaca_fetch_limit(std::uint64_t limit, bool aggregate);
// The request target of one page (start and end chosen from the request and `now`).
MarketResult<std::string> alpaca_bars_path(const HistoryRequest& request, std::int64_t now);

AsyncMarketResult<BarPage> fetch_alpaca_bar_page(const AlpacaAdapter& adapter, HistoryRequest request,
                                              RequestPriority p);

// ---- search, probe and snapshots ------------------------------------------------------

// Never fails and sends nothing.
std::vector<SymbolInfo> search_alpaca_symbols(std::span<const SymbolInfo> defaults, std::string_view query,
                                              std::optional<Market> market);
AsyncMarketResult<Duration> probe_alpaca_rest(const AlpacaAdapter& adapter, RequestPriority p);
// Chunks of 40, one after the other; writes both price maps as it goes, and a failing
// chunk fails the call (the maps keep what earlier chunks wrote).
AsyncMarketResult<std::vector<QuotePtr>> fetch_alpaca_snapshots(const AlpacaAdapter& adapter,
                                                             std::span<const SymbolId> symbols, RequestPriority p);

// ---- the trade WebSocket ----------------------------------------------------------------

// The configured endpoint's stream: the default address when it names the preset
// service (same scheme, host and port) or is not http(s); else the endpoint with
// ws(s):// and "/v2/iex" appended.
std::string alpaca_ws_url(const AlpacaAdapter& adapter);

// {"action":"auth","key":"...","secret":"..."} and {"action":"subscribe","trades":[...]}.
std::string alpaca_auth_message(std::string_view key_id, std::string_view secret);
std::string alpaca_subscribe_message(const std::vector<std::string>& codes);

// The trade elements ("T":"t") of one message, in message order and not merged;
// anything else is skipped.
std::vector<StreamTrade> parse_alpaca_ws_message(const json::JsonValue& message);
// The stream's messages: the authentication, then one subscription for every code, in
// the order of `symbols`.
TradeProtocol alpaca_trade_protocol(std::string url, std::string key_id, std::string secret,
                                    const std::vector<SymbolId>& symbols);

// The service's verdict on the key pair: its elapsed time, or why it failed.
AsyncMarketResult<Duration> probe_alpaca_ws(const AlpacaAdapter& adapter);

}  // namespace qx::adapters
