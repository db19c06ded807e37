#pragma once
// The China A-share adapter over Eastmoney (provider "cn-equities", exchanges SSE, SZSE
// and BSE): klines with forward- and backward-adjusted variants, adjusted one-minute
// bars through a minute price reference, batch quotes, symbol search, trading-day links
// confirmed by weekly volumes, and the drawing price-basis history.
//
//   auto registered = EastmoneyCnAdapter::create();          // no address: requests fail
//   auto working = registered->with_settings(std::nullopt, std::nullopt);
//   // -> history, quote and search hosts of Eastmoney; one shared limiter
//   auto qfq = (*working)->adjusted_variant(AdjustmentMode::QFQ);   // current until Shanghai midnight
//
// The public addresses and the wall clock are parameters only so that tests can stand
// loopback servers and a fixed clock in for the services. Live bars come from the hub's
// polling driver, handed in with the configuration.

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
#include "qx/model/drawing.hpp"
#include "qx/model/preset_endpoints.hpp"

namespace qx::adapters {

inline constexpr std::string_view kEmCnDisplayName = "A shares · Custom API";
inline constexpr std::string_view kEmCnHistoryBase = kCnEquitiesPresetEndpoint;
inline constexpr std::string_view kEmCnQuoteBase = "https://push2.eastmoney.com";
inline constexpr std::string_view kEmCnSearchBase = "https://searchapi.eastmoney.com";
inline constexpr double kEmCnRateCapacity = 15;
inline constexpr double kEmCnRatePerSecond = 6;
inline constexpr Duration kEmCnPollInterval = std::chrono::seconds(4);
inline constexpr std::size_t kEmCnQuoteChunk = 30;
inline constexpr std::size_t kEmCnSearchLimit = 30;
inline constexpr std::string_view kEmCnNoQuoteData = "No EastMoney quote data";
inline constexpr std::string_view kEmCnDrawingHistoryUnverified = "Cannot verify the native A-share drawing price history";

// The outside services and the wall clock an adapter works with.
struct EastmoneyCnConfig {
  std::string history_base = std::string(kEmCnHistoryBase);  // klines, probe; the preset endpoint
  std::string quote_base = std::string(kEmCnQuoteBase);
  std::string search_base = std::string(kEmCnSearchBase);
  std::function<std::int64_t()> now_ms = &now_epoch_ms;
  StreamDriver poll_stream;  // live bars; without it live bars are refused
};

MarketMeta cn_market_meta();
// The 30 well-known A-share listings, in table order (SSE:000001 and SZSE:000001 both).
std::vector<SymbolInfo> cn_default_symbol_infos();

// ---- shared state ----------------------------------------------------------------------

// Native to adjusted prices of one session day, in ticks of the native reply's precision.
struct MinutePriceReference {
  double scale = 100;                          // 10^decimals
  std::map<std::int64_t, std::int64_t> points;  // native ticks -> adjusted ticks
  double slope = 1;
  double offset = 0;
};

struct MinuteReferenceKey {
  std::string secid;
  std::uint8_t fqt = 0;
  std::int64_t day = 0;    // the session day's "1d" bucket start
  ShanghaiDate made_on;    // never reused on another calendar date
  auto operator<=>(const MinuteReferenceKey&) const = default;
};

struct MinuteReferenceStore {
  struct Entry {
    std::int64_t stored_at_s = 0;
    std::shared_ptr<const MinutePriceReference> reference;
  };
  std::mutex m;
  std::map<MinuteReferenceKey, Entry> entries;
};

struct QuoteTimeStore {
  std::mutex m;
  std::map<SymbolId, std::pair<std::int64_t, std::int64_t>> by_symbol;  // (stored at, quote time)
};

using DayPair = std::pair<std::int64_t, std::int64_t>;  // (earlier session day, later session day)

struct TradingDayLinks {
  std::mutex m;
  std::map<SymbolId, std::set<DayPair>> by_symbol;
};

struct EmVariantStamp {
  std::string key;
  ShanghaiDate date;
  std::uint8_t fqt = 0;
};

// ---- the adapter ------------------------------------------------------------------------

class EastmoneyCnAdapter final : public MarketAdapter,
                                 public HistorySource,
                                 public PriceAdjustment,
                                 public QuoteFeed,
                                 public LiveBarSource,
                                 public SymbolDirectory,
                                 public TradingSessions {
 public:
  // The registry's instance: three contexts without address, each with its own limiter.
  static std::shared_ptr<EastmoneyCnAdapter> create(EastmoneyCnConfig config = {});

  std::string_view id() const override { return kEmCnProviderId; }
  ProviderDescriptor descriptor() const override;
  std::string_view upstream_key() const override { return kEmCnProviderId; }
  std::string_view source_key() const override;

  // Capabilities.
  const HistorySource* history() const override { return this; }
  const PriceAdjustment* adjustment() const override { return this; }
  const QuoteFeed* quotes() const override { return this; }
  const LiveBarSource* live_bars() const override { return this; }
  const SymbolDirectory* directory() const override { return this; }
  const TradingSessions* sessions() const override { return this; }


  AsyncMarketResult<std::vector<SymbolInfo>> load_symbol_directory(RequestPriority p) const override;
  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                         RequestPriority p) const override;
  AsyncMarketResult<Duration> probe_rest(RequestPriority p) const override;

