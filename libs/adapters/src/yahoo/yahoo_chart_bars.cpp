/*
 * Turns decoded chart answers into validated, time-ordered bars and regroups them. Parsing matches
 * the answer to the requested interval, drops rows that are off the session grid or lack prices,
 * and fails on rows that cannot be trusted. Aggregation folds those sorted bars into longer ones
 * counted from each trading period's start. The daily path reuses the parser, then merges bars of
 * one day and undoes split adjustment, giving a reference with prices as traded. Times arrive in
 * seconds and are held in milliseconds.
 */
#include "qx/adapters/yahoo/yahoo_chart_bars.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "qx/adapters/yahoo/yahoo_records.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx::adapters {

namespace {

using math::sat_add;
using math::sat_mul;

using math::kMsPerMinute;

// A signed decimal: optional sign, then digits only; none on overflow or anything else.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  // An empty string or a lone sign gives none. Digits are subtracted, so "12" runs through -1 and
  // -12 before the sign is flipped at the end.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Accumulate on the negative side, which holds one more value.
    if (v < (math::kTimeMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // This value has no positive counterpart, so flipping its sign would overflow.
    if (v == math::kTimeMin) return std::nullopt;
    v = -v;
  }
  return v;
}

// A column shorter than the timestamp list reads as missing values instead of running past its
// end.
std::optional<double> at(const std::vector<std::optional<double>>& v, std::size_t i) {
  return i < v.size() ? v[i] : std::nullopt;
}

bool positive_finite(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

// New shares per old share: a 4-for-1 split gives 4, and an action without a split gives 1.
double split_ratio(const CorporateAction& a) { return a.splitNumerator / a.splitDenominator; }

}  // namespace

// "90m" gives 90, "2h" gives 120 and "1d" gives none. Zero and negative counts are not rejected
// here.
std::optional<std::int64_t> yahoo_interval_minutes(std::string_view interval) {
  if (interval.size() < 2) return std::nullopt;
  const char unit = interval.back();
  auto n = parse_signed(interval.substr(0, interval.size() - 1));
  if (!n) return std::nullopt;
  if (unit == 'm') return n;
  if (unit == 'h') {
    // Checked before multiplying, so the conversion to minutes cannot overflow.
    if (*n > math::kTimeMax / 60 || *n < math::kTimeMin / 60) return std::nullopt;
    return *n * 60;
  }
  return std::nullopt;
}

MarketResult<std::vector<Bar>> parse_yahoo_chart_result(const YahooChartResults& results, std::string_view interval) {
  if (!results || results->empty()) return tl::unexpected(MarketError::parse("empty Yahoo Finance chart result"));
  const YahooChartResult& r = results->front();
  // A service may answer with a coarser or finer series than asked for; that is refused, except
  // that 60m and 1h count as the same.
  const std::string& granularity = r.meta.dataGranularity;
  const bool same = granularity == interval || (granularity == "60m" && interval == "1h") ||
                    (granularity == "1h" && interval == "60m");
  if (!same)
    return tl::unexpected(
        MarketError::parse("Yahoo returned " + granularity + " for requested " + std::string(interval)));

  // Stays empty for intervals such as "1d", which then skip the session grid test below.
  std::optional<std::int64_t> grid_ms;
  if (auto minutes = yahoo_interval_minutes(interval); minutes && *minutes > 0)
    grid_ms = sat_mul(*minutes, kMsPerMinute);
  const TradingPeriodMap periods = trading_periods_from_meta(r.meta);

  std::vector<Bar> bars;
  // An answer without rows is a valid empty result, not an error.
  if (!r.timestamp || r.indicators.quote.empty()) return bars;
  const YahooQuoteSeries& q = r.indicators.quote.front();
  const auto& meta = r.meta;

  // Set for daily bars only, and used to recognise the row of the day the meta describes. The
  // upper bound keeps the conversion to milliseconds from overflowing.
  std::optional<std::int64_t> current_day;
  if (interval == "1d" && meta.regularMarketTime && *meta.regularMarketTime > 0 &&
      *meta.regularMarketTime <= math::kTimeMax / 1000)
    current_day = ny_regular_open_at(*meta.regularMarketTime * 1000);

  bars.reserve(r.timestamp->size());
  for (std::size_t i = 0; i < r.timestamp->size(); ++i) {
    const std::int64_t ts = (*r.timestamp)[i];
    const std::int64_t t = sat_mul(ts, 1000);
    if (grid_ms) {
      // Keeps rows that start a whole number of intervals after their period's start. With a 09:30
      // start and 5m, 09:35:00 stays and 09:37:12 goes, as does any time outside every known
      // period.
      const auto period = trading_period_at(periods, t);
      if (!period || math::floor_mod(t - period->start_ms, *grid_ms) != 0) continue;
    }
    auto open = at(q.open, i);
    auto high = at(q.high, i);
    auto low = at(q.low, i);
    auto close = at(q.close, i);
    auto volume = at(q.volume, i);
    if (current_day && ny_regular_open_at(t) == current_day) {
      // Today's bar comes with holes while the day trades; the meta has the day so far.
      bool filled_close = false;
      // These flags record which values came from the meta, because mixed sources can disagree and
      // need the range adjusted below.
      bool filled_range = false;
      if (!close && positive_finite(meta.regularMarketPrice)) close = meta.regularMarketPrice, filled_close = true;
      if (!high && positive_finite(meta.regularMarketDayHigh)) high = meta.regularMarketDayHigh, filled_range = true;
      if (!low && positive_finite(meta.regularMarketDayLow)) low = meta.regularMarketDayLow, filled_range = true;
      if (!volume && meta.regularMarketVolume && std::isfinite(*meta.regularMarketVolume) &&
          *meta.regularMarketVolume >= 0)
        volume = meta.regularMarketVolume;
      if (!open || !high || !low || !close) continue;
      if ((filled_close || filled_range) && std::isfinite(*open) && std::isfinite(*high) && std::isfinite(*low) &&
          *high >= *low) {
        // A close taken from the meta can lie outside the row's own range: with high 101 and close
        // 102, high becomes 102. A range whose high is below its low is left alone for is_valid to
        // judge.
        if (!std::isnan(*close)) {
          high = std::max(*high, *close);
          low = std::min(*low, *close);
        }
        // The open widens the range only if part of that range came from the meta; a row with its
        // own high and low is not altered to fit its open.
        if (filled_range && !std::isnan(*open)) {
          high = std::max(*high, *open);
          low = std::min(*low, *open);
        }
      }
    } else if (!open || !high || !low || !close) {
      continue;
    }
    // Missing prices skip a row, but a priced row without volume fails the whole answer.
    if (!volume) return tl::unexpected(MarketError::parse("missing Yahoo volume at " + std::to_string(ts)));
    const Bar bar{t, *open, *high, *low, *close, *volume};
    if (!bar.is_valid()) return tl::unexpected(MarketError::parse("invalid Yahoo OHLCV at " + std::to_string(ts)));
    bars.push_back(bar);
  }
  // The stable sort keeps equal times in answer order, so the erase below retains the first row
  // received for each time.
  std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  bars.erase(std::unique(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time == b.time; }),
             bars.end());
  return bars;
}

