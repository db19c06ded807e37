/*
 * Turns a run of bars into values for the references a plan uses. build sorts the references into
 * plain bar fields, indicator streams and drawing levels, warms the indicators on the older
 * history, then sends the remaining bars through update. update drops stale or malformed bars,
 * computes the new values and returns them with those of the previous tick and the previous bar.
 * It compares each bar with last_bar, so bars have to arrive in time order.
 */
#include "qx/rules/series/plan_series.hpp"

#include <algorithm>
#include <cmath>

#include "qx/math/drawing_geometry.hpp"
#include "qx/math/indicator_factory.hpp"

namespace qx::rules {

namespace {

// A baseline at or below this is treated as absent, which keeps the ratio from dividing by zero or
// by a vanishing number.
constexpr double kBaselineFloor = 1e-12;

bool is_plain(const ValueRef& r) { return !r.is_indicator() && !r.is_drawing(); }

// NaN volume is accepted here: some sources carry none.
bool acceptable_bar(const Bar& b) {
  if (!std::isfinite(b.open) || !std::isfinite(b.high) || !std::isfinite(b.low) || !std::isfinite(b.close))
    return false;
  if (b.volume < 0.0 || std::isinf(b.volume)) return false;
  // Open and close must lie within low and high; a flat bar with four equal prices passes.
  return b.low <= std::min(b.open, b.close) && b.high >= std::max(b.open, b.close);
}

double plain_value(const ValueRef& r, const Bar& b) {
  switch (r.kind()) {
    case ValueRef::Kind::BarOpen: return b.open;
    case ValueRef::Kind::BarHigh: return b.high;
    case ValueRef::Kind::BarLow: return b.low;
    case ValueRef::Kind::BarVolume: return b.volume;
    default: return b.close;  // the last price and the bar close
  }
}

// Scales a drawing made under one price adjustment to the series' own: a series baseline of 50 and
// a drawing baseline of 100 give 0.5. A missing or unusable baseline gives 1.0, which leaves
// prices as drawn.
double adjustment_ratio(std::optional<double> series_baseline, std::optional<double> drawing_baseline) {
  if (!series_baseline || !drawing_baseline) return 1.0;
  const double s = *series_baseline;
  const double d = *drawing_baseline;
  if (!std::isfinite(s) || !std::isfinite(d) || !(s > kBaselineFloor) || !(d > kBaselineFloor)) return 1.0;
  return s / d;
}

}  // namespace

// Kinds that are not listed yield no levels: build skips such drawings, and references to them end
// up in unserved_refs.
bool drawing_kind_has_levels(DrawingKind kind) {
  switch (kind) {
    case DrawingKind::TrendLine:
    case DrawingKind::Ray:
    case DrawingKind::ExtendedLine:
    case DrawingKind::InfoLine:
    case DrawingKind::HLine:
    case DrawingKind::HRay:
    case DrawingKind::CrossLine:
    case DrawingKind::Channel:
    case DrawingKind::Pitchfork:
    case DrawingKind::Fib:
    case DrawingKind::FibExtension:
    case DrawingKind::LongPosition:
    case DrawingKind::ShortPosition:
    case DrawingKind::PriceRange:
    case DrawingKind::DateRange:
    case DrawingKind::Measure:
    case DrawingKind::ArrowLine:
    case DrawingKind::Rect:
    case DrawingKind::Ellipse: return true;
    default: return false;
  }
}

// Fails only when an indicator reference cannot be resolved for a reason other than a missing
// benchmark. References to absent drawings are not errors; they are listed in unserved_refs.
IndicatorResult<PlanSeries> PlanSeries::build(const std::unordered_set<ValueRef>& refs,
                                              std::span<const DrawingObject> drawings, Timeframe timeframe,
                                              std::optional<double> adjustment_baseline, std::span<const Bar> history,
                                              std::span<const std::int64_t> earlier_times, Market market,
                                              const VwapAnchor& anchor) {
  PlanSeries series;
  series.timeframe = timeframe;
  series.adjustment_baseline = adjustment_baseline;

  // Sorted so that the build does not depend on the set's iteration order.
  std::vector<ValueRef> sorted(refs.begin(), refs.end());
  std::sort(sorted.begin(), sorted.end());

  std::map<std::string, std::vector<std::pair<ValueRef, std::string>>> by_drawing;
  for (const ValueRef& r : sorted) {
    if (is_plain(r)) {
      series.plain_refs.push_back(r);
      continue;
    }
    if (r.is_drawing()) {
      by_drawing[r.drawing_id()].emplace_back(r, r.line());
      continue;
    }
    auto resolved = resolve_indicator_ref(r, market);
    if (!resolved) {
      // Relative strength needs benchmark prices, which only chart sessions hold; here
      // it could never produce a value, so its references simply stay without one
      // (validation refuses such plans before they are stored).
      if (resolved.error().kind == IndicatorErrorKind::BenchmarkUnavailable) {
        series.unserved_refs.push_back(r);
        continue;
      }
      return tl::unexpected(std::move(resolved.error()));
    }
    // Every reference arrives with an engine of its own, but only the first for a given spec hash
    // is kept. The upper and lower lines of one Bollinger spec thus share a stream and differ in
    // their output index.
    std::unique_ptr<IndicatorEngine> engine = std::move(resolved->engine);
    auto it = series.indicator_entries.find(r.spec_hash());
    if (it == series.indicator_entries.end()) {
      // resolve_indicator_ref is not given the anchor, so a VWAP engine is created again here with
      // it.
      if (engine->spec().get<VwapSpec>()) engine = create_indicator_engine_plain(engine->spec(), market, anchor);
      it = series.indicator_entries.emplace(r.spec_hash(), IndicatorEntry{IndicatorStream(std::move(engine)), {}}).first;
    }
    it->second.targets.emplace_back(r, resolved->index);
  }

  for (const DrawingObject& d : drawings) {
    if (!drawing_kind_has_levels(d.kind)) continue;
    auto group = by_drawing.find(d.id);
    if (group == by_drawing.end()) continue;
    DrawingLevels levels;
    levels.drawing = d;
    levels.targets = std::move(group->second);
    levels.anchor_index.assign(d.anchors.size(), 0.0);
    levels.anchor_fixed.assign(d.anchors.size(), false);
    series.drawing_levels.push_back(std::move(levels));
    // Removing the served group leaves in by_drawing just the references that no drawing answers.
    // It also means that a second drawing with the same id finds no group and is skipped.
    by_drawing.erase(group);
  }
  for (const auto& [id, group] : by_drawing)
    for (const auto& target : group) series.unserved_refs.push_back(target.first);
  // The drawing references were appended after the benchmark ones, so the list needs sorting as a
  // whole.
  std::sort(series.unserved_refs.begin(), series.unserved_refs.end());

  const std::size_t n = history.size();
  // Only the last kSeriesLiveTail bars take the full path through update. A history ten bars
  // longer than that warms the indicators with its first ten; a shorter one goes through update
  // entirely.
  const std::size_t warm = n >= kSeriesLiveTail ? n - kSeriesLiveTail : 0;
  const std::span<const Bar> head = history.first(warm);
  for (auto& [key, entry] : series.indicator_entries) entry.stream.compute_history(head, true);

  series.bar_times.reserve(earlier_times.size() + n);
  // Times from before the history come first, so that drawing anchors older than the first bar can
  // still be placed by index.
  series.bar_times.assign(earlier_times.begin(), earlier_times.end());
  for (const Bar& b : head) series.bar_times.push_back(b.time);

  // The last history bar is passed as still forming, so a live update with the same time can still
  // change or close it.
  for (std::size_t i = warm; i < n; ++i) series.update(history[i], i + 1 < n);
  // The calls above have cleared the flag; setting it again makes the first update after the build
  // report itself as fresh.
  series.fresh = true;
  return series;
}

// Returns nothing, and changes no state, for a malformed bar, one older than the last, one for a
// bar already closed, or an exact repeat of a forming bar. A repeat that closes the bar is let
// through, because it moves the indicator streams on.
std::optional<SeriesUpdate> PlanSeries::update(const Bar& bar, bool closed) {
  if (!acceptable_bar(bar)) return std::nullopt;

  ValueMap prev_bar = prev_bar_values;
  if (last_bar) {
    const auto& [last, last_closed] = *last_bar;
    if (bar.time < last.time) return std::nullopt;
    if (bar.time == last.time) {
      if (last_closed) return std::nullopt;
      if (!closed && bar == last) return std::nullopt;
    } else if (!last_closed) {
      // The forming bar's last values become the previous bar's.
      prev_bar = current_values;
    }
  }
  prev_bar_values = prev_bar;

  if (bar_times.empty() || bar_times.back() != bar.time) bar_times.push_back(bar.time);

  ValueMap::Map values;
  values.reserve(plain_refs.size() + indicator_entries.size() + drawing_levels.size());
  for (const ValueRef& r : plain_refs) values.emplace(r, plain_value(r, bar));

  for (auto& [key, entry] : indicator_entries) {
    std::optional<IndicatorValues> out = closed ? entry.stream.push_closed(bar) : entry.stream.update_live(bar);
    if (!out) continue;
    for (const auto& [ref, index] : entry.targets) {
      if (index >= out->count || index >= kMaxIndicatorOutputs) continue;
      const double v = out->values[index];
      // Values that are not finite are left out, so during an indicator's warm-up a lookup finds
      // nothing rather than NaN. Plain fields are stored as they are, so a NaN volume does reach
      // the map.
      if (std::isfinite(v)) values.emplace(ref, v);
    }
  }

  // Has to follow the append to bar_times, because the drawing lines are priced at the index of
  // its last entry.
  store_drawing_values(values, bar.time);

  if (bar_times.size() > kBarTimesMax) {
    const std::size_t drop = bar_times.size() - kBarTimesKeep;
    bar_times.erase(bar_times.begin(), bar_times.begin() + static_cast<std::ptrdiff_t>(drop));
    // Keeps bar indices stable across a trim: cutting 400 of 1000 times leaves 600 entries and
    // trimmed at 400, so the newest bar is still number 999.
    trimmed += drop;
  }

  SeriesUpdate u;
  u.bar = bar;
  // The path is the price range covered since the previous update. The first bar counts only its
  // close and a new bar its whole range. Within one bar, a new extreme counts in full, otherwise
  // the path runs between the two closes: with low 98 and high 102 unchanged and the close going
  // from 100 to 101, it is 100 to 101.
  if (!last_bar) {
    u.path_low = u.path_high = bar.close;
  } else if (last_bar->first.time != bar.time) {
    u.path_low = bar.low;
    u.path_high = bar.high;
  } else {
    const Bar& prev = last_bar->first;
    u.path_low = bar.low < prev.low ? bar.low : std::min(prev.close, bar.close);
    u.path_high = bar.high > prev.high ? bar.high : std::max(prev.close, bar.close);
  }
  u.new_bar = !last_bar || last_bar->first.time != bar.time;
  u.changed = !last_bar || !(last_bar->first == bar);
  u.fresh = fresh;
  fresh = false;

  ValueMap published(std::move(values));
  u.values = published;
  // current_values still holds the previous update's values here; it must not be replaced until
  // this copy is taken.
  u.prev_tick_values = current_values;
  u.prev_bar_values = prev_bar_values;
  u.closed = closed;

  last_bar = std::make_pair(bar, closed);
  current_values = published;
  // Done after the update is filled in, so a closing bar is reported against the bar before it,
  // and its own values serve as previous from the next bar on.
  if (closed) prev_bar_values = published;
  return u;
}

// Works in indices counted from the first time ever stored, that is, the position in bar_times
// plus trimmed, so stored anchor indices stay valid after old times are cut.
void PlanSeries::store_drawing_values(ValueMap::Map& out, std::int64_t bar_time) {
  if (drawing_levels.empty()) return;
  const std::int64_t interval = timeframe.duration_ms();
  const double offset = static_cast<double>(trimmed);
  const double target = offset + static_cast<double>(bar_times.size()) - 1.0;
  for (DrawingLevels& levels : drawing_levels) {
    const auto& anchors = levels.drawing.anchors;
    for (std::size_t k = 0; k < anchors.size(); ++k) {
      if (levels.anchor_fixed[k]) continue;
      auto index = bar_index_at_time(bar_times, anchors[k].utc_ms, interval);
      if (!index) continue;
      levels.anchor_index[k] = *index + offset;
      // An anchor at or before the current bar is settled once and not looked up again, even if
      // its time is later trimmed. One in the future is looked up on each update until the bars
      // reach it.
      if (anchors[k].utc_ms <= bar_time) levels.anchor_fixed[k] = true;
    }
    const double ratio = adjustment_ratio(adjustment_baseline, levels.drawing.adj_baseline);
    const DrawingLinePrices lines = drawing_price_at(levels.drawing, target, levels.anchor_index, ratio);
    for (const auto& [ref, line] : levels.targets) {
      auto it = lines.find(line);
      if (it != lines.end()) out.emplace(ref, it->second);
    }
  }
}

}  // namespace qx::rules
