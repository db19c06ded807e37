#pragma once
// The records that travel between the data hub and a market-data source: results,
// pages, session spans, stream handles and sinks.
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

// What one quote request learnt of its symbols. The request fails as a whole when the
// source could not answer at all (not reached, too slow, refusing for load). A symbol
// whose own answer was not data (a source asked symbol by symbol answering that one
// "HTTP 500", or with a reply of the wrong shape) is named in `failed` instead, and the
// other symbols keep their quotes. A symbol the source says it does not serve is in
// neither list.
struct QuoteAnswer {
  std::vector<QuotePtr> quotes;
  std::vector<std::pair<SymbolId, MarketError>> failed;
  // Whether an answer of the source read, an empty list included: what tells that the
  // source is live. False when every answer failed or said "not served", and when
  // nothing was asked.
  bool read = true;
};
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

}  // namespace qx::adapters