// Needs bars sorted by time. The newest argument tells how far the data is known to reach, which
// separates a bar still forming from one with a missing tail.
std::vector<Bar> aggregate_by_trading_period(std::span<const Bar> bars, const TradingPeriodMap& periods,
                                             std::int64_t source_ms, const Timeframe& target, std::int64_t from,
                                             std::int64_t newest) {
  std::vector<Bar> out;
  const std::int64_t length = target.duration_ms();
  if (length <= 0) return out;
  std::size_t i = 0;
  while (i < bars.size()) {
    const std::int64_t t = bars[i].time;
    const auto period = trading_period_at(periods, t);
    if (!period) {
      ++i;
      continue;
    }
    // Buckets count from the period's start and are cut at its end. In a 09:30 to 16:00 session
    // with 60-minute bars, 10:45 falls in 10:30 to 11:30, and the last bucket runs from 15:30 to
    // 16:00.
    const std::int64_t m = period->start_ms + (t - period->start_ms) / length * length;
    const std::int64_t h = std::min(sat_add(m, length), period->end_ms);
    // The search starts one past i, so every pass consumes at least the current bar.
    auto stop = std::lower_bound(bars.begin() + static_cast<std::ptrdiff_t>(i) + 1, bars.end(), h,
                                 [](const Bar& b, std::int64_t x) { return b.time < x; });
    const std::size_t j = static_cast<std::size_t>(stop - bars.begin());
    const std::span<const Bar> run = bars.subspan(i, j - i);
    i = j;
    if (m < from) continue;
    // Regular hours demand a source bar in every slot: 5-minute bars at offsets 0, 5 and 15 fail,
    // since the third should be at 10. Pre- and post-market gaps are accepted.
    if (period->kind == SessionKind::REGULAR) {
      bool whole = true;
      for (std::size_t k = 0; k < run.size() && whole; ++k)
        whole = run[k].time == sat_add(m, sat_mul(static_cast<std::int64_t>(k), source_ms));
      if (!whole) continue;
      // For a bucket ending at 11:30 whose last 5-minute bar is 11:20, the data stops at 11:25. It
      // is dropped once newest reaches 11:30, but kept as a forming bar while newest is earlier.
      if (newest >= h && sat_add(run.back().time, source_ms) < h) continue;
    }
    out.push_back(math::fold_bar_run(m, run));
  }
  return out;
}

// Counts the leading starts whose bars end no later than a week after reference_ms. Starts must
// ascend; the result is zero if the list is empty or the first bar already ends too late.
std::size_t partition_by_bar_end(std::span<const std::int64_t> starts, const Timeframe& tf,
                                 std::int64_t reference_ms) {
  const std::int64_t length = tf.duration_ms();
  const std::int64_t limit = sat_add(reference_ms, kMsPerWeek);
  std::size_t n = 0;
  while (n < starts.size() && sat_add(starts[n], length) <= limit) ++n;
  return n;
}

