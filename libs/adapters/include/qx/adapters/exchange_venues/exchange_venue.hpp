#pragma once
// The exchange venue adapter: one adapter type for the nine crypto venues of OKX,
// Bitget and the Binance futures markets, each a data source of its own (provider id,
// route, rate limiter, directory and cache key) over the venue's public REST service.
//
//   auto swap = ExchangeAdapter::create(ExchangeVenue::OkxSwap, services);
//   auto keyed = swap->with_settings("key", std::nullopt);   // same venue and limiter
//
// Every request goes through `get_exchange_json`: the venue's limiter, a 45 s time-out
// for the instrument list and 25 s for the rest, the HTTP status rules, and for OKX
// and Bitget the reply envelope whose code decides success ("0", "00000"), a rate
// limit ("429", "50011") or a refusal ("OKX-SWAP 51001: ..."). The pieces that belong
// to the data hub (match ranking, the polling stream driver) are handed in through
// `ExchangeServices`. The official address is a parameter only so that tests can
// stand a loopback server in for a venue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
#include "qx/adapters/exchange_venues/venues.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/json_value.hpp"

namespace qx::adapters {

inline constexpr double kExchangeRateCapacity = 4;
inline constexpr double kExchangeRatePerSecond = 7;
// Instrument lists are large; candles and tickers get longer than the client's 12 s too.
inline constexpr std::chrono::milliseconds kExchangeDirectoryTimeout{45000};
inline constexpr std::chrono::milliseconds kExchangeRequestTimeout{25000};
// The most native bars one history call collects.
inline constexpr std::uint64_t kExchangeMaxHistoryBars = 50000;
inline constexpr Duration kExchangeSearchTimeout = std::chrono::seconds(46);
inline constexpr Duration kExchangePollInterval = std::chrono::seconds(2);

// The venue's public REST address (scheme and host): OKX and Bitget serve all their
// venues from one address each.
std::string_view venue_official_base(ExchangeVenue v);

// ---- intervals ------------------------------------------------------------------------

struct ExchangeInterval {
  Timeframe native;       // what the venue is asked for
  std::string_view text;  // how the venue names it ("1H", "1min", "1Dutc", "6h")
  bool operator==(const ExchangeInterval&) const = default;
};

// The venue's interval for the timeframe; a timeframe the venue lacks maps to the
// largest native one that divides it, and the caller folds. Fails with
// UnsupportedTimeframe (provider id, timeframe) for seconds outside OKX.
MarketResult<ExchangeInterval> exchange_interval(ExchangeVenue v, const Timeframe& requested);

// ---- candles ---------------------------------------------------------------------------

// Parse "Invalid <market code> candle".
MarketError invalid_candle_error(ExchangeVenue v);

struct CandleBatch {
  std::vector<Bar> bars;              // OKX and Bitget: ascending, unique times
  std::map<std::int64_t, bool> closed;  // OKX only: the venue's closed flag per bar time
};

// The bars of one OKX or Bitget candle page. Rows at or after `end` are skipped; any
// other bad row fails the page with `invalid_candle_error`. OKX rows must carry the
// closed flag ("0" or "1") as element 8.
MarketResult<CandleBatch> parse_exchange_candle_rows(ExchangeVenue v, const TextRows& rows,
                                                  std::optional<std::int64_t> end);

// ---- the request step -----------------------------------------------------------------

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Sends one GET of the path (which may carry its own query) with the pairs appended in
// order, through the venue's limiter, with the 45 s time-out when the path is the
// venue's instrument list and 25 s otherwise. Transport failures only; any status is
// answered.
AsyncMarketResult<HttpResponse> exchange_send(MarketHttp http, ExchangeVenue venue, std::string path, QueryPairs query,
                                           RequestPriority p);
// The body of a venue reply: 418 and 429 RateLimited (provider id), other statuses
// from 400 to 599 Network with the client's status text, an unreadable body Parse.
MarketResult<std::string> exchange_checked_body(const MarketHttp& http, HttpResponse response);

// ---- the adapter -----------------------------------------------------------------------


struct ExchangeServices {
  SymbolRanker rank_symbols;  // required by search_symbols
  StreamDriver poll_stream;   // live bars by polling the history
  // The venue WebSocket streams and probes; without a spawner there, live bars are polled.
  std::shared_ptr<const ExchangeStreamContext> streams;
};

class ExchangeAdapter final : public MarketAdapter,
                              public HistorySource,
                              public QuoteFeed,
                              public LiveBarSource,
                              public WebSocketProbe,
                              public SymbolDirectory {
 public:
  // On the venue's official address without a key. Stops the program with "official
  // crypto endpoint" when that address does not pass the address check.
  static std::shared_ptr<ExchangeAdapter> create(ExchangeVenue venue, ExchangeServices services = {},
                                                 std::optional<std::string_view> official_base = std::nullopt);

  std::string_view id() const override { return venue_provider_id(venue_); }
  ProviderDescriptor descriptor() const override;
  // The official address while on it, so that venues of one exchange count as one
  // upstream service; the provider id once moved or keyed.
  std::string_view upstream_key() const override;
  std::string_view source_key() const override { return transport_.source_key(); }

  // Capabilities.
  const HistorySource* history() const override { return this; }
  const QuoteFeed* quotes() const override { return this; }
  const LiveBarSource* live_bars() const override { return this; }
  const WebSocketProbe* websocket_probe() const override { return this; }
  const SymbolDirectory* directory() const override { return this; }

  CatalogMode catalog_mode() const override { return CatalogMode::Directory; }
  bool allows_empty_directory() const override { return venue_allows_empty_directory(venue_); }

  AsyncMarketResult<std::vector<SymbolInfo>> load_symbol_directory(RequestPriority p) const override;
  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                         RequestPriority p) const override;
  Duration search_timeout() const override { return kExchangeSearchTimeout; }
  AsyncMarketResult<Duration> probe_rest(RequestPriority p) const override;
  // The venue's public stream endpoint answers a ping; the REST address and key play no part.
  AsyncMarketResult<Duration> probe_websocket() const override;

