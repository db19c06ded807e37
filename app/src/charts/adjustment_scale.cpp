// The price mapping that drawings need to keep meaning native price levels on an
// adjusted pane: the symbol's native price-basis history where the provider keeps one
// (A-shares with a forward-adjusted companion), else one factor from corporate actions.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "charts/adjustment_scale.hpp"
#include "charts/bar_loading.hpp"
#include "charts/chart_service.hpp"
#include "qx/datahub/drawing_history.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/model/adjustment_scale.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/storage/market_cache.hpp"

namespace qx::app::charts {

using adapters::MarketError;

namespace {

// The factor path reads at most this many bars per series from the market cache.
constexpr std::uint64_t kScaleBars = 10000;
// Daily bars loaded to fill the cache when it holds none.
constexpr std::uint64_t kFillDailyBars = 5000;

platform::Reply scale_reply(const std::optional<AdjustmentScale>& scale) {
  if (!scale) return platform::Reply::null();
  std::string out;
  json::write_adjustment_scale_json(out, *scale);
  return platform::Reply::json(std::move(out));
}

// The pane's session under `key` when it shows this symbol and timeframe; a missing
// session is no error, it only leaves the caller without pane data.
SessionPtr matching_session(const ChartService& charts, const std::string& key, const SymbolId& symbol,
                            const Timeframe& tf) {
  auto session = get_chart_session(*charts.sessions(), key);
  if (!session) return nullptr;
  std::lock_guard lock((*session)->mutex);
  if ((*session)->symbol != symbol || (*session)->timeframe != tf) return nullptr;
  return *session;
}

std::optional<std::int64_t> session_last_raw_time(const SessionPtr& session) {
  if (!session) return std::nullopt;
  std::lock_guard lock(session->mutex);
  if (session->raw_bars.empty()) return std::nullopt;
  return session->raw_bars.back().time;
}

std::optional<std::vector<Bar>> session_raw_bars(const SessionPtr& session) {
  if (!session) return std::nullopt;
  std::lock_guard lock(session->mutex);
  return session->raw_bars;
}

std::vector<Bar> cached_bars_or_empty(storage::MarketCache& cache, const std::string& key, const SymbolId& symbol,
                                      const Timeframe& tf, std::uint64_t limit) {
  auto r = cache.latest_bars(key, symbol, tf, limit);
  return r ? std::move(*r) : std::vector<Bar>{};
}

// The scale reads the daily bars when any are cached, else the pane's own bars.
std::optional<double> adjustment_factor_blocking(storage::MarketCache& cache, const std::string& key,
                                                 const SymbolId& symbol, const Timeframe& tf,
                                                 std::optional<std::vector<Bar>> pane_bars,
                                                 const std::vector<CorporateAction>& actions,
                                                 AdjustmentMode adjustment) {
  if (adjustment == AdjustmentMode::NONE) return std::nullopt;
  const auto daily = cached_bars_or_empty(cache, key, symbol, Timeframe::D1, kScaleBars);
  const auto bars = pane_bars ? std::move(*pane_bars) : cached_bars_or_empty(cache, key, symbol, tf, kScaleBars);
  return math::drawing_price_scale(daily.empty() ? bars : daily, bars, actions, adjustment);
}

struct ScaleRequest {
  std::shared_ptr<ChartService> charts;
  SymbolId symbol;
  Timeframe timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  std::string session_key;
  std::optional<std::int64_t> as_of;
};

rt::Task<tl::expected<std::optional<AdjustmentScale>, MarketError>> factor_path(ScaleRequest req) {
  auto hub = req.charts->hub();
  const auto& symbol = req.symbol;
  if (symbol.market == Market::CRYPTO || req.adjustment == AdjustmentMode::NONE) co_return std::nullopt;
  if (req.adjustment == AdjustmentMode::HFQ) {
    // The hub already adjusts this provider's prices itself: drawings need no scaling.
    auto reference =
        co_await hub->history().blocking_pool().run([&] { return hub->history().daily_reference(symbol); });
    if (reference) co_return AdjustmentScale::factor(1.0);
  }
  auto pane_bars = session_raw_bars(matching_session(*req.charts, req.session_key, symbol, req.timeframe));
  auto actions =
      co_await hub->history().blocking_pool().run([&] { return hub->history().cached_corporate_actions(symbol); });
  if (actions.empty()) co_return AdjustmentScale::factor(1.0);
  auto key = hub->source_key(symbol);
  if (!key) co_return tl::unexpected(key.error());
  auto cache = hub->market_cache();
  const bool has_daily = co_await hub->history().blocking_pool().run([&] {
    auto r = cache->latest_bars(*key, symbol, Timeframe::D1, 2);
    return r.has_value() && !r->empty();
  });
  if (!has_daily) {
    // Only to fill the cache: whatever it answers, the factor is computed from what the
    // cache holds afterwards.
    (void)co_await hub->history().adjusted_history(symbol, Timeframe::D1, kFillDailyBars, AdjustmentMode::NONE,
                                                   HistoryLoadMode::FULL, false, adapters::RequestPriority::Normal);
  }
  auto factor = co_await hub->history().blocking_pool().run([&] {
    return adjustment_factor_blocking(*cache, *key, symbol, req.timeframe, std::move(pane_bars), actions,
                                      req.adjustment);
  });
  if (!factor) co_return std::nullopt;
  co_return AdjustmentScale::factor(*factor);
}

rt::Task<tl::expected<std::optional<AdjustmentScale>, MarketError>> adjustment_scale(ScaleRequest req) {
  if (req.symbol.market != Market::CN) co_return co_await factor_path(std::move(req));
  auto hub = req.charts->hub();
  std::optional<std::int64_t> as_of = req.as_of;
  if (!as_of)
    as_of = session_last_raw_time(matching_session(*req.charts, req.session_key, req.symbol, req.timeframe));
  auto adapter = hub->resolve_adapter(req.symbol);
  if (!adapter) co_return tl::unexpected(adapter.error());
  // The forward-adjusted companion holds the native history whatever the pane shows.
  auto companion = adapters::adjusted_variant(**adapter, AdjustmentMode::QFQ);
  if (!companion) co_return co_await factor_path(std::move(req));
  std::optional<std::int64_t> needed_day;
  if (as_of) needed_day = math::floor_to_session_bucket(*as_of, Timeframe::D1, req.symbol.market);
  auto history = co_await native_drawing_history(hub, companion, req.symbol, needed_day);
  if (!history) co_return tl::unexpected(history.error());
  if (!*history) co_return co_await factor_path(std::move(req));
  co_return AdjustmentScale::history(TargetedDrawingBasisHistory::of(**history, req.adjustment));
}

}  // namespace

rt::Task<platform::Reply> fetch_adjustment_scale(std::shared_ptr<ChartService> charts, ScaleArgs args) {
  auto symbol = SymbolId::parse(args.symbol_id);
  if (!symbol) co_return platform::Reply::error(symbol.error().refusal());
  ScaleRequest req;
  req.charts = std::move(charts);
  req.symbol = *symbol;
  req.timeframe = args.timeframe;
  req.adjustment = args.adjustment;
  req.session_key = std::move(args.session_key);
  req.as_of = args.as_of;
  auto scale = co_await adjustment_scale(std::move(req));
  if (!scale) co_return platform::Reply::error(scale.error().refusal());
  co_return scale_reply(*scale);
}

}  // namespace qx::app::charts
