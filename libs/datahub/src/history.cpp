/*
 * Serves pages of bars that end before a given time, trying the cheapest source first: a daily
 * reference, then the cached run that reaches that time, then the provider. A provider fetch
 * belongs to a HistoryFlight shared by the callers of the same page; it usually runs as its own
 * task holding the flight's permit, and each caller cuts its share from the result. Fetched bars
 * are checked for gaps and written to the cache before anyone gets them, unless a daily reference
 * replaces them. Storage work goes to the blocking pool.
 */
#include "qx/datahub/history.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "qx/datahub/gate.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

// Lets near-simultaneous callers of one page join (and raise its limit) before the
// fetch reads the limit.
constexpr auto kJoinWindow = std::chrono::milliseconds(2);

// One provider fetch of a page for everybody on its flight: fetch through the gate,
// check completeness, write back; the answer is what the cache now holds.
rt::Task<MarketResult<std::vector<Bar>>> fetch_and_store(HistoryService& history, ProviderConfig& providers,
                                                         HistoryRequest request, ConstAdapterPtr adapter,
                                                         RequestPriority priority) {
  const std::string key(adapter->source_key());
  const SymbolId symbol = request.symbol;
  const Timeframe tf = request.timeframe;
  // Read before the fetch, so time spent waiting for the provider does not count towards a bar
  // having closed.
  const std::int64_t now = history.clock().wall_ms();

  auto page = co_await call_adapter_gated<adapters::HistoryPage>(
      providers, adapter, adapters::fetch_history(*adapter, request, priority), priority);
  if (!page) {
    providers.record_failure(key, page.error());
    co_return tl::unexpected(page.error());
  }
  providers.record_success(key);

  if (tf == Timeframe::D1) {
    auto reference =
        co_await history.blocking_pool().run([&] { return history.daily_reference_for(*adapter, symbol); });
    if (!reference) co_return tl::unexpected(reference.error());
    // The reference is the daily truth of this provider; the page is not stored.
    if (*reference) co_return math::aggregate_bars_in_window((*reference)->daily_bars(), request);
  }

  // A page enters here once, from the adapters' boundary (`adapters::fetch_history`),
  // which already made it ascending with one valid bar per time whatever order the
  // provider answered in; nothing here sorts it again. The gap scan, the cache and
  // every caller rely on that form.
  std::vector<Bar> bars = std::move(page->bars);

  // How far the market is known to have got: the later of the page's newest time and the newest
  // cached bar. With a cached bar at 10:30 and a page time of 10:35 it is 10:35; with a cached bar
  // at 10:40 it is 10:40. It stays empty for crypto and for requests without an end.
  std::optional<std::int64_t> observed;
  if (request.end && symbol.market != Market::CRYPTO) {
    auto cache = history.market_cache();
    auto latest = co_await history.blocking_pool().run([&] { return cache->latest_bars(key, symbol, tf, 1); });
    if (!latest) co_return tl::unexpected(hub_storage_error(latest.error()));
    std::optional<std::int64_t> cached;
    if (!latest->empty()) cached = latest->back().time;
    if (page->newest_time && (!cached || *cached < *page->newest_time)) {
      observed = page->newest_time;
    } else {
      observed = cached;
    }
  }
  std::optional<Bar> newest;
  if (!bars.empty()) newest = bars.back();
  const CloseState close = last_bar_close_state(*adapter, symbol, tf, newest, observed, now);

  std::optional<std::int64_t> tail;
  // request.end is inclusive and the tail exclusive, so bars missing between the last bar and the
  // end of the page are found too. The saturating add keeps the largest end from overflowing.
  if (request.end) tail = math::sat_add(*request.end, 1);
  auto scan = find_regular_session_gap(*adapter, symbol, tf, bars, tail, close.closed_before);
  std::vector<storage::NextOpen> breaks(scan.breaks.begin(), scan.breaks.end());
  if (scan.gap_after) {
    adapters::forget_symbol_state(*adapter, symbol, tf);
    const std::size_t at = *scan.gap_after;
    // A gap after the last bar leaves no newer bars to keep, and a daily page is refused for any
    // gap. Nothing is stored in either case.
    if (at + 1 >= bars.size() || tf == Timeframe::D1) {
      co_return tl::unexpected(MarketError::incomplete_history(missing_candles_after(symbol.market, tf, bars[at].time)));
    }
    if (symbol.market == Market::CRYPTO) {
      // Both sides of every hole came in this one page: the exchange has nothing in
      // between (a halt, a delisting pause). Refusing the page would refuse it again on
      // every retry, so the holes are stored as breaks that the cached run steps over.
      for (const auto& step : uneven_steps(bars, tf)) breaks.push_back(step);
    } else {
      // Keeps only the bars after the gap, which are the ones nearer the requested end. With ten
      // bars and a gap after index 3, indexes 4 to 9 remain.
      bars.erase(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(at + 1));
    }
  }

  // Carries over only what the provider said about a bar; bars it did not mention get no flag.
  storage::ClosedFlags flags;
  for (const auto& [t, closed] : page->bar_closed) flags[t] = closed != 0;
  auto cache = history.market_cache();
  const std::int64_t cutoff = close.closed_before;
  // The lambda captures by reference. That works because the locals live in this coroutine's
  // frame, which stays suspended here until the pool has run it.
  auto stored = co_await history.blocking_pool().run(
      [&] { return cache->store_bars_detailed(key, symbol, tf, bars, cutoff, breaks, flags, now); });
  if (!stored) co_return tl::unexpected(hub_storage_error(stored.error()));
  std::vector<Bar> out;
  out.reserve(stored->size());
  for (auto& outcome : *stored) out.push_back(outcome.bar);
  co_return out;
}

