#pragma once
// The one interface through which the data hub talks to a market-data source: its
// identity, settings and rate limits, and the capabilities it really has. Each
// capability answers null when the provider lacks it; the hub asks before it calls.
//
//   auto page = co_await adapters::fetch_history(*adapter, request, p);   // sorted, cut to the request
//   adapters::calendar_of(*adapter).session_kind_at(symbol, t);   // fixed hours without one

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "qx/adapters/capabilities/corporate_action_source.hpp"
#include "qx/adapters/capabilities/daily_reference_source.hpp"
#include "qx/adapters/capabilities/history_source.hpp"
#include "qx/adapters/capabilities/live_bar_source.hpp"
#include "qx/adapters/capabilities/price_adjustment.hpp"
#include "qx/adapters/capabilities/quote_feed.hpp"
#include "qx/adapters/capabilities/trading_sessions.hpp"
#include "qx/adapters/capabilities/symbol_directory.hpp"
#include "qx/adapters/capabilities/websocket_probe.hpp"
#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

class MarketAdapter : public std::enable_shared_from_this<MarketAdapter> {
 public:
  virtual ~MarketAdapter() = default;

  // Identity and keys.
  virtual std::string_view id() const = 0;
  virtual ProviderDescriptor descriptor() const = 0;
  virtual std::string_view upstream_key() const { return id(); }
  virtual std::string_view source_key() const = 0;

  // Default: the time one directory load takes.
  virtual AsyncMarketResult<Duration> probe_rest(RequestPriority p = RequestPriority::High) const;

  // Rate limiting.
  virtual std::shared_ptr<RateLimiter> rate_limiter() const { return nullptr; }
  virtual std::optional<Duration> rate_limit_wait() const = 0;

  // Settings.
  virtual MarketResult<std::shared_ptr<MarketAdapter>> with_settings(std::optional<std::string_view> api_key,
                                                                  std::optional<std::string_view> endpoint) const = 0;
  virtual MarketResult<void> update_settings(std::optional<std::string_view> api_key,
                                          std::optional<std::string_view> endpoint) {
    return {};
  }

  // Capabilities: this adapter in the capability's role, or null.
  virtual const HistorySource* history() const { return nullptr; }
  virtual const CorporateActionSource* corporate_actions() const { return nullptr; }
  virtual const PriceAdjustment* adjustment() const { return nullptr; }
  virtual const DailyReferenceSource* daily_reference() const { return nullptr; }
  virtual const QuoteFeed* quotes() const { return nullptr; }
  virtual const LiveBarSource* live_bars() const { return nullptr; }
  virtual const WebSocketProbe* websocket_probe() const { return nullptr; }
  virtual const SymbolDirectory* directory() const { return nullptr; }
  virtual const TradingSessions* sessions() const { return nullptr; }
};

// ---- answers of an adapter with or without a capability ---------------------------------

// The adapter's calendar, else the market's fixed hours.
const TradingSessions& calendar_of(const MarketAdapter& adapter);
// The adapter's copy for the adjustment; none without price adjustment.
std::shared_ptr<const MarketAdapter> adjusted_variant(const MarketAdapter& adapter, AdjustmentMode mode);
// True unless the adapter is an adjusted copy that went stale.
bool adjusted_variant_current(const MarketAdapter& adapter);
// The adapter's held daily bars of the symbol; none without a daily reference.
std::shared_ptr<const std::vector<Bar>> daily_bars_for(const MarketAdapter& adapter, const SymbolId& symbol);
// The history's page size for the timeframe; the descriptor's figure (at least 1) without.
std::uint64_t max_bars_per_request(const MarketAdapter& adapter, const Timeframe& tf);
// Drops what the history learned of the symbol's timeframe; nothing without history.
void forget_symbol_state(const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf);
// True when the adapter streams live bars over a WebSocket.
bool supports_websocket(const MarketAdapter& adapter);
// The history's verdict on the timeframe; UnsupportedTimeframe without history.
MarketResult<void> check_timeframe(const MarketAdapter& adapter, const Timeframe& tf);
// InvalidConfig "<id>: no <what>", for a call the adapter has no capability for.
MarketError missing_capability(const MarketAdapter& adapter, std::string_view what);

// The capability's call, or its answer without the capability: history and live bars
// fail with missing_capability; corporate actions, quotes and the native price check
// answer empty; a quote stream does not start; the live timeframe is the base.
//
// Bars leave the adapters here, and only here, in one form that nobody above repeats:
// ascending, one bar per time (the first the provider gave), none before the request's
// start or after its end, none failing `Bar::is_valid` (a WARN line names how many),
// and at most `limit` of them: the oldest when the request has a start, else the
// newest. A page's newest_time and closed flags stay as the provider reported them.
AsyncMarketResult<std::vector<Bar>> fetch_bars(const MarketAdapter& adapter, HistoryRequest request,
                                            RequestPriority p);
AsyncMarketResult<BarPage> fetch_bar_page(const MarketAdapter& adapter, HistoryRequest request, RequestPriority p);
AsyncMarketResult<HistoryPage> fetch_history(const MarketAdapter& adapter, HistoryRequest request, RequestPriority p);
AsyncMarketResult<std::vector<CorporateAction>> fetch_corporate_actions(const MarketAdapter& adapter, SymbolId symbol,
                                                                     RequestPriority p);
AsyncMarketResult<std::optional<DrawingBasisHistory>> verify_native_price_history(const MarketAdapter& adapter,
                                                                               SymbolId symbol, RequestPriority p);
// An adapter without quotes answers none, and nothing read.
AsyncMarketResult<QuoteAnswer> fetch_quotes(const MarketAdapter& adapter, std::vector<SymbolId> symbols,
                                            RequestPriority p);
QuoteStreamStart stream_quotes(const MarketAdapter& adapter, std::vector<SymbolId> symbols, QuoteSink sink);
AsyncMarketResult<StreamHandle> stream_bars(const MarketAdapter& adapter, StreamRequest request, EventSink sink);
Timeframe stream_timeframe(const MarketAdapter& adapter, const Timeframe& requested, const Timeframe& base);
// Without a probe: InvalidConfig "No WebSocket health endpoint", without I/O.
AsyncMarketResult<Duration> probe_websocket(const MarketAdapter& adapter);

// A task that answers at once, for a call the adapter has no capability for.
template <class T>
AsyncMarketResult<T> answer_now(MarketResult<T> answer) {
  co_return answer;
}

}  // namespace qx::adapters
