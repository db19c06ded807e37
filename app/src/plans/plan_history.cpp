/*
 * Assembles the price history of a scope, evaluates the plans over it into one series, and carries
 * later bars into both. build_market_history comes first and keeps the bars in native prices;
 * evaluate_plan_over_history adjusts them, seeds the day's VWAP where a plan reads it and builds
 * the series. After that upsert_history_bar changes the held bars and feed_bar_to_series the
 * series. wait_for_drawing_price_history supplies the drawings, with their anchors rebased where
 * the market needs it. Bars must stay in ascending time, because lookups are binary searches.
 */
#include "plans/plan_history.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "platform/jobs.hpp"
#include "qx/datahub/drawing_history.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/indicator_engine.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/rebase.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/time_lengths.hpp"
#include "qx/rules/condition_eval.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

namespace {

using ReadBars = tl::expected<std::pair<std::vector<CorporateAction>, std::vector<Bar>>, PlanError>;

// Index of the first bar at or after `time`, or bars.size() when all are earlier. For times 10,
// 20, 30, asking for 20 gives 1, 25 gives 2 and 40 gives 3, so callers check the bound and then
// the time before they treat it as a match.
std::size_t lower_index(const std::vector<Bar>& bars, std::int64_t time) {
  auto it = std::lower_bound(bars.begin(), bars.end(), time, [](const Bar& b, std::int64_t t) { return b.time < t; });
  return static_cast<std::size_t>(it - bars.begin());
}

bool same_number(double a, double b) { return a == b; }  // a NaN never equals anything

// Compares the values only; the caller has already matched the times. A bar with a NaN field
// differs even from itself and so counts as changed.
bool same_bar(const Bar& a, const Bar& b) {
  return same_number(a.open, b.open) && same_number(a.high, b.high) && same_number(a.low, b.low) &&
         same_number(a.close, b.close) && same_number(a.volume, b.volume);
}

bool is_daily_or_longer(const Timeframe& tf) { return tf.duration_ms() >= kMsPerDay; }

// The first instant of the market's local calendar day that holds `time`: the daily
// VWAP starts there, at local midnight, not at the session's open (the daily bucket).
// The earlier instant when midnight occurs twice; the day's first instant when it
// does not occur at all.
std::int64_t local_day_start(Market market, std::int64_t time) {
  const auto zone = exchange_zone(market);
  const std::int64_t day = exchange_day(zone, time);
  // No zone is more than 15 hours off UTC, so `lo` lies in an earlier local day.
  std::int64_t lo = math::sat_sub(math::sat_mul(day, kMsPerDay), 15 * kMsPerHour);
  std::int64_t hi = time;
  // Without a lower bound in an earlier day there is nothing to search. Answering `time` itself
  // makes vwap_day_seed treat the first bar as the start of its day.
  if (lo >= hi || exchange_day(zone, lo) >= day) return time;
  // Throughout the search `lo` lies before the day and `hi` in it, so `hi` ends on the first
  // millisecond. In a zone five hours behind UTC, `lo` starts at 09:00 UTC of the day before and
  // `hi` closes in on 05:00 UTC, the local midnight.
  while (lo + 1 < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (exchange_day(zone, mid) >= day)
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

}  // namespace

rt::Task<tl::expected<MarketHistory, PlanError>> build_market_history(AdjustedHistoryAnswer answer, Scope scope,
                                                                      std::shared_ptr<DataHub> hub,
                                                                      rt::BlockingPool& pool) {
  // Cached daily bars only stand in for a missing daily reference, and the job skips them as well
  // when there are no corporate actions to apply.
  const bool want_daily = scope.adjustment != AdjustmentMode::NONE && !answer.daily_reference;
  auto job = [hub, symbol = scope.symbol, provider = answer.source_key, want_daily]() -> ReadBars {
    // The cache that cannot be read has no actions to offer: adjusting without them is
    // what a symbol without actions gets as well.
    std::vector<CorporateAction> actions = hub->history().cached_corporate_actions(symbol);
    std::vector<Bar> daily;
    if (want_daily && !actions.empty()) {
      auto read = hub->market_cache()->latest_bars(provider, symbol, Timeframe::D1, kDailyBarsForAdjustment);
      if (!read) return tl::unexpected(PlanError::storage(read.error()));
      daily = std::move(*read);
    }
    return std::make_pair(std::move(actions), std::move(daily));
  };
  auto pending = platform::run_job(pool, std::move(job));
  auto read = co_await std::move(pending);
  // Two failures are nested here: the outer one means the job itself did not run through and
  // becomes Internal, the inner one is the storage error the job returned.
  if (!read) co_return tl::unexpected(PlanError::internal(read.error().refusal()));
  if (!*read) co_return tl::unexpected(std::move(read->error()));

  MarketHistory h;
  h.bars = std::move(answer.bars);
  h.actions = std::move((*read)->first);
  h.daily_bars = std::move((*read)->second);
  h.symbol = scope.symbol;
  h.timeframe = scope.timeframe;
  h.adjustment = scope.adjustment;
  h.session = scope.session;
  h.provider_id = std::move(answer.source_key);
  h.hub = std::move(hub);
  h.daily_reference = std::move(answer.daily_reference);
  // Has to follow the moves into `h`, since it reads the bars and actions there. The factors are
  // kept so that feed_bar_to_series can scale a new bar without working through the actions again.
  const auto [price, volume] = math::latest_hfq_factors(h.bars, h.actions, h.adjustment);
  h.hfq_price_factor = price;
  h.hfq_volume_factor = volume;
  co_return h;
}

// Sums price times volume, and volume, over the bars between local midnight and the first
// evaluated bar, so a history that starts in mid-day still gives the VWAP of the whole day.
// `first` is the adjusted bar and `raw` the native one of the same time. The seed stays absent for
// daily or longer bars and when the first bar already opens the day.
rt::Task<VwapAnchor> vwap_day_seed(const MarketHistory& history, Bar first, Bar raw) {
  VwapAnchor none;
  if (is_daily_or_longer(history.timeframe)) co_return none;
  const Market market = history.symbol.market;
  const std::int64_t day_start = local_day_start(market, first.time);
  if (day_start >= first.time) co_return none;

  // The ratio of adjusted to native close serves for all the bars read below: 5.0 over 10.0 gives
  // 0.5. A zero close cannot be divided by and leaves prices unscaled.
  const double price_factor = raw.close == 0.0 ? 1.0 : first.close / raw.close;
  double volume_factor = 1.0;
  if (raw.volume > 0.0) {
    volume_factor = first.volume / raw.volume;
  } else if (history.adjustment != AdjustmentMode::NONE) {
    if (auto reference = history.hub->history().daily_reference(history.symbol)) {
      const auto [p, v] = reference->factors_at(first.time, history.timeframe, market, history.adjustment);
      Bar unit = raw;
      // With no volume traded there is no ratio to take, so a bar of volume 1 is put through the
      // adjustment and the volume that comes out is the factor.
      unit.volume = 1.0;
      volume_factor = reference->adjust_bar(unit, history.timeframe, market, p, v).volume;
    }
  }

  VwapAnchor seed;
  seed.present = true;
  seed.time = first.time;
  const std::int64_t step = std::max<std::int64_t>(history.timeframe.duration_ms(), 1);
  std::int64_t cursor = first.time;
  while (cursor > day_start) {
    std::uint64_t limit = 1000;
    if (market == Market::CRYPTO) {
      const std::int64_t span = cursor - day_start;
      // Crypto trades around the clock, so the time left tells how many bars to ask for, rounded
      // up: two hours of one-minute bars is 7200000 / 60000 = 120. The clamp keeps the request
      // between 1 and 5000.
      limit = static_cast<std::uint64_t>(std::clamp<std::int64_t>((span + step - 1) / step, 1, 5000));
    }
    auto request = history.hub->history().page(history.symbol, history.timeframe, cursor, limit, history.adjustment,
                                               adapters::RequestPriority::Normal);
    auto answer = co_await std::move(request);
    // A page that does not reach further back than the cursor would repeat the loop forever, so it
    // ends the walk like a failure. The NaN carries through later arithmetic, so a partial sum
    // cannot pass for the day's VWAP.
    if (!answer || answer->bars.empty() || answer->bars.front().time >= cursor) {
      seed.sum_pv = std::nan("");
      break;
    }
    cursor = answer->bars.front().time;
    for (const Bar& b : answer->bars) {
      // The oldest page may reach into the day before; those bars are left out, and the cursor
      // they set ends the loop.
      if (b.time < day_start) continue;
      if (history.session && !history.hub->bar_in_session(history.symbol, history.timeframe, b.time, history.session))
        continue;
      const double v = b.volume * volume_factor;
      // The typical price is scaled and weighted with the scaled volume. High 12, low 9 and close
      // 9 give 10; with a price factor of 0.5 and `v` at 200 this adds 1000 to sum_pv and 200 to
      // sum_volume.
      seed.sum_pv += (b.high + b.low + b.close) / 3.0 * price_factor * v;
      seed.sum_volume += v;
    }
  }
  co_return seed;
}

namespace {

// The union over all plans, so that one series serves them all and a value read by several is
// listed once.
std::unordered_set<ValueRef> plan_references(const PlanList& plans) {
  std::unordered_set<ValueRef> refs;
  for (const auto& p : plans) {
    auto mine = rules::references(p.plan);
    refs.insert(mine.begin(), mine.end());
  }
  return refs;
}

// The factor from native to adjusted prices at the first bar that the drawings' native
// anchor prices are read through; none for unadjusted history.
std::optional<double> drawing_price_scale(const MarketHistory& history) {
  const AdjustmentMode mode = history.adjustment;
  if (mode == AdjustmentMode::HFQ && history.daily_reference) return 1.0;
  // Daily bars are preferred, those of the reference before the cached ones; the history's own
  // bars serve when neither has any.
  std::span<const Bar> scale_bars = history.bars;
  if (history.daily_reference && !history.daily_reference->daily_bars().empty())
    scale_bars = history.daily_reference->daily_bars();
  else if (!history.daily_bars.empty())
    scale_bars = history.daily_bars;
  return math::drawing_price_scale(scale_bars, history.bars, history.actions, mode);
}

// Bar times before the history, read once, for the first drawing a plan reads whose
// anchors reach back past the first bar; none when no such drawing exists.
rt::Task<tl::expected<std::vector<std::int64_t>, PlanError>> earlier_bar_times(
    const std::vector<DrawingObject>& drawings, const std::unordered_set<ValueRef>& refs, const MarketHistory& history,
    rt::BlockingPool& pool) {
  std::vector<std::int64_t> none;
  if (history.bars.empty() || drawings.empty() || refs.empty()) co_return none;
  std::unordered_set<std::string> read_ids;
  for (const auto& r : refs)
    if (r.is_drawing()) read_ids.insert(r.drawing_id());
  const std::int64_t first_time = history.bars.front().time;
  for (const auto& d : drawings) {
    if (!read_ids.count(d.id)) continue;
    const bool before =
        std::any_of(d.anchors.begin(), d.anchors.end(), [&](const auto& a) { return a.utc_ms < first_time; });
    if (!before) continue;
    // The times depend on the history's first bar and not on the drawing, so the first drawing
    // that needs them settles the read and the function returns from inside the loop.
    auto job = [cache = history.hub->market_cache(), provider = history.provider_id, symbol = history.symbol,
                tf = history.timeframe, first_time]() -> tl::expected<std::vector<std::int64_t>, PlanError> {
      auto rows = cache->bar_rows_before(provider, symbol, tf, first_time, kEarlierBarTimes);
      if (!rows) return tl::unexpected(PlanError::storage(rows.error()));
      std::vector<std::int64_t> times;
      times.reserve(rows->size());
      for (const auto& row : *rows) times.push_back(row.bar.time);
      return times;
    };
    auto pending = platform::run_job(pool, std::move(job));
    auto read = co_await std::move(pending);
    if (!read) co_return tl::unexpected(PlanError::internal(read.error().refusal()));
    if (!*read) co_return tl::unexpected(std::move(read->error()));
    co_return std::move(**read);
  }
  co_return none;
}

// The adjusted bars the plans are evaluated on: those of the history's session only,
// when it has one.
std::vector<Bar> evaluation_bars(const MarketHistory& history, std::vector<Bar> adjusted) {
  if (!history.session) return adjusted;
  std::vector<Bar> out;
  out.reserve(adjusted.size());
  for (const Bar& b : adjusted)
    if (history.hub->bar_in_session(history.symbol, history.timeframe, b.time, history.session)) out.push_back(b);
  return out;
}

}  // namespace

// Drawings, plans and history are held by reference across the waits, so the caller must keep them
// alive and unchanged until the task is done.
rt::Task<tl::expected<rules::PlanSeries, PlanError>> evaluate_plan_over_history(
    const std::vector<DrawingObject>& drawings, const PlanList& plans, const MarketHistory& history,
    rt::BlockingPool& pool) {
  const std::unordered_set<ValueRef> refs = plan_references(plans);
  const Market market = history.symbol.market;
  const AdjustmentMode mode = history.adjustment;

  std::vector<Bar> adjusted =
      history.daily_reference ? history.daily_reference->adjust_bars(history.bars, history.timeframe, market, mode)
                              : math::adjust_bars(history.bars, history.actions, mode);
  const std::optional<double> scale = drawing_price_scale(history);

  auto reading = earlier_bar_times(drawings, refs, history, pool);
  auto earlier = co_await std::move(reading);
  if (!earlier) co_return tl::unexpected(earlier.error());

  const std::vector<Bar> evaluation = evaluation_bars(history, std::move(adjusted));

  VwapAnchor anchor;
  // Seeding may fetch several pages, so it is done only when a plan reads the day's VWAP.
  const bool wants_vwap =
      std::any_of(refs.begin(), refs.end(), [](const ValueRef& r) { return r.is_indicator() && r.spec_hash() == "vwap_day"; });
  if (wants_vwap && !evaluation.empty()) {
    const Bar first = evaluation.front();
    const std::size_t i = lower_index(history.bars, first.time);
    // history.bars is still native, so the bar of the same time gives the unadjusted values. If
    // none is found, `first` stands in for it and the price factor comes out as 1.
    const Bar raw = i < history.bars.size() && history.bars[i].time == first.time ? history.bars[i] : first;
    auto seeding = vwap_day_seed(history, first, raw);
    anchor = co_await std::move(seeding);
  }

  auto built = rules::PlanSeries::build(refs, drawings, history.timeframe, scale, evaluation, *earlier, market, anchor);
  if (!built) co_return tl::unexpected(PlanError::invalid_input(built.error().refusal()));
  co_return std::move(*built);
}

// Answers true when something before the end changed, which updating the series with the newest
// bar alone cannot reflect. With times 10, 20, 30: a bar at 30 or 40 gives false, one at 15 gives
// true, and one at 20 gives true only if its values differ.
bool upsert_history_bar(std::vector<Bar>& bars, const Bar& bar) {
  const std::size_t i = lower_index(bars, bar.time);
  if (i < bars.size() && bars[i].time == bar.time) {
    // The comparison must come before the overwrite, or the old values would be gone.
    const bool earlier_changed = i + 1 < bars.size() && !same_bar(bars[i], bar);
    bars[i] = bar;
    return earlier_changed;
  }
  const bool before_end = i < bars.size();
  const std::size_t held = bars.size();
  bars.insert(bars.begin() + static_cast<std::ptrdiff_t>(i), bar);
  // Once the limit is reached, a whole block of the oldest bars goes at once, so not every new bar
  // has to shift the vector. Trimming alone does not make the answer true.
  if (held >= kMaxHistoryBars) bars.erase(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(kTrimBars));
  return before_end;
}

// Gives the series a native bar in the history's adjusted prices. No value means the bar lies
// outside the session and the series was left untouched.
std::optional<rules::SeriesUpdate> feed_bar_to_series(const MarketHistory& history, rules::PlanSeries& series,
                                                      const Bar& bar, bool closed) {
  if (history.session && !history.hub->bar_in_session(history.symbol, history.timeframe, bar.time, history.session))
    return std::nullopt;
  const Market market = history.symbol.market;
  switch (history.adjustment) {
    case AdjustmentMode::NONE:
      return series.update(bar, closed);
    default:
      break;
  }
  if (history.daily_reference) {
    // The factors are asked for at an end of the held history, the oldest bar for HFQ and the
    // newest otherwise; the bar's own time is used only when no bars are held.
    const std::int64_t at = history.bars.empty()                          ? bar.time
                            : history.adjustment == AdjustmentMode::HFQ ? history.bars.front().time
                                                                        : history.bars.back().time;
    const auto [p, v] = history.daily_reference->factors_at(at, history.timeframe, market, history.adjustment);
    return series.update(history.daily_reference->adjust_bar(bar, history.timeframe, market, p, v), closed);
  }
  // Factors within 1e-12 of 1 count as no adjustment and the bar passes unscaled. Otherwise prices
  // and volume have separate factors: a price factor of 1.25 turns a close of 8 into 10.
  if (std::abs(history.hfq_price_factor - 1.0) >= 1e-12 || std::abs(history.hfq_volume_factor - 1.0) >= 1e-12) {
    Bar scaled = bar;
    scaled.open *= history.hfq_price_factor;
    scaled.high *= history.hfq_price_factor;
    scaled.low *= history.hfq_price_factor;
    scaled.close *= history.hfq_price_factor;
    scaled.volume *= history.hfq_volume_factor;
    return series.update(scaled, closed);
  }
  return series.update(bar, closed);
}

rt::Task<tl::expected<std::vector<DrawingObject>, PlanError>> wait_for_drawing_price_history(
    std::optional<std::int64_t> newest_bar, std::shared_ptr<PlanMonitor> monitor, Scope scope, PlanList plans) {
  using Out = tl::expected<std::vector<DrawingObject>, PlanError>;
  auto store = monitor->store();
  auto hub = monitor->hub();
  rt::BlockingPool& pool = monitor->pool();
  // Released before the first wait, so slow reads here do not keep the monitor alive.
  monitor.reset();

  auto list = [store, symbol = scope.symbol] { return store->list_drawings(symbol); };
  auto pending = platform::run_job(pool, std::move(list));
  auto listed = co_await std::move(pending);
  if (!listed) co_return tl::unexpected(PlanError::internal(listed.error().refusal()));
  if (!*listed) co_return tl::unexpected(PlanError::storage(listed->error()));
  std::vector<DrawingObject> drawings = std::move(**listed);

  if (scope.symbol.market != Market::CN || !hub) co_return Out(std::move(drawings));
  bool read = false;
  for (const auto& p : plans) {
    for (const auto& r : rules::references(p.plan)) {
      if (!r.is_drawing()) continue;
      if (std::any_of(drawings.begin(), drawings.end(), [&](const DrawingObject& d) { return d.id == r.drawing_id(); }))
        read = true;
    }
  }
  // When no plan reads a listed drawing, the anchors cannot affect the evaluation, so the price
  // history is not waited for.
  if (!read) co_return Out(std::move(drawings));

  auto adapter = hub->resolve_adapter(scope.symbol);
  if (!adapter) co_return tl::unexpected(PlanError::market(adapter.error()));
  auto companion = adapters::adjusted_variant(**adapter, AdjustmentMode::QFQ);
  if (!companion) co_return Out(std::move(drawings));
  std::optional<std::int64_t> required;
  // The newest bar is reduced to its daily bucket, so an intraday bar asks for history up to its
  // trading day. Without a newest bar no day is required.
  if (newest_bar) required = math::floor_to_session_bucket(*newest_bar, Timeframe::D1, Market::CN);
  // The verification is the charts' too: whoever asks first verifies, for all of them.
  auto history = co_await native_drawing_history(hub, companion, scope.symbol, required);
  if (!history) co_return tl::unexpected(PlanError::market(history.error()));
  if (!*history) co_return Out(std::move(drawings));
  const auto targeted = TargetedDrawingBasisHistory::of(**history, scope.adjustment);
  // Rebases the loaded copies in place, including drawings no plan reads; nothing is written back
  // to the store here.
  for (auto& d : drawings) math::rebase_anchors(d, targeted);
  co_return Out(std::move(drawings));
}

}  // namespace qx::app
