/*
 * Finds closed one-minute bars in the history cache whose volume differs from the one the session
 * loaded, and returns their times with the volume scaled to the session's adjustment. The
 * collector checks the session, narrows the time range to the loaded bars and picks the adjustment
 * reference; the merge then walks both lists once. Both read the session without locking it here.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "charts/bar_loading.hpp"
#include "qx/datahub/daily_reference.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/time_arith.hpp"

namespace qx::app::charts {

namespace {

// Both lists must rise in time, because `i` only moves forward. The caller has already made sure
// that symbol and timeframe are set.
std::vector<std::pair<std::int64_t, double>> merge_reported_volumes(const std::vector<Bar>& cached,
                                                                    const ChartSession& s, std::size_t start,
                                                                    std::int64_t reference_time,
                                                                    const math::DailyReference* reference) {
  std::vector<std::pair<std::int64_t, double>> out;
  const auto& raw = s.raw_bars;
  const auto market = s.symbol->market;
  std::optional<math::AdjustmentFactors> factors;  // computed at most once, when needed
  std::optional<std::pair<double, double>> base;
  std::size_t i = start;
  for (const auto& c : cached) {
    if (i >= raw.size()) break;
    while (i < raw.size() && raw[i].time < c.time) ++i;
    if (i >= raw.size() || raw[i].time != c.time) continue;
    // Compared bit by bit, so a NaN equals the same NaN and unchanged volumes are left out.
    if (std::bit_cast<std::uint64_t>(raw[i].volume) == std::bit_cast<std::uint64_t>(c.volume)) continue;
    double v = c.volume;
    if (reference) {
      // One pair of factors, taken at the reference time, serves every bar.
      if (!base) base = reference->factors_at(reference_time, *s.timeframe, market, s.adjustment);
      v = reference->adjust_bar(c, Timeframe::M1, market, base->first, base->second).volume;
    } else if (raw[i].volume > 0.0) {
      // Reuses the scale the shown bar already has: raw 1000 shown as 500 turns a cached 1200 into
      // 600.
      v = i < s.bars.size() ? c.volume * s.bars[i].volume / raw[i].volume : c.volume;
    } else if (s.adjustment != AdjustmentMode::NONE && !s.corporate_actions.empty()) {
      // A raw volume of zero gives no ratio to reuse, so the factor comes from the corporate
      // actions.
      if (!factors) factors = math::adjustment_factors(raw, s.corporate_actions, s.adjustment);
      if (i < factors->volume.size()) v = c.volume * factors->volume[i];
    }
    if (std::isfinite(v)) out.emplace_back(c.time, v);
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::int64_t, double>> collect_reported_volumes(const DataHub& hub, const ChartSession& s,
                                                                      std::int64_t from, std::int64_t to) {
  if (!s.symbol || !s.timeframe || !s.meta) return {};
  if (!hub.extended_volume_incomplete(*s.symbol, *s.timeframe)) return {};
  if (s.raw_bars.empty()) return {};
  // Needs the emptiness check above: front() and back() must exist.
  from = std::max(from, s.raw_bars.front().time);
  to = std::min(to, s.raw_bars.back().time);
  // Makes the end exclusive while keeping the bar at `to`; saturating, so the largest time does
  // not wrap.
  const std::int64_t end = math::sat_add(to, 1);
  if (from >= end) return {};
  auto cached = read_cached_closed_bars(hub.history(), s.meta->source_id, *s.symbol, Timeframe::M1, from, end);
  const auto start = static_cast<std::size_t>(
      std::lower_bound(s.raw_bars.begin(), s.raw_bars.end(), from, [](const Bar& b, std::int64_t t) { return b.time < t; }) -
      s.raw_bars.begin());
  // HFQ is anchored at the oldest loaded bar, the other modes at the newest.
  const std::int64_t reference_time =
      s.adjustment == AdjustmentMode::HFQ ? s.raw_bars.front().time : s.raw_bars.back().time;
  const math::DailyReference* reference =
      s.adjustment != AdjustmentMode::NONE && s.daily_reference ? s.daily_reference.get() : nullptr;
  return merge_reported_volumes(cached, s, start, reference_time, reference);
}

}  // namespace qx::app::charts
