#include "qx/datahub/adjusted_history.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "qx/datahub/corporate_actions.hpp"
#include "qx/datahub/daily_reference.hpp"
#include "qx/datahub/gate.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/datahub/volume.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

using DailyRef = std::shared_ptr<const math::DailyReference>;

bool brief_failure(const MarketError& e) {
  using K = adapters::MarketErrorKind;
  return e.kind == K::RequestTimedOut || e.kind == K::Network || e.kind == K::RateLimited;
}

std::vector<Bar> adjust(const DailyRef& reference, const std::vector<Bar>& bars,
                        const std::vector<CorporateAction>& actions, const SymbolId& symbol, const Timeframe& tf,
                        AdjustmentMode mode) {
  if (reference) return reference->adjust_bars(bars, tf, symbol.market, mode);
  return math::adjust_bars(bars, actions, mode);
}

// How many bars the answer holds, how many one request asks for, and the fewest cached
// bars a cache answer may hold.
struct HistorySizes {
  std::uint64_t wanted = 0;
  std::uint64_t request_limit = 0;
  std::uint64_t least = 0;
};

HistorySizes history_sizes(const adapters::HistorySource& source, const Timeframe& timeframe, std::uint64_t limit,
                           HistoryLoadMode mode) {
  HistorySizes sizes;
  sizes.wanted = std::clamp<std::uint64_t>(limit, 1, kMaxAdjustedHistory);
  sizes.request_limit = sizes.wanted;
  if (mode == HistoryLoadMode::PROGRESSIVE) {
    sizes.wanted = std::clamp<std::uint64_t>(source.history_fetch_limit(timeframe, sizes.wanted), 1, kMaxAdjustedHistory);
    sizes.request_limit = std::min(sizes.wanted, source.max_bars_per_request(timeframe));
  }
  sizes.least = min_cached_bars(sizes.wanted);
  return sizes;
}

// What every step of one load reads. It lives in the frame of `adjusted_history`, which
// awaits each step.
struct AdjustedLoad {
  HistoryService* history = nullptr;
  SymbolId symbol;
  Timeframe timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  HistoryLoadMode mode = HistoryLoadMode::FULL;
  ConstAdapterPtr adapter;
  std::string key;
  std::uint64_t wanted = 0;
  std::uint64_t least = 0;
  const std::vector<CorporateAction>* actions = nullptr;
  std::shared_ptr<storage::MarketCache> cache;
  std::int64_t now = 0;
};

AdjustedHistoryAnswer answer_shell(const AdjustedLoad& load, bool streams, const CorporateActionsAnswer& actions) {
  AdjustedHistoryAnswer answer;
  answer.source_key = load.key;
  answer.cache_key = load.key;
  answer.cache_notice = actions.notice;
  answer.supports_websocket = streams;
  answer.extended_volume_incomplete = adapters::calendar_of(*load.adapter).marks_extended_volume_incomplete();
  return answer;
}

// Adjusts the raw bars into the answer and marks their sessions.
void fill_bars(const AdjustedLoad& load, std::vector<Bar> raw, DailyRef reference, AdjustedHistoryAnswer& answer) {
  answer.bars = adjust(reference, raw, *load.actions, load.symbol, load.timeframe, load.adjustment);
  answer.session_bands =
      session_bands_for_bars(load.cache.get(), *load.adapter, load.symbol, load.timeframe, answer.bars);
  answer.raw_bars = std::move(raw);
  answer.daily_reference = std::move(reference);
}

using CachedRun = std::optional<std::vector<Bar>>;

