#include "qx/datahub/tail_refresh.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "qx/datahub/gate.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/live_streams.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

std::string series_key(std::string_view source_key, const SymbolId& symbol, const Timeframe& tf) {
  std::string key(source_key);
  key += '\x1f';
  key += symbol.to_string();
  key += '\x1f';
  key += tf.code();
  return key;
}

// What the walk back from now towards `since` brought.
struct TailPages {
  std::vector<std::vector<Bar>> pages;  // newest first, each trimmed to `since`
  std::size_t kept_bars = 0;
  std::optional<std::int64_t> reported;  // the newest bar time a page reported
  storage::ClosedFlags flags;
  bool capped = false;  // stopped at the page or bar limit before reaching `since`
};

// Pages back from `now` until one reaches `since`, at the low priority of background work.
rt::Task<MarketResult<TailPages>> fetch_tail_pages(ProviderConfig& providers, ConstAdapterPtr adapter, SymbolId symbol,
                                                   Timeframe tf, std::int64_t since, std::int64_t now) {
  const std::string key(adapter->source_key());
  const std::uint64_t page_limit = std::clamp<std::uint64_t>(adapter->descriptor().max_bars_per_request, 1,
                                                             kMaxTailPageBars);
  const auto priority = RequestPriority::Low;
  TailPages tail;
  std::int64_t cursor = now;
  std::size_t fetched_pages = 0;

  while (cursor >= since) {
    if (fetched_pages >= kMaxTailPages || tail.kept_bars >= kMaxTailBars) {
      tail.capped = true;
      break;
    }
    HistoryRequest request;
    request.symbol = symbol;
    request.timeframe = tf;
    request.limit = page_limit;
    request.end = cursor;
    auto page = co_await call_adapter_gated<adapters::HistoryPage>(
        providers, adapter, adapters::fetch_history(*adapter, request, priority), priority);
    ++fetched_pages;
    if (!page) {
      providers.record_failure(key, page.error());
      co_return tl::unexpected(page.error());
    }
    providers.record_success(key);
    if (page->newest_time && (!tail.reported || *page->newest_time > *tail.reported)) tail.reported = page->newest_time;
    for (const auto& [t, closed] : page->bar_closed) tail.flags[t] = closed != 0;

    // Cut to the cursor and to the page limit at the adapters' boundary: bars a provider
    // had beyond the limit come with the next page.
    std::vector<Bar> bars = std::move(page->bars);
    if (bars.empty()) break;
    const std::int64_t oldest = bars.front().time;
    bars.erase(bars.begin(), std::lower_bound(bars.begin(), bars.end(), since,
                                              [](const Bar& b, std::int64_t t) { return b.time < t; }));
    if (!bars.empty()) {
      tail.kept_bars += bars.size();
      tail.pages.push_back(std::move(bars));
    }
    if (oldest <= since) break;
    cursor = oldest - 1;
  }
  co_return std::move(tail);
}

std::vector<Bar> oldest_first(const TailPages& tail) {
  std::vector<Bar> bars;
  bars.reserve(tail.kept_bars);
  for (auto it = tail.pages.rbegin(); it != tail.pages.rend(); ++it) bars.insert(bars.end(), it->begin(), it->end());
  return bars;
}

// The holes inside the fetched bars, which the store keeps as breaks.
MarketResult<std::vector<storage::NextOpen>> breaks_within(const MarketAdapter& adapter, const SymbolId& symbol,
                                                          const Timeframe& tf, const std::vector<Bar>& bars,
                                                          std::int64_t cutoff) {
  std::vector<storage::NextOpen> breaks;
  if (symbol.market == Market::CRYPTO) {
    // Every page was asked down to the bar before it, so a hole in what came back is
    // a hole at the exchange: recorded as a break, not refused forever.
    for (const auto& step : uneven_steps(bars, tf)) breaks.push_back(step);
    return breaks;
  }
  auto checked = require_regular_session_candles(adapter, symbol, tf, bars, std::nullopt, cutoff);
  if (!checked) return tl::unexpected(checked.error());
  breaks.assign(checked->begin(), checked->end());
  return breaks;
}

// The breaks of the step from the cache's newest bar into the first fetched bar (at
// `first`); none unless the cache ends exactly at `since`.
rt::Task<MarketResult<std::vector<storage::NextOpen>>> breaks_at_cache_seam(HistoryService& history,
                                                                            ConstAdapterPtr adapter, SymbolId symbol,
                                                                            Timeframe tf, std::int64_t since,
                                                                            std::int64_t first, std::int64_t cutoff) {
  const std::string key(adapter->source_key());
  auto cache = history.market_cache();
  auto latest = co_await history.blocking_pool().run([&] { return cache->latest_bars(key, symbol, tf, 1); });
  if (!latest) co_return tl::unexpected(hub_storage_error(latest.error()));
  std::vector<storage::NextOpen> breaks;
  if (latest->empty() || latest->back().time != since) co_return breaks;
  if (symbol.market == Market::CRYPTO) {
    if (math::add_timeframe(since, tf) != first) breaks.emplace_back(since, first);
    co_return breaks;
  }
  auto seam = require_regular_session_candles(*adapter, symbol, tf, *latest, first, cutoff);
  if (!seam) co_return tl::unexpected(seam.error());
  breaks.assign(seam->begin(), seam->end());
  // The step into the first new bar passed the check: the cached bar's next open
  // is that bar, so later cached runs step over the night.
  if (seam->empty() && math::add_timeframe(since, tf) != first) breaks.emplace_back(since, first);
  co_return breaks;
}

