#pragma once
// The US-equities adapter over Yahoo Finance (provider "us-equities"): history from
// the public chart service, with the trading periods each answer reports learned per
// symbol and used to answer the data hub's session questions.
//
//   auto registry_instance = YahooAdapter::create();   // no address yet: REST fails
//   auto configured = registry_instance->with_settings(std::nullopt, std::nullopt);
//   // -> the public chart service; a shared limiter, fresh learned state
//
// The public addresses are parameters only so that tests can stand loopback servers in
// for the services; the adapter compares its base address with the injected chart
// address to decide whether it runs on the public endpoint.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/bridge/bridge.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/market_http.hpp"
#include "qx/adapters/yahoo/yahoo_intervals.hpp"
#include "qx/adapters/yahoo/yahoo_records.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/model/preset_endpoints.hpp"

namespace qx::math {
class DailyReference;
}

namespace qx::adapters {

struct TradeStreamOptions;

inline constexpr std::string_view kYahooProviderId = "us-equities";
inline constexpr std::string_view kYahooDisplayName = "US equities · Yahoo Finance";
inline constexpr std::string_view kYahooPublicBase = kUsEquitiesPresetEndpoint;
inline constexpr std::string_view kYahooStreamerUrl = "wss://streamer.finance.yahoo.com";
inline constexpr double kYahooRateCapacity = 15;
inline constexpr double kYahooRatePerSecond = 5;
inline constexpr std::uint64_t kYahooMaxBars = 5000;
// Yahoo serves minute bars of the last 30 days only, at most seven days to a request;
// a US regular session lasts six and a half hours.
inline constexpr std::int64_t kYahooMinuteLookbackS = 2592000;
inline constexpr std::int64_t kYahooMinuteWindowS = 604800;
inline constexpr std::int64_t kUsSessionS = 23400;

// Milliseconds of the steady clock: ages of cached answers.
std::int64_t steady_now_ms();

// The outside services and the clocks an adapter works with. Tests put loopback
// servers and fixed clocks here; everything else takes the defaults.
struct YahooConfig {
  std::string chart_base = std::string(kYahooPublicBase);  // chart, quote, spark and search
  std::string streamer = std::string(kYahooStreamerUrl);
  std::int64_t (*now_ms)() = &now_epoch_ms;      // wall clock: windows, dates, learned periods
  std::int64_t (*mono_ms)() = &steady_now_ms;    // ages of cached references and logged windows
  std::chrono::milliseconds chart_timeout{25000};
  std::chrono::milliseconds whole_history_timeout{90000};  // "period1=0&" queries
  std::size_t daily_reference_cap = 256;  // symbols whose daily reference stays cached

  // Live data. Bars on any other address than the public one come from the hub's
  // polling driver; the streamer tasks run on `spawn` (without it, on the runtime of
  // the caller of `stream_bars`, and quotes are not streamed). `streamer_options`
  // replaces the streamer session's defaults (clock, back-off, TLS); its address is
  // always `streamer`.
  StreamDriver poll_stream;
  std::function<rt::TaskHandle(rt::Task<void>)> spawn;
  std::shared_ptr<const TradeStreamOptions> streamer_options;
};

struct YahooDailyReferences;
struct YahooRequestLog;

// Per-symbol learned state behind its own mutex, held for one lookup, insert or scan.
struct LearnedTradingPeriods {
  std::mutex m;
  std::map<SymbolId, TradingPeriodMap> by_symbol;
};
struct LearnedOvernightBars {
  std::mutex m;
  std::map<SymbolId, std::map<std::int64_t, Bar>> by_symbol;  // minute start -> bar
};

class YahooAdapter final : public MarketAdapter,
                           public HistorySource,
                           public CorporateActionSource,
                           public DailyReferenceSource,
                           public QuoteFeed,
                           public LiveBarSource,
                           public WebSocketProbe,
                           public SymbolDirectory,
                           public TradingSessions {
 public:
  // The registry's instance: no base address and no key, source key "us-equities".
  static std::shared_ptr<YahooAdapter> create(YahooConfig config = {});
  // On the public chart address without a key. Stops the program with "Yahoo public
  // endpoint" when that address does not pass the address check.
  static std::shared_ptr<YahooAdapter> create_public(YahooConfig config = {});

  // Identity and keys.
  std::string_view id() const override { return kYahooProviderId; }
  ProviderDescriptor descriptor() const override;
  std::string_view upstream_key() const override { return kYahooProviderId; }
  std::string_view source_key() const override { return transport_.source_key(); }

  // Capabilities.
  const HistorySource* history() const override { return this; }
  const CorporateActionSource* corporate_actions() const override { return this; }
  const DailyReferenceSource* daily_reference() const override { return this; }
  const QuoteFeed* quotes() const override { return this; }
  const LiveBarSource* live_bars() const override { return this; }
  const WebSocketProbe* websocket_probe() const override { return this; }
  const SymbolDirectory* directory() const override { return this; }
  const TradingSessions* sessions() const override { return this; }


  // Symbol catalog and health (see yahoo_search.hpp and yahoo_probes.hpp).
  AsyncMarketResult<std::vector<SymbolInfo>> load_symbol_directory(RequestPriority p) const override;
  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                         RequestPriority p) const override;
  AsyncMarketResult<Duration> probe_websocket() const override;
  AsyncMarketResult<Duration> probe_rest(RequestPriority p) const override;

  std::shared_ptr<RateLimiter> rate_limiter() const override { return transport_.limiter(); }
  std::optional<Duration> rate_limit_wait() const override { return transport_.limiter()->remaining(); }

