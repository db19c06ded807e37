/*
 * Gives callers one set of free functions over a market adapter whose abilities are optional
 * parts, each reached through an accessor that may return null. A call goes to the part when it
 * exists; otherwise it ends in a `missing_capability` error or another refusal, or in a neutral
 * answer such as an empty list, depending on whether the caller can go on without it. Bars fetched
 * through these functions also pass through `normalized_page`, which calling a `HistorySource`
 * directly skips. The member functions here build richer answers from simpler ones: a history page
 * from a bar page, and a bar page from plain bars.
 */
#include "qx/adapters/market_adapter.hpp"

#include <algorithm>
#include <string>

#include "qx/adapters/helpers.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace {

// A provider's page in the one form the rest of the program relies on: ascending
// (stable), the first of equal times kept, nothing before the request's start or after
// its end, bars failing `Bar::is_valid` dropped (`drop_invalid_bars`), then cut to
// `limit`. A request with a start reads forward from it and keeps the oldest bars; any
// other reads back from its end (or now) and keeps the newest. This is the one place
// that puts a page in that form: nobody above it sorts or de-duplicates again.
std::vector<Bar> normalized_page(std::vector<Bar> bars, const HistoryRequest& request, std::string_view source_key) {
  // Sorting has to come first, because both cuts below are binary searches.
  sort_unique_by_time(bars);
  // Both bounds are inclusive: `upper_bound` keeps a bar exactly at the end, and `lower_bound`
  // keeps one exactly at the start.
  if (request.end) {
    bars.erase(std::upper_bound(bars.begin(), bars.end(), *request.end,
                                [](std::int64_t t, const Bar& b) { return t < b.time; }),
               bars.end());
  }
  if (request.start) {
    bars.erase(bars.begin(), std::lower_bound(bars.begin(), bars.end(), *request.start,
                                              [](const Bar& b, std::int64_t t) { return b.time < t; }));
  }
  // Runs before the limit is applied, so an invalid bar cannot take the place of a good one.
  drop_invalid_bars(bars, source_key, request.symbol.to_string(), request.timeframe.code());
  if (bars.size() > request.limit) {
    // With five bars and a limit of 3, a request with a start keeps the first three and any other
    // keeps the last three.
    const auto extra = static_cast<std::ptrdiff_t>(bars.size() - request.limit);
    if (request.start) {
      bars.erase(bars.end() - extra, bars.end());
    } else {
      bars.erase(bars.begin(), bars.begin() + extra);
    }
  }
  return bars;
}

// The adapter is the caller's: it outlives the call, as the history it answers from does.
AsyncMarketResult<std::vector<Bar>> normalized_bars(const MarketAdapter& adapter, const HistorySource& history,
                                                    HistoryRequest request, RequestPriority p) {
  // `request` is passed without a move because its bounds and limit are needed again after the
  // await.
  auto bars = co_await history.fetch_bars(request, p);
  if (!bars) co_return tl::unexpected(std::move(bars.error()));
  co_return normalized_page(std::move(*bars), request, adapter.source_key());
}

// Either page kind (BarPage, HistoryPage). The page's newest time stays the provider's:
// it may lie past the request's end or on a bar dropped here, and still tells how far
// the provider's data reaches.
template <class Page>
AsyncMarketResult<Page> normalized_page_of(const MarketAdapter& adapter, AsyncMarketResult<Page> fetch,
                                           HistoryRequest request) {
  auto page = co_await std::move(fetch);
  if (!page) co_return tl::unexpected(std::move(page.error()));
  page->bars = normalized_page(std::move(page->bars), request, adapter.source_key());
  co_return std::move(*page);
}

}  // namespace

AsyncMarketResult<std::vector<SymbolInfo>> SymbolDirectory::load_symbol_directory(RequestPriority p) const {
  return search_symbols(std::string(), std::nullopt, p);
}

// Builds a page from `fetch_bars` alone. The newest time is found by scanning every bar, as no
// order is assumed here, and it stays unset when there are no bars.
AsyncMarketResult<BarPage> HistorySource::fetch_bar_page(HistoryRequest request, RequestPriority p) const {
  auto bars = co_await fetch_bars(std::move(request), p);
  if (!bars) co_return tl::unexpected(std::move(bars.error()));
  BarPage page;
  for (const Bar& b : *bars)
    if (!page.newest_time || b.time > *page.newest_time) page.newest_time = b.time;
  // Must follow the scan, which still reads from `bars`.
  page.bars = std::move(*bars);
  co_return page;
}

