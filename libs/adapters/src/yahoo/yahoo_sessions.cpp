#include "qx/adapters/yahoo/yahoo_sessions.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>


#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/math/time_zone.hpp"

namespace qx::adapters {

namespace {

using math::floor_div;
using math::floor_mod;
using math::kMsPerDay;
using math::sat_add;
using math::sat_mul;
using math::sat_sub;

constexpr std::int64_t kOvernightStartOfDay = 72000000;  // 20:00
constexpr std::int64_t kOvernightEndOfDay = 14400000;    // 04:00
constexpr std::int64_t kRegularOpenOfDay = 34200000;     // 09:30
constexpr std::int64_t kMinuteMs = 60000;
// Overnight minutes are kept this long before the window they are looked up for.
constexpr std::int64_t kOvernightBarKeepMs = 86400000;
constexpr double kPriceTolerance = 0.000001;

// Years 1 to 9999: well inside what the zone rules and the day arithmetic represent.
constexpr std::int64_t kFirstCalendarMs = -62135596800000;
constexpr std::int64_t kLastCalendarMs = 253402300799999;

using Ms = std::chrono::milliseconds;

const math::TimeZone* new_york() {
  static const math::TimeZone* zone = [] {
    const math::TimeZone* found = math::find_time_zone("America/New_York");
    if (found == nullptr) {
      // Without the zone no US session time can be computed; answering in UTC would
      // quietly shift every session, so stop instead.
      std::fprintf(stderr, "[Orvex] fatal: time zone America/New_York is missing from the system time-zone database\n");
      std::abort();
    }
    return found;
  }();
  return zone;
}

bool has_calendar_date(std::int64_t ms) { return ms >= kFirstCalendarMs && ms <= kLastCalendarMs; }

std::optional<std::int64_t> to_new_york(std::int64_t utc_ms) {
  if (!has_calendar_date(utc_ms)) return std::nullopt;
  return utc_ms + new_york()->at_utc(floor_div(utc_ms, 1000)).offset_s * 1000;
}

// A wall time skipped by a daylight-saving change has no instant; one that occurs
// twice takes the earlier.
std::optional<std::int64_t> from_new_york(std::int64_t local_ms) {
  if (!has_calendar_date(local_ms)) return std::nullopt;
  const auto info = new_york()->at_local(floor_div(local_ms, 1000));
  if (info.kind == math::LocalZoneInfo::Kind::Skipped) return std::nullopt;
  return local_ms - info.first.offset_s * 1000;
}

// 0 = Sunday ... 6 = Saturday; 1970-01-01 was a Thursday.
int weekday_of_day(std::int64_t day) { return static_cast<int>(floor_mod(day + 4, 7)); }

void put_session(TradingPeriodMap& m, const YahooSession& s, SessionKind kind) {
  if (s.start >= s.end) return;
  m[sat_mul(s.start, 1000)] = TradingPeriod{sat_mul(s.end, 1000), kind};
}

void put_days(TradingPeriodMap& m, const YahooTradingDays& days, SessionKind kind) {
  for (const auto& day : days)
    for (const auto& s : day) put_session(m, s, kind);
}

bool is_intraday(const Timeframe& tf) {
  using K = Timeframe::Kind;
  switch (tf.kind) {
    case K::S1: case K::M1: case K::M3: case K::M5: case K::M15: case K::M30: case K::H1: case K::H2: case K::H4:
      return true;
    case K::Custom: return tf.duration_ms() < kMsPerDay;
    default: return false;
  }
}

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

}  // namespace

// ---- clock primitives ---------------------------------------------------------------------

std::optional<OvernightWindow> overnight_window_at(std::int64_t t) {
  const auto local = to_new_york(t);
  if (!local) return std::nullopt;
  const std::int64_t day = floor_div(*local, kMsPerDay);
  const std::int64_t time_of_day = floor_mod(*local, kMsPerDay);
  const int wd = weekday_of_day(day);
  std::int64_t start_local = 0;
  std::int64_t end_local = 0;
  if (time_of_day >= kOvernightStartOfDay) {
    if (wd == 5 || wd == 6) return std::nullopt;  // Friday and Saturday nights
    start_local = day * kMsPerDay + kOvernightStartOfDay;
    end_local = (day + 1) * kMsPerDay + kOvernightEndOfDay;
  } else if (time_of_day < kOvernightEndOfDay) {
    if (wd == 6 || wd == 0) return std::nullopt;  // the small hours of Saturday and Sunday
    start_local = (day - 1) * kMsPerDay + kOvernightStartOfDay;
    end_local = day * kMsPerDay + kOvernightEndOfDay;
  } else {
    return std::nullopt;
  }
  const auto start = from_new_york(start_local);
  const auto end = from_new_york(end_local);
  if (!start || !end || t < *start || t >= *end) return std::nullopt;
  return OvernightWindow{*start, *end};
}

std::optional<std::int64_t> ny_regular_open_at(std::int64_t t) {
  const auto local = to_new_york(t);
  if (!local) return std::nullopt;
  return from_new_york(floor_div(*local, kMsPerDay) * kMsPerDay + kRegularOpenOfDay);
}

TradingPeriodMap trading_periods_from_meta(const YahooChartMeta& meta) {
  TradingPeriodMap m;
  if (meta.tradingPeriods) {
    const auto& cal = *meta.tradingPeriods;
    put_days(m, cal.pre, SessionKind::PRE);
    put_days(m, cal.regular, SessionKind::REGULAR);
    put_days(m, cal.post, SessionKind::POST);
    put_days(m, cal.overnight, SessionKind::OVERNIGHT);
  }
  if (meta.currentTradingPeriod) {
    const auto& cur = *meta.currentTradingPeriod;
    if (cur.pre) put_session(m, *cur.pre, SessionKind::PRE);
    if (cur.regular) put_session(m, *cur.regular, SessionKind::REGULAR);
    if (cur.post) put_session(m, *cur.post, SessionKind::POST);
    if (cur.overnight) put_session(m, *cur.overnight, SessionKind::OVERNIGHT);
  }
  return m;
}

std::optional<TradingPeriodSpan> trading_period_at(const TradingPeriodMap& map, std::int64_t t) {
  auto it = map.upper_bound(t);
  if (it != map.begin()) {
    --it;
    if (t < it->second.end_ms) return TradingPeriodSpan{it->first, it->second.end_ms, it->second.kind};
  }
  if (math::market_phase_at(Market::US, t) != SessionKind::REGULAR) return std::nullopt;
  const auto open = ny_regular_open_at(t);
  if (!open) return std::nullopt;
  auto learned = map.find(*open);
  const std::int64_t end = learned != map.end() ? learned->second.end_ms : sat_add(*open, kRegularSessionMs);
  if (*open <= t && t < end) return TradingPeriodSpan{*open, end, SessionKind::REGULAR};
  return std::nullopt;
}

void trim_trading_periods(TradingPeriodMap& map, std::int64_t now) {
  const std::int64_t cutoff = sat_sub(now, kLearnedPeriodRetentionMs);
  // Only periods that start before the cutoff can end before it.
  for (auto it = map.begin(); it != map.end() && it->first < cutoff;) {
    if (it->second.end_ms < cutoff) it = map.erase(it);
    else ++it;
  }
  while (map.size() > kLearnedPeriodCap) map.erase(map.begin());
}

// ---- the adapter's learned state ----------------------------------------------------------

TradingPeriodMap YahooAdapter::learn_trading_periods(const SymbolId& symbol,
                                                     std::span<const YahooChartResult> results) const {
  TradingPeriodMap learned = results.empty() ? TradingPeriodMap{} : trading_periods_from_meta(results.front().meta);
  const std::int64_t now = config_->now_ms();
  std::lock_guard lock(trading_periods_->m);
  auto& stored = trading_periods_->by_symbol[symbol];
  for (const auto& [start, period] : learned) stored[start] = period;
  trim_trading_periods(stored, now);
  return learned;
}

void YahooAdapter::note_day_value(const SymbolId& symbol, std::int64_t t, double price, double volume) const {
  if (!std::isfinite(price) || price <= 0) return;
  const auto window = overnight_window_at(t);
  if (!window) return;
  const double vol = std::isfinite(volume) && volume >= 0 ? volume : 0.0;
  const std::int64_t now = config_->now_ms();
  {
    std::lock_guard lock(trading_periods_->m);
    auto& stored = trading_periods_->by_symbol[symbol];
    stored[window->start_ms] = TradingPeriod{window->end_ms, SessionKind::OVERNIGHT};
    trim_trading_periods(stored, now);
  }
  std::lock_guard lock(overnight_bars_->m);
  auto& bars = overnight_bars_->by_symbol[symbol];
  const std::int64_t key = window->start_ms + floor_div(t - window->start_ms, kMinuteMs) * kMinuteMs;
  if (auto it = bars.find(key); it != bars.end()) {
    Bar& b = it->second;
    b.high = std::max(b.high, price);
    b.low = std::min(b.low, price);
    b.close = price;
    b.volume += vol;
  } else {
    bars.emplace(key, Bar{key, price, price, price, price, vol});
  }
  bars.erase(bars.begin(), bars.lower_bound(sat_sub(window->start_ms, kOvernightBarKeepMs)));
}

void YahooAdapter::overlay_overnight_bars(const SymbolId& symbol, const Timeframe& tf,
                                          std::span<const YahooChartResult> results, std::vector<Bar>& bars,
                                          std::optional<std::int64_t>& newest_ms, TradingPeriodMap& page_periods,
                                          std::int64_t from, std::int64_t to, std::optional<std::int64_t> request_end,
                                          std::int64_t now) const {
  const std::int64_t length = tf.duration_ms();
  if (length >= kMsPerDay) return;
  const std::int64_t bucket = std::max(length, kMinuteMs);

  // A live print: the answer's full-day price stands for the overnight bucket that is
  // forming now, unless the page or the recorded minutes already show it.
  if (const auto live = overnight_window_at(now)) {
    const std::int64_t m = now - floor_mod(now - live->start_ms, bucket);
    const std::optional<double> fullday = results.empty() ? std::nullopt : results.front().meta.fulldayPrice;
    if (from <= m && m <= to && (!request_end || *request_end >= m) && positive_finite(fullday)) {
      bool in_bucket = false;
      bool in_window = false;
      {
        std::lock_guard lock(overnight_bars_->m);
        if (auto it = overnight_bars_->by_symbol.find(symbol); it != overnight_bars_->by_symbol.end()) {
          auto b = it->second.lower_bound(m);
          in_bucket = b != it->second.end() && b->first < sat_add(m, bucket);
          auto w = it->second.lower_bound(live->start_ms);
          in_window = w != it->second.end() && w->first < live->end_ms;
        }
      }
      const double f = *fullday;
      bool record = false;
      if (!bars.empty() && std::fabs(f - bars.back().close) > kPriceTolerance) {
        record = !in_bucket;
      } else {
        const std::optional<double> regular = results.front().meta.regularMarketPrice;
        if (!positive_finite(regular)) record = in_window && !in_bucket;
        else record = !in_bucket && (in_window || std::fabs(f - *regular) > kPriceTolerance);
      }
      if (record) note_day_value(symbol, now, f, 0);
    }
  }

  std::vector<Bar> recorded;
  {
    std::lock_guard lock(overnight_bars_->m);
    if (auto it = overnight_bars_->by_symbol.find(symbol); it != overnight_bars_->by_symbol.end())
      for (auto b = it->second.lower_bound(from); b != it->second.end() && b->first <= to; ++b)
        recorded.push_back(b->second);
  }
  if (recorded.empty()) return;

  std::map<std::int64_t, Bar> aggregate;
  std::vector<OvernightWindow> windows;
  for (const Bar& b : recorded) {
    const auto w = overnight_window_at(b.time);
    if (!w) continue;
    const std::int64_t offset = b.time - w->start_ms;
    const std::int64_t s = w->start_ms + offset - floor_mod(offset, bucket);
    if (s < from || s > to) continue;
    if (std::find(windows.begin(), windows.end(), *w) == windows.end()) windows.push_back(*w);
    fold_into(aggregate, s, b);
  }
  if (aggregate.empty()) return;

  {
    const std::int64_t clock = config_->now_ms();
    std::lock_guard lock(trading_periods_->m);
    auto& stored = trading_periods_->by_symbol[symbol];
    for (const auto& w : windows) {
      page_periods[w.start_ms] = TradingPeriod{w.end_ms, SessionKind::OVERNIGHT};
      stored[w.start_ms] = TradingPeriod{w.end_ms, SessionKind::OVERNIGHT};
    }
    trim_trading_periods(stored, clock);
  }

  // The chart service's own bar wins over a recorded one at the same time.
  std::vector<std::int64_t> page_times;
  page_times.reserve(bars.size());
  for (const Bar& b : bars) page_times.push_back(b.time);
  std::sort(page_times.begin(), page_times.end());
  bool appended = false;
  for (const auto& [start, bar] : aggregate) {
    if (std::binary_search(page_times.begin(), page_times.end(), start)) continue;
    bars.push_back(bar);
    appended = true;
  }
  if (!appended) return;
  std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  const std::int64_t vouched = std::min(now, to);
  if (!newest_ms || *newest_ms <= vouched) newest_ms = vouched;
}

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
    std::lock_guard lock(trading_periods_->m);
    if (auto it = trading_periods_->by_symbol.find(symbol); it != trading_periods_->by_symbol.end())
      if (auto p = trading_period_at(it->second, t)) return p->kind;
  }
  return math::market_phase_at(symbol.market, t);
}