  std::shared_ptr<RateLimiter> rate_limiter() const override { return history_api_.limiter(); }
  std::optional<Duration> rate_limit_wait() const override { return history_api_.limiter()->remaining(); }

  MarketResult<std::shared_ptr<MarketAdapter>> with_settings(std::optional<std::string_view> api_key,
                                                          std::optional<std::string_view> endpoint) const override;

  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request, RequestPriority p) const override;
  AsyncMarketResult<BarPage> fetch_bar_page(HistoryRequest request, RequestPriority p) const override;
  std::uint64_t max_bars_per_request(const Timeframe&) const override { return kEmCnMaxRows; }
  MarketResult<void> check_timeframe(const Timeframe& tf) const override;

  std::shared_ptr<const MarketAdapter> adjusted_variant(AdjustmentMode mode) const override;
  bool adjusted_variant_current() const override;
  AsyncMarketResult<std::optional<DrawingBasisHistory>> verify_native_price_history(SymbolId symbol,
                                                                                 RequestPriority p) const override;
  bool trading_days_adjacent(const SymbolId& symbol, std::int64_t first, std::int64_t second) const override;

  std::optional<std::int64_t> next_bar_open(const SymbolId& symbol, const Timeframe& tf,
                                            std::int64_t t) const override;

  Timeframe stream_timeframe(const Timeframe& requested, const Timeframe&) const override { return requested; }
  AsyncMarketResult<QuoteAnswer> fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const override;
  AsyncMarketResult<StreamHandle> stream_bars(StreamRequest request, EventSink sink) const override;

  // ---- the adapter's own parts ---------------------------------------------------------

  const MarketHttp& history_api() const { return history_api_; }
  const MarketHttp& search_api() const { return search_api_; }
  const MarketHttp& quote_api() const { return quote_api_; }
  const std::optional<EmVariantStamp>& variant_stamp() const { return stamp_; }
  // The adjustment code of every kline request: the stamp's, 0 without one.
  std::uint8_t fqt() const { return stamp_ ? stamp_->fqt : 0; }
  std::int64_t now_ms() const { return config_->now_ms(); }
  const EastmoneyCnConfig& config() const { return *config_; }
  std::span<const SymbolInfo> default_symbols() const { return *default_symbols_; }

  MinuteReferenceStore& minute_references() const { return *minute_references_; }
  QuoteTimeStore& quote_times() const { return *quote_times_; }
  TradingDayLinks& trading_day_links() const { return *trading_day_links_; }

  EastmoneyCnAdapter(MarketHttp history_api, MarketHttp search_api, MarketHttp quote_api,
                     std::shared_ptr<const EastmoneyCnConfig> config,
                     std::shared_ptr<const std::vector<SymbolInfo>> default_symbols);

 private:
  MarketHttp history_api_;
  MarketHttp search_api_;
  MarketHttp quote_api_;
  std::optional<EmVariantStamp> stamp_;
  std::shared_ptr<const EastmoneyCnConfig> config_;
  std::shared_ptr<const std::vector<SymbolInfo>> default_symbols_;
  std::shared_ptr<MinuteReferenceStore> minute_references_;
  std::shared_ptr<QuoteTimeStore> quote_times_;
  std::shared_ptr<TradingDayLinks> trading_day_links_;
};