// The cached bars a cache answer would serve: the newest `wanted`, or for a tail load the
// newest bar and the unbroken run of closed bars before it. None when the cache cannot be
// read: an unreadable cache is not the chart's problem, the provider is asked instead.
rt::Task<MarketResult<CachedRun>> read_cached_run(const AdjustedLoad& load, DailyRef reference, bool tail) {
  HistoryService& history = *load.history;
  const std::uint64_t count = tail ? 1 : load.wanted;
  const std::vector<Bar>* daily_bars = reference ? &reference->daily_bars() : nullptr;
  auto cached = co_await history.blocking_pool().run(
      [&] { return read_cached_bars(history, load.key, load.symbol, load.timeframe, count, daily_bars); });
  if (!cached) co_return CachedRun();
  std::vector<Bar> bars = std::move(*cached);
  if (tail && !bars.empty()) {
    const Bar newest = bars.back();
    auto run =
        co_await history.contiguous_cached_bars(load.timeframe, load.key, load.symbol, newest.time, load.wanted - 1);
    if (!run) co_return tl::unexpected(run.error());
    bars = std::move(*run);
    bars.push_back(newest);
  }
  co_return CachedRun(std::move(bars));
}

// Whether the cached run may answer: rows read whole from the cache must be closed but
// the newest and keep to the regular sessions; every run must be long enough, and a
// crypto run read whole must step evenly.
rt::Task<bool> cached_run_complete(const AdjustedLoad& load, const std::vector<Bar>& bars, bool daily, bool tail) {
  bool accepted = true;
  if (!tail && !daily) {
    if (bars.size() >= 2) {
      const std::int64_t from = bars.front().time;
      const std::int64_t to = bars.back().time;
      auto closed = co_await load.history->blocking_pool().run(
          [&] { return load.cache->closed_bars_between(load.key, load.symbol, load.timeframe, from, to); });
      accepted = closed && closed->size() + 1 == bars.size() && std::equal(closed->begin(), closed->end(), bars.begin());
    }
    accepted = accepted && require_regular_session_candles(*load.adapter, load.symbol, load.timeframe, bars,
                                                           std::nullopt, math::kTimeMin)
                               .has_value();
  }
  accepted = accepted && bars.size() >= load.least;
  if (accepted && load.symbol.market == Market::CRYPTO && !tail) accepted = bars_step_evenly(bars, load.timeframe);
  co_return accepted;
}

// A cache answer is stale once its newest bar is a timeframe old; one served through a
// daily reference once the reference's newest day is a day old.
bool cache_answer_stale(const AdjustedLoad& load, const DailyRef& reference, bool daily, std::int64_t newest_time) {
  if (daily) {
    const auto& days = reference->daily_bars();
    const std::int64_t age = math::sat_sub(load.now, days.empty() ? 0 : days.back().time);
    return age >= math::kMsPerDay;
  }
  return math::sat_sub(load.now, newest_time) >= load.timeframe.duration_ms();
}

// A newest bar stored while it was forming holds its period as it was when fetched: young
// as its period may be, the answer is behind until that bar is fetched again, which also
// brings the store up to date. An unreadable state says nothing against the answer.
rt::Task<bool> newest_stored_bar_outdated(const AdjustedLoad& load, std::int64_t newest_time) {
  auto state = co_await load.history->blocking_pool().run(
      [&] { return load.cache->bar_state(load.key, load.symbol, load.timeframe, newest_time); });
  if (!state || !*state) co_return false;
  co_return stored_bar_outdated(load.symbol, load.timeframe, newest_time, (*state)->is_closed,
                                (*state)->observed_at_ms, load.now);
}