std::optional<std::int64_t> YahooAdapter::next_bar_open(const SymbolId& symbol, const Timeframe& tf,
                                                        std::int64_t t) const {
  std::optional<TradingPeriodSpan> period;
  {
    std::lock_guard lock(trading_periods_->m);
    if (auto it = trading_periods_->by_symbol.find(symbol); it != trading_periods_->by_symbol.end())
      period = trading_period_at(it->second, t);
  }
  if (is_intraday(tf)) {
    std::int64_t next = sat_add(t, tf.duration_ms());
    if (period) next = std::min(next, period->end_ms);
    return next;
  }
  const std::int64_t close = math::bucket_close_ms(
      t, tf, Market::US, period ? std::optional<std::int64_t>(period->end_ms) : std::nullopt);
  const auto open = ny_regular_open_at(close);
  if (!open) return std::nullopt;
  std::lock_guard lock(trading_periods_->m);
  if (auto it = trading_periods_->by_symbol.find(symbol); it != trading_periods_->by_symbol.end()) {
    auto learned = it->second.find(*open);
    if (learned != it->second.end() && learned->second.kind == SessionKind::REGULAR) return learned->second.end_ms;
  }
  return close;
}

std::optional<std::vector<SessionSpan>> YahooAdapter::session_calendar(const SymbolId& symbol, std::int64_t from,
                                                                       std::int64_t to) const {
  std::vector<SessionSpan> out;
  std::lock_guard lock(trading_periods_->m);
  auto it = trading_periods_->by_symbol.find(symbol);
  if (it == trading_periods_->by_symbol.end()) return out;
  for (auto p = it->second.lower_bound(sat_sub(from, kMsPerDay)); p != it->second.end() && p->first <= to; ++p)
    if (p->second.end_ms > from) out.push_back(SessionSpan{p->first, p->second.end_ms, p->second.kind});
  return out;
}

}  // namespace qx::adapters
