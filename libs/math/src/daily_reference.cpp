/*
 * Scales bars of different timeframes with QFQ factors that build computes once from daily bars.
 * The two factor lists run parallel to day_times_, which may hold more days than daily_. A bar's
 * time is mapped to one day or to a range of days, and each day's factor is divided by a base
 * factor; HFQ and QFQ differ only in that base. Without daily bars, input passes through
 * unchanged.
 */
#include "qx/math/daily_reference.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "calendar.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/market_clock.hpp"

namespace qx::math {

namespace {

bool shorter_than_day(const Timeframe& tf) {
  if (detail::is_fixed_intraday(tf)) return true;
  return tf.kind == Timeframe::Kind::Custom && tf.duration_ms() < kMsPerDay;
}

bool one_day(const Timeframe& tf) {
  return tf.kind == Timeframe::Kind::D1 || (tf.kind == Timeframe::Kind::Custom && tf.duration_ms() == kMsPerDay);
}

// Weeks, months and custom whole days beyond one: periods on the exchange calendar.
bool calendar_period(const Timeframe& tf) {
  if (tf.kind == Timeframe::Kind::W1 || tf.kind == Timeframe::Kind::Mo1) return true;
  if (tf.kind != Timeframe::Kind::Custom) return false;
  const std::int64_t len = tf.duration_ms();
  return len > kMsPerDay && len % kMsPerDay == 0;
}

// The trading day a bar is priced on: US evening bars belong to the next session.
std::int64_t day_time_of(std::int64_t time, const Timeframe& tf, Market market) {
  // When no session open is found, the bar is placed by its own time.
  if (market == Market::US && shorter_than_day(tf)) return us_session_open_for(time).value_or(time);
  return time;
}

}  // namespace

DailyReference DailyReference::build(std::vector<Bar> daily_bars, std::vector<CorporateAction> actions) {
  DailyReference r;
  r.daily_ = std::move(daily_bars);
  r.actions_ = std::move(actions);
  r.day_times_.reserve(r.daily_.size());
  for (const Bar& b : r.daily_) r.day_times_.push_back(b.time);

  std::vector<Bar> extended;
  if (!r.daily_.empty()) {
    const Bar& last = r.daily_.back();
    std::vector<const CorporateAction*> pending;
    for (const CorporateAction& a : r.actions_) {
      // Actions up to the last daily bar are already placed by adjustment_factors. Later ones
      // would find no bar there, so they get an extra day below.
      if (a.exDateUtcMs > last.time) pending.push_back(&a);
    }
    std::stable_sort(pending.begin(), pending.end(), [](const CorporateAction* a, const CorporateAction* b) {
      return a->exDateUtcMs < b->exDateUtcMs;
    });
    if (!pending.empty()) {
      extended = r.daily_;
      double c = last.close;
      for (const CorporateAction* a : pending) {
        const double split = a->splitNumerator / a->splitDenominator;
        if (!std::isfinite(split) || !(split > 0.0) || !std::isfinite(a->dividendPerShare)) continue;
        // Follows the close through the pending actions with the same 1% floor as
        // adjustment_factors. From 100, a dividend of 2 gives an extra day closing at 98, and the
        // real days before it end up with a factor of 0.98.
        c = std::max(c - std::max(a->dividendPerShare, 0.0), 0.01 * c) / split;
        // Pending dates lie after the last real bar, so a match can only be an extra day added in
        // this loop. Actions sharing a date thus share one day, and no real close is overwritten.
        if (a->exDateUtcMs == r.day_times_.back()) {
          extended.back().close = c;
        } else {
          // day_times_ and extended must grow together, because an index found in day_times_ is
          // used directly on the factor lists.
          r.day_times_.push_back(a->exDateUtcMs);
          extended.push_back(Bar{a->exDateUtcMs, last.open, last.high, last.low, c, last.volume});
        }
      }
    }
  }

  const std::span<const Bar> basis = extended.empty() ? std::span<const Bar>(r.daily_) : std::span<const Bar>(extended);
  AdjustmentFactors f = adjustment_factors(basis, r.actions_, AdjustmentMode::QFQ);
  r.price_factors_ = std::move(f.price);
  r.volume_factors_ = std::move(f.volume);
  return r;
}

std::size_t DailyReference::day_at_or_before(std::int64_t time) const {
  // With days at 10, 20 and 30, a time of 25 gives index 1. Times before the first day also give
  // 0, as does an empty list, so callers test daily_ first.
  const auto it = std::upper_bound(day_times_.begin(), day_times_.end(), time);
  return it == day_times_.begin() ? 0 : static_cast<std::size_t>(it - day_times_.begin()) - 1;
}

// Returns a half-open range. For timeframes up to a day the index may point to an extra day past
// the end of daily_, so it is valid for the factor lists but not for daily_ itself. The longer
// timeframes search daily_ and cover real days only.
DailyReference::DayRange DailyReference::day_range(std::int64_t time, const Timeframe& tf, Market market) const {
  if (daily_.empty()) return {};
  if (one_day(tf) || shorter_than_day(tf)) {
    const std::size_t i = day_at_or_before(day_time_of(time, tf, market));
    return {i, i + 1};
  }
  auto daily_lower = [&](auto pred) {
    return static_cast<std::size_t>(std::partition_point(daily_.begin(), daily_.end(), pred) - daily_.begin());
  };
  if (calendar_period(tf)) {
    // A time that is not the start of its period gives an empty range, and callers then fall back
    // to the single day at or before it.
    if (floor_to_session_bucket(time, tf, market) != time) return {};
    const std::int64_t next = next_local_bucket_start(time, tf, market);
    return {daily_lower([&](const Bar& b) { return b.time < time; }),
            daily_lower([&](const Bar& b) { return b.time < next; })};
  }
  // Custom lengths beyond a day that are not whole days: the daily bars sharing the bucket.
  auto key = [&](const Bar& b) { return floor_to_session_bucket(b.time, tf, market); };
  return {daily_lower([&](const Bar& b) { return key(b) < time; }),
          daily_lower([&](const Bar& b) { return key(b) <= time; })};
}

std::pair<double, double> DailyReference::factors_at(std::int64_t time, const Timeframe& tf, Market market,
                                                     AdjustmentMode mode) const {
  if (daily_.empty()) return {1.0, 1.0};
  // Dividing by the oldest day's factor turns QFQ factors into HFQ ones: 0.45, 0.9, 1.0 become 1,
  // 2 and about 2.22. The given time plays no part.
  if (mode == AdjustmentMode::HFQ) return {price_factors_[0], volume_factors_[0]};
  const DayRange range = day_range(time, tf, market);
  // A longer bar is based on the last day of its period, so the newest bar in QFQ mode ends on its
  // unadjusted close.
  const std::size_t day = range.empty() ? day_at_or_before(time) : range.end - 1;
  return {price_factors_[day], volume_factors_[day]};
}

Bar DailyReference::adjust_bar(const Bar& bar, const Timeframe& tf, Market market, double base_price,
                               double base_volume) const {
  if (daily_.empty()) return bar;
  auto scaled = [&](std::size_t i) {
    const double pf = price_factors_[i] / base_price;
    const double vf = volume_factors_[i] / base_volume;
    return Bar{bar.time, bar.open * pf, bar.high * pf, bar.low * pf, bar.close * pf, bar.volume * vf};
  };
  const DayRange range = day_range(bar.time, tf, market);
  // This must return before the loop below, which reads daily_ with the same index.
  if (one_day(tf) || shorter_than_day(tf)) return scaled(range.first);
  if (range.empty()) return scaled(day_at_or_before(bar.time));

  // The bar is rebuilt from its days, because an action inside the period gives them different
  // factors. If a 2:1 split falls midweek, highs of 100 before and 51 after become 50 and 51, so
  // the week's high is 51; one factor for the whole bar could not give that.
  Bar out{bar.time, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (std::size_t k = range.first; k < range.end; ++k) {
    const double pf = price_factors_[k] / base_price;
    const double vf = volume_factors_[k] / base_volume;
    const Bar& d = daily_[k];
    const double high = d.high * pf;
    const double low = d.low * pf;
    if (k == range.first) {
      out.open = d.open * pf;
      out.high = high;
      out.low = low;
    } else {
      if (std::isnan(out.high) || high > out.high) out.high = high;
      if (std::isnan(out.low) || low < out.low) out.low = low;
    }
    out.close = d.close * pf;
    out.volume += d.volume * vf;
  }
  return out;
}

std::vector<Bar> DailyReference::adjust_bars(std::span<const Bar> bars, const Timeframe& tf, Market market,
                                             AdjustmentMode mode) const {
  std::vector<Bar> out(bars.begin(), bars.end());
  if (bars.empty() || mode == AdjustmentMode::NONE || daily_.empty()) return out;

  const std::int64_t base_time = mode == AdjustmentMode::HFQ ? bars.front().time : bars.back().time;
  const auto [bp, bv] = factors_at(base_time, tf, market, mode);

  if (!one_day(tf) && !shorter_than_day(tf)) {
    for (std::size_t i = 0; i < bars.size(); ++i) out[i] = adjust_bar(bars[i], tf, market, bp, bv);
    return out;
  }

  // The cursor only moves forward, so bars must ascend in time. It lands on the same day as
  // day_at_or_before would, without a new search for each bar.
  std::size_t cursor = day_at_or_before(day_time_of(bars.front().time, tf, market));
  for (Bar& b : out) {
    const std::int64_t day_time = day_time_of(b.time, tf, market);
    while (cursor + 1 < day_times_.size() && day_times_[cursor + 1] <= day_time) ++cursor;
    // The base is shared by the whole call. With day factors 0.45 and 0.9 and the last bar on the
    // second day, QFQ scales prices by 0.5 and then 1.
    const double pf = price_factors_[cursor] / bp;
    const double vf = volume_factors_[cursor] / bv;
    b.open *= pf;
    b.high *= pf;
    b.low *= pf;
    b.close *= pf;
    b.volume *= vf;
  }
  return out;
}

}  // namespace qx::math