// Carries over only the bars and the newest time; whatever else a `HistoryPage` holds keeps its
// default.
AsyncMarketResult<HistoryPage> HistorySource::fetch_history(HistoryRequest request, RequestPriority p) const {
  auto page = co_await fetch_bar_page(std::move(request), p);
  if (!page) co_return tl::unexpected(std::move(page.error()));
  HistoryPage out;
  out.newest_time = page->newest_time;
  out.bars = std::move(page->bars);
  co_return out;
}

// Only the symbol's market counts here, so two symbols of one market get the same session at the
// same time.
SessionKind TradingSessions::session_kind_at(const SymbolId& symbol, std::int64_t time) const {
  return math::market_phase_at(symbol.market, time);
}

// Measures a full load of the symbol directory, so the result covers all the work of that load and
// not just one round trip. An adapter without a directory, or a load that fails, gives an error
// and no duration.
AsyncMarketResult<Duration> MarketAdapter::probe_rest(RequestPriority p) const {
  const SymbolDirectory* dir = directory();
  if (!dir) co_return tl::unexpected(missing_capability(*this, "symbol directory"));
  const auto start = SteadyClock::now();
  auto loaded = co_await dir->load_symbol_directory(p);
  if (!loaded) co_return tl::unexpected(std::move(loaded.error()));
  co_return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
}

// Falls back to one shared object that lives until the program ends. A reference to the adapter's
// own sessions is only good for as long as the adapter keeps them, so it should not be stored
// beyond that.
const TradingSessions& calendar_of(const MarketAdapter& adapter) {
  static const TradingSessions fixed_hours;
  const TradingSessions* own = adapter.sessions();
  return own ? *own : fixed_hours;
}

// Null when the adapter has no price adjustment, so callers must check before use.
std::shared_ptr<const MarketAdapter> adjusted_variant(const MarketAdapter& adapter, AdjustmentMode mode) {
  const PriceAdjustment* adjustment = adapter.adjustment();
  return adjustment ? adjustment->adjusted_variant(mode) : nullptr;
}

// An adapter without adjustment counts as current, since it has no variant that could go out of
// date.
bool adjusted_variant_current(const MarketAdapter& adapter) {
  const PriceAdjustment* adjustment = adapter.adjustment();
  return !adjustment || adjustment->adjusted_variant_current();
}

std::shared_ptr<const std::vector<Bar>> daily_bars_for(const MarketAdapter& adapter, const SymbolId& symbol) {
  const DailyReferenceSource* reference = adapter.daily_reference();
  return reference ? reference->daily_bars_for(symbol) : nullptr;
}

// The history source's figure may depend on the timeframe and is passed on as it is. Only the
// descriptor's fallback is raised to at least 1, so a 0 there becomes 1.
std::uint64_t max_bars_per_request(const MarketAdapter& adapter, const Timeframe& tf) {
  if (const HistorySource* history = adapter.history()) return history->max_bars_per_request(tf);
  return std::max<std::uint64_t>(adapter.descriptor().max_bars_per_request, 1);
}

void forget_symbol_state(const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf) {
  if (const HistorySource* history = adapter.history()) history->forget_symbol_state(symbol, tf);
}

bool supports_websocket(const MarketAdapter& adapter) {
  const LiveBarSource* live = adapter.live_bars();
  return live && live->supports_websocket();
}

// Without history, every timeframe is refused as unsupported, and not as a missing capability.
MarketResult<void> check_timeframe(const MarketAdapter& adapter, const Timeframe& tf) {
  const HistorySource* history = adapter.history();
  if (!history) return tl::unexpected(MarketError::unsupported_timeframe(std::string(adapter.id()), tf));
  return history->check_timeframe(tf);
}

