// Binance spot klines: the strict row reader, one page, a batch of pages, and the
// history call that pages forward, backward or in window batches and folds
// timeframes the venue lacks.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/adapters/binance/binance.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/adapters/kline_pager.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"

namespace qx::adapters {

namespace asio = boost::asio;

namespace {

using Rows = std::vector<json::JsonArray>;
// Used as a marker for a bucket end that cannot be moved back by one.
constexpr std::int64_t kMinTime = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();

// Accepts whole numbers that fit a signed 64-bit time. A larger unsigned value is refused, since
// the cast would otherwise turn it into a negative time; texts and fractions are refused as well.
std::optional<std::int64_t> open_time(const json::JsonValue& v) {
  if (v.kind() == json::JsonKind::Negative) return v.as_i64();
  if (v.kind() == json::JsonKind::Unsigned && v.as_u64() <= static_cast<std::uint64_t>(kMaxTime))
    return static_cast<std::int64_t>(v.as_u64());
  return std::nullopt;
}

// What one history call works with; fixed before the first request.
struct HistoryPlan {
  explicit HistoryPlan(MarketHttp h) : http(std::move(h)) {}

  MarketHttp http;
  std::string source_key;  // the adapter's, named in diagnostics
  SymbolId symbol;
  std::string code;
  BinanceInterval interval;
  Timeframe target;
  Timeframe source;
  // Already multiplied by the folding factor, so it counts klines of the source interval and not
  // bars of the target.
  std::uint64_t wanted = 0;  // source bars; the adapters' boundary cuts the answer to the limit
  std::int64_t now = 0;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;  // the effective end
  RequestPriority priority = RequestPriority::High;