// The fetch of a flight, as a task of its own: it holds the flight's permit and the
// service (whose handle keeps the providers too), but only a weak handle of the flight, so the last caller letting go of the
// flight ends it (its handle lives in the flight).
rt::Task<void> fetch_for_flight(std::shared_ptr<HistoryService> history, ProviderConfig& providers,
                                HistoryRequest request, ConstAdapterPtr adapter, std::weak_ptr<HistoryFlight> flight,
                                rt::Permit permit) {
  co_await rt::sleep_for(kJoinWindow);
  std::pair<std::uint64_t, std::uint8_t> start;
  {
    // The strong handle is confined to this block. Held across the fetch, it would keep the flight
    // alive after its last caller left, and the flight in turn holds this task. If nobody is left
    // by now, no request is made.
    auto held = flight.lock();
    if (!held) co_return;
    start = held->start();
  }
  // This is the largest limit of all callers that joined before the start, not the one the task
  // was created with.
  request.limit = start.first;
  auto result =
      co_await fetch_and_store(*history, providers, request, adapter, adapters::request_priority_from_byte(start.second));
  // The result is set before the permit is released, so a caller let through the gate finds it and
  // does not fetch again.
  if (auto held = flight.lock()) held->set_result(std::move(result));
  permit.release();
}

}  // namespace

HistoryService::HistoryService(ProviderConfig& providers, LiveStreamTable& live_streams,
                               std::shared_ptr<storage::MarketCache> market_cache,
                               std::shared_ptr<const HubClock> clock, std::shared_ptr<rt::BlockingPool> blocking,
                               HistoryTimings timings)
    : providers_(providers),
      live_streams_(live_streams),
      market_cache_(std::move(market_cache)),
      clock_(std::move(clock)),
      blocking_(std::move(blocking)),
      tail_refresh_cooldown_(timings.tail_refresh_cooldown),
      daily_references_(timings.daily_reference_capacity) {}

HistoryService::~HistoryService() = default;

// Returns the closed rows that lead without a hole up to before, walking back from the newest;
// rows must be ascending. For five-minute rows at 10:00, 10:10 and 10:15 with before at 10:20,
// 10:15 and 10:10 join, but 10:00 would need 10:05 next, so the answer is 10:10 and 10:15. If the
// newest row does not join, the answer is empty.
std::vector<Bar> cut_contiguous_run(std::span<const storage::BarRow> rows, const SymbolId& symbol, const Timeframe& tf,
                                    std::int64_t before) {
  std::int64_t cursor = before;
  std::size_t first = rows.size();
  for (std::size_t i = rows.size(); i-- > 0;) {
    const auto& row = rows[i];
    // A bar still forming ends the run, since its values may change.
    if (!row.is_closed) break;
    // A row joins if the next one opens one timeframe later, if the store recorded that very time
    // as its next open, or, for daily bars outside crypto, if both are adjacent trading days, such
    // as Friday and Monday.
    const bool joins = math::add_timeframe(row.bar.time, tf) == cursor ||
                       (row.next_open_ms && *row.next_open_ms == cursor) ||
                       (tf == Timeframe::D1 && symbol.market != Market::CRYPTO &&
                        trading_days_adjacent(symbol.market, row.bar.time, cursor));
    if (!joins) break;
    cursor = row.bar.time;
    first = i;
  }
  std::vector<Bar> out;
  out.reserve(rows.size() - first);
  for (std::size_t i = first; i < rows.size(); ++i) out.push_back(rows[i].bar);
  return out;
}

