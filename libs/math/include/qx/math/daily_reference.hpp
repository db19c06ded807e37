#pragma once
// One equity symbol's daily bars with its corporate actions, and the per-day forward
// (QFQ) factors derived from them once. Bars of any timeframe are adjusted from those
// factors: intraday and daily bars by the factors of their trading day, weekly and
// monthly bars rebuilt from the adjusted daily bars of their period.
//
// Immutable once built; share it read-only between tasks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qx/model/bar.hpp"
#include "qx/model/session.hpp"
#include "qx/model/symbol.hpp"

namespace qx::math {

class DailyReference {
 public:
  // Half-open index range [first, end) into the days.
  struct DayRange {
    std::size_t first = 0;
    std::size_t end = 0;
    bool empty() const { return first >= end; }
    bool operator==(const DayRange&) const = default;
  };

  // Takes both lists over. Daily bars ascending by time; actions in any order. Actions
  // announced after the newest daily bar add one extra day each (per distinct ex-date),
  // so every real day is already priced comparably with what will follow.
  static DailyReference build(std::vector<Bar> daily_bars, std::vector<CorporateAction> actions);

  // The days a bar starting at `time` covers.
  DayRange day_range(std::int64_t time, const Timeframe& tf, Market market) const;

  // (price, volume) factors for a bar at `time`; HFQ answers day 0's factors.
  std::pair<double, double> factors_at(std::int64_t time, const Timeframe& tf, Market market,
                                       AdjustmentMode mode) const;

  // One bar against base factors: scaled by its day's factors over the base, or for
  // weekly and longer bars rebuilt from the daily bars of its period.
  Bar adjust_bar(const Bar& bar, const Timeframe& tf, Market market, double base_price, double base_volume) const;

  // A new list of the same length. QFQ leaves the newest bar at its raw prices, HFQ
  // leaves day 0 of the reference at its raw prices.
  std::vector<Bar> adjust_bars(std::span<const Bar> bars, const Timeframe& tf, Market market,
                               AdjustmentMode mode) const;

  const std::vector<Bar>& daily_bars() const { return daily_; }
  const std::vector<CorporateAction>& corporate_actions() const { return actions_; }
  const std::vector<std::int64_t>& day_times() const { return day_times_; }
  const std::vector<double>& price_factors() const { return price_factors_; }
  const std::vector<double>& volume_factors() const { return volume_factors_; }

 private:
  std::size_t day_at_or_before(std::int64_t time) const;

  std::vector<Bar> daily_;
  std::vector<CorporateAction> actions_;
  std::vector<std::int64_t> day_times_;
  std::vector<double> price_factors_;
  std::vector<double> volume_factors_;
};

}  // namespace qx::math