// Fills the answer from the market cache when its bars are complete enough; false sends
// the load to the provider.
rt::Task<MarketResult<bool>> answer_from_cache(const AdjustedLoad& load, bool caller_starts_refresh,
                                               AdjustedHistoryAnswer& answer) {
  HistoryService& history = *load.history;
  auto reference =
      co_await history.blocking_pool().run([&] { return history.daily_reference_for(*load.adapter, load.symbol); });
  if (!reference) co_return tl::unexpected(reference.error());
  const bool daily = *reference && !is_intraday(load.timeframe);
  const bool tail = load.mode == HistoryLoadMode::PROGRESSIVE && !daily;
  auto cached = co_await read_cached_run(load, *reference, tail);
  if (!cached) co_return tl::unexpected(cached.error());
  if (!*cached) co_return false;
  std::vector<Bar> bars = std::move(**cached);
  const bool complete = co_await cached_run_complete(load, bars, daily, tail);
  if (!complete) co_return false;

  co_await history.reported_volumes(load.adapter, load.symbol, load.timeframe, bars, true);
  const std::int64_t newest_time = bars.empty() ? 0 : bars.back().time;
  bool stale = cache_answer_stale(load, *reference, daily, newest_time);
  if (!stale && !daily && !bars.empty()) stale = co_await newest_stored_bar_outdated(load, newest_time);
  if (stale && load.mode != HistoryLoadMode::FULL_NO_REFRESH) {
    if (caller_starts_refresh) {
      answer.refresh_since = newest_time;
    } else {
      auto executor = co_await boost::asio::this_coro::executor;
      // Without an owner's handle (a service not built by a hub) nothing refreshes behind.
      if (auto self = history.shared()) {
        rt::spawn(executor, refresh_behind(std::move(self), load.symbol, load.timeframe, newest_time, load.adjustment))
            .detach();
      }
    }
  }
  fill_bars(load, std::move(bars), std::move(*reference), answer);
  answer.from_cache = true;
  answer.delta_pending = stale;
  co_return true;
}

// The newest cached run of the source key, or of its latest vintage, standing in for a
// provider that failed briefly.
rt::Task<MarketResult<std::vector<Bar>>> cached_fallback(const AdjustedLoad& load, MarketError failure,
                                                         AdjustedHistoryAnswer& answer) {
  HistoryService& history = *load.history;
  std::string served = load.key;
  if (auto prefix = vintage_prefix(load.key)) {
    auto vintage = co_await history.blocking_pool().run(
        [&] { return load.cache->latest_vintage(*prefix, load.symbol, load.timeframe); });
    if (vintage && *vintage) served = **vintage;
  }
  auto latest = co_await history.blocking_pool().run(
      [&] { return load.cache->latest_bars(served, load.symbol, load.timeframe, load.wanted); });
  // Nothing readable to fall back on: the provider's failure is the honest answer.
  if (!latest || latest->empty()) co_return tl::unexpected(failure);
  const Bar newest = latest->back();
  auto run = co_await history.contiguous_cached_bars(load.timeframe, served, load.symbol, newest.time, load.wanted - 1);
  if (!run) co_return tl::unexpected(failure);
  std::vector<Bar> bars = std::move(*run);
  bars.push_back(newest);
  answer.cache_key = served;
  answer.cache_notice = "cache:" + std::to_string(newest.time);
  co_return bars;
}

// Fills the answer from the provider, through the page's flight.
rt::Task<MarketResult<void>> answer_from_provider(const AdjustedLoad& load, const HistoryRequest& request,
                                                  const std::shared_ptr<HistoryFlight>& flight,
                                                  AdjustedHistoryAnswer& answer) {
  HistoryService& history = *load.history;
  std::vector<Bar> bars;
  bool from_cache = false;
  auto fetched = co_await history.fetch_provider_history(request, load.adapter, flight);
  if (fetched) {
    bars = std::move(*fetched);
  } else {
    const MarketError failure = fetched.error();
    if (load.mode != HistoryLoadMode::PROGRESSIVE || load.symbol.market == Market::CRYPTO || !brief_failure(failure)) {
      co_return tl::unexpected(failure);
    }
    auto fallback = co_await cached_fallback(load, failure, answer);
    if (!fallback) co_return tl::unexpected(fallback.error());
    bars = std::move(*fallback);
    from_cache = true;
  }

  auto reference =
      co_await history.blocking_pool().run([&] { return history.daily_reference_for(*load.adapter, load.symbol); });
  if (!reference) co_return tl::unexpected(reference.error());
  co_await history.reported_volumes(load.adapter, load.symbol, load.timeframe, bars, !from_cache);
  fill_bars(load, std::move(bars), std::move(*reference), answer);
  answer.source_key = std::string(load.adapter->source_key());
  answer.from_cache = from_cache;
  answer.delta_pending = from_cache;
  co_return MarketResult<void>();
}