// Sends every bar the store changed to the live streams; answers how many went out.
std::uint64_t publish_changed_bars(LiveStreamTable& live_streams, const std::string& key, const SymbolId& symbol,
                                   const Timeframe& tf, const std::vector<storage::BarUpsertOutcome>& outcomes) {
  std::uint64_t published = 0;
  for (const auto& outcome : outcomes) {
    if (!outcome.changed) continue;
    StreamEvent event;
    if (outcome.is_closed) {
      event = BarClosed{symbol, tf, outcome.bar};
    } else {
      event = BarUpdated{symbol, tf, outcome.bar};
    }
    live_streams.publish_event(key, std::move(event));
    ++published;
  }
  return published;
}

rt::Task<MarketResult<std::uint64_t>> run_tail_refresh(HistoryService& history, ProviderConfig& providers,
                                                       LiveStreamTable& live_streams, ConstAdapterPtr adapter,
                                                       SymbolId symbol, Timeframe tf, std::int64_t since) {
  const std::string key(adapter->source_key());
  const std::int64_t now = history.clock().wall_ms();
  auto fetched = co_await fetch_tail_pages(providers, adapter, symbol, tf, since, now);
  if (!fetched) co_return tl::unexpected(fetched.error());
  const TailPages& tail = *fetched;

  auto reference = co_await history.blocking_pool().run([&] { return history.daily_reference_for(*adapter, symbol); });
  if (!reference) co_return tl::unexpected(reference.error());

  std::optional<Bar> newest;
  if (!tail.pages.empty()) newest = tail.pages.front().back();
  const CloseState close = last_bar_close_state(*adapter, symbol, tf, newest, tail.reported, now);
  const std::int64_t cutoff = close.closed_before;
  std::vector<Bar> bars = oldest_first(tail);

  auto breaks = breaks_within(*adapter, symbol, tf, bars, cutoff);
  if (!breaks) co_return tl::unexpected(breaks.error());
  // The seam with the cache: a capped refresh does not reach `since` by design.
  if (!tail.capped && !bars.empty() && bars.front().time > since) {
    auto seam = co_await breaks_at_cache_seam(history, adapter, symbol, tf, since, bars.front().time, cutoff);
    if (!seam) co_return tl::unexpected(seam.error());
    breaks->insert(breaks->end(), seam->begin(), seam->end());
  }

  std::vector<storage::BarUpsertOutcome> outcomes;
  if (tf == Timeframe::D1 && *reference) {
    // The daily reference is this provider's daily truth; nothing is written.
    for (const auto& b : bars) outcomes.push_back(storage::BarUpsertOutcome{b, b.time < cutoff, true});
  } else if (!bars.empty()) {
    auto cache = history.market_cache();
    auto stored = co_await history.blocking_pool().run(
        [&] { return cache->store_bars_detailed(key, symbol, tf, bars, cutoff, *breaks, tail.flags, now); });
    if (!stored) co_return tl::unexpected(hub_storage_error(stored.error()));
    outcomes = std::move(*stored);
  }
  co_return publish_changed_bars(live_streams, key, symbol, tf, outcomes);
}

}  // namespace

rt::Task<MarketResult<std::uint64_t>> HistoryService::refresh_plan_tail(SymbolId symbol, Timeframe timeframe,
                                                                        std::int64_t since, AdjustmentMode adjustment) {
  auto adapter = providers_.history_adapter(symbol, adjustment);
  if (!adapter) co_return tl::unexpected(adapter.error());
  if (auto ok = adapters::check_timeframe(**adapter, timeframe); !ok) co_return tl::unexpected(ok.error());
  const std::string key(std::string((*adapter)->source_key()));
  const std::string series = series_key(key, symbol, timeframe);
  {
    std::lock_guard lock(tail_failures_mutex_);
    auto it = tail_failures_.find(series);
    if (it != tail_failures_.end()) {
      if (clock_->steady() < it->second.first) co_return tl::unexpected(it->second.second);
      tail_failures_.erase(it);
    }
  }

  PlanBarFlightKey flight_key;
  flight_key.source_key = key;
  flight_key.symbol = symbol;
  flight_key.timeframe = timeframe;
  flight_key.since = since;
  auto flight = flights_.plan_bar_flight(flight_key);
  if (!flight->result()) {
    auto permit = co_await flight->gate().acquire();
    if (permit && !flight->result()) {
      auto result = co_await run_tail_refresh(*this, providers_, live_streams_, *adapter, symbol, timeframe, since);
      if (!result) {
        std::lock_guard lock(tail_failures_mutex_);
        tail_failures_.insert_or_assign(series, std::make_pair(clock_->steady() + tail_refresh_cooldown_, result.error()));
      }
      flight->set_result(std::move(result));
    }
  }
  auto slot = flight->result();
  if (!slot) co_return tl::unexpected(MarketError::network("tail refresh ended without a result"));
  co_return *slot;
}

}  // namespace qx
