#pragma once
// The US adapter over Eastmoney (provider "us-eastmoney"): a keyless second source of US
// equities from Eastmoney's kline, quote-list and suggestion services.
//
//   auto registered = EastmoneyUsAdapter::create();           // no address: requests fail
//   auto working = registered->with_settings(std::nullopt, std::nullopt);
//   // -> history, quote and search hosts of Eastmoney, each with its own limiter
//
// Eastmoney names a US listing by a "secid": market number 105 (NASDAQ), 106 (NYSE) or
// 107 (ARCA, AMEX, BATS), a full stop and the code in upper case with "-" and "."
// written "_" (106.BRK_B). Which market a symbol really lives on is learned: the secid
// that last answered is kept in a listing cache shared by every instance built from the
// registered one. Daily gaps that are market closures are learned from weekly volumes.
//
// The public addresses, the search token and the wall clock are parameters so that tests
// can stand loopback servers and a fixed clock in for the services.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/adapters/bridge/bridge.hpp"
#include "qx/adapters/eastmoney/eastmoney_cn_klines.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/market_http.hpp"
#include "qx/model/preset_endpoints.hpp"

namespace qx::adapters {

inline constexpr std::string_view kEmUsProviderId = "us-eastmoney";
inline constexpr std::string_view kEmUsDisplayName = "EastMoney · Fast US Direct (CN)";
// The same Eastmoney hosts as the A-share adapter.
inline constexpr std::string_view kEmUsHistoryBase = kCnEquitiesPresetEndpoint;
inline constexpr std::string_view kEmUsQuoteBase = "https://push2.eastmoney.com";
inline constexpr std::string_view kEmUsSearchBase = "https://searchapi.eastmoney.com";
inline constexpr std::string_view kEmUsSearchToken = "5E1B0C9D2A7F4E6830B9C1D5A2F7E8C4";
inline constexpr double kEmUsRateCapacity = 18;
inline constexpr double kEmUsRatePerSecond = 8;
inline constexpr std::uint64_t kEmUsMaxRows = 5000;
inline constexpr Duration kEmUsPollInterval = std::chrono::seconds(2);
inline constexpr std::size_t kEmUsQuoteChunk = 30;
inline constexpr std::size_t kEmUsSearchLimit = 30;
inline constexpr std::size_t kEmUsListingCacheCap = 2048;
inline constexpr std::string_view kEmUsNoKlineData = "No EastMoney US kline data";
inline constexpr std::string_view kEmUsRowFault = "invalid EastMoney US OHLCV row: ";

// The outside services, the search token and the wall clock an adapter works with.
struct EastmoneyUsConfig {
  std::string history_base = std::string(kEmUsHistoryBase);  // klines, probe; the preset endpoint
  std::string quote_base = std::string(kEmUsQuoteBase);
  std::string search_base = std::string(kEmUsSearchBase);
  std::string search_token = std::string(kEmUsSearchToken);
  std::function<std::int64_t()> now_ms = &now_epoch_ms;
  StreamDriver poll_stream;  // live bars; without it live bars are refused
};

// ---- shared state ----------------------------------------------------------------------

// The secid under which Eastmoney last answered for a symbol.
struct EmUsListingCache {
  std::mutex m;
  std::map<SymbolId, std::string> by_symbol;
};

using EmUsDayPair = std::pair<std::int64_t, std::int64_t>;  // 09:30 New York opens of two trading days

struct EmUsTradingDayLinks {
  std::mutex m;
  std::map<SymbolId, std::set<EmUsDayPair>> by_symbol;
};

// ---- the adapter ------------------------------------------------------------------------

class EastmoneyUsAdapter final : public MarketAdapter,
                                 public HistorySource,
                                 public QuoteFeed,
                                 public LiveBarSource,
                                 public SymbolDirectory,
                                 public TradingSessions {
 public:
  // The registry's instance: three contexts without address, each with its own limiter.
  static std::shared_ptr<EastmoneyUsAdapter> create(EastmoneyUsConfig config = {});

  std::string_view id() const override { return kEmUsProviderId; }
  ProviderDescriptor descriptor() const override;
  std::string_view upstream_key() const override { return kEmUsProviderId; }
  std::string_view source_key() const override { return history_api_.source_key(); }

  // Capabilities.
  const HistorySource* history() const override { return this; }
  const QuoteFeed* quotes() const override { return this; }
  const LiveBarSource* live_bars() const override { return this; }
  const SymbolDirectory* directory() const override { return this; }
  const TradingSessions* sessions() const override { return this; }


  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                         RequestPriority p) const override;
  AsyncMarketResult<Duration> probe_rest(RequestPriority p) const override;

  std::shared_ptr<RateLimiter> rate_limiter() const override { return history_api_.limiter(); }
  std::optional<Duration> rate_limit_wait() const override { return history_api_.limiter()->remaining(); }