// A walked page adjusted as the chart's own bars are: through the daily reference when
// the held bars had one, else with the cached corporate actions (never for crypto).
std::vector<Bar> adjust_walked_page(const HistoryService& history, const WalkBackRequest& request,
                                    const std::vector<Bar>& raw) {
  if (request.adjustment == AdjustmentMode::NONE) return raw;
  if (request.daily_reference) {
    return request.daily_reference->adjust_bars(raw, request.timeframe, request.symbol.market, request.adjustment);
  }
  if (request.symbol.market == Market::CRYPTO) return raw;
  return math::adjust_bars(raw, history.cached_corporate_actions(request.symbol), request.adjustment);
}

}  // namespace

rt::Task<WalkBackAnswer> walk_back(HistoryService& history, WalkBackRequest request, std::span<const Bar> held) {
  WalkBackAnswer answer;
  if (held.empty()) co_return answer;
  std::uint64_t held_count = held.size();
  ConstAdapterPtr adapter;
  std::vector<Bar> walked;  // every page taken, ascending, for a volume load at the end
  for (std::uint32_t page = 0; page < request.max_pages; ++page) {
    const std::span<const Bar> oldest = answer.pages == 0 ? held : std::span<const Bar>(answer.raw_bars);
    const std::uint64_t want = request.next_page(oldest, held_count);
    if (want == 0) break;
    auto resolved = history.providers().history_adapter(request.symbol, request.adjustment);
    if (!resolved) {
      answer.stopped_by = resolved.error();
      break;
    }
    adapter = *resolved;
    if (auto ok = adapters::check_timeframe(*adapter, request.timeframe); !ok) {
      answer.stopped_by = ok.error();
      break;
    }
    const std::int64_t before = oldest.front().time;
    auto loaded =
        co_await history.load_history(adapter, request.symbol, request.timeframe, before, want, request.priority);
    if (!loaded) {
      answer.stopped_by = loaded.error();
      break;
    }
    // The start of the source's history.
    if (loaded->bars.empty() || loaded->bars.front().time >= before) break;
    if (request.volumes == WalkBackVolumes::EACH_PAGE) {
      auto probe = loaded->bars;
      co_await history.reported_volumes(adapter, request.symbol, request.timeframe, probe, true);
    } else {
      walked.insert(walked.begin(), loaded->bars.begin(), loaded->bars.end());
    }
    held_count += loaded->bars.size();
    ++answer.pages;
    answer.from_cache = answer.from_cache && loaded->from_cache;
    answer.raw_bars = std::move(loaded->bars);
    if (request.cancelled && request.cancelled()) {
      answer.cancelled = true;
      co_return answer;
    }
  }
  if (!walked.empty()) co_await history.reported_volumes(adapter, request.symbol, request.timeframe, walked, true);
  if (answer.pages > 0) answer.bars = adjust_walked_page(history, request, answer.raw_bars);
  co_return answer;
}

rt::Task<void> refresh_behind(std::shared_ptr<HistoryService> history, SymbolId symbol, Timeframe timeframe,
                              std::int64_t since, AdjustmentMode adjustment) {
  auto result = co_await history->refresh_plan_tail(symbol, timeframe, since, adjustment);
  (void)result;
}

std::uint64_t min_cached_bars(std::uint64_t limit) { return std::min<std::uint64_t>(std::max<std::uint64_t>(limit / 2, 1), 50); }

std::optional<std::string> vintage_prefix(std::string_view source_key) {
  // Up to the last "|": the part after it is the vintage (a date); cutting at the first
  // one would let a forward-adjusted series be served from a back-adjusted key.
  const auto at = source_key.rfind('|');
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(source_key.substr(0, at + 1));
}