// Lists each pair of neighbours that are not exactly one timeframe apart. Five-minute bars at
// 10:00, 10:05 and 10:20 give the single pair 10:05 and 10:20; fewer than two bars give none.
std::vector<std::pair<std::int64_t, std::int64_t>> uneven_steps(std::span<const Bar> bars, const Timeframe& tf) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    if (math::add_timeframe(bars[i - 1].time, tf) != bars[i].time) out.emplace_back(bars[i - 1].time, bars[i].time);
  }
  return out;
}

rt::Task<MarketResult<HistoryAnswer>> HistoryService::page(SymbolId symbol, Timeframe timeframe, std::int64_t before,
                                                           std::uint64_t limit, AdjustmentMode adjustment,
                                                           RequestPriority priority) {
  auto adapter = providers_.history_adapter(symbol, adjustment);
  if (!adapter) co_return tl::unexpected(adapter.error());
  if (auto ok = adapters::check_timeframe(**adapter, timeframe); !ok) co_return tl::unexpected(ok.error());
  // A limit of 0 is raised to 1, and anything above the page maximum is cut down to it.
  limit = std::clamp<std::uint64_t>(limit, 1, kMaxHistoryPage);
  auto loaded = co_await load_history(*adapter, symbol, timeframe, before, limit, priority);
  if (!loaded) co_return tl::unexpected(loaded.error());
  co_await reported_volumes(*adapter, symbol, timeframe, loaded->bars, true);
  HistoryAnswer answer;
  answer.bars = std::move(loaded->bars);
  answer.from_cache = loaded->from_cache;
  answer.source_key = std::string((*adapter)->source_key());
  co_return answer;
}

// Answers with bars that end before the exclusive time before. from_cache is also true for an
// answer folded from the daily reference, as no provider page was fetched for it.
rt::Task<MarketResult<LoadedHistory>> HistoryService::load_history(ConstAdapterPtr adapter, SymbolId symbol,
                                                                   Timeframe timeframe, std::int64_t before,
                                                                   std::uint64_t limit, RequestPriority priority) {
  const std::string key(adapter->source_key());
  HistoryRequest request;
  request.symbol = symbol;
  request.timeframe = timeframe;
  request.limit = limit;
  request.end = math::sat_sub(before, 1);

  if (!is_intraday(timeframe)) {
    auto reference = co_await blocking_pool().run([&] { return daily_reference_for(*adapter, symbol); });
    if (!reference) co_return tl::unexpected(reference.error());
    if (*reference) {
      const auto& daily = (*reference)->daily_bars();
      auto fold = math::aggregate_bars_in_window(daily, request);
      // The fold is used only if the reference reaches up to before; otherwise recent bars would
      // be missing without notice. Either its daily bars go that far, or the last folded bar does:
      // a weekly bar opening on Monday the 6th covers a before of Monday the 13th.
      if (!fold.empty() &&
          ((!daily.empty() && daily.back().time >= before) || math::add_timeframe(fold.back().time, timeframe) >= before)) {
        LoadedHistory out;
        out.bars = std::move(fold);
        out.from_cache = true;
        co_return out;
      }
    }
  }

  // Only the provider request is held to the adapter's maximum; the cache read below still uses
  // the caller's full limit.
  request.limit = std::min(limit, adapters::max_bars_per_request(*adapter, timeframe));
  // The flight is joined before the cache is read. If another caller's fetch finishes during that
  // read, its result is still at hand in the flight and no second request is needed.
  auto flight = flights_.history_request_lock(*adapter, request, static_cast<std::uint8_t>(priority));

  auto run = co_await contiguous_cached_bars(timeframe, key, symbol, before, limit);
  if (!run) co_return tl::unexpected(run.error());
  LoadedHistory out;
  // Any non-empty run is an answer, even a short one: with a limit of 500 and 120 joined bars, the
  // caller gets 120.
  if (!run->empty()) {
    out.bars = std::move(*run);
    out.from_cache = true;
    co_return out;
  }
  auto fetched = co_await fetch_provider_history(request, adapter, flight);
  if (!fetched) co_return tl::unexpected(fetched.error());
  out.bars = std::move(*fetched);
  co_return out;
}

rt::Task<MarketResult<std::vector<Bar>>> HistoryService::contiguous_cached_bars(Timeframe timeframe,
                                                                                std::string source_key, SymbolId symbol,
                                                                                std::int64_t before,
                                                                                std::uint64_t limit) {
  // The local handle keeps the cache in place while the pool thread works with it.
  auto cache = market_cache_;
  auto run = co_await blocking_pool().run([&]() -> storage::StorageResult<std::vector<Bar>> {
    auto rows = cache->bar_rows_before(source_key, symbol, timeframe, before, limit);
    if (!rows) return tl::unexpected(rows.error());
    return cut_contiguous_run(*rows, symbol, timeframe, before);
  });
  if (!run) co_return tl::unexpected(hub_storage_error(run.error()));
  co_return std::move(*run);
}

