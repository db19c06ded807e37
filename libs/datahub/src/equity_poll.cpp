/*
 * Three kinds of provider work for live bars end here: polling a timeframe's newest page, filling
 * the source bars missing from a live bucket, and repairing a closed stretch of history. The three
 * functions outside the unnamed namespace race a private coroutine against a CancelReceiver, so an
 * empty optional, or false, means cancelled and not failed. Provider requests go through
 * call_adapter_gated at normal priority, and cache work runs on the history service's blocking
 * pool. Polls share a page through TimeframePollShare, and identical repairs share an answer
 * through a GapRepairFlight. Arguments taken by reference must outlive the awaited call.
 */
#include "qx/datahub/equity_poll.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "live_cancel.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/datahub/gate.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/datahub/stream_driver.hpp"
#include "qx/model/time_lengths.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/math/market_clock.hpp"

namespace qx {

namespace {

using adapters::MarketResult;
using adapters::RequestPriority;

// Upper bound on bars per request in both the fill and the repair, however many the adapter
// declares.
constexpr std::uint64_t kRepairPageCap = 1000;

// Bars the provider reports as still forming are no part of a fill or a repair.
bool reported_closed(const adapters::HistoryPage& page, std::int64_t time) {
  // A bar with no entry in bar_closed counts as closed; only an explicit zero keeps it out.
  auto flag = page.bar_closed.find(time);
  return flag == page.bar_closed.end() || flag->second != 0;
}

rt::Task<MarketResult<std::vector<StreamEvent>>> poll_once(std::shared_ptr<DataHub> hub, ConstAdapterPtr adapter,
                                                        SymbolId symbol, Timeframe timeframe,
                                                        std::shared_ptr<TimeframePollShare> share, LastBar& poll_bar,
                                                        Bar upstream, bool upstream_closed) {
  // The permit is held to the end, so the page and its key in the share are read and replaced by
  // one poll at a time. A second subscriber waits here while the first fetches, then finds
  // polled_for already set.
  auto permit = co_await share->lock.acquire();
  LastBar stream_last;
  stream_last.bar = upstream;
  // The closed state is part of the key, so the same upstream bar can cause one request while it
  // forms and another once it has closed.
  stream_last.state = upstream_closed ? LastBar::Closed : LastBar::Forming;
  // A second poll for the same upstream bar reuses the page: one request per new bar
  // however many subscribers share the stream.
  if (!(share->polled_for && *share->polled_for == stream_last)) {
    HistoryRequest request;
    request.symbol = symbol;
    request.timeframe = timeframe;
    request.limit = kStreamPollBars;
    auto page = co_await call_adapter_gated<adapters::BarPage>(
        hub->providers(), adapter, adapters::fetch_bar_page(*adapter, std::move(request), RequestPriority::Normal),
        RequestPriority::Normal);
    const std::string source_key(adapter->source_key());
    if (!page) {
      // Both error returns leave before the share is written. polled_for keeps its old value, so
      // the next poll for this upstream bar asks the provider again.
      hub->providers().record_failure(source_key, page.error());
      co_return tl::unexpected(page.error());
    }
    // An empty page read: the source answered, though the poll has no bar to go on.
    hub->providers().record_success(source_key);
    if (page->bars.empty()) co_return tl::unexpected(MarketError::network(kEmptyEquityPoll));
    share->bars = std::move(page->bars);
    share->newest_time = page->newest_time;
    // The key is set only after a non-empty page is in place; a poll that skips the request relies
    // on this when it calls back() on the shared bars.
    share->polled_for = stream_last;
  }
  const Bar& newest = share->bars.back();
  // The newest bar counts as closed once some observed time has reached the open of the bar after
  // it. With a newest bar at 10:00 and the next open at 10:05, a reference of 10:04 leaves it
  // forming and 10:05 closes it. When the calendar gives no next open, it stays forming.
  bool closed = false;
  if (auto next_open = adapters::calendar_of(*adapter).next_bar_open(symbol, timeframe, newest.time)) {
    std::int64_t reference = upstream.time;
    // The provider's own newest time can only move the reference forward, so a lagging value does
    // not undo what the upstream bar already proves.
    if (share->newest_time) reference = std::max(reference, *share->newest_time);
    closed = reference >= *next_open;
  }
  // The page is shared but poll_bar belongs to the caller, so the events are worked out separately
  // for each subscriber.
  co_return bars_to_stream_events(poll_bar, symbol, timeframe, share->bars, closed);
}

// Fills the state from the cache first and then from provider pages, folding each batch in as it
// arrives. Each way out returns true, even after a provider error: the value only tells the cancel
// race that the work ended, and says nothing about whether the gap is closed.
rt::Task<bool> fill_gap(Timeframe source, std::shared_ptr<DataHub> hub, ConstAdapterPtr adapter, SymbolId symbol,
                        LiveBucketState& state, std::int64_t t) {
  const std::string source_key(adapter->source_key());
  auto cache = hub->market_cache();
  auto range = missing_source_range(state, t);
  if (!range) co_return true;
  if (cache) {
    const std::int64_t from = range->second;
    auto cached = co_await hub->history().blocking_pool().run(
        [&] { return cache->closed_bars_between(source_key, symbol, source, from, t); });
    // A failed cache read ends the fill here, without a provider request.
    if (!cached) co_return true;
    fold_source_bars(state, range->first, *cached);
  }
  // A declared maximum of 0 becomes 1 and one of 5000 becomes 1000, so a request asks for at least
  // one bar.
  const std::uint64_t limit = std::clamp<std::uint64_t>(adapter->descriptor().max_bars_per_request, 1, kRepairPageCap);
  // The missing range is worked out anew on each pass, because folding bars into the state changes
  // what is still missing.
  while ((range = missing_source_range(state, t))) {
    const std::int64_t from = range->second;
    // Remembered to detect progress: if folding the page leaves the watermark where it was, the
    // loop stops instead of asking for the same range again.
    const std::int64_t watermark = state.watermark;
    HistoryRequest request;
    request.symbol = symbol;
    request.timeframe = source;
    request.start = from;
    // request.end is inclusive, hence the minus one on an exclusive bound.
    request.end = step_timeframe(from, t, source, limit) - 1;
    request.limit = limit;
    auto page = co_await call_adapter_gated<adapters::HistoryPage>(
        hub->providers(), adapter, adapters::fetch_history(*adapter, request, RequestPriority::Normal),
        RequestPriority::Normal);
    // The bucket goes on from the bars at hand either way; the source's record hears of it.
    if (!page) {
      hub->providers().record_failure(source_key, page.error());
      co_return true;
    }
    hub->providers().record_success(source_key);
    std::vector<Bar> bars;
    for (const auto& bar : page->bars) {
      if (bar.time >= from && bar.time < t && reported_closed(*page, bar.time)) bars.push_back(bar);
    }
    fold_source_bars(state, range->first, bars);
    if (state.watermark == watermark) co_return true;  // nothing joined: the provider lacks the bars
    // The bars are already folded into the state, so this write serves later readers of the cache
    // and does not change the outcome of the fill.
    if (cache && !bars.empty()) {
      // Only bars that ended before the fill time are final.
      co_await hub->history().blocking_pool().run(
          [&] { return cache->store_bars_closed_before(source_key, symbol, source, bars, t); });
    }
  }
  co_return true;
}

// Checks that the bars cover start to end with no unexplained hole, and returns them unchanged if
// so. The bars must be ascending. Day steps longer or shorter than 24 hours that the trading
// calendar accepts are added to next_opens for the cache. A timeframe that is neither intraday nor
// D1 passes without a check.
MarketResult<std::vector<Bar>> check_equity_continuity(const MarketAdapter& adapter, const SymbolId& symbol,
                                                    const Timeframe& tf, const std::vector<Bar>& bars,
                                                    std::int64_t start, std::int64_t end,
                                                    std::vector<storage::NextOpen>& next_opens) {
  // Both bounds join the chain, so a hole before the first bar or after the last is found like one
  // in the middle. For five-minute bars at 10:00, 10:05 and 10:10 with start 10:00 and end 10:15,
  // the chain is those three times and 10:15; the bar at start is not entered twice.
  std::vector<std::int64_t> chain{start};
  for (const auto& b : bars) {
    if (b.time > start) chain.push_back(b.time);
  }
  chain.push_back(end);
  if (is_intraday(tf)) {
    SessionCalendar calendar;
    if (auto spans = adapters::calendar_of(adapter).session_calendar(symbol, start, end))
      calendar = calendar_from_spans(*spans);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      // A step no longer than the timeframe needs no calendar. The comparison is not an equality,
      // so an end that falls inside the last bar also passes.
      if (math::add_timeframe(chain[i], tf) >= chain[i + 1]) continue;
      auto verdict = check_bar_continuity(adapter, symbol, tf, chain[i], chain[i + 1], calendar);
      if (verdict != ContinuityVerdict::Continuous && verdict != ContinuityVerdict::ExtendedGap) {
        return tl::unexpected(MarketError::incomplete_history(kEquityContinuityUnverified));
      }
    }
  } else if (tf == Timeframe::D1) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      // Exactly 24 hours apart is accepted at once. Friday to Monday is 72 hours and passes only
      // if the calendar calls the two trading days adjacent.
      if (chain[i + 1] - chain[i] == kMsPerDay) continue;
      if (!trading_days_adjacent_for(adapter, symbol, chain[i], chain[i + 1])) {
        return tl::unexpected(MarketError::incomplete_history(kDailyCandleGapAfter +
                                                           math::market_time_text(chain[i], symbol.market, true)));
      }
      // Recorded so that cut_contiguous_run can later join these two rows across the days between
      // them.
      next_opens.emplace_back(chain[i], chain[i + 1]);
    }
  }
  return bars;
}