  // Fetches a single page with the plan's fixed symbol, interval and priority; only the window
  // differs between calls.
  AsyncMarketResult<std::vector<Bar>> page(std::optional<std::int64_t> from, std::optional<std::int64_t> to,
                                        std::uint64_t page_limit) const {
    return fetch_binance_klines_page(http, code, std::string(interval.text), KlineWindow{page_limit, from, to},
                                     priority);
  }
  // Folding needs its klines ascending, one per time and valid; an answer that is not
  // folded is put in that form by the adapters' boundary instead.
  std::vector<Bar> fold(std::vector<Bar> bars) const {
    // Duplicates have to go before the aggregation, where a kline present twice would add its
    // volume twice.
    sort_unique_by_time(bars);
    drop_invalid_bars(bars, source_key, symbol.to_string(), interval.text);
    return math::aggregate_bars_utc(bars, source, target, now);
  }
};

// The returned function keeps a reference to the plan, so the plan must outlive the paging. The
// callers below hold it by value in their own coroutine frame and await the paging there, which
// ensures that.
KlinePageFetch page_fetch(const HistoryPlan& plan) {
  return [&plan](KlineAsk ask) { return kline_page_of(plan.page(ask.start, ask.end, ask.limit)); };
}

// Needs a plan with a start, which is dereferenced without a test; the dispatcher calls it only in
// that case.
AsyncMarketResult<std::vector<Bar>> history_forward(HistoryPlan plan) {
  // Without a requested end the last field falls back to the plan's current time, while the field
  // before it stays empty.
  ForwardPaging paging{plan.wanted, kBinanceMaxKlines, *plan.start, plan.end, plan.end.value_or(plan.now)};
  auto bars = co_await page_forward(paging, page_fetch(plan));
  if (!bars) co_return tl::unexpected(std::move(bars.error()));
  // Folding waits until the pages are joined, because one target bucket can begin on one page and
  // end on the next.
  if (plan.interval.aggregate) *bars = plan.fold(std::move(*bars));
  co_return std::move(*bars);
}

AsyncMarketResult<std::vector<Bar>> history_backward(HistoryPlan plan) {
  BackwardPaging paging;
  paging.wanted = plan.wanted;
  paging.page_size = kBinanceMaxKlines;
  paging.end = plan.end;
  paging.keep_stalled_page = true;
  auto pages = co_await page_backward(paging, page_fetch(plan));
  if (!pages) co_return tl::unexpected(std::move(pages.error()));
  std::vector<Bar> bars;
  // Paging went back in time, so the last page fetched holds the oldest bars. Walking the pages in
  // reverse joins them in ascending order.
  for (auto it = pages->rbegin(); it != pages->rend(); ++it) bars.insert(bars.end(), it->bars.begin(), it->bars.end());
  if (plan.interval.aggregate) bars = plan.fold(std::move(bars));
  co_return bars;
}

// Splits the span into windows computed from the interval length and fetches them in concurrent
// groups. That works only where klines have a fixed length, since no window waits to see where its
// neighbour ended.
AsyncMarketResult<std::vector<Bar>> history_windows(HistoryPlan plan) {
  WindowPaging paging;
  paging.wanted = plan.wanted;
  paging.page_size = kBinanceMaxKlines;
  paging.newest_end = plan.end.value_or(plan.now);
  // The shortest listed interval is 1000 ms, so the lower bound matters only for a length below
  // that, such as zero, which would give windows that do not advance.
  paging.step_ms = static_cast<std::int64_t>(std::max<std::uint64_t>(plan.interval.length_ms, 1000));
  paging.group = kBinanceWindowGroup;
  auto bars = co_await page_windows(paging, [&plan](std::vector<KlineAsk> asks) {
    std::vector<KlineWindow> windows;
    windows.reserve(asks.size());
    // The limit comes first in a window, followed by start and end.
    for (const KlineAsk& a : asks) windows.push_back(KlineWindow{a.limit, a.start, a.end});
    return fetch_binance_klines_batch(plan.http, plan.code, std::string(plan.interval.text), std::move(windows),
                                      plan.priority);
  });
  if (!bars) co_return tl::unexpected(std::move(bars.error()));
  // Bars past the end must go before the folding, or they would be merged into the last bucket and
  // could no longer be told apart.
  if (plan.end) std::erase_if(*bars, [end = *plan.end](const Bar& b) { return b.time > end; });
  if (plan.interval.aggregate) *bars = plan.fold(std::move(*bars));
  co_return std::move(*bars);
}

// Turns a request into a plan and picks the way of paging: forward when a start is given, backward
// for a single page or for months, concurrent windows for the rest. The plan is complete before
// the first request goes out.
AsyncMarketResult<std::vector<Bar>> fetch_binance_history(MarketHttp http, std::string source_key,
                                                       HistoryRequest request, RequestPriority priority) {
  HistoryPlan plan(std::move(http));
  plan.source_key = std::move(source_key);
  plan.symbol = request.symbol;
  plan.code = request.symbol.code;
  plan.interval = binance_interval(request.timeframe);
  plan.target = request.timeframe;
  plan.source = binance_source_timeframe(plan.interval);
  // Read once, so that the effective end, the paging and the folding agree on the present even
  // when the call takes long.
  plan.now = now_epoch_ms();
  plan.start = request.start;
  plan.priority = priority;
  if (request.end) {
    if (!plan.interval.aggregate) {
      plan.end = *request.end;
    } else {
      // The whole target bucket that holds the end, but nothing from the future.
      const std::int64_t next = math::add_timeframe(math::floor_to_timeframe_utc(*request.end, request.timeframe),
                                                    request.timeframe);
      // Taking one from the smallest 64-bit value would overflow, so that value is kept as it is.
      plan.end = std::min(next == kMinTime ? next : next - 1, plan.now);
    }
  }
  const std::uint64_t factor = binance_interval_factor(request.timeframe, plan.interval);
  // A count of klines can begin in the middle of a bucket and leave the oldest bar incomplete, so
  // folding asks for one target bar more. For 100 bars of 45 minutes that is (100 + 1) * 3 = 303
  // klines of 15m.
  const std::uint64_t bars = plan.interval.aggregate ? math::sat_add_u64(request.limit, 1) : request.limit;
  // The saturating product cannot wrap to a small number, and the clamp then keeps it between 1
  // and the history cap; a limit of 0 still asks for one kline.
  plan.wanted = std::clamp<std::uint64_t>(math::sat_mul_u64(bars, factor), 1, kBinanceMaxHistoryBars);

  if (plan.start) co_return co_await history_forward(std::move(plan));
  // Calendar months differ in length while windows step by the nominal 30 days, so months are
  // paged one after another from the times actually returned.
  const bool months = request.timeframe.unit == TimeUnit::Month;  // 1M and custom months
  if (plan.wanted <= kBinanceMaxKlines || months) co_return co_await history_backward(std::move(plan));
  co_return co_await history_windows(std::move(plan));
}

}  // namespace

// ---- rows --------------------------------------------------------------------------------

MarketResult<double> kline_number_field(const json::JsonArray& row, std::size_t position) {
  // The position is not checked here; the row reader makes sure of six columns before it calls.
  const json::JsonValue& v = row[position];
  // Prices and volume have to arrive as texts. A bare JSON number is refused, so a change of
  // format shows up as an error that names the column.
  if (!v.is_string()) return tl::unexpected(MarketError::parse("kline field " + std::to_string(position) + " not string"));
  auto number = parse_decimal_f64(v.as_string());
  if (!number) return tl::unexpected(MarketError::parse(number.error().message()));
  if (!std::isfinite(*number))
    return tl::unexpected(MarketError::parse("non-finite kline field " + std::to_string(position)));
  return *number;
}

// One malformed row fails the whole page, and no partial list is returned.
MarketResult<std::vector<Bar>> parse_binance_kline_row(std::span<const json::JsonArray> rows) {
  std::vector<Bar> bars;
  bars.reserve(rows.size());
  for (const json::JsonArray& row : rows) {
    // Columns 0 to 5 are read: open time, open, high, low, close and volume. Further columns are
    // allowed and ignored.
    if (row.size() < 6) return tl::unexpected(MarketError::parse("incomplete Binance kline"));
    auto time = open_time(row[0]);
    if (!time) return tl::unexpected(MarketError::parse("missing kline open time"));
    Bar bar;
    bar.time = *time;
    // The order of these pointers has to follow the columns, as entry i is filled from column i +
    // 1.
    double* fields[] = {&bar.open, &bar.high, &bar.low, &bar.close, &bar.volume};
    for (std::size_t i = 0; i < 5; ++i) {
      auto v = kline_number_field(row, i + 1);
      if (!v) return tl::unexpected(std::move(v.error()));
      *fields[i] = *v;
    }
    // A candle that fails `Bar::is_valid` is read like any other: it is dropped under the
    // adapters' one rule for bad candles, after paging, which counts it as delivered.
    bars.push_back(bar);
  }
  return bars;
}

// ---- pages -----------------------------------------------------------------------------------

AsyncMarketResult<std::vector<Bar>> fetch_binance_klines_page(MarketHttp http, std::string code, std::string interval,
                                                           KlineWindow window, RequestPriority priority) {
  // The code is normalized first and checked afterwards, so the check applies to exactly the text
  // that is sent.
  const std::string symbol = normalize_symbol_code(code);
  if (!is_alphanumeric_code(symbol)) co_return tl::unexpected(MarketError::parse("invalid Binance symbol code: " + symbol));
  auto request = http.authorized_get("/api/v3/klines");
  if (!request) co_return tl::unexpected(std::move(request.error()));
  request->request.query("symbol", symbol);
  request->request.query("interval", interval);
  // A larger limit is cut to one page; a caller that wants more has to page.
  request->request.query("limit", std::to_string(std::min<std::uint64_t>(window.limit, kBinanceMaxKlines)));
  if (window.start) request->request.query("startTime", std::to_string(*window.start));
  if (window.end) request->request.query("endTime", std::to_string(*window.end));
  auto body = http.checked_body(co_await http.send(std::move(*request), priority));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  // Read straight into rows so that a reply of the wrong shape reports where it went wrong.
  auto rows = json::from_json<Rows>(*body);
  if (!rows) co_return tl::unexpected(market_parse_error(rows.error()));
  co_return parse_binance_kline_row(*rows);
}

// Runs the windows concurrently and returns one result per window. An ordinary request failure
// stays in its own slot, so the caller sees which window failed; the other pages are still waited
// for.
rt::Task<std::vector<MarketResult<std::vector<Bar>>>> fetch_binance_klines_batch(MarketHttp http, std::string code,
                                                                              std::string interval,
                                                                              std::vector<KlineWindow> windows,
                                                                              RequestPriority priority) {
  std::vector<MarketResult<std::vector<Bar>>> out;
  // Returns before a parallel group would be built from no operations at all.
  if (windows.empty()) co_return out;
  auto executor = co_await asio::this_coro::executor;
  using PageOp = decltype(asio::co_spawn(executor, std::declval<AsyncMarketResult<std::vector<Bar>>>(), asio::deferred));
  std::vector<PageOp> ops;
  // Deferred operations do not start when they are created; they are launched together by the
  // group below.
  ops.reserve(windows.size());
  for (const KlineWindow& w : windows)
    ops.push_back(asio::co_spawn(executor, fetch_binance_klines_page(http, code, interval, w, priority), asio::deferred));
  // Results come back indexed by window, whatever order the pages finished in.
  auto done = co_await asio::experimental::make_parallel_group(std::move(ops))
                  .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  // The tuple starts with the completion order, which is not needed here, followed by the
  // exceptions and the results, both indexed by window.
  auto& failures = std::get<1>(done);
  auto& pages = std::get<2>(done);
  out.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Holds only what a page coroutine threw. Failed requests come back as values and are not
    // raised here.
    if (failures[i]) std::rethrow_exception(failures[i]);
    out.push_back(std::move(pages[i]));
  }
  co_return out;
}

// The source key is copied into a string, because the history coroutine keeps it for its
// diagnostics after this call has returned.
AsyncMarketResult<std::vector<Bar>> BinanceAdapter::fetch_bars(HistoryRequest request, RequestPriority p) const {
  return fetch_binance_history(transport_, std::string(source_key()), std::move(request), p);
}

}  // namespace qx::adapters
