#pragma once
// The bar history a plan feed evaluates its plans against, and what the feed's market
// loop does with it: build it from the hub's plan bars, build the plans' series over it
// (adjusted, session-filtered, with the bar times drawings anchored before it need and
// the daily VWAP's seed), keep it up to date bar by bar, and bring one live bar into the
// series' price scale.
//
//   auto history = co_await build_market_history(std::move(answer), scope, hub, pool);
//   auto series = co_await evaluate_plan_over_history(drawings, plans, *history, pool);
//   bool earlier_changed = upsert_history_bar(history->bars, bar);
//   auto update = feed_bar_to_series(*history, *series, bar, closed);
//
// Also the A-share drawing wait: a plan reading lines of drawings on a China A-share
// evaluates them in its scope's price basis, which takes the symbol's native drawing
// price history up to the newest bar's trading day.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "plans/plan_error.hpp"
#include "plans/plan_monitor.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/drawing_history.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/drawing.hpp"
#include "qx/rules/series/plan_series.hpp"

namespace qx::app {

// Bars a history holds at most; past it the oldest kTrimBars go at once.
inline constexpr std::size_t kMaxHistoryBars = 51000;
inline constexpr std::size_t kTrimBars = 1000;
// Newest cached daily bars read for adjusting without a daily reference.
inline constexpr std::uint64_t kDailyBarsForAdjustment = 10000;
// Newest cached bar times read for drawings anchored before the history.
inline constexpr std::uint64_t kEarlierBarTimes = 50000;

struct MarketHistory {
  std::vector<Bar> bars;  // strictly ascending
  std::vector<CorporateAction> actions;
  std::vector<Bar> daily_bars;  // only to adjust without a daily reference
  SymbolId symbol;
  Timeframe timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  std::optional<SessionKind> session;
  std::string provider_id;
  std::shared_ptr<DataHub> hub;
  std::shared_ptr<const math::DailyReference> daily_reference;
  double hfq_price_factor = 1.0;
  double hfq_volume_factor = 1.0;
};

// The hub's plan-bars answer completed with the symbol's cached corporate actions and,
// for an adjusted scope without a daily reference, its cached daily bars.
rt::Task<tl::expected<MarketHistory, PlanError>> build_market_history(AdjustedHistoryAnswer answer, Scope scope,
                                                                      std::shared_ptr<DataHub> hub,
                                                                      rt::BlockingPool& pool);

// The series of `plans` over the whole history. Does not change the history.
rt::Task<tl::expected<rules::PlanSeries, PlanError>> evaluate_plan_over_history(
    const std::vector<DrawingObject>& drawings, const PlanList& plans, const MarketHistory& history,
    rt::BlockingPool& pool);

// Inserts or replaces `bar` by time; true when a bar before the last one was inserted or
// changed (a NaN counts as a change). Keeps at most kMaxHistoryBars bars.
bool upsert_history_bar(std::vector<Bar>& bars, const Bar& bar);

// `bar` in the series' scale, fed; nothing when the series refused it or the bar lies
// outside the scope's session.
std::optional<rules::SeriesUpdate> feed_bar_to_series(const MarketHistory& history, rules::PlanSeries& series,
                                                      const Bar& bar, bool closed);

// The daily VWAP's sums of the first evaluation bar's day before it, in the evaluation
// scale. `first` is the first evaluation bar, `raw` the history bar of the same time.
rt::Task<VwapAnchor> vwap_day_seed(const MarketHistory& history, Bar first, Bar raw);

// The symbol's drawings, for an A-share scope whose plans read lines of them with their
// anchors in the scope's price basis. `newest_bar` is the open time of the history's
// newest bar.
rt::Task<tl::expected<std::vector<DrawingObject>, PlanError>> wait_for_drawing_price_history(
    std::optional<std::int64_t> newest_bar, std::shared_ptr<PlanMonitor> monitor, Scope scope, PlanList plans);

}  // namespace qx::app