// ---- adjusted klines and the minute price reference --------------------------------------

// Klines at the adapter's adjustment; adjusted one-minute bars are fetched native and
// converted day by day through the minute price reference.
AsyncMarketResult<EmKlineAnswer> fetch_em_cn_adjusted_klines(const EastmoneyCnAdapter& adapter, std::string secid,
                                                          std::string end_date, std::uint64_t rows,
                                                          std::uint32_t klt, RequestPriority p);
// The adjusted price of a native one; Parse "Waiting for ..." outside the points' span.
MarketResult<double> minute_reference_price(const MinutePriceReference& reference, double price);
MarketResult<Bar> apply_minute_reference(const MinutePriceReference& reference, const Bar& bar);
// Removes every entry stored 60 s or more before `now_s`.
void prune_stale_entries(std::map<MinuteReferenceKey, MinuteReferenceStore::Entry>& entries, std::int64_t now_s);
// The reference from matching native and adjusted bars of session day `day` (5-minute
// bars, then an optional daily pair); Parse "No consistent native reference ..." when
// they contradict each other or give no point.
MarketResult<MinutePriceReference> build_minute_reference(std::span<const Bar> native5, std::span<const Bar> adjusted5,
                                                       std::optional<std::pair<Bar, Bar>> daily, std::int64_t day,
                                                       std::uint32_t decimals);

// ---- history ---------------------------------------------------------------------------

AsyncMarketResult<BarPage> fetch_em_cn_klines(const EastmoneyCnAdapter& adapter, HistoryRequest request,
                                           RequestPriority p);

// ---- trading-day records -----------------------------------------------------------------

std::optional<DayPair> em_cn_day_gap(const Bar& a, const Bar& b);
std::vector<DayPair> collect_em_cn_day_gaps(std::span<const Bar> bars);
std::set<DayPair> weekly_volume_confirmed_gaps(std::span<const Bar> daily, std::span<const Bar> weekly,
                                               std::span<const DayPair> gaps);
// Never fails: a failed request records nothing.
rt::Task<void> record_em_cn_trading_days(const EastmoneyCnAdapter& adapter, SymbolId symbol, std::string secid,
                                         std::vector<Bar> daily, RequestPriority p);
// The gaps of intraday bars that the records do not know yet, confirmed through one daily
// request and the recording above.
rt::Task<void> record_em_cn_intraday_gaps(const EastmoneyCnAdapter& adapter, SymbolId symbol, std::string secid,
                                          std::span<const Bar> bars, RequestPriority p);

// ---- quotes, probe, search ---------------------------------------------------------------

AsyncMarketResult<std::vector<QuotePtr>> fetch_em_cn_quotes(const EastmoneyCnAdapter& adapter,
                                                         std::span<const SymbolId> symbols, RequestPriority p);
AsyncMarketResult<Duration> probe_em_cn(const EastmoneyCnAdapter& adapter, RequestPriority p);
AsyncMarketResult<std::vector<SymbolInfo>> search_em_cn_symbols(const EastmoneyCnAdapter& adapter, std::string query,
                                                             std::optional<Market> market, RequestPriority p);
AsyncMarketResult<std::vector<SymbolInfo>> load_em_cn_directory(const EastmoneyCnAdapter& adapter, RequestPriority p);

// ---- drawing price-basis history ---------------------------------------------------------

// A rule y ≈ x × scale + offset within `tolerance` over every pair, or none.
std::optional<DrawingPriceBasis> fit_linear_price_basis(std::span<const std::pair<double, double>> pairs,
                                                        double tolerance);
AsyncMarketResult<DrawingBasisHistory> verify_em_cn_drawing_history(const EastmoneyCnAdapter& adapter, SymbolId symbol,
                                                                 RequestPriority p);

// ---- running requests together -------------------------------------------------------------

// Runs the requests at once on the awaiting task; all answers in order, or the first error
// reported, the others then being cancelled.
AsyncMarketResult<std::vector<EmKlineAnswer>> em_cn_try_join(std::vector<EmCnKlineQuery> queries, RequestPriority p);

}  // namespace qx::adapters
