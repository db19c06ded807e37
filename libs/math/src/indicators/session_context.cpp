// Indicators that need context beyond their own bars: RS against a shared benchmark,
// and the previous exchange day's high and low with the current day's open.

#include <algorithm>

#include "indicators/day_clock.hpp"
#include "indicators/engine_base.hpp"
#include "indicators/session_context.hpp"
#include "qx/math/sliding_window.hpp"

namespace qx {

// Non-finite, zero and negative prices are dropped before the lock is taken, so the last good
// quote stays in place. Times are not compared: an accepted quote replaces the stored one even
// when its time is earlier.
void BenchmarkQuote::set(std::int64_t time, double price) {
  if (!std::isfinite(price) || !(price > 0.0)) return;
  std::lock_guard lock(mutex_);
  point_ = BenchmarkPoint{time, price};
}

// The point is copied out under the same mutex that set takes, so a reader cannot see the time of
// one quote with the price of another.
std::optional<BenchmarkPoint> BenchmarkQuote::get() const {
  std::lock_guard lock(mutex_);
  return point_;
}

// Turns bars into points in ascending time order, each with a finite price above zero.
// last_at_or_before relies on that order, and the division in fill relies on the price never being
// zero.
std::shared_ptr<const BenchmarkSeries> benchmark_series(std::span<const Bar> bars, PriceSource source) {
  auto out = std::make_shared<BenchmarkSeries>();
  std::vector<BenchmarkPoint>& pts = out->points;
  pts.reserve(bars.size());
  bool unordered = false;
  for (const Bar& b : bars) {
    double price = b.close;
    switch (source) {
      case PriceSource::Close: price = b.close; break;
      case PriceSource::Open: price = b.open; break;
      case PriceSource::High: price = b.high; break;
      case PriceSource::Low: price = b.low; break;
      case PriceSource::Hl2: price = (b.high + b.low) / 2.0; break;
      case PriceSource::Hlc3: price = (b.high + b.low + b.close) / 3.0; break;
      case PriceSource::Ohlc4: price = (b.open + b.high + b.low + b.close) / 4.0; break;
    }
    // A skipped bar leaves no point, so a lookup at its time falls back to the point before it.
    if (!std::isfinite(price) || !(price > 0.0)) continue;
    // Neighbouring bars with one time collapse into one point and the later price wins: two bars
    // at time 10 priced 5 and then 6 leave a single point at 6.
    if (!pts.empty() && pts.back().time == b.time) {
      pts.back().price = price;
      continue;
    }
    if (!pts.empty() && b.time < pts.back().time) unordered = true;
    pts.push_back(BenchmarkPoint{b.time, price});
  }
  // The binary search needs ascending times. Sorting is paid for only when some bar stepped back
  // in time.
  if (unordered) {
    std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    pts.erase(std::unique(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.time == b.time; }),
              pts.end());
  }
  return out;
}

std::shared_ptr<const BenchmarkSeries> empty_benchmark_series() { return std::make_shared<BenchmarkSeries>(); }

// extra_reference is taken by value, so the reset gives up this parameter's share alone; series
// keeps its own share and moves into the result.
IndicatorBenchmark release_benchmark_guard(std::shared_ptr<const BenchmarkSeries> series,
                                           std::shared_ptr<const BenchmarkSeries> extra_reference,
                                           std::shared_ptr<BenchmarkQuote> quote) {
  extra_reference.reset();
  return IndicatorBenchmark{std::move(series), std::move(quote)};
}

namespace indicators_detail {
namespace {


// Divides the bar's source price by the benchmark price in force at the bar's time, and averages
// that ratio over m_ values. preview and push both go through fill; push alone stores the ratio
// for later bars.
class RelativeStrengthEngine final : public EngineBase<RelativeStrengthEngine, 2> {
 public:
  static constexpr std::array<std::string_view, 2> kKeys{"value", "ma"};

  // The window keeps m_ - 1 past ratios because fill adds the current one itself; the test on m_
  // stops the unsigned subtraction from wrapping at 0. A null series becomes an empty one, so
  // lookups can dereference series_ unchecked.
  RelativeStrengthEngine(const RsSpec& s, IndicatorBenchmark bench)
      : EngineBase(s),
        m_(s.ma_period),
        source_(s.source),
        window_(SumWindow::with_capacity(m_ >= 1 ? m_ - 1 : 0)),
        series_(bench.series ? std::move(bench.series) : empty_benchmark_series()),
        quote_(std::move(bench.quote)) {}

  void reset() override { window_.clear(); }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    fill(r, bar);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    fill(r, bar);
    // Storing comes after fill, otherwise the current ratio would be counted twice in its own
    // average. A bar without a ratio is skipped, so the average spans the last m_ usable ratios.
    if (m_ >= 1 && finite(r.values[0])) window_.push(SumAgg::of(r.values[0]));
    return r;
  }