// Fetches the closed bars of a range whose end is exclusive, proves them complete and stores them.
// Crypto trades without sessions, so it walks forward and demands even steps; other markets walk
// backward from the end and have their holes judged by the calendar. An error on any page discards
// what was collected, and nothing is stored.
rt::Task<MarketResult<std::vector<Bar>>> repair_once(ConstAdapterPtr adapter, std::shared_ptr<DataHub> hub,
                                                  SymbolId symbol, Timeframe tf, std::int64_t start, std::int64_t end,
                                                  bool accept_open_start) {
  std::vector<Bar> collected;
  std::vector<storage::NextOpen> next_opens;
  if (symbol.market == Market::CRYPTO) {
    const std::uint64_t limit =
        std::min<std::uint64_t>(std::max<std::uint64_t>(adapter->descriptor().max_bars_per_request, 1), kRepairPageCap);
    // With an accepted start the first bar wanted is the one after it: start 10:00 on five minutes
    // begins at 10:05. If that already reaches end, no request is made.
    std::int64_t cursor = accept_open_start ? math::add_timeframe(start, tf) : start;
    while (cursor < end) {
      HistoryRequest request;
      request.symbol = symbol;
      request.timeframe = tf;
      request.start = cursor;
      request.end = step_timeframe(cursor, end, tf, limit) - 1;
      request.limit = limit;
      auto page = co_await call_adapter_gated<adapters::HistoryPage>(
          hub->providers(), adapter, adapters::fetch_history(*adapter, request, RequestPriority::Normal),
          RequestPriority::Normal);
      if (!page) co_return tl::unexpected(page.error());
      std::vector<Bar> bars;
      for (const auto& bar : page->bars) {
        if (bar.time >= cursor && bar.time < end && reported_closed(*page, bar.time)) bars.push_back(bar);
      }
      // The page must begin exactly at the cursor and have no hole. A forming bar was filtered out
      // above, so one in the middle of a page shows up as a hole too. A sound page has at least
      // one bar, which moves the cursor on and lets the loop end.
      const bool sound = !bars.empty() && bars.front().time == cursor && bars_step_evenly(bars, tf);
      if (!sound) co_return tl::unexpected(MarketError::incomplete_history(kMissingCandlesInRepair));
      // A page shorter than the limit is fine: the next request starts right after the last bar
      // received.
      cursor = math::add_timeframe(bars.back().time, tf);
      collected.insert(collected.end(), bars.begin(), bars.end());
    }
  } else {
    // Number of timeframe steps in the range, plus one. One hour of five-minute bars gives 3600000
    // / 300000 + 1 = 13. The inner maximum prevents a division by zero, and the result is at least
    // 2.
    const std::int64_t span_steps = std::max<std::int64_t>((end - start) / std::max<std::int64_t>(tf.duration_ms(), 1) + 1, 2);
    const std::uint64_t limit =
        std::min<std::uint64_t>({std::max<std::uint64_t>(adapters::max_bars_per_request(*adapter, tf), 2),
                                 static_cast<std::uint64_t>(span_steps), kRepairPageCap});
    std::int64_t cursor = end - 1;
    while (cursor >= start) {
      HistoryRequest request;
      request.symbol = symbol;
      request.timeframe = tf;
      // No start is set, so a page may reach back past the range; bars before start are dropped
      // below.
      request.end = cursor;
      request.limit = limit;
      auto page = co_await call_adapter_gated<adapters::HistoryPage>(
          hub->providers(), adapter, adapters::fetch_history(*adapter, request, RequestPriority::Normal),
          RequestPriority::Normal);
      if (!page) co_return tl::unexpected(page.error());
      if (page->bars.empty()) co_return tl::unexpected(MarketError::incomplete_history(kEquityHistoryUnavailable));
      std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
      for (const auto& bar : page->bars) {
        // Takes in every bar of the page, also those not collected, because it measures how far
        // back the provider has answered.
        earliest = std::min(earliest, bar.time);
        if (bar.time <= cursor && bar.time >= start && reported_closed(*page, bar.time)) {
          collected.push_back(bar);
        }
      }
      if (earliest <= start) break;
      // A provider that answers the same page again must not keep the repair going.
      if (earliest - 1 >= cursor) co_return tl::unexpected(MarketError::incomplete_history(kEquityHistoryUnavailable));
      cursor = earliest - 1;
    }
    // Pages were collected newest first, so the bars must be put in order before front() and the
    // continuity check can be relied on.
    adapters::sort_unique_by_time(collected);
    // Unless the caller already holds a final bar at start, that very bar must be among those
    // collected.
    if (!accept_open_start && (collected.empty() || collected.front().time != start)) {
      co_return tl::unexpected(MarketError::incomplete_history(kUnconfirmedEquityCandle));
    }
    auto checked = check_equity_continuity(*adapter, symbol, tf, collected, start, end, next_opens);
    if (!checked) co_return tl::unexpected(checked.error());
  }
  // With a cache, the answer is built from the bars the store call returns, and a failed store
  // fails the repair. Without one, or with nothing collected, the fetched bars are the answer.
  if (auto cache = hub->market_cache(); cache && !collected.empty()) {
    const std::string source_key(adapter->source_key());
    const std::int64_t observed = hub->clock().wall_ms();
    auto stored = co_await hub->history().blocking_pool().run([&] {
      return cache->store_bars_detailed(source_key, symbol, tf, collected, end, next_opens, storage::ClosedFlags{},
                                        observed);
    });
    if (!stored) co_return tl::unexpected(hub_storage_error(stored.error()));
    std::vector<Bar> answer;
    for (const auto& outcome : *stored) answer.push_back(outcome.bar);
    co_return answer;
  }
  co_return collected;
}

