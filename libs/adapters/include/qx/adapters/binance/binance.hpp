#pragma once
// The Binance spot adapter (provider "binance", symbols CRYPTO:BINANCE:<code>): klines
// with paging and folding of timeframes the venue lacks, the spot symbol directory,
// 24-hour tickers in batches, and the server-time health probe.
//
//   auto binance = BinanceAdapter::create(services);           // the public address
//   auto keyed = binance->with_settings("key", std::nullopt);   // same limiter
//
// Pieces that belong to the data hub or to the live streams are handed in through
// `BinanceServices`, so this library stays below them: the ranking of directory
// matches, the generic polling driver, and the WebSocket kline and ticker streams.
// The built-in public address is a parameter only so that tests can stand a loopback
// server in for the venue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qx/adapters/bridge/bridge.hpp"
#include "qx/adapters/exchange_venues/exchange_common.hpp"
#include "qx/adapters/exchange_venues/exchange_records.hpp"
#include "qx/adapters/exchange_venues/exchange_streams.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/market_http.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/json_value.hpp"

namespace qx::adapters {

inline constexpr std::string_view kBinanceProviderId = "binance";
inline constexpr std::string_view kBinanceExchange = "BINANCE";
inline constexpr std::string_view kBinancePublicBase = "https://api.binance.com";
inline constexpr std::string_view kBinanceDisplayName = "Binance Public (Spot)";
inline constexpr double kBinanceRateCapacity = 20;
inline constexpr double kBinanceRatePerSecond = 10;
// The venue's largest kline page, and the most source bars one history call asks for.
inline constexpr std::uint64_t kBinanceMaxKlines = 1000;
inline constexpr std::uint64_t kBinanceMaxHistoryBars = 10000;
// Pages of a window batch in flight at once.
inline constexpr std::size_t kBinanceWindowGroup = 5;
// The whole spot listing is large; its request gets longer than the client's 12 s.
inline constexpr std::chrono::milliseconds kBinanceDirectoryTimeout{35000};
inline constexpr std::size_t kBinanceTickerBatch = 20;
inline constexpr std::size_t kRejectedSymbolCapacity = 1024;
inline constexpr std::int64_t kRejectedSymbolTtlMs = 600000;
inline constexpr Duration kBinancePollInterval = std::chrono::seconds(2);

// ---- kline intervals ----------------------------------------------------------------

struct BinanceInterval {
  std::string_view text;        // the "interval" query value
  std::uint64_t length_ms = 0;  // its nominal length
  bool aggregate = false;       // the requested timeframe is folded from this interval
  bool operator==(const BinanceInterval&) const = default;
};

// The venue's own interval for the timeframe, or the largest one that divides it.
BinanceInterval binance_interval(const Timeframe& tf);
// Native intervals per requested bar: the nominal lengths divided, at least 1.
std::uint64_t binance_interval_factor(const Timeframe& tf, const BinanceInterval& interval);
// The interval as a timeframe ("1M" the calendar month, "6h" a custom multiple).
Timeframe binance_source_timeframe(const BinanceInterval& interval);

// ---- kline rows and pages ---------------------------------------------------------------

// Position 1..5 of a kline row as a finite number; Parse "kline field 1 not string",
// the number reader's text, or "non-finite kline field 3".
MarketResult<double> kline_number_field(const json::JsonArray& row, std::size_t position);
// Every row as a bar, in order; the first malformed row fails them all ("incomplete
// Binance kline", "missing kline open time", "kline field 1 not string", ...). A
// well-formed candle that fails `Bar::is_valid` is kept here: one bad candle costs only
// itself (`drop_invalid_bars`), where the page's bars are folded or leave the adapter.
MarketResult<std::vector<Bar>> parse_binance_kline_row(std::span<const json::JsonArray> rows);

struct KlineWindow {
  std::uint64_t limit = 0;  // above 1000 is sent as 1000
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};

// One GET of "/api/v3/klines" (symbol, interval, limit, startTime, endTime in that
// order). The code is trimmed and upper-cased and must be letters and digits.
AsyncMarketResult<std::vector<Bar>> fetch_binance_klines_page(MarketHttp http, std::string code, std::string interval,
                                                           KlineWindow window, RequestPriority priority);
// One page per window, all started at once on the awaiting task (the limiter paces
// them); one result per window, in window order. Never fails as a whole.
rt::Task<std::vector<MarketResult<std::vector<Bar>>>> fetch_binance_klines_batch(MarketHttp http, std::string code,
                                                                              std::string interval,
                                                                              std::vector<KlineWindow> windows,
                                                                              RequestPriority priority);

// ---- directory ------------------------------------------------------------------------------

// (price precision, tick size) from the first usable "PRICE_FILTER"; (4, 0.0001) without.
std::pair<std::uint8_t, double> binance_tick_size(std::span<const BinanceSymbolFilter> filters);
// The trading pairs of a decoded reply as directory entries, in reply order.
std::vector<SymbolInfo> binance_directory_entries(const BinanceExchangeInfo& info);

// ---- tickers ----------------------------------------------------------------------------------

// Codes the venue refused in a ticker request, remembered for ten minutes so that later
// rounds leave them out. Bounded: an insertion at capacity drops expired entries, and
// all of them when none had expired.
class RejectedSymbolCache {
 public:
  // True while the code's entry expires after `now`.
  bool holds(const std::string& code, std::int64_t now) const;
  void record(const std::string& code, std::int64_t now);
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  ExpiryMap entries_;
};

// The quote of one ticker row for the symbol its upper-cased "symbol" maps to; none
// for a row not asked for or without a usable last price and change.
std::optional<QuoteSnapshot> quote_from_binance_ticker(const BinanceTicker24h& ticker,
                                                       const std::unordered_map<std::string, SymbolId>& codes);

// ---- the adapter ------------------------------------------------------------------------------

// Starts the venue's WebSocket kline stream for one symbol and native interval.
using CandleStreamStarter = std::function<StreamHandle(StreamRequest request, EventSink sink)>;
// Starts the venue's WebSocket ticker stream for the symbols.
using QuoteStreamStarter = std::function<StreamHandle(std::vector<SymbolId> symbols, QuoteSink sink)>;

struct BinanceServices {
  SymbolRanker rank_symbols;          // required by search_symbols
  StreamDriver poll_stream;           // live bars elsewhere than the public WebSocket
  CandleStreamStarter candle_stream;  // live bars of native intervals on the public address
  QuoteStreamStarter quote_stream;    // live quotes on the public address
  // Where the WebSocket health probe connects (the public spot stream when absent).
  std::shared_ptr<const ExchangeStreamContext> streams;
};

class BinanceAdapter final : public MarketAdapter,
                             public HistorySource,
                             public QuoteFeed,
                             public LiveBarSource,
                             public WebSocketProbe,
                             public SymbolDirectory {
 public:
  // On the built-in public address without a key. Stops the program with "Binance
  // public API URL" when that address does not pass the address check.
  static std::shared_ptr<BinanceAdapter> create(BinanceServices services = {},
                                                std::string_view public_base = kBinancePublicBase);

  std::string_view id() const override { return kBinanceProviderId; }
  ProviderDescriptor descriptor() const override;
  std::string_view upstream_key() const override { return kBinanceProviderId; }
  std::string_view source_key() const override;

  // Capabilities.
  const HistorySource* history() const override { return this; }
  const QuoteFeed* quotes() const override { return this; }
  const LiveBarSource* live_bars() const override { return this; }
  const WebSocketProbe* websocket_probe() const override { return this; }
  const SymbolDirectory* directory() const override { return this; }

  CatalogMode catalog_mode() const override { return CatalogMode::Directory; }
  std::span<const SymbolInfo> seed_symbols() const override { return default_pairs_; }

  AsyncMarketResult<std::vector<SymbolInfo>> load_symbol_directory(RequestPriority p) const override;
  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                         RequestPriority p) const override;
  AsyncMarketResult<Duration> probe_rest(RequestPriority p) const override;
  // The public spot stream answers a ping, whatever address or key the REST side uses.
  AsyncMarketResult<Duration> probe_websocket() const override;