AsyncMarketResult<std::vector<Bar>> fetch_bars(const MarketAdapter& adapter, HistoryRequest request,
                                               RequestPriority p) {
  if (const HistorySource* history = adapter.history())
    return normalized_bars(adapter, *history, std::move(request), p);
  return answer_now<std::vector<Bar>>(tl::unexpected(missing_capability(adapter, "history")));
}

// The request is copied into both calls. Moving it into either would be wrong, as the order in
// which arguments are evaluated is not fixed and the other could receive an emptied request.
AsyncMarketResult<BarPage> fetch_bar_page(const MarketAdapter& adapter, HistoryRequest request, RequestPriority p) {
  if (const HistorySource* history = adapter.history())
    return normalized_page_of(adapter, history->fetch_bar_page(request, p), request);
  return answer_now<BarPage>(tl::unexpected(missing_capability(adapter, "history")));
}

AsyncMarketResult<HistoryPage> fetch_history(const MarketAdapter& adapter, HistoryRequest request, RequestPriority p) {
  if (const HistorySource* history = adapter.history())
    return normalized_page_of(adapter, history->fetch_history(request, p), request);
  return answer_now<HistoryPage>(tl::unexpected(missing_capability(adapter, "history")));
}

// No source of corporate actions is a success with an empty list, so callers cannot tell it from a
// symbol that has none.
AsyncMarketResult<std::vector<CorporateAction>> fetch_corporate_actions(const MarketAdapter& adapter, SymbolId symbol,
                                                                        RequestPriority p) {
  if (const CorporateActionSource* actions = adapter.corporate_actions())
    return actions->fetch_corporate_actions(std::move(symbol), p);
  return answer_now<std::vector<CorporateAction>>(std::vector<CorporateAction>{});
}

// An adapter without adjustment answers with an empty optional, which is a success and not an
// error.
AsyncMarketResult<std::optional<DrawingBasisHistory>> verify_native_price_history(const MarketAdapter& adapter,
                                                                                  SymbolId symbol, RequestPriority p) {
  if (const PriceAdjustment* adjustment = adapter.adjustment())
    return adjustment->verify_native_price_history(std::move(symbol), p);
  return answer_now<std::optional<DrawingBasisHistory>>(std::optional<DrawingBasisHistory>{});
}

AsyncMarketResult<QuoteAnswer> fetch_quotes(const MarketAdapter& adapter, std::vector<SymbolId> symbols,
                                            RequestPriority p) {
  if (const QuoteFeed* quotes = adapter.quotes()) return quotes->fetch_quotes(std::move(symbols), p);
  // Also a success; `read` set to false is what tells the caller that no quotes were read.
  return answer_now<QuoteAnswer>(QuoteAnswer{.read = false});
}

QuoteStreamStart stream_quotes(const MarketAdapter& adapter, std::vector<SymbolId> symbols, QuoteSink sink) {
  if (const QuoteFeed* quotes = adapter.quotes()) return quotes->stream_quotes(std::move(symbols), std::move(sink));
  // Without a quote feed, `sink` is dropped here and never called.
  return {};
}

AsyncMarketResult<StreamHandle> stream_bars(const MarketAdapter& adapter, StreamRequest request, EventSink sink) {
  if (const LiveBarSource* live = adapter.live_bars()) return live->stream_bars(std::move(request), std::move(sink));
  return answer_now<StreamHandle>(tl::unexpected(missing_capability(adapter, "live bars")));
}

// Without live bars the answer is `base`, whatever was requested.
Timeframe stream_timeframe(const MarketAdapter& adapter, const Timeframe& requested, const Timeframe& base) {
  const LiveBarSource* live = adapter.live_bars();
  return live ? live->stream_timeframe(requested, base) : base;
}

AsyncMarketResult<Duration> probe_websocket(const MarketAdapter& adapter) {
  if (const WebSocketProbe* probe = adapter.websocket_probe()) return probe->probe_websocket();
  return answer_now<Duration>(tl::unexpected(MarketError::invalid_config(refusals::no_web_socket_health())));
}

// An adapter with the id "okx" asked for "history" gives the text "okx: no history".
MarketError missing_capability(const MarketAdapter& adapter, std::string_view what) {
  return MarketError::invalid_config(std::string(adapter.id()) + ": no " + std::string(what));
}

}  // namespace qx::adapters