  // No endpoint: the public chart address. An address the check refuses is answered
  // unchanged. The new instance shares limiter and client, never learned state.
  MarketResult<std::shared_ptr<MarketAdapter>> with_settings(std::optional<std::string_view> api_key,
                                                          std::optional<std::string_view> endpoint) const override;

  // History: one chart window per page (see yahoo_history.hpp).
  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request, RequestPriority p) const override;
  AsyncMarketResult<BarPage> fetch_bar_page(HistoryRequest request, RequestPriority p) const override;
  std::uint64_t max_bars_per_request(const Timeframe& tf) const override { return yahoo_max_bars_per_request(tf); }
  std::uint64_t history_fetch_limit(const Timeframe& tf, std::uint64_t count) const override {
    return yahoo_history_fetch_limit(tf, count);
  }
  MarketResult<void> check_timeframe(const Timeframe& tf) const override;
  // "start" before the listing's first daily bar, "retention" beyond what the chart
  // service keeps of the timeframe's interval.
  std::optional<std::string_view> history_edge_notice(const SymbolId& symbol, const Timeframe& tf,
                                                      std::int64_t time) const override;
  // 1m: drops the symbol's logged minute windows; other timeframes keep nothing.
  void forget_symbol_state(const SymbolId& symbol, const Timeframe& tf) const override;

  // Daily reference and corporate actions.
  // The cached reference's daily bars (no request, age not checked); the pointer is
  // the same while the reference is.
  std::shared_ptr<const std::vector<Bar>> daily_bars_for(const SymbolId& symbol) const override;
  AsyncMarketResult<std::vector<CorporateAction>> fetch_corporate_actions(SymbolId symbol,
                                                                       RequestPriority p) const override;

  // Sessions and hours.
  std::optional<std::int64_t> next_bar_open(const SymbolId& symbol, const Timeframe& tf,
                                            std::int64_t t) const override;
  bool has_session_calendar() const override { return uses_public_endpoint(); }
  // Always answers: the learned periods starting in [from - 1 day, to] that end after
  // `from`, ascending (empty when the symbol has learned nothing).
  std::optional<std::vector<SessionSpan>> session_calendar(const SymbolId& symbol, std::int64_t from,
                                                           std::int64_t to) const override;
  SessionKind session_kind_at(const SymbolId& symbol, std::int64_t t) const override;
  bool supports_extended_hours() const override { return true; }
  bool extended_volume_incomplete() const override { return true; }
  bool marks_extended_volume_incomplete() const override { return uses_public_endpoint(); }

  // Live data. Quotes: see yahoo_quotes.hpp; streamed bars and quotes: yahoo_live.hpp.
  Timeframe stream_timeframe(const Timeframe& requested, const Timeframe&) const override { return requested; }
  AsyncMarketResult<QuoteAnswer> fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const override;
  AsyncMarketResult<StreamHandle> stream_bars(StreamRequest request, EventSink sink) const override;
  QuoteStreamStart stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const override;

  // ---- the adapter's own operations -------------------------------------------------

  // A base address equal to the public chart address byte for byte, and no key.
  bool uses_public_endpoint() const;

  // Stores the first result's periods for the symbol (trimming what it holds to the
  // retention) and answers that result's own periods.
  TradingPeriodMap learn_trading_periods(const SymbolId& symbol, std::span<const YahooChartResult> results) const;

  // Records a price seen at `t` in an overnight window as a one-minute bar.
  void note_day_value(const SymbolId& symbol, std::int64_t t, double price, double volume) const;

  // Lays the overnight bars recorded for the symbol over one chart page of an
  // intraday timeframe: a live overnight print from the answer's full-day price, then
  // the recorded minutes folded into the page's buckets where the page has no bar.
  void overlay_overnight_bars(const SymbolId& symbol, const Timeframe& tf, std::span<const YahooChartResult> results,
                              std::vector<Bar>& bars, std::optional<std::int64_t>& newest_ms,
                              TradingPeriodMap& page_periods, std::int64_t from, std::int64_t to,
                              std::optional<std::int64_t> request_end, std::int64_t now) const;

  // A copy of the symbol's learned periods and overnight bars (empty when none).
  TradingPeriodMap learned_periods(const SymbolId& symbol) const;
  std::map<std::int64_t, Bar> overnight_bars(const SymbolId& symbol) const;

  // The cached daily reference of the symbol, none before the first fetch.
  std::shared_ptr<const math::DailyReference> cached_daily_reference(const SymbolId& symbol) const;
  const std::shared_ptr<YahooDailyReferences>& daily_references() const { return daily_references_; }
  const std::shared_ptr<YahooRequestLog>& request_log() const { return request_log_; }

  const MarketHttp& transport() const { return transport_; }
  const YahooConfig& config() const { return *config_; }
  std::span<const SymbolInfo> default_symbols() const { return default_symbols_; }
  // Unix seconds before which the quote service is skipped; 0 at creation.
  const std::shared_ptr<std::atomic<std::int64_t>>& quote_service_paused_until() const { return quote_pause_; }

  YahooAdapter(MarketHttp transport, std::shared_ptr<const YahooConfig> config,
               std::vector<SymbolInfo> default_symbols);

 private:
  MarketHttp transport_;
  std::shared_ptr<const YahooConfig> config_;
  std::vector<SymbolInfo> default_symbols_;
  std::shared_ptr<LearnedTradingPeriods> trading_periods_;
  std::shared_ptr<LearnedOvernightBars> overnight_bars_;
  std::shared_ptr<std::atomic<std::int64_t>> quote_pause_;
  std::shared_ptr<YahooDailyReferences> daily_references_;
  std::shared_ptr<YahooRequestLog> request_log_;
};

}  // namespace qx::adapters
