/*
 * Folds short bars into longer ones on UTC buckets, on session buckets, or on session buckets
 * limited by a history request. The folding paths take the bucket start of a bar, search for the
 * extent of the run that shares it, and pass that run to fold_bar_run. Daily requests skip the
 * folding and copy their bars. The searches are galloping or binary, so bars must be in ascending
 * time order; unordered input gives wrong runs without any error.
 */
#include "qx/math/aggregator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "calendar.hpp"
#include "qx/math/market_clock.hpp"

namespace qx::math {

namespace {

// First index in [lo, hi) where `in_run` fails, for a predicate that holds on a prefix.
// Gallops from `lo` so that a run costs a logarithm of its own length, not of the list.
template <class InRun>
std::size_t run_end(std::size_t lo, std::size_t hi, InRun in_run) {
  // For a run of five starting at 0, the probes at 0 and 2 hold and the one at 6 fails, which
  // leaves [3, 6) for the binary search to narrow down to 5.
  std::size_t known = lo;  // [lo, known) all in the run
  std::size_t step = 1;
  std::size_t bound = hi;
  while (known < hi) {
    const std::size_t probe = known + step - 1;
    if (probe >= hi) break;
    if (!in_run(probe)) {
      bound = probe;
      break;
    }
    known = probe + 1;
    step *= 2;
  }
  while (known < bound) {
    const std::size_t mid = known + (bound - known) / 2;
    if (in_run(mid)) known = mid + 1;
    else bound = mid;
  }
  return known;
}

// First index in [lo, hi) where `in_run` holds, for a predicate that holds on a suffix.
// Gallops backwards from `hi`.
template <class InRun>
std::size_t run_begin(std::size_t lo, std::size_t hi, InRun in_run) {
  std::size_t known = hi;  // [known, hi) all in the run
  std::size_t step = 1;
  std::size_t bound = lo;  // the run begins at or after bound
  while (known > lo) {
    // When the next step would pass lo, galloping stops with bound still at lo, and the binary
    // search covers everything left.
    if (step > known - lo) break;
    const std::size_t probe = known - step;
    if (!in_run(probe)) {
      bound = probe + 1;
      break;
    }
    known = probe;
    step *= 2;
  }
  while (bound < known) {
    const std::size_t mid = bound + (known - bound) / 2;
    if (in_run(mid)) known = mid;
    else bound = mid + 1;
  }
  return known;
}

// Differs from window_intraday for lengths above a day that are not whole days: 36 hours is not
// intraday here but is intraday there.
bool session_intraday(const Timeframe& tf) {
  if (detail::is_fixed_intraday(tf)) return true;
  return tf.kind == Timeframe::Kind::Custom && tf.duration_ms() < kMsPerDay;
}

// The windowed walk's own test: custom lengths of whole days run on the calendar.
bool window_intraday(const Timeframe& tf) {
  if (detail::is_fixed_intraday(tf)) return true;
  return tf.kind == Timeframe::Kind::Custom && tf.duration_ms() % kMsPerDay != 0;
}

}  // namespace

// Expects the run in time order, since the open comes from the first bar and the close from the
// last. An empty run gives NaN prices and zero volume.
Bar fold_bar_run(std::int64_t time, std::span<const Bar> run) {
  if (run.empty()) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return Bar{time, nan, nan, nan, nan, 0.0};
  }
  Bar out{time, run.front().open, run.front().high, run.front().low, run.back().close, 0.0};
  for (std::size_t k = 1; k < run.size(); ++k) {
    const double h = run[k].high;
    const double l = run[k].low;
    // A NaN high or low is replaced by the next bar's value, and a NaN in a later bar fails the
    // comparison, so one bad bar does not wipe out the extremes. Volume has no such guard: one NaN
    // makes the sum NaN.
    if (std::isnan(out.high) || h > out.high) out.high = h;
    if (std::isnan(out.low) || l < out.low) out.low = l;
  }
  for (const Bar& b : run) out.volume += b.volume;
  return out;
}

