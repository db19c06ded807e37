/*
 * Turns dividends and splits into price and volume factors for bars, applies them, and sorts bar
 * times into trading phases. Actions first become events ordered by bar index; the per-bar factors
 * then come from walking those events forwards (HFQ, oldest bar at 1) or backwards (QFQ, newest
 * bar at 1). The drawing scale builds on the first QFQ factor and adds the splits that have no
 * event because they precede the bars. Bars must be in ascending time order, since ex-dates are
 * placed by binary search.
 */
#include "qx/math/adjustment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "calendar.hpp"

namespace qx::math {

namespace {

constexpr double kFloor = 1e-12;          // smallest factor, ratio or meaningful split part
constexpr double kDividendFloor = 0.01;   // a dividend leaves at least 1% of the close

struct Event {
  std::size_t index;  // first bar on or after the ex-date
  double price_ratio;
  double split_ratio;
};

// Resolves each action to the bar where it takes effect and the ratios it causes there. Sorting by
// ex-date makes the indexes ascend, and both walks in adjustment_factors depend on that order.
std::vector<Event> adjustment_events(std::span<const Bar> bars, std::span<const CorporateAction> actions) {
  std::vector<std::size_t> order(actions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return actions[a].exDateUtcMs < actions[b].exDateUtcMs;
  });

  const std::size_t n = bars.size();
  std::vector<Event> events;
  bool have_last = false;
  std::size_t last_index = 0;
  double last_close = 0.0;
  for (std::size_t k : order) {
    const CorporateAction& a = actions[k];
    if (!std::isfinite(a.dividendPerShare) || !std::isfinite(a.splitNumerator) ||
        !std::isfinite(a.splitDenominator)) {
      continue;
    }
    const auto it = std::partition_point(bars.begin(), bars.end(),
                                         [&](const Bar& b) { return b.time < a.exDateUtcMs; });
    const auto j = static_cast<std::size_t>(it - bars.begin());
    // An ex-date at or before the first bar has no earlier close to measure against, and one after
    // the last bar has no bar to take effect on. Neither yields an event.
    if (j == 0 || j >= n) continue;
    // Several actions can land on one bar, and the later one starts from the close the earlier one
    // left. From a close of 10, a dividend of 1 gives 9 and a 2:1 split then gives 4.5, so the
    // ratios 0.9 and 0.5 multiply to 0.45.
    const double prev = (have_last && last_index == j) ? last_close : bars[j - 1].close;
    if (!std::isfinite(prev) || !(prev > kFloor)) continue;
    const double split =
        (a.splitNumerator > kFloor && a.splitDenominator > kFloor) ? a.splitNumerator / a.splitDenominator : 1.0;
    // Finite parts can still give an infinite or vanishing ratio (1e300 / 1e-11); such a
    // split would turn every factor into zero or infinity.
    if (!std::isfinite(split) || !(split > 0.0)) continue;
    // A negative dividend counts as zero. A close of 100 with a dividend of 2 and a 2:1 split
    // gives 98 / 2 = 49, a ratio of 0.49. A dividend of 150 leaves 1 before the split instead of a
    // negative price.
    const double adjusted = std::max(prev - std::max(a.dividendPerShare, 0.0), kDividendFloor * prev) / split;
    // The HFQ walk divides by this ratio, so it is kept away from zero.
    const double ratio = std::max(adjusted / prev, kFloor);
    events.push_back(Event{j, ratio, split});
    have_last = true;
    last_index = j;
    last_close = adjusted;
  }
  return events;
}

}  // namespace

AdjustmentFactors adjustment_factors(std::span<const Bar> bars, std::span<const CorporateAction> actions,
                                     AdjustmentMode mode) {
  const std::size_t n = bars.size();
  AdjustmentFactors f{std::vector<double>(n, 1.0), std::vector<double>(n, 1.0)};
  if (n == 0 || actions.empty() || mode == AdjustmentMode::NONE) return f;

  const std::vector<Event> events = adjustment_events(bars, actions);
  if (mode == AdjustmentMode::HFQ) {
    double p = 1.0, v = 1.0;
    std::size_t e = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Events of bar i apply before its factors are stored, so the ex-date bar is already on the
      // new scale. A plain 2:1 split doubles the price factor and halves the volume factor.
      for (; e < events.size() && events[e].index == i; ++e) {
        p /= events[e].price_ratio;
        v /= events[e].split_ratio;
      }
      f.price[i] = p;
      f.volume[i] = v;
    }
    return f;
  }
  double p = 1.0, v = 1.0;
  std::size_t e = events.size();
  for (std::size_t i = n; i-- > 0;) {
    // Storing comes first here, so the ex-date bar keeps the factor of the newer bars and only
    // older bars take the ratio. With five bars and a ratio of 0.49 at index 3, bars 0 to 2 get
    // 0.49 and bars 3 and 4 get 1.
    f.price[i] = p;
    f.volume[i] = v;
    for (; e > 0 && events[e - 1].index == i; --e) {
      p *= events[e - 1].price_ratio;
      v *= events[e - 1].split_ratio;
    }
  }
  return f;
}