  std::shared_ptr<RateLimiter> rate_limiter() const override { return transport_.limiter(); }
  std::optional<Duration> rate_limit_wait() const override { return transport_.limiter()->remaining(); }

  MarketResult<std::shared_ptr<MarketAdapter>> with_settings(std::optional<std::string_view> api_key,
                                                          std::optional<std::string_view> endpoint) const override;

  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request, RequestPriority p) const override;
  AsyncMarketResult<HistoryPage> fetch_history(HistoryRequest request, RequestPriority p) const override;
  std::uint64_t max_bars_per_request(const Timeframe& tf) const override;
  MarketResult<void> check_timeframe(const Timeframe& tf) const override;
  Timeframe stream_timeframe(const Timeframe& requested, const Timeframe& base) const override;

  AsyncMarketResult<QuoteAnswer> fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const override;
  // Live quotes from the venue's ticker stream, on the official address only.
  QuoteStreamStart stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const override;
  // Live bars from the venue's candle stream when on the official address and the
  // timeframe is native; otherwise by polling the history every 2 s.
  AsyncMarketResult<StreamHandle> stream_bars(StreamRequest request, EventSink sink) const override;

  // One GET of the venue: the path may carry its own query; the pairs are appended in
  // order. The payload is the envelope's data for OKX and Bitget, the body otherwise.
  // Instantiated for TextRows, std::vector<Ticker>, std::vector<json::JsonValue>,
  // std::vector<json::JsonArray>, ExchangeInfo and json::JsonValue.
  template <class Payload>
  AsyncMarketResult<Payload> get_exchange_json(std::string path, QueryPairs query, RequestPriority p) const;

  // One candle page ending before `end` (exclusive), newest candles when none.
  AsyncMarketResult<CandleBatch> fetch_exchange_candles(std::optional<std::int64_t> end, std::string code,
                                                     std::string interval, std::uint64_t limit,
                                                     RequestPriority p) const;

  ExchangeVenue venue() const { return venue_; }
  const MarketHttp& transport() const { return transport_; }
  // On the official address, without a key.
  bool official() const;

  ExchangeAdapter(MarketHttp transport, ExchangeVenue venue, std::string official_base,
                  std::shared_ptr<const ExchangeServices> services);

 private:
  MarketHttp transport_;
  ExchangeVenue venue_;
  std::string official_base_;
  std::shared_ptr<const ExchangeServices> services_;
};

// ---- tickers ---------------------------------------------------------------------------

// The quote of one OKX or Bitget ticker row for the symbol its code maps to (exact
// match); none for a row not asked for or whose last or open price is not a finite
// number above 0. The change is computed from last and open, not taken from the venue.
std::optional<QuoteSnapshot> ticker_to_quote(Ticker ticker, const std::unordered_map<std::string, SymbolId>& codes,
                                             ExchangeVenue venue);

// The quote of one Binance futures 24-hour ticker reply (an object, or an array whose
// first element is used) for the requested symbol; Parse "Invalid Binance futures
// ticker" when its symbol, last price, change or close time is unusable.
MarketResult<QuoteSnapshot> binance_futures_ticker_quote(ExchangeVenue venue, const SymbolId& symbol,
                                                      const json::JsonValue& reply);

// One result per symbol, in request order: every per-symbol ticker request of a
// Binance futures venue runs at once on the awaiting task, paced by the limiter.
// A symbol the venue refuses as unknown (HTTP 400) answers no quote rather than an
// error. Never fails as a whole.
using TickerSlot = MarketResult<std::optional<QuoteSnapshot>>;
rt::Task<std::vector<TickerSlot>> fetch_exchange_tickers_batch(ExchangeAdapter adapter, std::string prefix,
                                                               std::vector<SymbolId> symbols, RequestPriority p);

}  // namespace qx::adapters