std::vector<Bar> aggregate_bars_utc(std::span<const Bar> bars, const Timeframe& base, const Timeframe& target,
                                    std::int64_t now) {
  std::vector<Bar> out;
  const std::size_t n = bars.size();
  std::size_t i = 0;
  while (i < n) {
    const std::int64_t h = floor_to_timeframe_utc(bars[i].time, target);
    // The search starts at i + 1 because bar i belongs to its own bucket, so each run has at least
    // one bar and the loop advances.
    const std::size_t j =
        run_end(i + 1, n, [&](std::size_t k) { return floor_to_timeframe_utc(bars[k].time, target) == h; });
    const std::span<const Bar> run = bars.subspan(i, j - i);
    i = j;

    bool whole = true;
    std::int64_t expected = h;
    for (const Bar& b : run) {
      // The run must begin at the bucket start and advance by exactly one base step. With
      // one-minute bars, minutes 0, 1, 3 fail at 3 because 2 was expected; a duplicate fails too.
      if (b.time != expected) {
        whole = false;
        break;
      }
      expected = add_timeframe(expected, base);
    }
    if (!whole) continue;
    const std::int64_t bucket_end = add_timeframe(h, target);
    const bool open = now < bucket_end;
    const bool complete = add_timeframe(run.back().time, base) >= bucket_end;
    // A gapless bucket that is still running is kept although unfinished. With minutes 0 to 3 of a
    // five-minute bucket, it is emitted while now is before minute 5 and dropped from then on.
    if (open || complete) out.push_back(fold_bar_run(h, run));
  }
  return out;
}

std::vector<Bar> aggregate_bars_session(std::span<const Bar> bars, const Timeframe& tf, Market market) {
  std::vector<Bar> out;
  const std::size_t n = bars.size();
  const bool intraday = session_intraday(tf);
  std::size_t i = 0;
  while (i < n) {
    const std::int64_t f = floor_to_session_bucket(bars[i].time, tf, market);
    const std::size_t j =
        run_end(i + 1, n, [&](std::size_t k) { return floor_to_session_bucket(bars[k].time, tf, market) == f; });
    // Input that starts in the middle of an intraday bucket would give a wrong open and too little
    // volume, so that first bucket is dropped. Gaps in later buckets are not checked.
    const bool partial_lead = intraday && i == 0 && bars[0].time != f;
    if (!partial_lead) out.push_back(fold_bar_run(f, bars.subspan(i, j - i)));
    i = j;
  }
  return out;
}

std::vector<Bar> aggregate_bars_in_window(std::span<const Bar> bars, const HistoryRequest& request) {
  const Timeframe tf = request.timeframe;
  const Market market = request.symbol.market;
  const bool daily = tf.kind == Timeframe::Kind::D1;
  auto key = [&](std::size_t k) {
    return daily ? bars[k].time : floor_to_session_bucket(bars[k].time, tf, market);
  };

  const std::size_t n = bars.size();
  auto count_while = [&](auto pred) {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (pred(key(mid))) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  // Both limits are inclusive and compare bucket starts, not bar times, so a bucket is taken whole
  // or not at all. With buckets at 100, 200 and 300, a start of 150 and an end of 250 select just
  // the bucket at 200.
  std::size_t first = request.start ? count_while([&](std::int64_t k) { return k < *request.start; }) : 0;
  const std::size_t last = request.end ? count_while([&](std::int64_t k) { return k <= *request.end; }) : n;
  // A start beyond the end would put first after last; clamping makes the range empty and keeps
  // last - first from wrapping around.
  first = std::min(first, last);

  const std::uint64_t limit = request.limit;
  std::vector<Bar> out;
  if (daily) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(limit, last - first));
    // A given start takes the oldest bars up to the limit; without one the newest are taken. The
    // folding below follows the same rule.
    const std::size_t from = request.start ? first : last - take;
    out.assign(bars.begin() + static_cast<std::ptrdiff_t>(from),
               bars.begin() + static_cast<std::ptrdiff_t>(from + take));
    return out;
  }
  if (limit == 0 || first == last) return out;

  const bool intraday = window_intraday(tf);
  if (request.start) {
    std::size_t i = first;
    while (i < last && out.size() < limit) {
      const std::int64_t d = key(i);
      std::size_t j = 0;
      if (intraday) {
        j = run_end(i + 1, last, [&](std::size_t k) { return key(k) <= d; });
      } else {
        // The next bucket start is computed once per output bar, after which plain time
        // comparisons find the end of the run.
        const std::int64_t next = next_local_bucket_start(d, tf, market);
        j = run_end(i + 1, last, [&](std::size_t k) { return bars[k].time < next; });
      }
      out.push_back(fold_bar_run(d, bars.subspan(i, j - i)));
      i = j;
    }
    return out;
  }

  // Newest first. The run always holds the last remaining bar, even one stamped before
  // its own bucket start, so the walk cannot stall on an empty run.
  std::size_t j = last;
  while (j > first && out.size() < limit) {
    const std::int64_t d = key(j - 1);
    std::size_t i = 0;
    if (intraday) {
      i = run_begin(first, j - 1, [&](std::size_t k) { return key(k) == d; });
    } else {
      i = run_begin(first, j - 1, [&](std::size_t k) { return bars[k].time >= d; });
    }
    out.push_back(fold_bar_run(d, bars.subspan(i, j - i)));
    j = i;
  }
  // The walk collected the newest bucket first, while callers get ascending time as in the other
  // paths.
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace qx::math