rt::Task<MarketResult<std::vector<Bar>>> HistoryService::fetch_provider_history(HistoryRequest request,
                                                                                ConstAdapterPtr adapter,
                                                                                std::shared_ptr<HistoryFlight> flight) {
  // Kept apart because the shared fetch may run with another caller's larger limit.
  const std::uint64_t own_limit = request.limit;
  // Counts this caller as waiting on the flight until the function ends.
  const HistoryFlight::Waiting waiting(*flight);
  auto self = shared();
  while (!flight->result()) {
    // A closed gate means the result is in. The permit goes with the fetch; waiting for it
    // again waits for the fetch's end, or takes over when the fetch died without a result.
    auto permit = co_await flight->gate().acquire();
    if (!permit || flight->result()) break;
    if (!self) {
      // A service no hub owns has no handle for a task to keep it alive: its caller fetches.
      co_await rt::sleep_for(kJoinWindow);
      auto [limit, priority] = flight->start();
      request.limit = limit;
      flight->set_result(
          co_await fetch_and_store(*this, providers_, request, adapter, adapters::request_priority_from_byte(priority)));
      break;
    }
    // The permit moves into the new task, so the next turn of the loop waits at the gate until
    // that task lets go. If it ended without a result, this caller acquires the gate and starts
    // another fetch.
    auto executor = co_await boost::asio::this_coro::executor;
    flight->hold_fetch(
        rt::spawn(executor, fetch_for_flight(self, providers_, request, adapter, flight, std::move(*permit))));
  }
  auto slot = flight->result();
  if (!slot) co_return tl::unexpected(MarketError::network("history fetch ended without a result"));
  if (!*slot) co_return tl::unexpected(slot->error());
  const auto& bars = **slot;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(own_limit, bars.size()));
  // Callers on one flight share the same end, so each takes the newest bars: with 500 fetched and
  // an own limit of 200, the last 200.
  co_return std::vector<Bar>(bars.end() - static_cast<std::ptrdiff_t>(take), bars.end());
}

// Loads one to three neighbouring pages at low priority, newest page first in the answer. Each
// page has its own result, so one may fail while the others succeed. With no adapter for the
// symbol, the list is empty.
rt::Task<std::vector<MarketResult<LoadedHistory>>> HistoryService::prefetch_history(
    SymbolId symbol, Timeframe timeframe, std::int64_t before, std::uint64_t count, std::uint32_t pages_requested,
    AdjustmentMode adjustment) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::vector<MarketResult<LoadedHistory>> out;
  auto adapter = providers_.history_adapter(symbol, adjustment);
  if (!adapter) co_return out;
  const std::uint64_t limit =
      std::max<std::uint64_t>(1, std::min(count, adapters::max_bars_per_request(**adapter, timeframe)));
  // Several pages are loaded only for intraday crypto, where bars follow each other without
  // sessions and the start of an earlier page can be reckoned from time alone.
  std::uint32_t pages = 1;
  if (symbol.market == Market::CRYPTO && is_intraday(timeframe)) {
    pages = pages_requested == 0 ? 1 : std::min(pages_requested, kMaxPrefetchPages);
  }
  // With a limit of 1000 one-minute bars the span is 60000000 ms, so the second page ends 16 hours
  // 40 minutes before the first. Saturating arithmetic keeps extreme inputs from wrapping round.
  const std::int64_t page_span = math::sat_mul(static_cast<std::int64_t>(limit), timeframe.duration_ms());
  auto cursor = [&](std::uint32_t i) { return math::sat_sub(before, math::sat_mul(i, page_span)); };
  const auto low = RequestPriority::Low;
  if (pages == 1) {
    out.push_back(co_await load_history(*adapter, symbol, timeframe, cursor(0), limit, low));
  } else if (pages == 2) {
    // Both loads run at the same time and are awaited together. A failure returned as a value does
    // not cancel the other one.
    auto [a, b] = co_await (load_history(*adapter, symbol, timeframe, cursor(0), limit, low) &&
                            load_history(*adapter, symbol, timeframe, cursor(1), limit, low));
    out.push_back(std::move(a));
    out.push_back(std::move(b));
  } else {
    auto [a, b, c] = co_await (load_history(*adapter, symbol, timeframe, cursor(0), limit, low) &&
                               load_history(*adapter, symbol, timeframe, cursor(1), limit, low) &&
                               load_history(*adapter, symbol, timeframe, cursor(2), limit, low));
    out.push_back(std::move(a));
    out.push_back(std::move(b));
    out.push_back(std::move(c));
  }
  co_return out;
}

}  // namespace qx