  MarketResult<std::shared_ptr<MarketAdapter>> with_settings(std::optional<std::string_view> api_key,
                                                          std::optional<std::string_view> endpoint) const override;

  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request, RequestPriority p) const override;
  AsyncMarketResult<BarPage> fetch_bar_page(HistoryRequest request, RequestPriority p) const override;
  std::uint64_t max_bars_per_request(const Timeframe&) const override { return kEmUsMaxRows; }
  MarketResult<void> check_timeframe(const Timeframe& tf) const override;

  bool trading_days_adjacent(const SymbolId& symbol, std::int64_t first, std::int64_t second) const override;
  std::optional<std::int64_t> next_bar_open(const SymbolId& symbol, const Timeframe& tf,
                                            std::int64_t t) const override;

  AsyncMarketResult<QuoteAnswer> fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const override;
  AsyncMarketResult<StreamHandle> stream_bars(StreamRequest request, EventSink sink) const override;

  // ---- the adapter's own parts ---------------------------------------------------------

  const MarketHttp& history_api() const { return history_api_; }
  const MarketHttp& quote_api() const { return quote_api_; }
  const MarketHttp& search_api() const { return search_api_; }
  std::int64_t now_ms() const { return config_->now_ms(); }
  const EastmoneyUsConfig& config() const { return *config_; }
  std::span<const SymbolInfo> default_symbols() const { return *default_symbols_; }

  // The cached secid of a symbol, if any.
  std::optional<std::string> cached_listing(const SymbolId& symbol) const;
  std::size_t cached_listing_count() const;
  EmUsListingCache& listing_cache() const { return *listing_cache_; }
  EmUsTradingDayLinks& trading_day_links() const { return *trading_day_links_; }

  EastmoneyUsAdapter(MarketHttp history_api, MarketHttp quote_api, MarketHttp search_api,
                     std::shared_ptr<const EastmoneyUsConfig> config,
                     std::shared_ptr<const std::vector<SymbolInfo>> default_symbols,
                     std::shared_ptr<EmUsListingCache> listing_cache);

 private:
  MarketHttp history_api_;
  MarketHttp quote_api_;
  MarketHttp search_api_;
  std::shared_ptr<const EastmoneyUsConfig> config_;
  std::shared_ptr<const std::vector<SymbolInfo>> default_symbols_;
  std::shared_ptr<EmUsListingCache> listing_cache_;
  std::shared_ptr<EmUsTradingDayLinks> trading_day_links_;
};

// ---- listings ------------------------------------------------------------------------------

// The three candidate secids of a symbol, the exchange's market number first, then the
// others in the order 105, 106, 107.
std::array<std::string, 3> em_us_secid_prefix(const SymbolId& symbol);
// Records that Eastmoney answered for the symbol under `secid`. A full cache meeting a
// new symbol is emptied first, all at once.
void remember_em_us_listing(const EastmoneyUsAdapter& adapter, const SymbolId& symbol, std::string secid);
// A secid as a reply may hand it over: 105, 106 or 107, ".", then letters, digits, "_",
// "-" or "." only. Anything else would be written into later request targets.
bool is_em_us_secid(std::string_view text);

// ---- klines ------------------------------------------------------------------------------

// UnsupportedTimeframe("us-eastmoney", tf) for "1s" and custom seconds.
MarketResult<EmKlineCode> em_us_kline_code(const Timeframe& tf);
// "%Y%m%d" of the New York date of `utc_ms`; of `now_ms` when it has none.
std::string format_em_us_date(std::int64_t utc_ms, std::int64_t now_ms);
// The end date and row count a page request asks for.
std::string em_us_end_date(const HistoryRequest& request, const EmKlineCode& code, std::int64_t now_ms);
std::uint64_t em_us_row_count(const HistoryRequest& request, const EmKlineCode& code);

// One kline request's parameters (a constructor: queries are built inside coroutines).
struct EmUsKlineQuery {
  EmUsKlineQuery(MarketHttp http, std::string secid, std::string end_date, std::uint64_t limit, std::uint32_t klt)
      : http(std::move(http)), secid(std::move(secid)), end_date(std::move(end_date)), limit(limit), klt(klt) {}
  MarketHttp http;
  std::string secid;
  std::string end_date;
  std::uint64_t limit = 0;
  std::uint32_t klt = 0;
};

// The rows as bars (sorted, first of equal times kept); Parse "invalid EastMoney US OHLCV
// row: <row>" for the first bad row.
MarketResult<std::vector<Bar>> parse_em_us_kline_row(std::span<const std::string> rows, std::uint32_t klt);
// One request: none when the reply has no rows.
AsyncMarketResult<std::optional<std::vector<Bar>>> request_em_us_klines(EmUsKlineQuery query, RequestPriority p);
AsyncMarketResult<BarPage> fetch_em_us_klines(const EastmoneyUsAdapter& adapter, HistoryRequest request,
                                           RequestPriority p);
AsyncMarketResult<Duration> probe_em_us(const EastmoneyUsAdapter& adapter, RequestPriority p);

// ---- trading-day links -----------------------------------------------------------------------

// The pair of session opens when a weekday lies strictly between the New York dates of two
// neighbouring bars more than a day apart.
std::optional<EmUsDayPair> em_us_day_gap(const Bar& a, const Bar& b);
std::set<EmUsDayPair> confirm_em_us_day_gaps(std::span<const Bar> daily, std::span<const Bar> weekly,
                                             std::span<const EmUsDayPair> pairs);
// Never fails: a failed or empty weekly request records nothing.
rt::Task<void> record_em_us_trading_days(const EastmoneyUsAdapter& adapter, SymbolId symbol, std::string secid,
                                         std::vector<Bar> daily, RequestPriority p);

// ---- search and quotes ------------------------------------------------------------------------

AsyncMarketResult<std::vector<SymbolInfo>> search_em_us_symbols(const EastmoneyUsAdapter& adapter, std::string query,
                                                             std::optional<Market> market, RequestPriority p);
AsyncMarketResult<std::vector<QuotePtr>> fetch_em_us_quotes(const EastmoneyUsAdapter& adapter,
                                                         std::span<const SymbolId> symbols, RequestPriority p);

}  // namespace qx::adapters
