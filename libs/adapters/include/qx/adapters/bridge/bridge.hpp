#pragma once
// The local bridge: a server the user runs on a loopback address that serves bars,
// a symbol search and corporate actions over three GET requests. One instance per
// market is registered; the instance without a market is the base they are built
// from. Its live bars are the bars request polled every 2 seconds by the hub's
// polling driver, which is handed in at construction, as is the wall clock (the hub's,
// so that a quote's times and the candles' are read off one clock).

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "qx/adapters/transport/http.hpp"
#include "qx/adapters/market_adapter.hpp"

namespace qx::adapters {

inline constexpr std::string_view kBridgeDefaultEndpoint = "http://127.0.0.1:8787";
inline constexpr std::string_view kBridgeDisplayName = "Localhost Bridge (Python / AkShare / Custom)";
inline constexpr Duration kBridgePollInterval = std::chrono::seconds(2);

// Turns repeated history requests of an adapter into a live bar stream (the data
// hub's polling driver).
using StreamDriver = std::function<MarketResult<StreamHandle>(std::shared_ptr<const MarketAdapter> adapter,
                                                           StreamRequest request, EventSink sink, Duration interval)>;

// "localhost-bridge", "bridge-cn", "bridge-us", "bridge-crypto".
std::string_view bridge_provider_id(std::optional<Market> market);

struct BridgeSettings {
  std::string endpoint{kBridgeDefaultEndpoint};
  std::optional<std::string> api_key;  // trimmed, never empty
};

class BridgeAdapter final : public MarketAdapter,
                            public HistorySource,
                            public CorporateActionSource,
                            public QuoteFeed,
                            public LiveBarSource,
                            public SymbolDirectory,
                            public TradingSessions {
 public:
  // Unix milliseconds.
  using WallClock = std::function<std::int64_t()>;

  // The base instance: no market, default settings, a new client and limiter (30, 15).
  static std::shared_ptr<BridgeAdapter> localhost(StreamDriver driver = {}, WallClock now_ms = &now_epoch_ms);
  static std::shared_ptr<BridgeAdapter> create(Market market, StreamDriver driver = {},
                                               WallClock now_ms = &now_epoch_ms);

  // One consistent copy of endpoint and key.
  BridgeSettings read_bridge_settings() const;
  std::optional<Market> market() const { return market_; }

  std::string_view id() const override { return bridge_provider_id(market_); }
  ProviderDescriptor descriptor() const override;
  std::string_view source_key() const override { return source_key_; }

  // Capabilities.
  const HistorySource* history() const override { return this; }
  const CorporateActionSource* corporate_actions() const override { return this; }
  const QuoteFeed* quotes() const override { return this; }
  const LiveBarSource* live_bars() const override { return this; }
  const SymbolDirectory* directory() const override { return this; }
  const TradingSessions* sessions() const override { return this; }

  CatalogMode catalog_mode() const override { return CatalogMode::Live; }
  std::shared_ptr<RateLimiter> rate_limiter() const override { return limiter_; }
  std::optional<Duration> rate_limit_wait() const override { return limiter_->remaining(); }
  bool uses_utc_day() const override { return false; }
  bool supports_websocket() const override { return false; }

  MarketResult<std::shared_ptr<MarketAdapter>> with_settings(std::optional<std::string_view> api_key,
                                                          std::optional<std::string_view> endpoint) const override;
  MarketResult<void> update_settings(std::optional<std::string_view> api_key,
                                  std::optional<std::string_view> endpoint) override;

  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request, RequestPriority p) const override;
  // The descriptor's figure, at least 1.
  std::uint64_t max_bars_per_request(const Timeframe& tf) const override;
  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                         RequestPriority p) const override;
  AsyncMarketResult<std::vector<CorporateAction>> fetch_corporate_actions(SymbolId symbol,
                                                                       RequestPriority p) const override;
  // The bridge has no quote route: each symbol's quote is its newest daily bar, with the
  // change against the daily bar before it, marked as read from the day's bar and
  // stamped when its reply came.
  AsyncMarketResult<QuoteAnswer> fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const override;
  std::size_t symbols_per_request() const override { return 1; }
  AsyncMarketResult<StreamHandle> stream_bars(StreamRequest request, EventSink sink) const override;
  // The chart's own timeframe: a bridge serves whatever timeframe its history is asked
  // for, and many keep no minute bars at all, so live bars built from polled minutes
  // would never come and the chart would wait for ever.
  Timeframe stream_timeframe(const Timeframe& requested, const Timeframe&) const override { return requested; }

  struct SettingsCell {
    mutable std::shared_mutex m;
    BridgeSettings value;
  };

  BridgeAdapter(std::optional<Market> market, StreamDriver driver, WallClock now_ms = &now_epoch_ms);

 private:
  // GET endpoint + path with the query pairs and the key header, through the limiter.
  rt::Task<tl::expected<HttpResponse, HttpError>> send(std::string path,
                                                       std::vector<std::pair<std::string, std::string>> query,
                                                       RequestPriority p) const;
  // Whether a request is about one symbol (its bars, its actions) or asks for a list.
  enum class BridgeAsks : std::uint8_t { OneSymbol, List };
  // 429 as RateLimited, any status outside 2xx as Network "Bridge HTTP ...", which for a
  // 404 about one symbol is the bridge's word that it does not serve it.
  MarketResult<std::string> checked_body(tl::expected<HttpResponse, HttpError> response, BridgeAsks asks) const;

  std::string source_key_;
  std::shared_ptr<RateLimiter> limiter_;
  HttpClient client_;
  std::shared_ptr<SettingsCell> settings_;
  std::optional<Market> market_;
  StreamDriver driver_;
  WallClock now_ms_;
};

}  // namespace qx::adapters