// Lets callers of the same repair share one run. accept_open_start is part of the key because it
// changes which bars are fetched and whether the bar at start is required.
rt::Task<MarketResult<std::vector<Bar>>> repair_shared(ConstAdapterPtr adapter, std::shared_ptr<DataHub> hub,
                                                    SymbolId symbol, Timeframe tf, std::int64_t from, std::int64_t to,
                                                    bool accept_open_start) {
  GapRepairKey key{std::string(adapter->source_key()), symbol, tf, from, to, accept_open_start};
  auto flight = hub->history().flights().gap_repair_flight(key);
  auto permit = co_await flight->gate().acquire();
  // A caller that waited at the gate takes the finished result, errors included. If the holder
  // ended without setting one, this caller runs the repair itself.
  if (auto done = flight->result()) co_return *done;
  auto result = co_await repair_once(adapter, hub, symbol, tf, from, to, accept_open_start);
  flight->set_result(result);
  co_return result;
}

}  // namespace

rt::Task<std::optional<MarketResult<std::vector<StreamEvent>>>> equity_timeframe_poll(
    CancelReceiver& cancel, std::shared_ptr<DataHub> hub, ConstAdapterPtr adapter, SymbolId symbol,
    Timeframe timeframe, std::shared_ptr<TimeframePollShare> share, LastBar& poll_bar, Bar upstream,
    bool upstream_closed) {
  // An empty optional means the cancel came first; a provider error arrives inside the optional.
  co_return co_await live::race_cancel(
      cancel, poll_once(std::move(hub), std::move(adapter), std::move(symbol), timeframe, std::move(share), poll_bar,
                        upstream, upstream_closed));
}