// Both bounds are inclusive, and an absent bound leaves that side open.
void retain_bars_in_range(std::vector<Bar>& bars, const HistoryRequest& request) {
  if (!request.start && !request.end) return;
  std::erase_if(bars, [&](const Bar& b) {
    return (request.start && b.time < *request.start) || (request.end && b.time > *request.end);
  });
}

// The later of the meta's last trade time and the last bar, so bars must be sorted. A trade time
// too large to convert is ignored, and with neither source the result is none.
std::optional<std::int64_t> yahoo_newest_ms(const YahooChartResults& results, std::span<const Bar> bars) {
  std::optional<std::int64_t> newest;
  if (results && !results->empty()) {
    const auto& rmt = results->front().meta.regularMarketTime;
    if (rmt && *rmt <= math::kTimeMax / 1000 && *rmt >= math::kTimeMin / 1000) newest = *rmt * 1000;
  }
  if (!bars.empty()) newest = newest ? std::max(*newest, bars.back().time) : bars.back().time;
  return newest;
}

MarketResult<SharedDailyReference> parse_yahoo_chart_events(const YahooChartResults& results, const SymbolId& symbol) {
  // Success also proves that results holds an entry, which the later front() call relies on.
  auto parsed = parse_yahoo_chart_result(results, "1d");
  if (!parsed) return tl::unexpected(std::move(parsed.error()));

  std::vector<Bar> bars;
  bars.reserve(parsed->size());
  for (Bar b : *parsed) {
    const auto open = ny_regular_open_at(b.time);
    if (!open) return tl::unexpected(MarketError::parse("invalid Yahoo date"));
    // Moving each bar to its day's regular open gives two rows of one day the same time, so they
    // can be merged.
    b.time = *open;
    if (!bars.empty() && bars.back().time == b.time) {
      // The service sometimes sends today's bar twice (at the open and at the last
      // trade); the volumes are running totals, so the larger one is the day's.
      Bar& kept = bars.back();
      kept.high = std::max(kept.high, b.high);
      kept.low = std::min(kept.low, b.low);
      kept.close = b.close;
      kept.volume = std::max(kept.volume, b.volume);
    } else {
      bars.push_back(b);
    }
  }

  // Ordered by ex-date, as the backward passes below require. A split and a dividend with the same
  // date share one entry.
  std::map<std::int64_t, CorporateAction> by_date;
  auto action_at = [&](std::int64_t date_s) -> CorporateAction& {
    const std::int64_t ex = sat_mul(date_s, 1000);
    // A new entry is neutral, with no dividend and a ratio of 1, so an action of one kind leaves
    // the other without effect.
    auto [it, added] = by_date.try_emplace(ex, CorporateAction{symbol, ex, 0.0, 1.0, 1.0});
    return it->second;
  };
  const auto& events = results->front().events;
  if (events && events->splits) {
    for (const auto& [key, split] : *events->splits) {
      // Written as a negated test so that NaN is refused along with zero and negative values.
      if (!(split.numerator > 0 && split.denominator > 0))
        return tl::unexpected(MarketError::parse("invalid Yahoo split"));
      CorporateAction& a = action_at(split.date);
      a.splitNumerator *= split.numerator;
      a.splitDenominator *= split.denominator;
    }
  }
  if (events && events->dividends) {
    for (const auto& [key, dividend] : *events->dividends) {
      if (!(dividend.amount == 0 || (std::isfinite(dividend.amount) && dividend.amount > 0)))
        return tl::unexpected(MarketError::parse("invalid Yahoo dividend"));
      action_at(dividend.date).dividendPerShare += dividend.amount;
    }
  }
  std::vector<CorporateAction> actions;
  actions.reserve(by_date.size());
  for (auto& [date, a] : by_date) actions.push_back(std::move(a));

  // Dividends as paid: scaled by their own day's split and every later one.
  double p = 1.0;
  // Walking from the newest action back, p holds the product of the splits seen so far. A dividend
  // listed as 0.25 before a later 4-for-1 split becomes 1.00.
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
    p *= split_ratio(*it);
    it->dividendPerShare *= p;
  }
  // Bars as traded: scaled by the splits after their day (an ex-date's own bar
  // already trades on the new basis).
  double f = 1.0;
  // Actions and bars are both ascending, so one cursor moving backward serves all bars and each
  // split enters f once.
  std::size_t cursor = actions.size();
  for (auto it = bars.rbegin(); it != bars.rend(); ++it) {
    // Strictly later actions only. With a 2-for-1 split after the bar, a close of 50 becomes 100
    // and a volume of 1000 becomes 500.
    while (cursor > 0 && actions[cursor - 1].exDateUtcMs > it->time) {
      f *= split_ratio(actions[cursor - 1]);
      --cursor;
    }
    it->open *= f;
    it->high *= f;
    it->low *= f;
    it->close *= f;
    it->volume /= f;
  }
  return std::make_shared<const math::DailyReference>(math::DailyReference::build(std::move(bars), std::move(actions)));
}

}  // namespace qx::adapters
