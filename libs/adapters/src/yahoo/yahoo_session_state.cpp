// The adapter's learned trading sessions and overnight minutes, and the session answers
// built from them. What a chart answer says about sessions is read in yahoo_sessions.cpp.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/gcc_false_positive.hpp"

namespace qx::adapters {

namespace {

using math::floor_div;
using math::floor_mod;
using math::kMsPerDay;
using math::sat_add;
using math::sat_sub;

using math::kMsPerMinute;
// Overnight minutes are kept this long before the window they are looked up for.
constexpr std::int64_t kOvernightBarKeepMs = kMsPerDay;
// Prices no further apart than this count as equal: 187.25 and 187.2500005 are the same price.
constexpr double kPriceTolerance = 0.000001;

// The bars must arrive in time order, since the first one gives the open and the last one the
// close. Open 10, high 11, low 9, close 10, volume 5 followed by 10, 12, 10, 11, volume 3 gives
// 10, 12, 9, 11 and volume 8.
void fold_into(std::map<std::int64_t, Bar>& agg, std::int64_t start, const Bar& b) {
  auto it = agg.find(start);
  if (it == agg.end()) {
    Bar n = b;
    n.time = start;
    agg.emplace(start, n);
    return;
  }
  Bar& a = it->second;
  a.high = std::max(a.high, b.high);
  a.low = std::min(a.low, b.low);
  a.close = b.close;
  a.volume += b.volume;
}

bool positive_finite(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

// Whether the answer's full-day price should be recorded as the overnight bucket at `m`
// that is forming now: not when the recorded minutes already hold that bucket; when the
// page's last close differs from it; else when the window already has minutes or the
// full-day price differs from the regular one (without a regular price: only the
// former).
bool live_print_due(LearnedOvernightBars& recorded, const SymbolId& symbol, const OvernightWindow& live, std::int64_t m,
                    std::int64_t bucket, double fullday, const std::optional<double>& regular,
                    const std::vector<Bar>& bars) {
  bool in_bucket = false;
  bool in_window = false;
  {
    // Held for the lookup only; the caller may go on to `note_day_value`, which takes the same
    // lock.
    std::lock_guard lock(recorded.m);
    if (auto it = recorded.by_symbol.find(symbol); it != recorded.by_symbol.end()) {
      // The first minute at or after the bucket's start decides. For a five-minute bucket at
      // 01:05, a minute at 01:07 is inside and one at 01:10 is not.
      auto b = it->second.lower_bound(m);
      in_bucket = b != it->second.end() && b->first < sat_add(m, bucket);
      auto w = it->second.lower_bound(live.start_ms);
      in_window = w != it->second.end() && w->first < live.end_ms;
    }
  }
  if (!bars.empty() && std::fabs(fullday - bars.back().close) > kPriceTolerance) return !in_bucket;
  if (!positive_finite(regular)) return in_window && !in_bucket;
  // Reached when the page is empty or its last close equals the full-day price. With no minutes in
  // the window, 101.5 against a regular 101 is due, and 101 against 101 is not.
  return !in_bucket && (in_window || std::fabs(fullday - *regular) > kPriceTolerance);
}

// The recorded minutes between `from` and `to` folded into buckets of the page's length,
// and the overnight windows they came from.
struct RecordedBuckets {
  std::map<std::int64_t, Bar> buckets;
  // Each window is listed once, however many of its minutes were folded.
  std::vector<OvernightWindow> windows;
};

RecordedBuckets recorded_buckets(LearnedOvernightBars& recorded, const SymbolId& symbol, std::int64_t bucket,
                                 std::int64_t from, std::int64_t to) {
  std::vector<Bar> minutes;
  {
    // The minutes are copied out under the lock, both ends included, and folded after it is
    // released. They come out of an ordered map, which gives `fold_into` the time order it needs.
    std::lock_guard lock(recorded.m);
    if (auto it = recorded.by_symbol.find(symbol); it != recorded.by_symbol.end())
      for (auto b = it->second.lower_bound(from); b != it->second.end() && b->first <= to; ++b)
        minutes.push_back(b->second);
  }
  RecordedBuckets out;
  for (const Bar& b : minutes) {
    const auto w = overnight_window_at(b.time);
    if (!w) continue;
    const std::int64_t offset = b.time - w->start_ms;
    // Buckets are counted from the start of the overnight window, not from the epoch or midnight.
    // A minute 77 minutes into the window with a 30-minute bucket has a remainder of 17 and lands
    // in the bucket that starts at 60.
    const std::int64_t s = w->start_ms + offset - floor_mod(offset, bucket);
    // A minute inside the range can belong to a bucket that starts before `from`; such a bucket is
    // left out instead of being shown from part of its minutes.
    if (s < from || s > to) continue;
    if (std::find(out.windows.begin(), out.windows.end(), *w) == out.windows.end()) out.windows.push_back(*w);
    fold_into(out.buckets, s, b);
  }
  return out;
}

// Adds the buckets at times the page has no bar of its own (the chart service's bar wins
// over a recorded one); true when any was added.
bool add_missing_buckets(std::vector<Bar>& bars, const std::map<std::int64_t, Bar>& buckets) {
  // A sorted copy of the times allows the binary search without relying on the page's order. It
  // stays as it was while bars are appended, and the bucket starts are unique, so no time is added
  // twice.
  std::vector<std::int64_t> page_times;
  page_times.reserve(bars.size());
  for (const Bar& b : bars) page_times.push_back(b.time);
  std::sort(page_times.begin(), page_times.end());
  bool appended = false;
  for (const auto& [start, bar] : buckets) {
    if (std::binary_search(page_times.begin(), page_times.end(), start)) continue;
    bars.push_back(bar);
    appended = true;
  }
  if (appended) std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  return appended;
}

}  // namespace

// ---- the adapter's learned state ----------------------------------------------------------

TradingPeriodMap YahooAdapter::learn_trading_periods(const SymbolId& symbol,
                                                     std::span<const YahooChartResult> results) const {
  // Only the first result's meta is read. The caller gets the periods of this answer alone, while
  // the adapter's store also holds those of earlier answers.
  TradingPeriodMap learned = results.empty() ? TradingPeriodMap{} : trading_periods_from_meta(results.front().meta);
  const std::int64_t now = config_->now_ms();
  std::lock_guard lock(trading_periods_->m);
  auto& stored = trading_periods_->by_symbol[symbol];
  // A newer answer replaces a period with the same start, so a corrected closing time takes
  // effect.
  for (const auto& [start, period] : learned) stored[start] = period;
  trim_trading_periods(stored, now);
  return learned;
}

// Records one price in its overnight minute and marks the window as a learned OVERNIGHT period.
// Prices that are not positive and finite, and times outside an overnight window, are ignored. The
// volume is added to the minute, so it must be the amount since the last call and not a running
// total.
void YahooAdapter::note_day_value(const SymbolId& symbol, std::int64_t t, double price, double volume) const {
  if (!std::isfinite(price) || price <= 0) return;
  const auto window = overnight_window_at(t);
  if (!window) return;
  // An unusable volume counts as zero, so the price is still recorded.
  const double vol = std::isfinite(volume) && volume >= 0 ? volume : 0.0;
  const std::int64_t now = config_->now_ms();
  {
    std::lock_guard lock(trading_periods_->m);
    auto& stored = trading_periods_->by_symbol[symbol];
    stored[window->start_ms] = TradingPeriod{window->end_ms, SessionKind::OVERNIGHT};
    trim_trading_periods(stored, now);
  }
  // The block above has released the periods' lock by now. The two locks are never held together
  // here, so they need no fixed order.
  std::lock_guard lock(overnight_bars_->m);
  auto& bars = overnight_bars_->by_symbol[symbol];
  // The start of the minute, counted from the window's start: 125000 ms into the window is minute
  // 2, so the key lies 120000 ms in.
  const std::int64_t key = window->start_ms + floor_div(t - window->start_ms, kMsPerMinute) * kMsPerMinute;
  if (auto it = bars.find(key); it != bars.end()) {
    Bar& b = it->second;
    b.high = std::max(b.high, price);
    b.low = std::min(b.low, price);
    // The close is the price of the latest call, whatever its time within the minute.
    b.close = price;
    b.volume += vol;
  } else {
    bars.emplace(key, Bar{key, price, price, price, price, vol});
  }
  // Old minutes are dropped only when a new value is noted, and only for this symbol.
  bars.erase(bars.begin(), bars.lower_bound(sat_sub(window->start_ms, kOvernightBarKeepMs)));
}

// Completes an intraday page with the overnight minutes the adapter has recorded. A live price may
// be recorded first, then the minutes are folded to the page's bar length, their windows are
// marked, and the buckets the page lacks are added. The order matters: a price recorded after the
// fold would be absent from this page.
void YahooAdapter::overlay_overnight_bars(const SymbolId& symbol, const Timeframe& tf,
                                          std::span<const YahooChartResult> results, std::vector<Bar>& bars,
                                          std::optional<std::int64_t>& newest_ms, TradingPeriodMap& page_periods,
                                          std::int64_t from, std::int64_t to, std::optional<std::int64_t> request_end,
                                          std::int64_t now) const {
  const std::int64_t length = tf.duration_ms();
  if (length >= kMsPerDay) return;
  // Minutes are the finest that is recorded, so a shorter timeframe still gets one-minute buckets.
  const std::int64_t bucket = std::max(length, kMsPerMinute);

  // A live print: the answer's full-day price stands for the overnight bucket that is
  // forming now, unless the page or the recorded minutes already show it.
  if (const auto live = overnight_window_at(now)) {
    // The start of the bucket that is forming: with five-minute buckets and a clock 7.5 minutes
    // into the window, this is 5 minutes in.
    const std::int64_t m = now - floor_mod(now - live->start_ms, bucket);
    const std::optional<double> fullday = results.empty() ? std::nullopt : results.front().meta.fulldayPrice;
    // GCC 12: the price is read only after `positive_finite` found it there.
    QX_GCC_FALSE_POSITIVE_BEGIN("-Wmaybe-uninitialized")
    if (from <= m && m <= to && (!request_end || *request_end >= m) && positive_finite(fullday) &&
        live_print_due(*overnight_bars_, symbol, *live, m, bucket, *fullday, results.front().meta.regularMarketPrice,
                       bars)) {
      // The meta price comes without an overnight volume, so the minute gets zero.
      note_day_value(symbol, now, *fullday, 0);
    }
    QX_GCC_FALSE_POSITIVE_END
  }

  const RecordedBuckets recorded = recorded_buckets(*overnight_bars_, symbol, bucket, from, to);
  if (recorded.buckets.empty()) return;

  {
    const std::int64_t clock = config_->now_ms();
    std::lock_guard lock(trading_periods_->m);
    auto& stored = trading_periods_->by_symbol[symbol];
    // The windows are marked even when the page turns out to have every bucket already, so bars
    // the service sent for those times are also known as overnight ones.
    for (const auto& w : recorded.windows) {
      page_periods[w.start_ms] = TradingPeriod{w.end_ms, SessionKind::OVERNIGHT};
      stored[w.start_ms] = TradingPeriod{w.end_ms, SessionKind::OVERNIGHT};
    }
    trim_trading_periods(stored, clock);
  }

  if (!add_missing_buckets(bars, recorded.buckets)) return;
  const std::int64_t vouched = std::min(now, to);
  // Moves the newest time forward and never back. With now at 160 and `to` at 150 the bound is
  // 150: a newest time of 100 becomes 150, and one of 155 stays.
  if (!newest_ms || *newest_ms <= vouched) newest_ms = vouched;
}

// Returns a copy, so the caller can read it without the lock while other calls go on learning. A
// symbol without an entry gives an empty map and is not added to the store.
TradingPeriodMap YahooAdapter::learned_periods(const SymbolId& symbol) const {
  std::lock_guard lock(trading_periods_->m);
  auto it = trading_periods_->by_symbol.find(symbol);
  return it == trading_periods_->by_symbol.end() ? TradingPeriodMap{} : it->second;
}

std::map<std::int64_t, Bar> YahooAdapter::overnight_bars(const SymbolId& symbol) const {
  std::lock_guard lock(overnight_bars_->m);
  auto it = overnight_bars_->by_symbol.find(symbol);
  return it == overnight_bars_->by_symbol.end() ? std::map<std::int64_t, Bar>{} : it->second;
}

// ---- session answers ----------------------------------------------------------------------

SessionKind YahooAdapter::session_kind_at(const SymbolId& symbol, std::int64_t t) const {
  {
    // Learned periods win over the general market clock, which answers only for times no learned
    // period covers.
    std::lock_guard lock(trading_periods_->m);
    if (auto it = trading_periods_->by_symbol.find(symbol); it != trading_periods_->by_symbol.end())
      if (auto p = trading_period_at(it->second, t)) return p->kind;
  }
  return math::market_phase_at(symbol.market, t);
}

std::optional<std::int64_t> YahooAdapter::next_bar_open(const SymbolId& symbol, const Timeframe& tf,
                                                        std::int64_t t) const {
  // Holds a copy of the period, as the lock is released before it is used.
  std::optional<TradingPeriodSpan> period;
  {
    std::lock_guard lock(trading_periods_->m);
    if (auto it = trading_periods_->by_symbol.find(symbol); it != trading_periods_->by_symbol.end())
      period = trading_period_at(it->second, t);
  }
  if (is_intraday(tf)) {
    std::int64_t next = sat_add(t, tf.duration_ms());
    // A bar does not run past the session it starts in: an hourly bar at 15:30 in a period learned
    // to end at 16:00 is followed by 16:00, not 16:30.
    if (period) next = std::min(next, period->end_ms);
    return next;
  }
  const std::int64_t close = math::bucket_close_ms(
      t, tf, Market::US, period ? std::optional<std::int64_t>(period->end_ms) : std::nullopt);
  const auto open = ny_regular_open_at(close);
  if (!open) return std::nullopt;
  // The lock was released in between and the map may have changed, so the symbol is looked up
  // afresh.
  std::lock_guard lock(trading_periods_->m);
  if (auto it = trading_periods_->by_symbol.find(symbol); it != trading_periods_->by_symbol.end()) {
    auto learned = it->second.find(*open);
    // The learned end of the regular session replaces the computed close, so a day learned to end
    // at 13:00 gives 13:00. The period must start exactly at the regular open and be a regular
    // one.
    if (learned != it->second.end() && learned->second.kind == SessionKind::REGULAR) return learned->second.end_ms;
  }
  return close;
}

std::optional<std::vector<SessionSpan>> YahooAdapter::session_calendar(const SymbolId& symbol, std::int64_t from,
                                                                       std::int64_t to) const {
  std::vector<SessionSpan> out;
  std::lock_guard lock(trading_periods_->m);
  auto it = trading_periods_->by_symbol.find(symbol);
  // A symbol with nothing learned gives an empty list, not an absent one.
  if (it == trading_periods_->by_symbol.end()) return out;
  // The map is ordered by start, so the walk begins a day early to catch a period that opened
  // before `from` and is still running. One that ends exactly at `from` is left out, while one
  // that starts exactly at `to` is kept.
  for (auto p = it->second.lower_bound(sat_sub(from, kMsPerDay)); p != it->second.end() && p->first <= to; ++p)
    if (p->second.end_ms > from) out.push_back(SessionSpan{p->first, p->second.end_ms, p->second.kind});
  return out;
}

}  // namespace qx::adapters