std::vector<Bar> adjust_bars(std::span<const Bar> bars, std::span<const CorporateAction> actions,
                             AdjustmentMode mode) {
  std::vector<Bar> out(bars.begin(), bars.end());
  if (bars.empty() || actions.empty() || mode == AdjustmentMode::NONE) return out;
  const AdjustmentFactors f = adjustment_factors(bars, actions, mode);
  for (std::size_t i = 0; i < out.size(); ++i) {
    Bar& b = out[i];
    b.open *= f.price[i];
    b.high *= f.price[i];
    b.low *= f.price[i];
    b.close *= f.price[i];
    b.volume *= f.volume[i];
  }
  return out;
}

std::pair<double, double> latest_hfq_factors(std::span<const Bar> bars, std::span<const CorporateAction> actions,
                                             AdjustmentMode mode) {
  if (bars.empty() || actions.empty() || mode != AdjustmentMode::HFQ) return {1.0, 1.0};
  const AdjustmentFactors f = adjustment_factors(bars, actions, AdjustmentMode::HFQ);
  return {f.price.back(), f.volume.back()};
}

double first_qfq_factor(std::span<const Bar> bars, std::span<const CorporateAction> actions) {
  if (bars.empty() || actions.empty()) return 1.0;
  const double p = adjustment_factors(bars, actions, AdjustmentMode::QFQ).price.front();
  return (std::isfinite(p) && p > kFloor) ? p : 1.0;
}

// An action after the first bar can enter only through first_qfq_factor and one at or before it
// only through q, so no split counts twice. A factor of 0.9 and an earlier 2:1 split give 0.45.
double adjustment_scale_at_first_bar(std::span<const Bar> bars, std::span<const CorporateAction> actions) {
  if (actions.empty()) return 1.0;
  const double f = first_qfq_factor(bars, actions);
  // Without bars the limit is the largest time, so every usable split counts.
  const std::int64_t first = bars.empty() ? std::numeric_limits<std::int64_t>::max() : bars.front().time;
  double q = 1.0;
  for (const CorporateAction& a : actions) {
    if (a.exDateUtcMs > first) continue;
    if (!std::isfinite(a.splitNumerator) || !std::isfinite(a.splitDenominator)) continue;
    if (!(a.splitNumerator > kFloor) || !(a.splitDenominator > kFloor)) continue;
    const double inverse = a.splitDenominator / a.splitNumerator;
    if (!std::isfinite(inverse) || !(inverse > 0.0)) continue;
    q *= inverse;
  }
  const double scale = f * q;
  return (std::isfinite(scale) && scale > kFloor) ? scale : 1.0;
}

std::optional<double> drawing_price_scale(std::span<const Bar> scale_bars, std::span<const Bar> bars,
                                          std::span<const CorporateAction> actions, AdjustmentMode mode) {
  if (mode == AdjustmentMode::NONE) return std::nullopt;
  const auto usable = [](double f) { return std::isfinite(f) && f > 1e-12 ? f : 1.0; };
  const double scale = usable(adjustment_scale_at_first_bar(scale_bars, actions));
  if (mode == AdjustmentMode::QFQ) return scale;
  // For the same bars, an HFQ factor equals the QFQ factor divided by the QFQ factor of the first
  // bar, so this division moves the scale from one basis to the other.
  return scale / usable(first_qfq_factor(bars, actions));
}

// For CN and US, LUNCH_BREAK covers all closed hours and weekends, not only midday. Holidays are
// not considered.
SessionKind market_phase_at(Market market, std::int64_t time) {
  if (market != Market::CN && market != Market::US) return SessionKind::CONTINUOUS;
  const auto local = detail::to_local_ms(detail::exchange_zone(market), time);
  if (!local) return SessionKind::CONTINUOUS;
  const std::int64_t day = floor_div(*local, kMsPerDay);
  const unsigned wd = detail::weekday_from_days(day);
  if (wd == 0 || wd == 6) return SessionKind::LUNCH_BREAK;
  // Minutes since local midnight, with exclusive upper bounds: 570 is 09:30 and 960 is 16:00, so a
  // US bar stamped exactly 16:00 is POST.
  const std::int64_t m = (*local - day * kMsPerDay) / 60000;
  if (market == Market::CN) {
    if (m >= 555 && m < 570) return SessionKind::PRE;
    if ((m >= 570 && m < 690) || (m >= 780 && m < 900)) return SessionKind::REGULAR;
    return SessionKind::LUNCH_BREAK;
  }
  if (m >= 240 && m < 570) return SessionKind::PRE;
  if (m >= 570 && m < 960) return SessionKind::REGULAR;
  if (m >= 960 && m < 1200) return SessionKind::POST;
  return SessionKind::LUNCH_BREAK;
}

std::vector<SessionBand> extended_session_bands(Market market, std::span<const Bar> bars, std::int64_t timeframe_ms) {
  std::vector<SessionBand> bands;
  if (bars.empty() || market == Market::CRYPTO || timeframe_ms >= kMsPerDay) return bands;
  bool open = false;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const SessionKind k = market_phase_at(market, bars[i].time);
    const bool extended = k == SessionKind::PRE || k == SessionKind::POST;
    // A band ends at a bar of another phase. PRE, PRE, REGULAR, POST gives a PRE band over indexes
    // 0 to 1 and a POST band at 3; endIndex is inclusive.
    if (open && (!extended || bands.back().kind != k)) open = false;
    if (!extended) continue;
    if (open) {
      bands.back().endIndex = i;
    } else {
      bands.push_back(SessionBand{i, i, k});
      open = true;
    }
  }
  return bands;
}

}  // namespace qx::math
