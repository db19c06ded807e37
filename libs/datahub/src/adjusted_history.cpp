#include "qx/datahub/adjusted_history.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "qx/datahub/corporate_actions.hpp"
#include "qx/datahub/daily_reference.hpp"
#include "qx/datahub/gate.hpp"
#include "qx/datahub/history.hpp"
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

}  // namespace

rt::Task<void> refresh_behind(std::shared_ptr<DataHub> hub, SymbolId symbol, Timeframe timeframe, std::int64_t since,
                              AdjustmentMode adjustment) {
  auto result = co_await hub->refresh_plan_tail(symbol, timeframe, since, adjustment);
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

rt::Task<MarketResult<AdjustedHistoryAnswer>> DataHub::adjusted_history(SymbolId symbol, Timeframe timeframe,
                                                                     std::uint64_t limit, AdjustmentMode adjustment,
                                                                     HistoryLoadMode mode, bool force_refresh,
                                                                     RequestPriority priority,
                                                                     bool caller_starts_refresh) {
  std::uint64_t wanted = std::clamp<std::uint64_t>(limit, 1, kMaxAdjustedHistory);
  auto resolved = history_adapter(symbol, adjustment);
  if (!resolved) co_return tl::unexpected(resolved.error());
  ConstAdapterPtr adapter = *resolved;
  if (auto ok = adapters::check_timeframe(*adapter, timeframe); !ok) co_return tl::unexpected(ok.error());
  // Present: the timeframe check refuses an adapter without history.
  const adapters::HistorySource& history_source = *adapter->history();
  const bool streams = adapter->descriptor().supports_websocket;
  const std::string key(adapter->source_key());

  std::uint64_t request_limit = wanted;
  if (mode == HistoryLoadMode::PROGRESSIVE) {
    wanted = std::clamp<std::uint64_t>(history_source.history_fetch_limit(timeframe, wanted), 1, kMaxAdjustedHistory);
    request_limit = std::min(wanted, history_source.max_bars_per_request(timeframe));
  }
  const std::uint64_t least = min_cached_bars(wanted);

  HistoryRequest request;
  request.symbol = symbol;
  request.timeframe = timeframe;
  request.limit = request_limit;
  auto flight = history_request_lock(*adapter, request, static_cast<std::uint8_t>(priority));

  auto actions = co_await refresh_corporate_actions(adapter, symbol, force_refresh);
  if (!actions) co_return tl::unexpected(actions.error());
  if (adjustment != AdjustmentMode::NONE && actions->actions.empty() && actions->notice == kActionsNeverChecked) {
    co_return tl::unexpected(MarketError::incomplete_history(kActionsUnavailable));
  }

  AdjustedHistoryAnswer answer;
  answer.source_key = key;
  answer.cache_key = key;
  answer.cache_notice = actions->notice;
  answer.supports_websocket = streams;
  answer.extended_volume_incomplete = adapters::calendar_of(*adapter).marks_extended_volume_incomplete();
  auto cache = market_cache_;
  const std::int64_t now = clock_->wall_ms();

  auto finish = [&](std::vector<Bar> raw, DailyRef reference) {
    answer.bars = adjust(reference, raw, actions->actions, symbol, timeframe, adjustment);
    answer.session_bands = session_bands_for_bars(*this, *adapter, symbol, timeframe, answer.bars);
    answer.raw_bars = std::move(raw);
    answer.daily_reference = std::move(reference);
  };

  if (!force_refresh) {
    auto reference = co_await blocking_pool().run([&] { return daily_reference_for(*adapter, symbol); });
    if (!reference) co_return tl::unexpected(reference.error());
    const bool daily = *reference && !is_intraday(timeframe);
    const bool tail = mode == HistoryLoadMode::PROGRESSIVE && !daily;
    const std::uint64_t count = tail ? 1 : wanted;
    const std::vector<Bar>* daily_bars = *reference ? &(*reference)->daily_bars() : nullptr;
    auto cached = co_await blocking_pool().run(
        [&] { return read_cached_bars(*this, key, symbol, timeframe, count, daily_bars); });
    // An unreadable cache is not the chart's problem: the provider is asked instead.
    if (cached) {
      bool accepted = true;
      std::vector<Bar> bars = std::move(*cached);
      if (tail) {
        if (!bars.empty()) {
          const Bar newest = bars.back();
          auto run = co_await contiguous_cached_bars(timeframe, key, symbol, newest.time, wanted - 1);
          if (!run) co_return tl::unexpected(run.error());
          bars = std::move(*run);
          bars.push_back(newest);
        }
      } else if (!daily) {
        if (bars.size() >= 2) {
          const std::int64_t from = bars.front().time;
          const std::int64_t to = bars.back().time;
          auto closed = co_await blocking_pool().run(
              [&] { return cache->closed_bars_between(key, symbol, timeframe, from, to); });
          accepted = closed && closed->size() + 1 == bars.size() &&
                     std::equal(closed->begin(), closed->end(), bars.begin());
        }
        accepted = accepted &&
                   require_regular_session_candles(*adapter, symbol, timeframe, bars, std::nullopt, math::kTimeMin)
                       .has_value();
      }
      accepted = accepted && bars.size() >= least;
      if (accepted && symbol.market == Market::CRYPTO && !tail) accepted = bars_step_evenly(bars, timeframe);

      if (accepted) {
        co_await reported_volumes(adapter, symbol, timeframe, bars, true);
        const std::int64_t newest_time = bars.empty() ? 0 : bars.back().time;
        bool stale = false;
        if (daily) {
          const auto& days = (*reference)->daily_bars();
          const std::int64_t age = math::sat_sub(now, days.empty() ? 0 : days.back().time);
          stale = age >= math::kMsPerDay;
        } else {
          stale = math::sat_sub(now, newest_time) >= timeframe.duration_ms();
        }
        if (stale && mode != HistoryLoadMode::FULL_NO_REFRESH) {
          if (caller_starts_refresh) {
            answer.refresh_since = newest_time;
          } else {
            auto executor = co_await boost::asio::this_coro::executor;
            rt::spawn(executor, refresh_behind(shared_from_this(), symbol, timeframe, newest_time, adjustment))
                .detach();
          }
        }
        finish(std::move(bars), std::move(*reference));
        answer.from_cache = true;
        answer.delta_pending = stale;
        co_return answer;
      }
    }
  }

  // From the provider, through the page's flight.
  std::vector<Bar> bars;
  bool from_cache = false;
  auto fetched = co_await fetch_provider_history(request, adapter, flight);
  if (fetched) {
    bars = std::move(*fetched);
  } else {
    const MarketError failure = fetched.error();
    if (mode != HistoryLoadMode::PROGRESSIVE || symbol.market == Market::CRYPTO || !brief_failure(failure)) {
      co_return tl::unexpected(failure);
    }
    std::string served = key;
    if (auto prefix = vintage_prefix(key)) {
      auto vintage = co_await blocking_pool().run([&] { return cache->latest_vintage(*prefix, symbol, timeframe); });
      if (vintage && *vintage) served = **vintage;
    }
    auto latest = co_await blocking_pool().run([&] { return cache->latest_bars(served, symbol, timeframe, wanted); });
    // Nothing readable to fall back on: the provider's failure is the honest answer.
    if (!latest || latest->empty()) co_return tl::unexpected(failure);
    const Bar newest = latest->back();
    auto run = co_await contiguous_cached_bars(timeframe, served, symbol, newest.time, wanted - 1);
    if (!run) co_return tl::unexpected(failure);
    bars = std::move(*run);
    bars.push_back(newest);
    answer.cache_key = served;
    answer.cache_notice = "cache:" + std::to_string(newest.time);
    from_cache = true;
  }

  auto reference = co_await blocking_pool().run([&] { return daily_reference_for(*adapter, symbol); });
  if (!reference) co_return tl::unexpected(reference.error());
  co_await reported_volumes(adapter, symbol, timeframe, bars, !from_cache);
  finish(std::move(bars), std::move(*reference));
  answer.source_key = std::string(adapter->source_key());
  answer.from_cache = from_cache;
  answer.delta_pending = from_cache;
  co_return answer;
}

MarketResult<AdjustedHistoryAnswer> DataHub::cached_history(const SymbolId& symbol, const Timeframe& timeframe,
                                                         std::uint64_t limit, AdjustmentMode adjustment) {
  auto resolved = resolve_adapter(symbol);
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
  answer.session_bands = session_bands_for_bars(*this, *adapter, symbol, timeframe, answer.bars);
  answer.raw_bars = std::move(*bars);
  answer.daily_reference = std::move(*reference);
  answer.from_cache = true;
  answer.supports_websocket = streams;
  answer.extended_volume_incomplete = adapters::calendar_of(*adapter).marks_extended_volume_incomplete();
  return answer;
}

}  // namespace qx
