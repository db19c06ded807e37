#pragma once
// Bar by bar, every value the plans of one feed read: the last price and bar fields,
// indicator outputs (one engine per distinct spec key) and drawing price lines. Built
// once from loaded history, then fed every live bar, finished or forming; each accepted
// bar yields a SeriesUpdate with the values now, at the previous update and at the end
// of the previous bar. Used by one task at a time; the published maps are immutable.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "qx/math/indicator_engine.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/value_ref.hpp"
#include "qx/rules/series/series_update.hpp"
#include "qx/rules/series/value_map.hpp"

namespace qx::rules {

// Bars taken through the per-bar path at the end of the build; earlier ones warm the
// engines in one pass.
inline constexpr std::size_t kSeriesLiveTail = 2;
// The time axis is cut back to kBarTimesKeep entries once it holds more than kBarTimesMax.
inline constexpr std::size_t kBarTimesMax = 10000;
inline constexpr std::size_t kBarTimesKeep = 5000;

struct IndicatorEntry {
  IndicatorStream stream;
  std::vector<std::pair<ValueRef, std::size_t>> targets;  // reference, output index
};

struct DrawingLevels {
  DrawingObject drawing;                                  // copied at build time
  std::vector<std::pair<ValueRef, std::string>> targets;  // reference, line name
  std::vector<double> anchor_index;  // absolute fractional bar index of each anchor
  std::vector<bool> anchor_fixed;    // the anchor's time has been reached; index kept
};

// Whether a drawing of this kind has price lines a plan can read.
bool drawing_kind_has_levels(DrawingKind kind);

class PlanSeries {
 public:
  // `refs` is the union of the references of the plans served. Fails only on an
  // indicator reference whose spec key does not parse or whose output key the indicator
  // lacks, with that indicator error. References that can never have a value
  // (missing drawings, drawings without lines, relative strength, which needs benchmark
  // prices a plan feed does not have) are accepted and stay without value.
  static IndicatorResult<PlanSeries> build(const std::unordered_set<ValueRef>& refs,
                                           std::span<const DrawingObject> drawings, Timeframe timeframe,
                                           std::optional<double> adjustment_baseline, std::span<const Bar> history,
                                           std::span<const std::int64_t> earlier_times, Market market,
                                           const VwapAnchor& anchor);

  // Nothing, and no change, for an unsound bar, an older bar, a repeat of a finished bar
  // or an unchanged repeat of a forming one.
  std::optional<SeriesUpdate> update(const Bar& bar, bool closed);

  std::optional<double> adjustment_baseline;
  Timeframe timeframe;
  std::vector<std::int64_t> bar_times;
  std::uint64_t trimmed = 0;
  std::vector<ValueRef> plain_refs;
  std::map<std::string, IndicatorEntry> indicator_entries;  // by spec-key text
  std::vector<DrawingLevels> drawing_levels;
  std::optional<std::pair<Bar, bool>> last_bar;  // the bar and whether it was finished
  ValueMap current_values;
  ValueMap prev_bar_values;
  bool fresh = false;
  // The references accepted by the build that can never have a value here (relative
  // strength, missing drawings, drawings without price lines), in reference order, so
  // that the caller can report plans that would otherwise silently never fire.
  std::vector<ValueRef> unserved_refs;

 private:
  void store_drawing_values(ValueMap::Map& out, std::int64_t bar_time);
};

}  // namespace qx::rules