  std::shared_ptr<RateLimiter> rate_limiter() const override { return transport_.limiter(); }
  std::optional<Duration> rate_limit_wait() const override { return transport_.limiter()->remaining(); }

  MarketResult<std::shared_ptr<MarketAdapter>> with_settings(std::optional<std::string_view> api_key,
                                                          std::optional<std::string_view> endpoint) const override;

  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request, RequestPriority p) const override;
  std::uint64_t max_bars_per_request(const Timeframe& tf) const override;

  QuoteStreamStart stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const override;
  AsyncMarketResult<QuoteAnswer> fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const override;
  AsyncMarketResult<StreamHandle> stream_bars(StreamRequest request, EventSink sink) const override;

  // The whole spot directory: every "TRADING" pair, in reply order.
  AsyncMarketResult<std::vector<SymbolInfo>> fetch_exchange_info(RequestPriority p) const;
  // A GET of the path with the query pairs, read as one JSON value of any kind.
  AsyncMarketResult<json::JsonValue> get_plain_json(std::string path,
                                                 std::vector<std::pair<std::string, std::string>> query,
                                                 RequestPriority p) const;

  const MarketHttp& transport() const { return transport_; }
  bool public_endpoint() const { return public_endpoint_; }
  const std::shared_ptr<RejectedSymbolCache>& rejected_symbols() const { return rejected_symbols_; }

  BinanceAdapter(MarketHttp transport, std::vector<SymbolInfo> default_pairs, bool public_endpoint,
                 std::string public_base, std::shared_ptr<const BinanceServices> services);

 private:
  MarketHttp transport_;
  std::vector<SymbolInfo> default_pairs_;
  std::shared_ptr<RejectedSymbolCache> rejected_symbols_;
  bool public_endpoint_ = true;
  std::string public_base_;
  std::shared_ptr<const BinanceServices> services_;
};

}  // namespace qx::adapters