 private:
  std::optional<double> benchmark_price(std::int64_t t) const {
    const auto& pts = series_->points;
    const BenchmarkPoint* candidate = last_at_or_before(t);
    if (pts.empty() && !quote_) return std::nullopt;
    // The live quote matters only from the last series point onward; inside the history the points
    // decide. With the last point at 100 and a bar at 120, a quote from 110 is used, while one
    // from 130 lies after the bar and is ignored.
    if (quote_ && (pts.empty() || t >= pts.back().time)) {
      if (auto q = quote_->get(); q && q->time <= t && std::isfinite(q->price) && q->price > 0.0) {
        // At equal times the quote wins; an older quote loses to the series point.
        if (!(candidate && q->time < candidate->time)) return q->price;
      }
    }
    if (candidate) return candidate->price;
    return std::nullopt;
  }
  // The last point at or before t. Bars mostly arrive in time order, so the point found
  // last time, or the one after it, is tried before a binary search.
  const BenchmarkPoint* last_at_or_before(std::int64_t t) const {
    const auto& pts = series_->points;
    const std::size_t n = pts.size();
    auto fits = [&](std::size_t i) { return pts[i].time <= t && (i + 1 == n || pts[i + 1].time > t); };
    if (hint_ < n) {
      if (fits(hint_)) return &pts[hint_];
      if (hint_ + 1 < n && fits(hint_ + 1)) return &pts[++hint_];
    }
    // The search finds the first point later than t, and the one before it is the answer. For
    // times 10, 20, 30 and t = 25 it stops at 30, so hint_ becomes 1 and the point at 20 is
    // returned. Stopping at the first point means t precedes the whole series.
    auto it = std::upper_bound(pts.begin(), pts.end(), t,
                               [](std::int64_t time, const BenchmarkPoint& p) { return time < p.time; });
    if (it == pts.begin()) return nullptr;
    hint_ = static_cast<std::size_t>(it - pts.begin()) - 1;
    return &pts[hint_];
  }

  void fill(IndicatorValues& r, const Bar& bar) const {
    const double x = source_price(bar, source_);
    if (!finite(x)) return;
    const auto bp = benchmark_price(bar.time);
    if (!bp) return;
    const double value = x / *bp;
    if (!finite(value)) return;
    r.values[0] = value;
    if (m_ == 0) return;
    const SumAgg a = window_.aggregate();
    // With m_ = 3, stored ratios 1.0 and 1.2 and a current 1.1, the count 2 + 1 reaches 3 and the
    // average is 3.3 / 3 = 1.1. With fewer stored ratios no average is written.
    if (a.count + 1 >= m_) r.values[1] = (a.sum + value) / static_cast<double>(m_);
  }

  std::uint64_t m_;
  PriceSource source_;
  SumWindow window_;
  std::shared_ptr<const BenchmarkSeries> series_;
  std::shared_ptr<BenchmarkQuote> quote_;
  // A lookup cache only; it never changes a result.
  mutable std::size_t hint_ = 0;
};

// Tracks the running high, low and open of the current exchange day and reports them beside the
// extremes of the day before. step holds all the logic and works on whichever State it is given.
class SessionLevelsEngine final : public EngineBase<SessionLevelsEngine, 3> {
 public:
  static constexpr std::array<std::string_view, 3> kKeys{"pdh", "pdl", "dopen"};

  SessionLevelsEngine(const SessionHlSpec& s, ExchangeZone zone) : EngineBase(s), clock_(zone) {}

  void reset() override { st_ = State{}; }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    // Stepping a copy gives the values push would give while st_ stays as it was.
    State next = st_;
    step(next, bar, r);
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    step(st_, bar, r);
    return r;
  }

 private:
  struct State {
    bool has_day = false;
    std::int64_t day = 0;
    double day_high = kNaN;
    double day_low = kNaN;
    double day_open = kNaN;
    double prev_high = kNaN;
    double prev_low = kNaN;
  };

  void step(State& s, const Bar& b, IndicatorValues& r) const {
    // A bar with a non-finite open, high or low changes neither the state nor the record, so it
    // cannot start a new day.
    if (!finite(b.open) || !finite(b.high) || !finite(b.low)) return;
    const std::int64_t d = clock_.day(b.time);
    if (s.has_day && d == s.day) {
      s.day_high = finite(s.day_high) ? std::max(s.day_high, b.high) : b.high;
      s.day_low = finite(s.day_low) ? std::min(s.day_low, b.low) : b.low;
      s.day_open = finite(s.day_open) ? s.day_open : b.open;
    } else {
      // The finished day's extremes must be saved before the new bar overwrites them. After a day
      // with high 105 and low 98, a first bar opening at 101 gives 105, 98 and 101. The previous
      // day is the last one that had bars, so a Monday follows a Friday; on the very first day
      // both levels are NaN.
      s.prev_high = s.has_day ? s.day_high : kNaN;
      s.prev_low = s.has_day ? s.day_low : kNaN;
      s.day_high = b.high;
      s.day_low = b.low;
      s.day_open = b.open;
    }
    s.has_day = true;
    s.day = d;
    r.values[0] = s.prev_high;
    r.values[1] = s.prev_low;
    r.values[2] = s.day_open;
  }

  DayClock clock_;
  State st_;
};

}  // namespace

std::unique_ptr<IndicatorEngine> make_rs(const RsSpec& s, IndicatorBenchmark bench) {
  return std::make_unique<RelativeStrengthEngine>(s, std::move(bench));
}
std::unique_ptr<IndicatorEngine> make_session_hl(const SessionHlSpec& s, ExchangeZone zone) {
  return std::make_unique<SessionLevelsEngine>(s, zone);
}

}  // namespace indicators_detail
}  // namespace qx