rt::Task<MarketResult<AdjustedHistoryAnswer>> HistoryService::adjusted_history(
    SymbolId symbol, Timeframe timeframe, std::uint64_t limit, AdjustmentMode adjustment, HistoryLoadMode mode,
    bool force_refresh, RequestPriority priority, bool caller_starts_refresh, std::function<void()> source_taken) {
  auto resolved = providers_.history_adapter(symbol, adjustment);
  if (source_taken) source_taken();
  if (!resolved) co_return tl::unexpected(resolved.error());
  ConstAdapterPtr adapter = *resolved;
  if (auto ok = adapters::check_timeframe(*adapter, timeframe); !ok) co_return tl::unexpected(ok.error());
  // Present: the timeframe check refuses an adapter without history.
  const HistorySizes sizes = history_sizes(*adapter->history(), timeframe, limit, mode);
  const bool streams = adapter->descriptor().supports_websocket;
  const std::string key(adapter->source_key());

  HistoryRequest request;
  request.symbol = symbol;
  request.timeframe = timeframe;
  request.limit = sizes.request_limit;
  auto flight = flights_.history_request_lock(*adapter, request, static_cast<std::uint8_t>(priority));

  auto actions = co_await refresh_corporate_actions(adapter, symbol, force_refresh);
  if (!actions) co_return tl::unexpected(actions.error());
  if (adjustment != AdjustmentMode::NONE && actions->actions.empty() && actions->notice == kActionsNeverChecked) {
    co_return tl::unexpected(MarketError::incomplete_history(kActionsUnavailable));
  }

  const AdjustedLoad load{.history = this,
                          .symbol = symbol,
                          .timeframe = timeframe,
                          .adjustment = adjustment,
                          .mode = mode,
                          .adapter = adapter,
                          .key = key,
                          .wanted = sizes.wanted,
                          .least = sizes.least,
                          .actions = &actions->actions,
                          .cache = market_cache_,
                          .now = clock_->wall_ms()};
  AdjustedHistoryAnswer answer = answer_shell(load, streams, *actions);
  if (!force_refresh) {
    auto served = co_await answer_from_cache(load, caller_starts_refresh, answer);
    if (!served) co_return tl::unexpected(served.error());
    if (*served) co_return answer;
  }
  auto fetched = co_await answer_from_provider(load, request, flight, answer);
  if (!fetched) co_return tl::unexpected(fetched.error());
  co_return answer;
}

MarketResult<AdjustedHistoryAnswer> HistoryService::cached_history(const SymbolId& symbol, const Timeframe& timeframe,
                                                                   std::uint64_t limit, AdjustmentMode adjustment) {
  auto resolved = providers_.resolve_adapter(symbol);
  if (!resolved) return tl::unexpected(resolved.error());
  ConstAdapterPtr adapter = *resolved;
  if (auto variant = adapters::adjusted_variant(*adapter, adjustment)) adapter = std::move(variant);
  if (auto ok = adapters::check_timeframe(*adapter, timeframe); !ok) return tl::unexpected(ok.error());
  const bool streams = adapter->descriptor().supports_websocket;
  auto reference = daily_reference_for(*adapter, symbol);
  if (!reference) return tl::unexpected(reference.error());
  const std::string key(adapter->source_key());
  limit = std::clamp<std::uint64_t>(limit, 1, kMaxAdjustedHistory);

  auto bars = read_cached_bars(*this, key, symbol, timeframe, limit, *reference ? &(*reference)->daily_bars() : nullptr);
  if (!bars) return tl::unexpected(bars.error());
  auto scan = find_regular_session_gap(*adapter, symbol, timeframe, *bars, std::nullopt, math::kTimeMin);
  if (scan.gap_after) bars->erase(bars->begin(), bars->begin() + static_cast<std::ptrdiff_t>(*scan.gap_after + 1));
  repair_minute_volumes(*this, *adapter, symbol, timeframe, *bars);
  auto actions = market_cache_->load_actions(key, symbol);

  AdjustedHistoryAnswer answer;
  answer.source_key = key;
  answer.cache_key = key;
  answer.bars = adjust(*reference, *bars, actions ? *actions : std::vector<CorporateAction>{}, symbol, timeframe,
                       adjustment);
  answer.session_bands = session_bands_for_bars(market_cache_.get(), *adapter, symbol, timeframe, answer.bars);
  answer.raw_bars = std::move(*bars);
  answer.daily_reference = std::move(*reference);
  answer.from_cache = true;
  answer.supports_websocket = streams;
  answer.extended_volume_incomplete = adapters::calendar_of(*adapter).marks_extended_volume_incomplete();
  return answer;
}

}  // namespace qx
