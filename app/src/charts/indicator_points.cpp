// One live bar applied to a chart session, with the indicator values of that bar.

#include <algorithm>
#include <cmath>

#include "charts/earlier_pages.hpp"
#include "charts/indicator_compute.hpp"
#include "qx/math/adjustment.hpp"

namespace qx::app::charts {

namespace {

bool counts_as_one(double f) { return std::fabs(f - 1.0) < 1e-12; }

bool differs(double a, double b) { return !(a == b); }  // NaN differs from everything

bool bar_differs(const Bar& a, const Bar& b) {
  return differs(a.open, b.open) || differs(a.high, b.high) || differs(a.low, b.low) || differs(a.close, b.close) ||
         differs(a.volume, b.volume);
}

Bar scaled(Bar b, double price, double volume) {
  b.open *= price;
  b.high *= price;
  b.low *= price;
  b.close *= price;
  b.volume *= volume;
  return b;
}

// The bar a live message carries and whether it closed; none for other messages.
Bar* live_bar(StreamEvent& message, bool& closed) {
  if (auto* u = std::get_if<BarUpdated>(&message)) {
    closed = false;
    return &u->bar;
  }
  if (auto* c = std::get_if<BarClosed>(&message)) {
    closed = true;
    return &c->bar;
  }
  return nullptr;
}

// An update of a bar the session already holds as closed is late: the message takes the
// held bar and changes nothing.
bool late_update_of_closed_bar(const ChartSession& s, Bar& bar) {
  if (!s.last_closed_bar_ms || *s.last_closed_bar_ms < bar.time) return false;
  auto it =
      std::lower_bound(s.bars.begin(), s.bars.end(), bar.time, [](const Bar& b, std::int64_t t) { return b.time < t; });
  if (it == s.bars.end() || it->time != bar.time) return false;
  bar = *it;
  return true;
}

// The bar as the chart stores it, and whether every bar was re-adjusted for it (the
// pane then resynchronises).
struct StoredBar {
  Bar bar;
  bool readjusted = false;
};

// The daily reference adjusts the bar; when the forward factors moved with it, every bar
// is adjusted anew.
StoredBar store_by_reference(ChartSession& s, const Bar& bar, Market market) {
  const auto& ref = *s.daily_reference;
  StoredBar out{bar, false};
  const bool had_raw = !s.raw_bars.empty();
  std::pair<double, double> p{1.0, 1.0};
  if (had_raw) p = ref.factors_at(s.raw_bars.back().time, *s.timeframe, market, s.adjustment);
  upsert_bar_sorted(s.raw_bars, bar);
  if (s.adjustment == AdjustmentMode::NONE) return out;
  const auto ref_time = s.adjustment == AdjustmentMode::HFQ ? s.raw_bars.front().time : s.raw_bars.back().time;
  const auto f = ref.factors_at(ref_time, *s.timeframe, market, s.adjustment);
  out.bar = ref.adjust_bar(bar, *s.timeframe, market, f.first, f.second);
  if (had_raw && s.adjustment == AdjustmentMode::QFQ && (differs(f.first, p.first) || differs(f.second, p.second))) {
    s.bars = ref.adjust_bars(s.raw_bars, *s.timeframe, market, s.adjustment);
    ++s.bars_revision;
    out.readjusted = true;
  }
  return out;
}

// Without a daily reference the load's factors turn the bar back into a raw one; an
// earlier bar rewritten or a corporate action passed re-adjusts every bar, otherwise
// the bar takes the session's current factors.
StoredBar store_by_factors(ChartSession& s, const Bar& bar) {
  Bar raw = bar;
  const double ip = 1.0 / s.load_price_factor, iv = 1.0 / s.load_volume_factor;
  if (!(counts_as_one(ip) && counts_as_one(iv))) raw = scaled(raw, ip, iv);
  const bool had_raw = !s.raw_bars.empty();
  const auto prev_last_raw = had_raw ? s.raw_bars.back().time : 0;
  const auto r = upsert_bar_sorted(s.raw_bars, raw);
  bool action_between = false;
  if (had_raw)
    for (const auto& a : s.corporate_actions)
      if (prev_last_raw < a.exDateUtcMs && a.exDateUtcMs <= bar.time) action_between = true;
  StoredBar out{bar, false};
  if (s.adjustment != AdjustmentMode::NONE && !s.corporate_actions.empty() && (r == 2 || action_between)) {
    s.bars = math::adjust_bars(s.raw_bars, s.corporate_actions, s.adjustment);
    const auto f = math::latest_hfq_factors(s.raw_bars, s.corporate_actions, s.adjustment);
    s.price_factor = f.first;
    s.volume_factor = f.second;
    ++s.bars_revision;
    auto it = std::lower_bound(s.raw_bars.begin(), s.raw_bars.end(), bar.time,
                               [](const Bar& b, std::int64_t t) { return b.time < t; });
    const auto idx = static_cast<std::size_t>(it - s.raw_bars.begin());
    if (idx < s.bars.size()) out.bar = s.bars[idx];
    out.readjusted = true;
  } else {
    out.bar = raw;
    if (!(counts_as_one(s.price_factor) && counts_as_one(s.volume_factor)))
      out.bar = scaled(raw, s.price_factor, s.volume_factor);
  }
  return out;
}

// A stream that already closed a bar at this time cannot take the bar's new values.
bool closed_by_a_stream(const ChartSession& s, std::int64_t time) {
  return std::any_of(s.indicator_streams.begin(), s.indicator_streams.end(), [&](const IndicatorStream& st) {
    return st.last_closed_time && *st.last_closed_time >= time;
  });
}

void recompute_streams(ChartSession& s, Market market) {
  for (auto& stream : s.indicator_streams) {
    if (const auto* rs = stream.spec().get<RsSpec>(); rs && s.symbol && rs->benchmark == *s.symbol)
      stream.replace_engine(build_chart_indicator_engine(stream.spec(), market, s.vwap_seed, s.symbol, s.bars,
                                                         s.benchmark_bars, s.benchmark_points));
    stream.compute_history(s.bars, false);
  }
}

// The bar pushed through every stream; the session's columns take the values (a new
// bar's as a new row, the last bar's in place) and the points carry them to the pane.
std::vector<IndicatorPoint> push_to_streams(ChartSession& s, const Bar& bar, bool closed) {
  std::vector<IndicatorPoint> points;
  for (auto& stream : s.indicator_streams) {
    auto rec = closed ? stream.push_closed(bar) : stream.update_live(bar);
    if (!rec) continue;
    const auto hash = stream.spec_hash();
    for (std::size_t i = 0; i < std::min(stream.output_count(), kMaxIndicatorOutputs); ++i) {
      const std::string key(stream.output_key(i));
      const double v = rec->values[i];
      for (auto& col : s.indicator_columns) {
        if (col.spec_hash != hash || col.output_key != key) continue;
        if (col.values.size() + 1 == s.bars.size()) {
          col.values.push_back(v);
        } else if (col.values.size() == s.bars.size() && !col.values.empty()) {
          col.values.back() = v;
        }
        break;
      }
      IndicatorPoint p;
      p.specHash = hash;
      p.outputKey = key;
      if (std::isfinite(v)) p.value = v;
      points.push_back(std::move(p));
    }
  }
  return points;
}

}  // namespace

std::pair<std::vector<IndicatorPoint>, bool> compute_indicator_points(ChartSession& s, StreamEvent& message) {
  bool closed = false;
  Bar* bar = live_bar(message, closed);
  if (!bar) return {{}, false};
  if (!closed && late_update_of_closed_bar(s, *bar)) return {{}, false};
  if (s.changes) {
    if (s.changes->send(message) == 0) s.changes.reset();
  }
  if (closed) s.last_closed_bar_ms = s.last_closed_bar_ms ? std::max(*s.last_closed_bar_ms, bar->time) : bar->time;
  const bool same_bar = !s.bars.empty() && s.bars.back().time == bar->time;
  const Bar previous_last = same_bar ? s.bars.back() : Bar{};
  const Market market = s.symbol ? s.symbol->market : Market::CRYPTO;
  const StoredBar stored =
      s.timeframe && s.symbol && s.daily_reference ? store_by_reference(s, *bar, market) : store_by_factors(s, *bar);
  bool resync = stored.readjusted;
  if (!stored.readjusted && upsert_bar_sorted(s.bars, stored.bar) == 2) {
    resync = true;
    ++s.bars_revision;
  }
  *bar = stored.bar;
  if (s.symbol) set_own_benchmark_prices(s.benchmark_points, *s.symbol, stored.bar);
  if (same_bar && bar_differs(stored.bar, previous_last) && closed_by_a_stream(s, stored.bar.time)) {
    ++s.bars_revision;
    resync = true;
  }
  if (resync) {
    recompute_streams(s, market);
    return {{}, true};
  }
  return {push_to_streams(s, stored.bar, closed), false};
}

}  // namespace qx::app::charts
