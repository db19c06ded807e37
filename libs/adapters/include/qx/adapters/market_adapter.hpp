#pragma once
// The one interface through which the data hub talks to a market-data source. Most
// operations have a default that an adapter keeps unless it knows better.
//
// Asynchronous operations are coroutines; the request class of the caller is passed
// explicitly (High when the caller names none) and travels down to the requests.
// Quotes travel as shared immutable records, so a broadcast to many receivers copies
// pointers, not records.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/adapters/market_error.hpp"
#include "qx/adapters/transport/rate_limiter.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/history_request.hpp"
#include "qx/model/session.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/symbol_info.hpp"
#include "qx/runtime/task_handle.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"

namespace qx {
struct QuoteSnapshot;
}

namespace qx::adapters {

template <class T>
using MarketResult = tl::expected<T, MarketError>;
template <class T>
using AsyncMarketResult = rt::Task<MarketResult<T>>;

struct ProviderDescriptor {
  std::string id;
  std::string display_name;
  std::vector<Market> markets;
  std::optional<std::string> preset_endpoint;
  std::uint64_t max_bars_per_request = 0;
  double rate_capacity = 0;
  double rate_per_second = 0;
  bool supports_websocket = false;
  bool requires_api_key = false;
  bool supports_endpoint_config = false;

  bool operator==(const ProviderDescriptor&) const = default;
};

struct BarPage {
  std::vector<Bar> bars;
  std::optional<std::int64_t> newest_time;  // the largest bar time, not the last element's
};

struct HistoryPage {
  std::optional<std::int64_t> newest_time;
  std::vector<Bar> bars;
  std::map<std::int64_t, std::uint8_t> bar_closed;  // nonzero: the provider reports the bar closed
};

struct SessionSpan {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  SessionKind kind = SessionKind::REGULAR;
  bool operator==(const SessionSpan&) const = default;
};

enum class CatalogMode : std::uint8_t { Directory = 0, SearchCache = 1, Live = 2 };

// A running stream task; cancelling it (or dropping the last copy) ends the task.
class StreamHandle {
 public:
  StreamHandle() = default;
  explicit StreamHandle(rt::TaskHandle task) : task_(std::make_shared<rt::TaskHandle>(std::move(task))) {}
  void cancel() {
    if (task_) task_->cancel();
  }
  bool finished() const { return !task_ || task_->finished(); }

 private:
  std::shared_ptr<rt::TaskHandle> task_;
};

struct StreamRequest {
  SymbolId symbol;
  Timeframe timeframe;
};

using QuotePtr = std::shared_ptr<const QuoteSnapshot>;
// The hub's sender for one chunk of live quotes (room for 256 messages).
using QuoteSink = rt::BroadcastSender<QuotePtr>;
// The sending end of the bounded channel of one live bar stream.
using EventSink = rt::ChannelSender<StreamEvent>;

// Started with the handle of the running quote stream, or not supported (no handle).
struct QuoteStreamStart {
  std::optional<StreamHandle> handle;
  bool started() const { return handle.has_value(); }
};

inline constexpr Duration kDefaultSearchTimeout = std::chrono::milliseconds(2500);

class MarketAdapter : public std::enable_shared_from_this<MarketAdapter> {
 public:
  virtual ~MarketAdapter() = default;

  // Identity and keys.
  virtual std::string_view id() const = 0;
  virtual ProviderDescriptor descriptor() const = 0;
  virtual std::string_view upstream_key() const { return id(); }
  virtual std::string_view source_key() const = 0;

  // Symbol catalog.
  virtual CatalogMode catalog_mode() const { return CatalogMode::SearchCache; }
  virtual bool allows_empty_directory() const { return false; }
  virtual std::span<const SymbolInfo> seed_symbols() const { return {}; }
  // Default: one search with the empty query and no market filter.
  virtual AsyncMarketResult<std::vector<SymbolInfo>> load_symbol_directory(RequestPriority p = RequestPriority::High) const;
  virtual AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                                 RequestPriority p = RequestPriority::High) const = 0;
  virtual Duration search_timeout() const { return kDefaultSearchTimeout; }

  // Connection health.
  // Default: InvalidConfig "No WebSocket health endpoint", without I/O.
  virtual AsyncMarketResult<Duration> probe_websocket() const;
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

  // History.
  virtual AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request,
                                                      RequestPriority p = RequestPriority::High) const = 0;
  // Default: fetch_bars and the largest bar time.
  virtual AsyncMarketResult<BarPage> fetch_bar_page(HistoryRequest request, RequestPriority p = RequestPriority::High) const;
  // Default: fetch_bar_page repackaged with an empty bar_closed.
  virtual AsyncMarketResult<HistoryPage> fetch_history(HistoryRequest request,
                                                    RequestPriority p = RequestPriority::High) const;
  virtual std::optional<std::string_view> history_edge_notice(const SymbolId&, const Timeframe&, std::int64_t) const {
    return std::nullopt;
  }
  // Default: the descriptor's figure, at least 1.
  virtual std::uint64_t max_bars_per_request(const Timeframe& tf) const;
  virtual void forget_symbol_state(const SymbolId&, const Timeframe&) const {}
  virtual std::uint64_t history_fetch_limit(const Timeframe&, std::uint64_t count) const { return count; }
  virtual MarketResult<void> check_timeframe(const Timeframe&) const { return {}; }

  // Price adjustment and daily reference.
  virtual std::shared_ptr<const MarketAdapter> adjusted_variant(AdjustmentMode) const { return nullptr; }
  virtual bool adjusted_variant_current() const { return true; }
  // Default: no history, at once.
  virtual AsyncMarketResult<std::optional<DrawingBasisHistory>> verify_native_price_history(
      SymbolId symbol, RequestPriority p = RequestPriority::High) const;
  virtual bool uses_daily_reference() const { return false; }
  virtual std::shared_ptr<const std::vector<Bar>> daily_bars_for(const SymbolId&) const { return nullptr; }
  virtual bool trading_days_adjacent(const SymbolId&, std::int64_t, std::int64_t) const { return false; }
  virtual AsyncMarketResult<std::vector<CorporateAction>> fetch_corporate_actions(
      SymbolId symbol, RequestPriority p = RequestPriority::High) const;

  // Sessions and hours.
  virtual bool uses_utc_day() const { return true; }
  virtual std::optional<std::int64_t> next_bar_open(const SymbolId&, const Timeframe&, std::int64_t) const {
    return std::nullopt;
  }
  virtual bool has_session_calendar() const { return false; }
  virtual std::optional<std::vector<SessionSpan>> session_calendar(const SymbolId&, std::int64_t, std::int64_t) const {
    return std::nullopt;
  }
  // Default: the market's fixed trading hours.
  virtual SessionKind session_kind_at(const SymbolId& symbol, std::int64_t time) const;
  virtual bool supports_extended_hours() const { return false; }
  virtual bool extended_volume_incomplete() const { return false; }
  virtual bool marks_extended_volume_incomplete() const { return false; }

  // Live data.
  virtual bool supports_websocket() const { return true; }
  virtual Timeframe stream_timeframe(const Timeframe& requested, const Timeframe& base) const { return base; }
  // Default: not supported; the sink is released, so its receivers see the close.
  virtual QuoteStreamStart stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const { return {}; }
  // Default: no quotes.
  virtual AsyncMarketResult<std::vector<QuotePtr>> fetch_quotes(std::vector<SymbolId> symbols,
                                                             RequestPriority p = RequestPriority::High) const;
  virtual AsyncMarketResult<StreamHandle> stream_bars(StreamRequest request, EventSink sink) const = 0;
};

}  // namespace qx::adapters