// True means the fill ended before the cancel, also when bars are still missing. After false, the
// state may already hold part of the fill.
rt::Task<bool> fill_bucket_gap(CancelReceiver& cancel, Timeframe source, std::shared_ptr<DataHub> hub,
                               ConstAdapterPtr adapter, SymbolId symbol, LiveBucketState& state, std::int64_t t) {
  auto done = co_await live::race_cancel(
      cancel, fill_gap(source, std::move(hub), std::move(adapter), std::move(symbol), state, t));
  co_return done.has_value();
}

rt::Task<std::optional<MarketResult<std::vector<Bar>>>> repair_equity_gaps(CancelReceiver& cancel,
                                                                        ConstAdapterPtr adapter,
                                                                        std::shared_ptr<DataHub> hub, SymbolId symbol,
                                                                        Timeframe timeframe, std::int64_t from,
                                                                        std::int64_t to, std::uint8_t from_state) {
  // A closed bar at `from` is final: the repair starts after it. A forming one is asked
  // for again to learn its final values.
  const bool accept_open_start = from_state == LastBar::Closed;
  co_return co_await live::race_cancel(
      cancel, repair_shared(std::move(adapter), std::move(hub), std::move(symbol), timeframe, from, to,
                            accept_open_start));
}

}  // namespace qx
