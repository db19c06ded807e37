/*
 * Puts intraday bars on the same split basis as the daily reference, one trading day at a time
 * from newest to oldest. Splits with a later ex-date build up a factor, and the day's daily range
 * then shows whether its bars already fit or must be multiplied by it.
 */
#include <algorithm>
#include <string>

#include "qx/adapters/yahoo/yahoo_daily_reference.hpp"
#include "qx/math/market_clock.hpp"

namespace qx::adapters {

// Needs bars, actions and daily bars in ascending time. Bars change in place, so an error on an
// older day can leave newer days already rescaled.
MarketResult<void> verify_yahoo_split_basis(std::vector<Bar>& bars, const math::DailyReference& reference,
                                         const TradingPeriodMap& periods) {
  const auto& actions = reference.corporate_actions();
  const auto& daily = reference.daily_bars();
  double factor = 1.0;
  std::size_t cursor = actions.size();
  std::size_t end = bars.size();
  // Newest day first: the split factor only grows going back, so one cursor serves.
  while (end > 0) {
    const auto day = math::us_session_open_for(bars[end - 1].time);
    if (!day) return tl::unexpected(MarketError::parse("invalid trading day"));
    std::size_t begin = end - 1;
    while (begin > 0 && math::us_session_open_for(bars[begin - 1].time) == day) --begin;
    const std::span<Bar> group(bars.data() + begin, end - begin);
    end = begin;

    // Strictly later: a split taking effect on this very day doesn't change the day's own basis.
    while (cursor > 0 && actions[cursor - 1].exDateUtcMs > *day) {
      factor *= actions[cursor - 1].splitNumerator / actions[cursor - 1].splitDenominator;
      --cursor;
    }
    // With no net split after this day both bases are the same, so no daily bar is needed.
    if (factor == 1.0) continue;

    auto it = std::lower_bound(daily.begin(), daily.end(), *day, [](const Bar& b, std::int64_t t) { return b.time < t; });
    if (it == daily.end() || it->time != *day) return tl::unexpected(MarketError::parse("missing Yahoo daily split reference"));
    // The slack absorbs rounding: a daily high of 100 admits prices up to 100.011.
    const double upper = it->high * 1.00001 + 0.01;
    const double lower = it->low * 0.99999 - 0.01;

    // Extended-hours prints stray far from the day's range; judge by the regular
    // session when the day has one.
    std::vector<const Bar*> selected;
    for (const Bar& b : group) {
      const auto period = trading_period_at(periods, b.time);
      if (period && period->kind == SessionKind::REGULAR) selected.push_back(&b);
    }
    if (selected.empty())
      for (const Bar& b : group) selected.push_back(&b);
    auto fits = [&](double scale) {
      return std::all_of(selected.begin(), selected.end(),
                         [&](const Bar* b) { return b->low * scale >= lower && b->high * scale <= upper; });
    };
    const bool raw = fits(1.0);
    const bool scaled = fits(factor);
    // With a 4/1 split, bars near 25 on a day whose daily range is 98 to 102 fit only when scaled:
    // 25 becomes 100 and a volume of 400 becomes 100, leaving price times volume unchanged.
    if (!raw && scaled) {
      for (Bar& b : group) {
        b.open *= factor;
        b.high *= factor;
        b.low *= factor;
        b.close *= factor;
        b.volume /= factor;
      }
    } else if (!(raw && !scaled)) {
      // Both or neither: guessing would put a whole day on the wrong basis.
      return tl::unexpected(MarketError::parse("unverified Yahoo intraday split basis at " + std::to_string(*day)));
    }
  }
  return {};
}

}  // namespace qx::adapters
